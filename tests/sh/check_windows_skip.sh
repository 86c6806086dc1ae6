#!/usr/bin/env bash
# The Windows checks without their MinGW tools: skipped (77) on a developer's machine, failed (1)
# in CI, each with one line that names the missing tool. Runs tools/check-windows.sh (or the
# script given) with a PATH that holds only the few programs it needs before it looks for the
# tools.
set -uo pipefail
script="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tools/check-windows.sh}"
bash="$(command -v bash)"
bin="$(mktemp -d)"
build="$(mktemp -d)"
trap 'rm -rf "$bin" "$build"' EXIT
for tool in dirname mktemp rm cat; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done

passed=0
failed=0
# check NAME CI-VALUE|unset EXPECTED-STATUS EXPECTED-LINE ARGUMENTS...
check()
{
    local name="$1" ci="$2" expected="$3" line="$4"
    shift 4
    local output status
    if [ "$ci" = unset ]; then
        output="$(env -u CI PATH="$bin" "$bash" "$script" "$@" 2>&1)"
    else
        output="$(env CI="$ci" PATH="$bin" "$bash" "$script" "$@" 2>&1)"
    fi
    status=$?
    if [ "$status" = "$expected" ] && [ "$output" = "$line" ]; then
        passed=$((passed + 1))
        echo "PASS: $name"
    else
        failed=$((failed + 1))
        echo "FAIL: $name: exit $status (expected $expected), output:"
        echo "$output"
        echo "expected:"
        echo "$line"
    fi
}

cxx_skip="check-windows: no MinGW g++ found (Debian: g++-mingw-w64-x86-64-posix), not checked"
cxx_fail="check-windows: no MinGW g++ found (Debian: g++-mingw-w64-x86-64-posix): this check"
cxx_fail+=" cannot be skipped in CI"
rc_skip="check-windows: no windres found (Debian: binutils-mingw-w64-x86-64), not checked"
rc_fail="check-windows: no windres found (Debian: binutils-mingw-w64-x86-64): this check cannot"
rc_fail+=" be skipped in CI"

check "sources outside CI" unset 77 "$cxx_skip" sources "$build"
check "sources with an empty CI" "" 77 "$cxx_skip" sources "$build"
check "sources with CI=true" true 1 "$cxx_fail" sources "$build"
check "sources with CI=1" 1 1 "$cxx_fail" sources "$build"
check "resources outside CI" unset 77 "$rc_skip" resources
check "resources with CI=true" true 1 "$rc_fail" resources

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
