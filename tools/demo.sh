#!/usr/bin/env bash
# The main job on simulated boards: builds WZFlashTool, flashes two UART boards in parallel and
# one J-Link board from the command line, and shows byte for byte that each board's flash holds
# PIT.bin at 0x1E000 and every image at the offset of its partition.
#
#   tools/demo.sh           every board is healthy; exits non-zero unless all are verified
#   tools/demo.sh --fault   the second UART board refuses writes: that board fails, the run ends
#                           with "Flashig failed!" and status -1 (255), the first board is still
#                           verified; exits non-zero unless exactly that happens
#
# Everything it writes stays in the build tree: build/demo/ holds the sample partition table and
# images, the boards' flash files and a copy of the program with its scripts (app/), so that the
# workFiles/ and logs/ of the demo do not land beside build/bin/WZFlashTool. Every flashing run
# empties logs/, so the UART run's logs are copied to uart-logs/ before the J-Link run; the
# J-Link run's stay in app/logs/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

fault=""
case "${1:-}" in
    "") ;;
    --fault) fault="refuse-write" ;;
    *)
        echo "usage: tools/demo.sh [--fault]" >&2
        exit 2
        ;;
esac

"$root/tools/deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j"$(nproc)" --target WZFlashTool

python3=/usr/bin/python3 # Debian's interpreter, the one with pyserial
demo="$build/demo"
app="$demo/app"
input="$demo/input"
boards="$demo/boards"
flash_size=0x80000
pit_address=0x1E000

rm -rf "$demo"
mkdir -p "$app" "$input" "$boards" "$demo/bin" "$demo/config/SEGGER"
cp "$build/bin/WZFlashTool" "$app/"
cp -R "$build/bin/scripts" "$app/scripts"
# The program starts "python" from PATH; another interpreter may come first on this machine.
ln -s "$python3" "$demo/bin/python"
ln -s "$python3" "$demo/bin/python3"
export PATH="$demo/bin:$PATH"
export PYTHONDONTWRITEBYTECODE=1

# The sample layout: tag, partition size, partition offset, image file, image size.
layout=(
    "BOOT 0x8000  0x20000 boot.bin 0x5000"
    "APP  0x20000 0x30000 app.bin  0x12345"
    "DATA 0x4000  0x50000 data.bin 0xFED"
)

# Deterministic noise, so that every run flashes the same bytes.
make_image() { # path size seed
    "$python3" - "$@" <<'PY'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3])
rng = random.Random(seed)
with open(path, "wb") as f:
    f.write(bytes(bytearray(rng.getrandbits(8) for _ in range(size))))
PY
}

{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<PIT>'
    seed=1
    for row in "${layout[@]}"; do
        read -r tag size offset file image_size <<<"$row"
        echo "    <FILE tag=\"$tag\" size=\"$size\" offset=\"$offset\"/>"
        make_image "$input/$file" "$image_size" "$seed"
        seed=$((seed + 1))
    done
    echo '</PIT>'
} >"$input/pit.xml"

files="PIT=pit.xml"
for row in "${layout[@]}"; do
    read -r tag _ _ file _ <<<"$row"
    files="$files,$tag=$file"
done

# What PIT.bin must hold: one line "TAG,0xSIZE,0xOFFSET" per partition, in tag order.
for row in "${layout[@]}"; do
    read -r tag size offset _ _ <<<"$row"
    printf '%s,0x%X,0x%X\n' "$tag" "$size" "$offset"
done | LC_ALL=C sort >"$demo/PIT.bin.expected"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a simulated UART board and waits until it listens; its port is then in NAME.ready.
start_board() { # name [uartboard options]
    local name=$1
    shift
    "$python3" "$root/tools/sim/uartboard.py" --flash "$boards/$name.flash" \
        --size "$((flash_size))" --ready-file "$boards/$name.ready" "$@" \
        >/dev/null 2>"$boards/$name.log" &
    pids+=("$!")
    local waited=0
    while [ ! -s "$boards/$name.ready" ]; do
        if ! kill -0 "${pids[-1]}" 2>/dev/null || [ "$waited" -ge 300 ]; then
            echo "demo: the simulated board $name did not start:" >&2
            cat "$boards/$name.log" >&2
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
}

# Compares one region of a flash file with a file; prints the line and answers the result.
check_region() { # flash what file offset
    local flash=$1 what=$2 file=$3 offset=$4 size
    size=$(stat -c %s "$file")
    if cmp -s -n "$size" -i "0:$((offset))" "$file" "$flash"; then
        printf '    %-8s %6d bytes at 0x%05X  identical\n' "$what" "$size" "$offset"
    else
        printf '    %-8s %6d bytes at 0x%05X  DIFFERENT\n' "$what" "$size" "$offset"
        return 1
    fi
}

