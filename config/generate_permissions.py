#!/usr/bin/env python3
"""Turns the permission manifest sources into the C++ that builds them.

Each source file describes one manifest: its key, its commands and the
members of its default set, plus any permission that is not derived from a
single command. Every command gets its "allow-" and "deny-" permission here,
so the two can never drift from the command list. Anything doubtful in the
input stops the build with a message naming the file.

usage: generate_permissions.py --output FILE SOURCE.json...
"""

import argparse
import json
import os
import re
import sys
import tempfile

COMMAND_RE = re.compile(r"[a-z][a-z0-9]*(_[a-z0-9]+)*\Z")
IDENTIFIER_RE = re.compile(r"[a-z][a-z0-9]*(-[a-z0-9]+)*\Z")
COMPONENT_RE = re.compile(r"[a-z][a-z0-9]*(-[a-z0-9]+)*\Z")

SOURCE_KEYS = {"manifest", "commands", "default_set", "permissions"}
PERMISSION_KEYS = {"identifier", "scope_allow", "scope_deny"}
SET_IDENTIFIER = "default"


class InputError(Exception):
    pass


def fail(path, message):
    raise InputError(f"{path}: {message}")


def reject_duplicate_keys(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise InputError(f'duplicate key "{key}"')
        seen[key] = value
    return seen


def reject_constant(name):
    raise InputError(f"{name} is not JSON")


def permission_id(prefix, command):
    return prefix + command.replace("_", "-")


def valid_manifest_key(key):
    if key == "core":
        return True
    if key.startswith("core:"):
        return COMPONENT_RE.match(key[len("core:"):]) is not None
    return COMPONENT_RE.match(key) is not None


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            source = json.load(
                f, object_pairs_hook=reject_duplicate_keys, parse_constant=reject_constant
            )
    except (OSError, ValueError, InputError) as e:
        fail(path, f"cannot read: {e}")
    if not isinstance(source, dict):
        fail(path, "expected a JSON object")
    unknown = set(source) - SOURCE_KEYS
    if unknown:
        fail(path, f"unknown key(s) {sorted(unknown)}")
    for key in ("manifest", "commands", "default_set"):
        if key not in source:
            fail(path, f'missing "{key}"')

    key = source["manifest"]
    if not isinstance(key, str) or not valid_manifest_key(key):
        fail(path, f"bad manifest key {key!r}")

    commands = source["commands"]
    if not isinstance(commands, list):
        fail(path, '"commands" must be a list')
    seen = set()
    for command in commands:
        if not isinstance(command, str) or not COMMAND_RE.match(command):
            fail(path, f"bad command name {command!r}")
        if command in seen:
            fail(path, f"duplicate command {command!r}")
        seen.add(command)

    permissions = {}
    for command in commands:
        for prefix, allows in (("allow-", True), ("deny-", False)):
            permissions[permission_id(prefix, command)] = {"command": command, "allow": allows}

    extra = source.get("permissions", [])
    if not isinstance(extra, list):
        fail(path, '"permissions" must be a list')
    for entry in extra:
        if not isinstance(entry, dict):
            fail(path, "a permission must be an object")
        unknown = set(entry) - PERMISSION_KEYS
        if unknown:
            fail(path, f"unknown permission key(s) {sorted(unknown)}")
        ident = entry.get("identifier")
        if not isinstance(ident, str) or not IDENTIFIER_RE.match(ident):
            fail(path, f"bad permission identifier {ident!r}")
        if ident in permissions:
            fail(path, f"duplicate permission {ident!r}")
        scopes = {}
        for field in ("scope_allow", "scope_deny"):
            if field in entry:
                if not isinstance(entry[field], list):
                    fail(path, f'"{field}" of {ident!r} must be a list')
                scopes[field] = entry[field]
        if not any(scopes.values()):
            # Without a command or a scope it would grant nothing at all.
            fail(path, f"permission {ident!r} has neither a command nor a scope")
        permissions[ident] = scopes

    members = source["default_set"]
    if not isinstance(members, list):
        fail(path, '"default_set" must be a list')
    seen = set()
    for member in members:
        if not isinstance(member, str):
            fail(path, f"bad default-set member {member!r}")
        if member in seen:
            fail(path, f"duplicate default-set member {member!r}")
        seen.add(member)

    return {"path": path, "key": key, "permissions": permissions, "members": members}


def check_members(manifests):
    """Every member must name a permission of its own manifest or the set of
    another manifest, and set references must not loop."""
    edges = {}
    for key, m in manifests.items():
        edges[key] = []
        for member in m["members"]:
            if ":" not in member:
                if member not in m["permissions"]:
                    fail(m["path"], f"default-set member {member!r} names no permission")
                continue
            target, _, set_id = member.rpartition(":")
            if target == key:
                fail(m["path"], f"default-set member {member!r} names its own manifest")
            if target not in manifests:
                fail(m["path"], f"default-set member {member!r} names no manifest")
            if set_id != SET_IDENTIFIER:
                fail(m["path"], f"default-set member {member!r} names no set")
            edges[key].append(target)

    state = {}

    def visit(key, trail):
        if state.get(key) == "done":
            return
        if state.get(key) == "open":
            fail(manifests[key]["path"], "default sets refer to each other: " + " -> ".join(trail))
        state[key] = "open"
        for target in edges[key]:
            visit(target, trail + [target])
        state[key] = "done"

    for key in sorted(manifests):
        visit(key, [key])


def cpp_string(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def cpp_json(value):
    if value is None:
        return "nlohmann::json(nullptr)"
    if isinstance(value, bool):
        return f"nlohmann::json({'true' if value else 'false'})"
    if isinstance(value, int):
        if not -(2**63) <= value < 2**63:
            raise InputError(f"number {value} is out of range")
        return f"nlohmann::json(std::int64_t{{{value}}})"
    if isinstance(value, float):
        return f"nlohmann::json({value!r})"
    if isinstance(value, str):
        return f"nlohmann::json(std::string({cpp_string(value)}))"
    if isinstance(value, list):
        return "nlohmann::json::array({" + ", ".join(cpp_json(v) for v in value) + "})"
    if isinstance(value, dict):
        items = ", ".join(f"{{{cpp_string(k)}, {cpp_json(v)}}}" for k, v in value.items())
        return "nlohmann::json::object({" + items + "})"
    raise InputError(f"unsupported JSON value {value!r}")


def render(manifests):
    keys = sorted(manifests, key=lambda k: k.encode("utf-8"))
    lines = [
        "// Generated by config/generate_permissions.py from the manifest sources.",
        "// Do not edit: change the sources and rebuild.",
        '#include "permission_data.hpp"',
        "",
        "#include <array>",
        "#include <cstdint>",
        "#include <string>",
        "#include <string_view>",
        "#include <utility>",
        "#include <vector>",
        "",
        "namespace kp::config {",
        "",
        "namespace {",
        "",
        "struct CommandPermission {",
        "  std::string_view manifest, identifier, command;",
        "  bool allows;",
        "};",
        "",
        "struct Member {",
        "  std::string_view manifest, member;",
        "};",
        "",
    ]

    def table(type_name, name, rows):
        # std::array, so that an empty table still compiles.
        lines.append(f"constexpr std::array<{type_name}, {len(rows)}> {name}{{{{")
        lines.extend(f"    {row}," for row in rows)
        lines.extend(["}};", ""])

    table("std::string_view", "kManifests", [cpp_string(k) for k in keys])
    rows, scoped = [], []
    for key in keys:
        for ident, p in manifests[key]["permissions"].items():
            if "command" in p:
                allows = "true" if p["allow"] else "false"
                rows.append(
                    f"{{{cpp_string(key)}, {cpp_string(ident)}, {cpp_string(p['command'])}, {allows}}}"
                )
            else:
                scoped.append((key, ident, p))
    table("CommandPermission", "kCommandPermissions", rows)
    rows = [
        f"{{{cpp_string(key)}, {cpp_string(member)}}}"
        for key in keys
        for member in manifests[key]["members"]
    ]
    table("Member", "kDefaultSetMembers", rows)
    lines += [
        "void add(fw::PermissionData& data, std::string_view manifest, fw::Permission p) {",
        "  std::string key = p.identifier;",
        "  data.manifests[std::string(manifest)].permissions.emplace(std::move(key), std::move(p));",
        "}",
        "",
        "}  // namespace",
        "",
        "fw::PermissionData permission_data() {",
        "  fw::PermissionData data;",
        "  for (std::string_view key : kManifests) {",
        f"    data.manifests[std::string(key)].default_set = fw::PermissionSet{{{cpp_string(SET_IDENTIFIER)}, {{}}, {{}}}};",
        "  }",
        "  for (const CommandPermission& row : kCommandPermissions) {",
        "    fw::Permission p;",
        "    p.identifier = row.identifier;",
        "    (row.allows ? p.commands_allowed : p.commands_denied).emplace_back(row.command);",
        "    add(data, row.manifest, std::move(p));",
        "  }",
        "  for (const Member& row : kDefaultSetMembers) {",
        "    data.manifests[std::string(row.manifest)].default_set->members.emplace_back(row.member);",
        "  }",
    ]
    for key, ident, p in scoped:
        lines.append("  {")
        lines.append("    fw::Permission p;")
        lines.append(f"    p.identifier = {cpp_string(ident)};")
        for field, member in (("scope_allow", "scope_allowed"), ("scope_deny", "scope_denied")):
            if field in p:
                lines.append(f"    p.{member} = std::vector<nlohmann::json>{{")
                lines.extend(f"        {cpp_json(v)}," for v in p[field])
                lines.append("    };")
        lines.append(f"    add(data, {cpp_string(key)}, std::move(p));")
        lines.append("  }")
    lines += [
        "  return data;",
        "}",
        "",
        "}  // namespace kp::config",
        "",
    ]
    return "\n".join(lines)


def write_atomically(path, text):
    # A failed or interrupted run must not leave a half-written source behind.
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".permission_data.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args(argv)
    try:
        manifests = {}
        for path in args.sources:
            m = load(path)
            if m["key"] in manifests:
                fail(path, f"manifest {m['key']!r} is also defined in {manifests[m['key']]['path']}")
            manifests[m["key"]] = m
        check_members(manifests)
        text = render(manifests)
    except InputError as e:
        print(f"generate_permissions: error: {e}", file=sys.stderr)
        return 1
    write_atomically(args.output, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
