"""Doubtful manifest sources must stop the build, naming the fault.

usage: test_generate_permissions.py GENERATOR
"""

import contextlib
import importlib.util
import io
import json
import os
import sys
import tempfile
import unittest

generator = None


def load_generator(path):
    found = importlib.util.spec_from_file_location("generate_permissions", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def good_sources():
    return {
        "core.json": {"manifest": "core", "commands": [], "default_set": ["core:app:default"]},
        "core-app.json": {
            "manifest": "core:app",
            "commands": ["version", "name"],
            "default_set": ["allow-version"],
        },
        "opener.json": {
            "manifest": "opener",
            "commands": ["open_url"],
            "default_set": ["allow-open-url", "allow-default-urls"],
            "permissions": [
                {"identifier": "allow-default-urls", "scope_allow": [{"url": "https://*"}]}
            ],
        },
    }


class GeneratorInput(unittest.TestCase):
    def run_generator(self, sources):
        """Writes the sources (dicts as JSON, or raw texts) and runs the
        generator on them; returns (exit code, stderr, output written?)."""
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, value in sources.items():
                path = os.path.join(folder, name)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(value if isinstance(value, str) else json.dumps(value))
                paths.append(path)
            output = os.path.join(folder, "out", "permission_data.cpp")
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                code = generator.main(["--output", output, *paths])
            return code, err.getvalue(), os.path.exists(output)

    def test_good_sources_generate(self):
        code, err, written = self.run_generator(good_sources())
        self.assertEqual(code, 0, err)
        self.assertTrue(written)

    def test_bad_sources_fail_and_write_nothing(self):
        def edit(name, **changes):
            s = good_sources()
            s[name].update(changes)
            return s

        def with_extra(name, value):
            s = good_sources()
            s[name] = value
            return s

        cases = [
            ("duplicate command", edit("core-app.json", commands=["version", "version"]),
             "duplicate command 'version'"),
            ("member naming no permission", edit("core-app.json", default_set=["allow-nam"]),
             "'allow-nam' names no permission"),
            ("member naming no manifest", edit("core.json", default_set=["core:tray:default"]),
             "'core:tray:default' names no manifest"),
            ("member naming no set", edit("core.json", default_set=["core:app:extra"]),
             "'core:app:extra' names no set"),
            ("member naming its own manifest",
             edit("core-app.json", default_set=["core:app:default"]), "names its own manifest"),
            ("duplicate member",
             edit("core-app.json", default_set=["allow-version", "allow-version"]),
             "duplicate default-set member"),
            ("upper-case command", edit("core-app.json", commands=["Version"]),
             "bad command name"),
            ("hyphen in command", edit("core-app.json", commands=["bundle-type"]),
             "bad command name"),
            ("bad manifest key", edit("core-app.json", manifest="core:App"),
             "bad manifest key"),
            ("manifest defined twice", with_extra("again.json", good_sources()["core-app.json"]),
             "'core:app' is also defined in"),
            ("extra permission clashing with a derived one",
             edit("opener.json", permissions=[
                 {"identifier": "allow-open-url", "scope_allow": [{"url": "*"}]}]),
             "duplicate permission 'allow-open-url'"),
            ("extra permission granting nothing",
             edit("opener.json", permissions=[{"identifier": "allow-default-urls"}]),
             "neither a command nor a scope"),
            ("extra permission with empty scopes",
             edit("opener.json",
                  permissions=[{"identifier": "allow-default-urls", "scope_allow": []}]),
             "neither a command nor a scope"),
            ("description on a permission",
             edit("opener.json", permissions=[
                 {"identifier": "allow-default-urls", "description": "x",
                  "scope_allow": [{"url": "*"}]}]),
             "unknown permission key(s) ['description']"),
            ("unknown source key", edit("core-app.json", description="x"),
             "unknown key(s) ['description']"),
            ("missing default set",
             with_extra("core-app.json", {"manifest": "core:app", "commands": []}),
             'missing "default_set"'),
            ("duplicate JSON key",
             with_extra("core-app.json",
                        '{"manifest": "core:app", "commands": [], "commands": ["x"],'
                        ' "default_set": []}'),
             'duplicate key "commands"'),
            ("not JSON", with_extra("core-app.json", '{"manifest": '), "cannot read"),
            ("NaN in a scope",
             with_extra("opener.json",
                        '{"manifest": "opener", "commands": [], "default_set": [],'
                        ' "permissions": [{"identifier": "allow-x", "scope_allow": [NaN]}]}'),
             "NaN is not JSON"),
            ("sets referring to each other",
             edit("core-app.json", default_set=["core:default"]),
             "default sets refer to each other"),
        ]
        for label, sources, message in cases:
            with self.subTest(label):
                code, err, written = self.run_generator(sources)
                self.assertNotEqual(code, 0)
                self.assertIn("generate_permissions: error:", err)
                self.assertIn(message, err)
                self.assertFalse(written)


if __name__ == "__main__":
    generator = load_generator(sys.argv.pop(1))
    unittest.main()
