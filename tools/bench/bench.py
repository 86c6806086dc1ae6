"""Benchmarks of the built WZFlashTool, each against a baseline timed in the same run.

Run through tools/bench/run, which builds the program first. See README.md beside this file.
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HOST_PYTHON = "/usr/bin/python3"
MIB = 1024 * 1024

# Scripts that stand in for the real ones when only the program's own work is timed.
FAKE_UART = "import sys\nsys.exit(0)\n"
FAKE_JLINK = """import os, sys
if len(sys.argv) > 1 and sys.argv[1] == "VendorId":
    with open(os.path.join("..", "workFiles", "vendoriD.txt"), "w") as f:
        f.write("0x575A18\\n")
sys.exit(0)
"""
FAKE_FLASH_ID = '<FlashIDs><ID idcode="0x575A18"/></FlashIDs>\n'


class BenchError(Exception):
    pass


def median_ms(samples):
    return statistics.median(samples) * 1000.0


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path


def write_image(path, size):
    """An image of pseudo-random bytes (not all equal, so no layer can take a shortcut)."""
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[: min(left, MIB)])
            left -= MIB
    return path


def pit_xml(entries):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<PIT>"]
    for tag, size, offset in entries:
        lines.append('    <FILE tag="%s" size="0x%X" offset="0x%X"/>' % (tag, size, offset))
    lines.append("</PIT>")
    return "\n".join(lines) + "\n"


class Sandbox(object):
    """A folder with a copy of WZFlashTool in bin/ and the given scripts beside it, and an
    environment in which "python" is Debian's python3."""

    def __init__(self, root, executable, scripts):
        self.root = root
        self.bin = os.path.join(root, "bin")
        self.executable = os.path.join(self.bin, "WZFlashTool")
        os.makedirs(os.path.join(self.bin, "scripts"))
        shutil.copy2(executable, self.executable)
        for name, content in scripts.items():
            write(os.path.join(self.bin, "scripts", name), content)
        pybin = os.path.join(root, "pybin")
        os.makedirs(pybin)
        os.symlink(HOST_PYTHON, os.path.join(pybin, "python"))
        self.env = dict(os.environ)
        self.env["PATH"] = pybin + os.pathsep + self.env.get("PATH", "")
        self.env["XDG_CONFIG_HOME"] = os.path.join(root, "config")
        self.env["PYTHONDONTWRITEBYTECODE"] = "1"
        self.work_files = os.path.join(self.bin, "workFiles")

    def run(self, arguments, timeout=600):
        """Runs the program; answers (wall seconds, completed process)."""
        start = time.perf_counter()
        done = subprocess.run([self.executable] + arguments, cwd=self.root, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            raise BenchError("WZFlashTool %s ended with %d:\n%s"
                             % (" ".join(arguments), done.returncode,
                                done.stderr.decode(errors="replace")))
        return elapsed, done

    def clear_work_files(self):
        shutil.rmtree(self.work_files, ignore_errors=True)


def table(title, header, rows, notes=()):
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    print()
    print("## " + title)
    print()
    print("| " + " | ".join(str(h).ljust(w) for h, w in zip(header, widths)) + " |")
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print("| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |")
    for note in notes:
        print()
        print(note)
    sys.stdout.flush()


# --- Image staging ---------------------------------------------------------------------------

def bench_staging(work, executable, rounds, image_mib, image_count):
    """Each round times the program and cp twice: with the full images and with images of 4 KiB.
    The difference is the time that the bytes take, without what a run costs whatever it copies
    (process start, the partition table, and for the program the Python check, the script start
    and the one-second UART poll)."""
    box = Sandbox(os.path.join(work, "staging"), executable, {"uartFlash.py": FAKE_UART})
    size = image_mib * MIB
    entries = [("IMG%d" % (i + 1), size, 0x100000 + i * size) for i in range(image_count)]
    pit = write(os.path.join(work, "staging-inputs", "pit.xml"), pit_xml(entries))
    sets = {}
    for kind, image_size in (("full", size), ("tiny", 4096)):
        folder = os.path.join(work, "staging-inputs", kind)
        os.makedirs(folder)
        images = [write_image(os.path.join(folder, "img%d.bin" % (i + 1)), image_size)
                  for i in range(image_count)]
        files = ",".join(["PIT=" + pit] +
                         ["%s=%s" % (e[0], p) for e, p in zip(entries, images)])
        sets[kind] = (images, image_size,
                      ["--uart", "--port", "X", "--baud", "115200", "--files", files])
    copies = [os.path.join(box.work_files, e[0]) for e in entries]
    cp_dest = os.path.join(work, "staging-cp")

    def program(kind):
        images, image_size, arguments = sets[kind]
        box.clear_work_files()
        os.sync()
        wall = box.run(arguments)[0]
        for copy in copies:
            if os.path.getsize(copy) != image_size:
                raise BenchError("staged copy %s has the wrong size" % copy)
        return wall

    def cp(kind):
        images = sets[kind][0]
        shutil.rmtree(cp_dest, ignore_errors=True)
        os.makedirs(cp_dest)
        os.sync()
        start = time.perf_counter()
        subprocess.run(["cp"] + images + [cp_dest], check=True)
        return time.perf_counter() - start

    walls = {"program": [], "cp": []}
    nets = {"program": [], "cp": []}
    for _ in range(rounds):
        for name, runner in (("program", program), ("cp", cp)):
            full = runner("full")
            tiny = runner("tiny")
            walls[name].append(full)
            nets[name].append(full - tiny)
    shutil.rmtree(cp_dest, ignore_errors=True)
    box.clear_work_files()

    total_mib = image_mib * image_count
    rows = []
    throughput = {}
    for name, label in (("program", "WZFlashTool --uart"), ("cp", "cp into a fresh folder")):
        net = median_ms(nets[name])
        throughput[name] = total_mib / (net / 1000.0) if net > 0 else float("inf")
        rows.append([label, "%.0f" % median_ms(walls[name]), "%.1f" % net,
                     "%.0f" % throughput[name]])
    ratio = throughput["program"] / throughput["cp"]
    table("Image staging: %d images of %d MiB, %d rounds" % (image_count, image_mib, rounds),
          ["run", "median wall ms", "median staging ms", "staging MiB/s"], rows,
          ["Staging time: a run with the full images less the same run with images of 4 KiB. "
           "The program's wall time also holds the Python check, the script start and the "
           "one-second UART poll.",
           "Staging throughput ratio WZFlashTool/cp: %.2f (goal >= 0.90: %s)."
           % (ratio, "met" if ratio >= 0.9 else "MISSED")])


# --- Parallel UART ---------------------------------------------------------------------------

class Board(object):
    def __init__(self, folder, index, baud):
        self.flash = os.path.join(folder, "flash%02d.bin" % index)
        self.ready = os.path.join(folder, "ready%02d" % index)
        self.log = open(os.path.join(folder, "board%02d.log" % index), "wb")
        self.process = subprocess.Popen(
            [HOST_PYTHON, os.path.join(ROOT, "tools", "sim", "uartboard.py"), "--flash",
             self.flash, "--ready-file", self.ready, "--throttle", "--baud", str(baud)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        self.pty = None

    def wait_ready(self, timeout=20.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.ready):
                with open(self.ready) as f:
                    self.pty = f.read().strip()
                if self.pty:
                    return
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        raise BenchError("simulated board %s did not come up" % self.flash)

    def holds(self, offset, data):
        with open(self.flash, "rb") as f:
            f.seek(offset)
            return f.read(len(data)) == data

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def erase(self):
        # Erased again, so that every run writes (and checks) the images anew.
        with open(self.flash, "r+b") as f:
            f.seek(0x20000)
            f.write(b"\xff" * 0x1E0000)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def bench_uart(work, executable, rounds, counts, total_kib, baud):
    box = Sandbox(os.path.join(work, "uart"), executable, {})
    shutil.rmtree(os.path.join(box.bin, "scripts"))
    shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(box.bin, "scripts"))
    inputs = os.path.join(work, "uart-inputs")
    boot_size = total_kib * 1024 // 4
    app_size = total_kib * 1024 - boot_size
    entries = [("APP", 0x100000, 0x100000), ("BOOT", 0x80000, 0x20000)]
    pit = write(os.path.join(inputs, "pit.xml"), pit_xml(entries))
    boot = write_image(os.path.join(inputs, "boot.bin"), boot_size)
    app = write_image(os.path.join(inputs, "app.bin"), app_size)
    with open(boot, "rb") as f:
        boot_data = f.read()
    with open(app, "rb") as f:
        app_data = f.read()
    files = "PIT=%s,BOOT=%s,APP=%s" % (pit, boot, app)

    folder = os.path.join(work, "boards")
    os.makedirs(folder)
    boards = [Board(folder, i, baud) for i in range(max(counts))]
    scripts = os.path.join(box.bin, "scripts")
    staged = [os.path.join(box.work_files, name) for name in ("PIT.bin", "APP", "BOOT")]

    def check(used, what):
        bad = [b.pty for b in used
               if not (b.holds(0x20000, boot_data) and b.holds(0x100000, app_data))]
        if bad:
            raise BenchError("boards %s do not hold the images after %s" % (", ".join(bad), what))

    def program(used):
        cpu_before = sum(b.cpu_seconds() for b in used)
        children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall = box.run(["--uart", "--port", ",".join(b.pty for b in used), "--baud", str(baud),
                        "--files", files])[0]
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (sum(b.cpu_seconds() for b in used) - cpu_before +
               children.ru_utime - children_before.ru_utime +
               children.ru_stime - children_before.ru_stime)
        check(used, "the program's run")
        return wall, cpu

    def scripts_alone(used):
        """The same uartFlash.py command lines that the program starts, started here at once."""
        start = time.perf_counter()
        processes = [subprocess.Popen(
            ["python", "uartFlash.py", "--flash", "--port=" + b.pty, "--baud=%d" % baud,
             "--verify", "--files"] + staged, cwd=scripts, env=box.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for b in used]
        codes = [p.wait() for p in processes]
        wall = time.perf_counter() - start
        if any(codes):
            raise BenchError("uartFlash.py ended with %s" % codes)
        check(used, "the scripts alone")
        return wall

    samples = {n: {"program": [], "cpu": [], "scripts": []} for n in counts}
    try:
        for board in boards:
            board.wait_ready()
        for _ in range(rounds):
            for n in counts:
                used = boards[:n]
                for board in used:
                    board.erase()
                wall, cpu = program(used)
                samples[n]["program"].append(wall)
                samples[n]["cpu"].append(cpu / wall)
                for board in used:
                    board.erase()
                samples[n]["scripts"].append(scripts_alone(used))
    finally:
        for board in boards:
            board.stop()

    cpus = os.cpu_count() or 1
    base = median_ms(samples[counts[0]]["program"])
    scripts_base = median_ms(samples[counts[0]]["scripts"])
    rows = []
    for n in counts:
        m = median_ms(samples[n]["program"])
        alone = median_ms(samples[n]["scripts"])
        load = statistics.median(samples[n]["cpu"])
        rows.append([str(n), "%.0f" % m, "%.2f" % (m / base), "%.0f" % alone,
                     "%.2f" % (alone / scripts_base), "%.1f of %d" % (load, cpus)])
    ratio = median_ms(samples[counts[-1]]["program"]) / base
    notes = ["Wall time of %d boards / 1 board: %.2f (goal <= 1.10: %s)."
             % (counts[-1], ratio, "met" if ratio <= 1.1 else "MISSED"),
             "Scripts alone: the same uartFlash.py command lines started at once without the "
             "program, on the copies it staged. CPUs busy: CPU time of the boards, the program "
             "and its scripts during the program's run, over its wall time. Each board and each "
             "port's script is a Python process of its own. The program's times also hold its "
             "one-second poll, so they move in steps of up to a second."]
    table("Parallel UART: %d KiB of images per board at %d baud, %d rounds"
          % (total_kib, baud, rounds),
          ["boards", "median wall ms", "ratio to 1 board", "scripts alone ms",
           "ratio to 1 board", "CPUs busy"], rows, notes)


# --- Command-line overhead -------------------------------------------------------------------

def bench_overhead(work, executable, rounds):
    box = Sandbox(os.path.join(work, "overhead"), executable,
                  {"uartFlash.py": FAKE_UART, "jlinkFlash.py": FAKE_JLINK,
                   "FlashID.xml": FAKE_FLASH_ID})
    jlink_dir = os.path.join(work, "overhead-jlink")
    write(os.path.join(jlink_dir, "JLinkExe"), "#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(jlink_dir, "JLinkExe"), 0o755)
    write(os.path.join(box.env["XDG_CONFIG_HOME"], "SEGGER", "J-Link.ini"),
          "[General]\nInstallPath=%s\n\n[V780]\nInstallPath=%s\n" % (jlink_dir, jlink_dir))
    inputs = os.path.join(work, "overhead-inputs")
    pit = write(os.path.join(inputs, "pit.xml"), pit_xml([("BOOT", 0x10000, 0x20000)]))
    boot = write(os.path.join(inputs, "boot.bin"), os.urandom(4096))
    files = "PIT=%s,BOOT=%s" % (pit, boot)
    scripts = os.path.join(box.bin, "scripts")
    pit_bin = os.path.join(box.work_files, "PIT.bin")
    boot_copy = os.path.join(box.work_files, "BOOT")

    uart_args = ["--uart", "--port", "X", "--baud", "115200", "--files", files]
    jlink_args = ["--jlink", "--files", files]
    # The python starts that each run makes, in its order.
    uart_starts = [["--version"],
                   ["uartFlash.py", "--flash", "--port=X", "--baud=115200", "--verify", "--files",
                    pit_bin, boot_copy]]
    jlink_starts = [["--version"],
                    ["jlinkFlash.py", "VendorId", "0", "0", jlink_dir + "/", "0", "0"],
                    ["jlinkFlash.py", pit_bin, "0x10", "0x1E000", jlink_dir + "/", "PIT", "TRUE"],
                    ["jlinkFlash.py", boot, "0x1000", "0x20000", jlink_dir + "/", "BOOT", "TRUE"]]

    def bare(starts):
        start = time.perf_counter()
        for arguments in starts:
            subprocess.run(["python"] + arguments, cwd=scripts, env=box.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start

    os.makedirs(box.work_files, exist_ok=True)
    samples = {"uart": [], "uart-bare": [], "jlink": [], "jlink-bare": []}
    for _ in range(rounds):
        samples["uart"].append(box.run(uart_args)[0])
        samples["uart-bare"].append(bare(uart_starts))
        wall, done = box.run(jlink_args)
        if b"Binary images successfully flashed." not in done.stderr:
            raise BenchError("the J-Link run did not succeed:\n%s"
                             % done.stderr.decode(errors="replace"))
        samples["jlink"].append(wall)
        samples["jlink-bare"].append(bare(jlink_starts))

    rows = []
    for name, starts in (("uart", uart_starts), ("jlink", jlink_starts)):
        run_ms, bare_ms = median_ms(samples[name]), median_ms(samples[name + "-bare"])
        rows.append([name, str(len(starts)), "%.0f" % run_ms, "%.0f" % bare_ms,
                     "%.0f" % (run_ms - bare_ms), "%.2f" % (run_ms / bare_ms)])
    table("Command-line overhead: scripts that exit at once, %d rounds" % rounds,
          ["method", "python starts", "median run ms", "median bare starts ms",
           "difference ms", "ratio"], rows,
          ["The UART difference holds the command line's one-second poll of the running "
           "ports, which is by design."])


def main():
    parser = argparse.ArgumentParser(description="Benchmarks of WZFlashTool.")
    parser.add_argument("--executable", required=True, help="the built WZFlashTool")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of staging and overhead")
    parser.add_argument("--uart-rounds", type=int, default=3, help="rounds of parallel UART")
    parser.add_argument("--only", choices=("staging", "uart", "overhead"), action="append",
                        help="run only these benchmarks")
    parser.add_argument("--quick", action="store_true",
                        help="tiny sizes and one round: a check that the benchmarks run")
    args = parser.parse_args()

    image_mib, image_count, counts, kib = 32, 8, [1, 2, 4, 8, 16], 1024
    rounds, uart_rounds = args.rounds, args.uart_rounds
    if args.quick:
        image_mib, counts, kib, rounds, uart_rounds = 1, [1, 2], 16, 1, 1
    only = args.only or ["staging", "uart", "overhead"]
    work = tempfile.mkdtemp(prefix="wzbench-")
    try:
        print("# WZFlashTool benchmarks (%d CPUs)" % (os.cpu_count() or 1))
        if "staging" in only:
            bench_staging(work, args.executable, rounds, image_mib, image_count)
        if "uart" in only:
            bench_uart(work, args.executable, uart_rounds, counts, kib, 921600)
        if "overhead" in only:
            bench_overhead(work, args.executable, rounds)
    except BenchError as error:
        print("benchmark failed: %s" % error, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    # A missed goal is reported in its table; only a benchmark that could not run fails.
    return 0


if __name__ == "__main__":
    sys.exit(main())
