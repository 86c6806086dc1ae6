#!/usr/bin/env bash
# The library, the executable and every test built with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, then every test run there. Any report fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$root/build-asan}"

"$root/tools/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DWZ_SANITIZE=ON
cmake --build "$build" -j"$(nproc)"

# Every process of a test, the copied WZFlashTool included, inherits these settings. Full stacks
# for every allocation (slower, but the suppressions below only match with them).
export ASAN_OPTIONS="detect_leaks=1:exitcode=23:fast_unwind_on_malloc=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=23"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
cd "$build"
# The Python tests and the Windows checks run no code of this build.
ctest --output-on-failure -j"$(nproc)" -E '^(py_.*|images_winres|windows_compile)$' "$@"
