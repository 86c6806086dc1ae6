#!/usr/bin/env bash
# Builds the program with every Qt version guard on its Qt 5.7 branch (WZ_QT57_PATHS), against
# the installed Qt, into build-qt57/: the fallbacks for the Qt series the program is made for are
# compiled, warning-free, though not run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-qt57}"

"$root/tools/deps.sh"
# The build below compiles against newer headers, which take any newer API: the listed ones must
# sit behind a version guard.
python3 "$root/tools/check-qt57-apis.py"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWZ_QT57_PATHS=ON \
    -DCMAKE_CXX_FLAGS=-Werror
cmake --build "$build" -j"$(nproc)" --target WZFlashTool