# Shows for one board that its flash holds PIT.bin and every image; answers the result.
verify_board() { # title flash
    local title=$1 flash=$2 bad=0
    echo "  $title ($(basename "$flash")):"
    check_region "$flash" PIT.bin "$demo/PIT.bin.expected" "$pit_address" || bad=1
    for row in "${layout[@]}"; do
        read -r tag _ offset file _ <<<"$row"
        check_region "$flash" "$tag" "$input/$file" "$offset" || bad=1
    done
    if [ "$bad" -eq 0 ]; then
        echo "    => verified"
    else
        echo "    => NOT flashed correctly"
    fi
    return "$bad"
}

# Runs the program in the input folder, as a user would with relative file names.
run_tool() { # arguments...
    echo
    echo "\$ WZFlashTool $*"
    local status=0
    (cd "$input" && "$app/WZFlashTool" "$@") || status=$?
    echo
    echo "exit status: $status"
    return "$status"
}

failures=0

echo
echo "=== Partition table $input/pit.xml"
cat "$input/pit.xml"

echo
if [ -n "$fault" ]; then
    echo "=== UART: two simulated boards, the second one refuses writes ($fault)"
else
    echo "=== UART: two simulated boards flashed in parallel"
fi
start_board board1
if [ -n "$fault" ]; then
    start_board board2 --fault "$fault" --fault-after 3
else
    start_board board2
fi
port1=$(cat "$boards/board1.ready")
port2=$(cat "$boards/board2.ready")
echo "board 1 on $port1, board 2 on $port2"
uart_status=0
run_tool --uart --port "$port1,$port2" --baud 115200 --files "$files" || uart_status=$?

echo
echo "PIT.bin as the program generated it:"
sed 's/^/    /' "$app/workFiles/PIT.bin"
if ! cmp -s "$app/workFiles/PIT.bin" "$demo/PIT.bin.expected"; then
    echo "demo: PIT.bin is not the partition table's" >&2
    failures=$((failures + 1))
fi
echo "Flash contents:"
board1_ok=0
board2_ok=0
verify_board "board 1 on $port1" "$boards/board1.flash" || board1_ok=1
verify_board "board 2 on $port2" "$boards/board2.flash" || board2_ok=1

if [ -n "$fault" ]; then
    # The script names its log after the port, every other character than [A-Za-z0-9._-] as "_".
    log="$app/logs/dbg${port2//[^A-Za-z0-9._-]/_}.log"
    if [ -f "$log" ]; then
        echo "Last lines of board 2's log ${log#"$demo/"}:"
        tail -n 3 "$log" | sed 's/^/    /'
    fi
    if [ "$uart_status" -eq 255 ] && [ "$board1_ok" -eq 0 ] && [ "$board2_ok" -ne 0 ]; then
        echo "As injected: board 2 failed, the run failed with status -1, board 1 is verified."
    else
        echo "demo: expected status 255, board 1 verified and board 2 failed" >&2
        failures=$((failures + 1))
    fi
elif [ "$uart_status" -ne 0 ] || [ "$board1_ok" -ne 0 ] || [ "$board2_ok" -ne 0 ]; then
    failures=$((failures + 1))
fi
cleanup
pids=()
# The J-Link run empties logs/: the UART run's logs are kept apart.
rm -rf "$demo/uart-logs"
cp -R "$app/logs" "$demo/uart-logs"
echo "The UART run's logs are kept in ${demo#"$root/"}/uart-logs/."

echo
echo "=== J-Link: one simulated board behind the stand-in J-Link Commander"
# The J-Link software is found through its settings; the stand-in commander lives in tools/sim.
cat >"$demo/config/SEGGER/J-Link.ini" <<EOF
InstallPath="$root/tools/sim"

[V780]
InstallPath="$root/tools/sim"
EOF
jlink_status=0
XDG_CONFIG_HOME="$demo/config" WZ_SIM_FLASH="$boards/jlink.flash" WZ_SIM_FLASH_SIZE="$flash_size" \
    run_tool --jlink --files "$files" || jlink_status=$?
echo "Flash contents:"
jlink_ok=0
verify_board "J-Link board" "$boards/jlink.flash" || jlink_ok=1
if [ "$jlink_status" -ne 0 ] || [ "$jlink_ok" -ne 0 ]; then
    failures=$((failures + 1))
fi

echo
if [ "$failures" -ne 0 ]; then
    echo "Demo FAILED: see above."
    exit 1
fi
if [ -n "$fault" ]; then
    echo "Demo passed: the faulty UART board failed the run, the other boards are verified."
else
    echo "Demo passed: both UART boards and the J-Link board are verified."
fi
