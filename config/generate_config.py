#!/usr/bin/env python3
"""Turns config/app.json and the default window icon into C++ constants.

Usage: generate_config.py CONFIG_JSON OUTPUT_CPP

Fails the build on a value the application could not start with, so that a
mistake in the edited file never reaches a running program.
"""
import json
import re
import struct
import sys
import zlib
from pathlib import Path


def fail(message):
    sys.exit(f"generate_config: {message}")


def read_png_rgba(path):
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if header is None:
        fail(f"{path} has no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        fail(f"{path} must be 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, b"".join(rows)


def cpp_string(text):
    return json.dumps(text, ensure_ascii=False)


def cpp_string_list(items):
    return "{" + ", ".join(cpp_string(i) for i in items) + "}"


def main():
    if len(sys.argv) != 3:
        fail("usage: generate_config.py CONFIG_JSON OUTPUT_CPP")
    config_path = Path(sys.argv[1])
    base = config_path.parent
    config = json.loads(config_path.read_text(encoding="utf-8"))

    identity = config["identity"]
    identifier = identity["identifier"]
    if not re.fullmatch(r"[a-z][a-z0-9]*\.[a-z][a-z0-9]*\.[a-z][a-z0-9]*(-[a-z0-9]+)*", identifier):
        fail(f"identifier {identifier!r} is not three lower-case dot-separated labels")
    if not re.fullmatch(r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)", identity["version"]):
        fail(f"version {identity['version']!r} is not a plain semantic version")

    icons = config["bundle"]["icons"]
    for icon in icons:
        if not (base / icon).is_file():
            fail(f"icon {icon} is missing")

    width, height, rgba = read_png_rgba(base / config["default_window_icon"])
    if (width, height) != (32, 32) or len(rgba) != 4096:
        fail("the default window icon must be 32 x 32 RGBA")
    for x, y in ((0, 0), (31, 0), (0, 31), (31, 31)):
        if rgba[(y * 32 + x) * 4 + 3] != 0:
            fail("the default window icon's corners must be transparent")

    updater = config["plugins"]["updater"]
    if list(updater) != ["endpoints", "pubkey"]:
        fail("the updater settings hold endpoints and then pubkey")
    app = config["app"]
    if app["windows"] or app["capabilities"] or app["csp"] is not None:
        fail("the configuration opens no window, sets no CSP and grants no capability")

    package = config["package"]
    icon_bytes = ",".join(str(b) for b in rgba)
    out = f"""// Generated from config/app.json by config/generate_config.py. Do not edit.
#include "app_config_data.hpp"

namespace kp::config {{

const std::string_view product_name = {cpp_string(identity["product_name"])};
const std::string_view version = {cpp_string(identity["version"])};
const std::string_view identifier = {cpp_string(identifier)};
const std::string_view package_name = {cpp_string(package["name"])};
const std::string_view package_authors = {cpp_string(package["authors"])};
const std::string_view package_description = {cpp_string(package["description"])};
const std::string_view frontend_dist = {cpp_string(config["build"]["frontend_dist"])};
const std::vector<std::string_view> additional_watch_folders = {cpp_string_list(config["build"]["additional_watch_folders"])};
const std::vector<std::string_view> bundle_icons = {cpp_string_list(icons)};
const std::vector<std::string_view> updater_endpoints = {cpp_string_list(updater["endpoints"])};
const std::string_view updater_pubkey = {cpp_string(updater["pubkey"])};

alignas(16) static const std::uint8_t icon_rgba[4096] = {{{icon_bytes}}};
const std::span<const std::uint8_t, 4096> default_window_icon_rgba{{icon_rgba}};

}}  // namespace kp::config
"""
    Path(sys.argv[2]).write_text(out, encoding="utf-8")


if __name__ == "__main__":
    main()
