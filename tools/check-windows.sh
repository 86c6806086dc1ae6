#!/usr/bin/env bash
# Checks with Debian's MinGW tools what only a Windows build would otherwise show.
#   check-windows.sh resources   compiles images/WZFlashTool.rc with the resource compiler and
#                                checks what it holds: the icon group IDI_ICON1 with the five
#                                images of Orvanta.ico, the manifest as RT_MANIFEST 1, and the
#                                version block.
# Exits 77 (skipped) when the MinGW tool it needs is not installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage()
{
    echo "usage: $0 resources" >&2
    exit 2
}

check_resources()
{
    local windres=""
    local tool
    for tool in x86_64-w64-mingw32-windres i686-w64-mingw32-windres windres; do
        if command -v "$tool" >/dev/null 2>&1; then
            windres="$tool"
            break
        fi
    done
    if [ -z "$windres" ]; then
        echo "check-windows: no windres found (Debian: binutils-mingw-w64-x86-64), not checked"
        exit 77
    fi

    out="$(mktemp -d)"
    trap 'rm -rf "$out"' EXIT
    # The host preprocessor will do: the .rc needs no Windows headers.
    "$windres" --preprocessor=cpp -O res -i "$root/images/WZFlashTool.rc" -o "$out/WZFlashTool.res"

    /usr/bin/python3 - "$out/WZFlashTool.res" "$root/images" <<'EOF'
import struct
import sys

res_path, images = sys.argv[1], sys.argv[2]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def name_at(data, pos):
    """A resource type or name: 0xFFFF and a number, or a NUL-terminated UTF-16 string."""
    if struct.unpack_from("<H", data, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


data = open(res_path, "rb").read()
resources = {}
pos = 0
while pos < len(data):
    size, header = struct.unpack_from("<II", data, pos)
    kind, p = name_at(data, pos + 8)
    name, _ = name_at(data, p)
    body = data[pos + header:pos + header + size]
    if size:
        resources[(kind, name)] = body
    pos += (header + size + 3) & ~3

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


ico = open(images + "/Orvanta.ico", "rb").read()
count = struct.unpack_from("<H", ico, 4)[0]
group = resources.get((RT_GROUP_ICON, "IDI_ICON1"), b"")
check(len(group) == 6 + 14 * count, "icon group IDI_ICON1 with one entry per image")
for k in range(count):
    w, h, _, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * k)
    if len(group) < 6 + 14 * (k + 1):
        break
    gw, gh, _, _, gplanes, gbits, gsize, gid = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * k)
    check((gw, gh, gbits, gsize) == (w, h, bits, size), "group entry %d as in Orvanta.ico" % k)
    check(resources.get((RT_ICON, gid)) == ico[offset:offset + size], "icon image %d" % k)
check(count == 5, "five images in Orvanta.ico")

manifest = open(images + "/WZFlashTool.manifest", "rb").read()
check(resources.get((RT_MANIFEST, 1)) == manifest, "manifest as RT_MANIFEST 1")
check(b'level="asInvoker"' in manifest, "execution level asInvoker")

version = resources.get((RT_VERSION, 1), b"")
check(all(t.encode("utf-16-le") in version for t in ("FileVersion\0", "1.0\0")),
      "version block with FileVersion 1.0")

for f in failures:
    print("check-windows: wrong: " + f)
if failures:
    sys.exit(1)
print("check-windows: WZFlashTool.rc compiles with its icon group, manifest and version")
EOF
}

case "${1:-}" in
resources) check_resources ;;
*) usage ;;
esac
