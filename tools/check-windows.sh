#!/usr/bin/env bash
# Checks with Debian's MinGW tools what only a Windows build would otherwise show.
#   check-windows.sh resources   compiles images/WZFlashTool.rc with the resource compiler and
#                                checks what it holds: the icon group IDI_ICON1 with the five
#                                images of Orvanta.ico, the manifest as RT_MANIFEST 1, and the
#                                version block.
#   check-windows.sh sources BUILD
#                                compiles every source that a Windows build compiles (the _win
#                                platform files instead of the _posix ones, and moc's output made
#                                for Windows) with MinGW's g++ and -fsyntax-only, against Debian's
#                                Qt 5 headers, with UNICODE and the library's definitions and
#                                include folders as the Linux build in BUILD records them; the
#                                form header comes from that build's uic output. Fails on any
#                                error; Qt's headers are system headers, so their warnings (the
#                                dllimport ones) stay quiet.
# When the MinGW tool it needs is not installed it exits 77 (skipped), but with CI set (to
# anything but the empty string) it fails instead (1), so that no CI run passes unchecked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The tool is missing (what, then the Debian package that brings it): one line, then skip or fail.
missing_tool()
{
    if [ -n "${CI:-}" ]; then
        echo "check-windows: no $1 found (Debian: $2): this check cannot be skipped in CI"
        exit 1
    fi
    echo "check-windows: no $1 found (Debian: $2), not checked"
    exit 77
}

usage()
{
    echo "usage: $0 resources | sources BUILD" >&2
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
        missing_tool windres binutils-mingw-w64-x86-64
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

mingw_cxx()
{
    local tool
    for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
        if command -v "$tool" >/dev/null 2>&1; then
            echo "$tool"
            return
        fi
    done
}

# Reads the flags that the Linux build wrote for this check: "moc=" and moc's path, and one
# -D or -I per line. Folders outside the project (Qt's) become system folders, as CMake makes
# them, and Qt's platform folder is the Windows one.
read_build_flags()
{
    local line dir
    while IFS= read -r line; do
        case "$line" in
        moc=*) moc="${line#moc=}" ;;
        -D?*) defines+=("$line") ;;
        -I?*)
            dir="${line#-I}"
            case "$dir" in
            */mkspecs/*) dir="${dir%/mkspecs/*}/mkspecs/win32-g++" ;;
            esac
            incdirs+=("$dir")
            case "$dir" in
            "$root"/* | "$build"/*) includes+=(-I "$dir") ;;
            *) includes+=(-isystem "$dir") ;;
            esac
            ;;
        esac
    done <"$build/windows-compile.txt"
}

# Every form header that the sources include must be in the build's uic output already.
check_form_headers()
{
    local form dir forms
    mapfile -t forms < <(grep -rhoE '#include "ui_[A-Za-z0-9_]+\.h"' "$root/src" | cut -d'"' -f2 |
                             sort -u)
    for form in "${forms[@]}"; do
        for dir in "${incdirs[@]}"; do
            [ -f "$dir/$form" ] && continue 2
        done
        echo "check-windows: $form is not in $build: build it first (cmake --build $build)"
        exit 1
    done
}

# moc's output for every Q_OBJECT header, made with the MinGW compiler's predefined macros as a
# Windows build makes it, so that Windows-only declarations are seen.
make_moc_sources()
{
    local header name dir headers
    local mocincludes=()
    for dir in "${incdirs[@]}"; do
        mocincludes+=(-I "$dir")
    done
    "$cxx" -dM -E -x c++ -std=gnu++17 /dev/null >"$out/moc_predefs.h"
    mapfile -t headers < <(grep -rlE --include='*.h' '^\s*Q_OBJECT\b' "$root/src" | sort)
    for header in "${headers[@]}"; do
        name="$(basename "$header" .h)"
        "$moc" --include "$out/moc_predefs.h" "${defines[@]}" -DUNICODE -D_UNICODE \
            "${mocincludes[@]}" -f"$header" "$header" -o "$out/moc_$name.cpp"
        sources+=("$out/moc_$name.cpp")
    done
}

# Compiles the sources four at a time, each into its own log.
compile_sources()
{
    local i
    for i in "${!sources[@]}"; do
        while [ "$(jobs -rp | wc -l)" -ge 4 ]; do
            wait -n || true
        done
        (
            "$cxx" "${flags[@]}" "${sources[$i]}" >"$out/$i.log" 2>&1 || touch "$out/$i.failed"
        ) &
    done
    wait
}

check_sources()
{
    build="$(cd "$1" && pwd)"
    cxx="$(mingw_cxx)"
    if [ -z "$cxx" ]; then
        missing_tool "MinGW g++" g++-mingw-w64-x86-64-posix
    fi
    if [ ! -f "$build/windows-compile.txt" ]; then
        echo "check-windows: $build/windows-compile.txt is missing: configure the build first"
        exit 1
    fi
    moc=""
    defines=()
    includes=()
    incdirs=()
    read_build_flags
    check_form_headers

    out="$(mktemp -d)"
    trap 'rm -rf "$out"' EXIT
    flags=(-fsyntax-only -std=gnu++17 -Wall -Wextra -DUNICODE -D_UNICODE "${defines[@]}"
           "${includes[@]}")
    # Without _WIN32 from the compiler every Q_OS_WIN branch would silently go unchecked.
    if ! printf '#include <QtGlobal>\n#ifndef Q_OS_WIN\n#error Q_OS_WIN undefined\n#endif\n' |
            "$cxx" "${flags[@]}" -x c++ -; then
        echo "check-windows: $cxx does not compile for Windows"
        exit 1
    fi

    mapfile -t sources < <(find "$root/src" -name '*.cpp' ! -path "$root/src/platform/*_posix.cpp" |
                               sort)
    local count=${#sources[@]}
    make_moc_sources
    compile_sources

    local i failed=0 name
    for i in "${!sources[@]}"; do
        name="${sources[$i]#"$root"/}"
        name="${name#"$out"/}"
        if [ -s "$out/$i.log" ] || [ -f "$out/$i.failed" ]; then
            echo "== $name"
            cat "$out/$i.log"
        fi
        if [ -f "$out/$i.failed" ]; then
            failed=$((failed + 1))
        fi
    done
    local total=${#sources[@]}
    if [ $failed -gt 0 ]; then
        echo "check-windows: $failed of $total Windows sources do not compile with $cxx"
        exit 1
    fi
    echo "check-windows: $count sources of src/ and $((total - count)) moc outputs compile for" \
        "Windows with $cxx (syntax and types only)"
}

case "${1:-}" in
resources) check_resources ;;
sources)
    [ $# -eq 2 ] || usage
    check_sources "$2"
    ;;
*) usage ;;
esac
