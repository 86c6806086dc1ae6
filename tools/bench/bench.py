"""Benchmarks of the built WZFlashTool, each against a baseline timed in the same run.

Run through tools/bench/run, which builds the program first. See README.md beside this file.
"""

import argparse
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HOST_PYTHON = "/usr/bin/python3"
KIB = 1024
MIB = 1024 * 1024

# Scripts that stand in for the real ones when only the program's own work is timed. The UART
# one notes when it started (the monotonic clock is the same in every process of the machine).
FAKE_UART = """import time
started = time.monotonic()
import os, sys
if "WZBENCH_STARTS" in os.environ:
    with open(os.environ["WZBENCH_STARTS"], "a") as f:
        f.write("%.9f\\n" % started)
sys.exit(0)
"""
FAKE_JLINK = """import os, sys
if len(sys.argv) > 1 and sys.argv[1] == "VendorId":
    with open(os.path.join("..", "workFiles", "vendoriD.txt"), "w") as f:
        f.write("0x575A18\\n")
sys.exit(0)
"""
FAKE_FLASH_ID = '<FlashIDs><ID idcode="0x575A18"/></FlashIDs>\n'

# The recorder in front of the scripts (recorder.c) is compiled into the work folder. The
# stand-in used before it, a Python program, costs an interpreter start of its own per run: it
# stays for --python-recorder, which measures that cost once. Both note the same line per run.
RECORDER_SOURCE = os.path.join(HERE, "recorder.c")
RECORDING_PYTHON = """#!/usr/bin/python3 -S
import os, signal, sys, time
started = time.monotonic()
pid = os.fork()
if pid == 0:
    # The script dies with this stand-in, so that a program that kills it leaves no orphan.
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv[1:])
signal.signal(signal.SIGTERM, lambda signum, frame: os.kill(pid, signum))
status, usage = os.wait4(pid, 0)[1:]
ended = time.monotonic()
if "WZBENCH_SCRIPTS" in os.environ:
    line = "%.9f %.9f %d %d %s\\n" % (started, ended, usage.ru_maxrss, status,
                                     sys.argv[1] if len(sys.argv) > 1 else "")
    fd = os.open(os.environ["WZBENCH_SCRIPTS"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    os.write(fd, line.encode())
    os.close(fd)
os._exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
"""


class BenchError(Exception):
    pass


class Goals(object):
    """Every goal checked in this run, printed together at the end."""

    def __init__(self):
        self.rows = []

    def check(self, name, figure, goal, met):
        self.rows.append([name, figure, goal, "goal met" if met else "goal missed"])
        print()
        print("%s: %s (goal %s): %s." % (name, figure, goal, self.rows[-1][3]))
        sys.stdout.flush()

    def report(self):
        if self.rows:
            table("Goals", ["goal", "this run", "goal", "verdict"], self.rows)


def median_ms(samples):
    return statistics.median(samples) * 1000.0


def spread_ms(samples):
    """min / median / max in milliseconds."""
    return "%.1f / %.1f / %.1f" % (min(samples) * 1000.0, median_ms(samples),
                                   max(samples) * 1000.0)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path


def write_image(path, size):
    """An image of fresh random bytes throughout, so that no part of it repeats another and a
    copy can only match when every byte was copied."""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(os.urandom(min(left, MIB)))
            left -= MIB
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pit_xml(entries):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<PIT>"]
    for tag, size, offset in entries:
        lines.append('    <FILE tag="%s" size="0x%X" offset="0x%X"/>' % (tag, size, offset))
    lines.append("</PIT>")
    return "\n".join(lines) + "\n"


def pit_bin(entries):
    """PIT.bin as scripts/UART_PROTOCOL.md gives it, for runs of uartFlash.py alone."""
    return "".join("%s,0x%X,0x%X\n" % (tag, size, offset) for tag, size, offset in entries)


def first_difference(source, copy):
    """None when the files hold the same bytes, else where they part."""
    with open(source, "rb") as a, open(copy, "rb") as b:
        offset = 0
        while True:
            x, y = a.read(MIB), b.read(MIB)
            if x != y:
                n = min(len(x), len(y))
                i = next((k for k in range(n) if x[k] != y[k]), n)
                return "first difference at byte %d" % (offset + i)
            if not x:
                return None
            offset += len(x)


def same_bytes(source, copy, what):
    if not os.path.isfile(copy):
        raise BenchError("%s: staged copy %s is missing" % (what, copy))
    if os.path.getsize(copy) != os.path.getsize(source):
        raise BenchError("%s: staged copy %s holds %d bytes, its source %s %d"
                         % (what, copy, os.path.getsize(copy), source, os.path.getsize(source)))
    where = first_difference(source, copy)
    if where:
        raise BenchError("%s: staged copy %s is not byte for byte its source %s (%s)"
                         % (what, copy, source, where))


class Sandbox(object):
    """A folder with a copy of WZFlashTool in bin/ and the given scripts beside it, and an
    environment in which "python" is Debian's python3, or the recorder in front of it when
    one is given (a compiled program, or the Python stand-in's text)."""

    def __init__(self, root, executable, scripts, recorder=None):
        self.root = root
        self.bin = os.path.join(root, "bin")
        self.executable = os.path.join(self.bin, "WZFlashTool")
        os.makedirs(os.path.join(self.bin, "scripts"))
        shutil.copy2(executable, self.executable)
        for name, content in scripts.items():
            write(os.path.join(self.bin, "scripts", name), content)
        pybin = os.path.join(root, "pybin")
        os.makedirs(pybin)
        self.python = os.path.join(pybin, "python")
        if recorder == RECORDING_PYTHON:
            write(self.python, RECORDING_PYTHON)
            os.chmod(self.python, 0o755)
        elif recorder:
            shutil.copy2(recorder, self.python)
        else:
            os.symlink(HOST_PYTHON, self.python)
        self.env = dict(os.environ)
        self.env["PATH"] = pybin + os.pathsep + self.env.get("PATH", "")
        self.env["XDG_CONFIG_HOME"] = os.path.join(root, "config")
        self.env["PYTHONDONTWRITEBYTECODE"] = "1"
        self.work_files = os.path.join(self.bin, "workFiles")

    def use_real_scripts(self):
        shutil.rmtree(os.path.join(self.bin, "scripts"))
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.bin, "scripts"))

    def run(self, arguments, timeout=600):
        """Runs the program; answers (monotonic start, monotonic end, completed process)."""
        start = time.monotonic()
        done = subprocess.run([self.executable] + arguments, cwd=self.root, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=timeout)
        end = time.monotonic()
        if done.returncode != 0:
            raise BenchError("WZFlashTool %s ended with %d:\n%s"
                             % (" ".join(arguments), done.returncode,
                                done.stderr.decode(errors="replace")))
        return start, end, done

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

def copy_span(copies):
    """Seconds from the first copy's completion to the last one's, by the kernel's status
    change times (set at every write, and, unlike modification times, not settable by the
    writer): the time that all copies but the first took."""
    times = [os.stat(copy).st_ctime_ns for copy in copies]
    return (max(times) - min(times)) / 1e9


def bench_staging(work, executable, rounds, image_mib, image_count, goals):
    """Each round runs the program and cp once, in alternating order. Staging is timed by the
    files' change times, from the first copy's completion to the last one's, so that neither
    the process starts, the partition table, the Python check nor the UART wait is in it. The
    program's start to its first script's start (noted by the stand-in script on the monotonic
    clock) is shown as well. Every staged copy is compared with its source."""
    box = Sandbox(os.path.join(work, "staging"), executable, {"uartFlash.py": FAKE_UART})
    starts_file = os.path.join(work, "staging-starts")
    box.env["WZBENCH_STARTS"] = starts_file
    size = image_mib * MIB
    entries = [("IMG%d" % (i + 1), size, 0x100000 + i * size) for i in range(image_count)]
    pit = write(os.path.join(work, "staging-inputs", "pit.xml"), pit_xml(entries))
    folder = os.path.join(work, "staging-inputs", "images")
    os.makedirs(folder)
    images = [write_image(os.path.join(folder, "img%d.bin" % (i + 1)), size)
              for i in range(image_count)]
    files = ",".join(["PIT=" + pit] + ["%s=%s" % (e[0], p) for e, p in zip(entries, images)])
    arguments = ["--uart", "--port", "X", "--baud", "115200", "--files", files]
    copies = [os.path.join(box.work_files, e[0]) for e in entries]
    cp_dest = os.path.join(work, "staging-cp")
    cp_copies = [os.path.join(cp_dest, os.path.basename(image)) for image in images]
    spans = {"program": [], "cp": []}
    to_script, walls = [], []

    def program():
        box.clear_work_files()
        if os.path.exists(starts_file):
            os.remove(starts_file)
        os.sync()
        start, end, _ = box.run(arguments)
        try:
            with open(starts_file) as f:
                first = min(float(line) for line in f if line.strip())
        except (OSError, ValueError):
            raise BenchError("staging: the program's run started no uartFlash.py")
        for source, copy in zip(images, copies):
            same_bytes(source, copy, "staging")
        spans["program"].append(copy_span(copies))
        to_script.append(first - start)
        walls.append(end - start)

    def cp():
        shutil.rmtree(cp_dest, ignore_errors=True)
        os.makedirs(cp_dest)
        os.sync()
        subprocess.run(["cp"] + images + [cp_dest], check=True)
        spans["cp"].append(copy_span(cp_copies))

    for r in range(rounds):
        # The order alternates, so that neither side always finds the caches as the other
        # left them.
        for runner in ((program, cp) if r % 2 == 0 else (cp, program)):
            runner()
    shutil.rmtree(cp_dest, ignore_errors=True)
    box.clear_work_files()

    timed_mib = image_mib * (image_count - 1)
    rows = []
    throughput = {}
    for name, label in (("program", "WZFlashTool --uart"), ("cp", "cp into a fresh folder")):
        span = median_ms(spans[name])
        throughput[name] = timed_mib / (span / 1000.0) if span > 0 else float("inf")
        rows.append([label, spread_ms(spans[name]), "%.0f" % throughput[name]])
    ratio = throughput["program"] / throughput["cp"]
    table("Image staging: %d images of %d MiB, %d rounds" % (image_count, image_mib, rounds),
          ["run", "staging ms min / median / max", "MiB/s at the median"], rows,
          ["Staging: from the first copy's last write to the last copy's, by the files' change "
           "times: the time of %d of the %d copies. Every staged copy matched its source byte "
           "for byte." % (image_count - 1, image_count),
           "WZFlashTool from its start to its first script's start: %s ms (this holds the "
           "Python check and the script's own start); whole runs: %s ms (they also hold the "
           "UART wait)." % (spread_ms(to_script), spread_ms(walls))])
    goals.check("Staging throughput WZFlashTool/cp", "%.2f" % ratio, ">= 0.90", ratio >= 0.9)


# --- Simulated boards ------------------------------------------------------------------------

class Board(object):
    def __init__(self, folder, index, baud, throttle=True, size=None):
        self.flash = os.path.join(folder, "flash%02d.bin" % index)
        self.ready = os.path.join(folder, "ready%02d" % index)
        self.log = open(os.path.join(folder, "board%02d.log" % index), "wb")
        command = [HOST_PYTHON, os.path.join(ROOT, "tools", "sim", "uartboard.py"), "--flash",
                   self.flash, "--ready-file", self.ready, "--baud", str(baud)]
        if throttle:
            command.append("--throttle")
        if size:
            command += ["--size", str(size)]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        self.pty = None

    def wait_ready(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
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

    def erase(self, offset=0x20000, length=0x1E0000):
        # Erased again, so that every run writes (and checks) the images anew.
        with open(self.flash, "r+b") as f:
            f.seek(offset)
            f.write(b"\xff" * length)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def start_boards(folder, count, baud, **options):
    os.makedirs(folder, exist_ok=True)
    boards = [Board(folder, i, baud, **options) for i in range(count)]
    try:
        for board in boards:
            board.wait_ready(60.0)
    except BenchError:
        stop_boards(boards)
        raise
    return boards


def stop_boards(boards):
    for board in boards:
        board.stop()


def uart_script(scripts, port, baud, files):
    """The command line that the program gives uartFlash.py, with Debian's python3."""
    return [HOST_PYTHON, os.path.join(scripts, "uartFlash.py"), "--flash", "--port=" + port,
            "--baud=%d" % baud, "--verify", "--files"] + files


def run_script(scripts, port, baud, files, env):
    start = time.monotonic()
    code = subprocess.call(uart_script(scripts, port, baud, files), cwd=scripts, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    took = time.monotonic() - start
    if code:
        raise BenchError("uartFlash.py on %s ended with %d" % (port, code))
    return took


# --- Parallel UART ---------------------------------------------------------------------------

def build_recorder(work):
    """recorder.c, compiled with the system's C compiler into the work folder."""
    recorder = os.path.join(work, "recorder")
    done = subprocess.run(["cc", "-O2", "-o", recorder, RECORDER_SOURCE],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise BenchError("recorder.c does not compile:\n%s" % done.stdout.decode(errors="replace"))
    return recorder


def read_script_records(path, count, what="parallel UART"):
    """(starts, ends, Python check seconds) of the runs that the recorder noted: the
    uartFlash.py runs, and the version checks before them."""
    try:
        with open(path) as f:
            records = [line.rstrip("\n").split(" ", 4) for line in f if line.strip()]
        os.remove(path)
    except OSError:
        records = []
    scripts = [r for r in records if os.path.basename(r[4]) == "uartFlash.py"]
    checks = [r for r in records if r[4] == "--version"]
    if len(scripts) != count:
        raise BenchError("%s: %d uartFlash.py runs were recorded, %d ports given"
                         % (what, len(scripts), count))
    if any(int(r[3]) != 0 for r in scripts):
        raise BenchError("%s: a uartFlash.py run failed (wait statuses %s)"
                         % (what, [int(r[3]) for r in scripts]))
    check = sum(float(r[1]) - float(r[0]) for r in checks)
    return [float(r[0]) for r in scripts], [float(r[1]) for r in scripts], check


def bench_uart(work, executable, recorder, rounds, counts, total_kib, baud, goals):
    box = Sandbox(os.path.join(work, "uart"), executable, {}, recorder)
    box.use_real_scripts()
    records = os.path.join(work, "uart-scripts")
    box.env["WZBENCH_SCRIPTS"] = records
    inputs = os.path.join(work, "uart-inputs")
    boot_size = total_kib * KIB // 4
    app_size = total_kib * KIB - boot_size
    entries = [("APP", 0x100000, 0x100000), ("BOOT", 0x80000, 0x20000)]
    pit = write(os.path.join(inputs, "pit.xml"), pit_xml(entries))
    boot = write_image(os.path.join(inputs, "boot.bin"), boot_size)
    app = write_image(os.path.join(inputs, "app.bin"), app_size)
    boot_data, app_data = read(boot), read(app)
    files = "PIT=%s,BOOT=%s,APP=%s" % (pit, boot, app)
    scripts = os.path.join(box.bin, "scripts")
    staged = [os.path.join(box.work_files, name) for name in ("PIT.bin", "APP", "BOOT")]

    def check(used, what):
        bad = [b.pty for b in used
               if not (b.holds(0x20000, boot_data) and b.holds(0x100000, app_data))]
        if bad:
            raise BenchError("boards %s do not hold the images after %s" % (", ".join(bad), what))

    def program(used):
        if os.path.exists(records):
            os.remove(records)
        cpu_before = sum(b.cpu_seconds() for b in used)
        children_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start, end, _ = box.run(["--uart", "--port", ",".join(b.pty for b in used), "--baud",
                                 str(baud), "--files", files])
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (sum(b.cpu_seconds() for b in used) - cpu_before +
               children.ru_utime - children_before.ru_utime +
               children.ru_stime - children_before.ru_stime)
        check(used, "the program's run")
        starts, ends, python_check = read_script_records(records, len(used))
        wall = end - start
        overhead = (max(starts) - start - python_check) / len(used)
        return wall, cpu / wall, max(starts) - min(starts), end - max(ends), overhead

    def scripts_alone(used):
        """The same uartFlash.py command lines that the program starts, started here at once
        through the same recorder."""
        start = time.monotonic()
        processes = [subprocess.Popen([box.python] + uart_script(scripts, b.pty, baud, staged)[1:],
                                      cwd=scripts, env=box.env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for b in used]
        codes = [p.wait() for p in processes]
        wall = time.monotonic() - start
        if any(codes):
            raise BenchError("uartFlash.py ended with %s" % codes)
        check(used, "the scripts alone")
        read_script_records(records, len(used), "scripts alone")
        return wall

    keys = ("program", "cpu", "spread", "latency", "overhead", "scripts")
    samples = {n: {k: [] for k in keys} for n in counts}
    boards = start_boards(os.path.join(work, "boards"), max(counts), baud)
    try:
        for _ in range(rounds):
            for n in counts:
                used = boards[:n]
                for board in used:
                    board.erase()
                for key, value in zip(keys, program(used)):
                    samples[n][key].append(value)
                for board in used:
                    board.erase()
                samples[n]["scripts"].append(scripts_alone(used))
    finally:
        stop_boards(boards)

    cpus = os.cpu_count() or 1
    base = median_ms(samples[counts[0]]["program"])
    scripts_base = median_ms(samples[counts[0]]["scripts"])
    rows, ends, to_alone = [], [], {}
    for n in counts:
        m = median_ms(samples[n]["program"])
        alone = median_ms(samples[n]["scripts"])
        load = statistics.median(samples[n]["cpu"])
        to_alone[n] = m / alone
        rows.append([str(n), "%.0f" % m, "%.2f" % (m / base), "%.0f" % alone,
                     "%.2f" % (alone / scripts_base), "%.3f" % to_alone[n],
                     "%.1f of %d" % (load, cpus)])
        ends.append([str(n), spread_ms(samples[n]["spread"]), spread_ms(samples[n]["latency"]),
                     "%.2f / %.2f / %.2f" % (min(samples[n]["overhead"]) * 1000.0,
                                             median_ms(samples[n]["overhead"]),
                                             max(samples[n]["overhead"]) * 1000.0)])
    title = "%d KiB of images per board at %d baud, %d rounds" % (total_kib, baud, rounds)
    through = ("the Python stand-in" if recorder == RECORDING_PYTHON
               else "the compiled recorder (recorder.c)")
    table("Parallel UART: " + title,
          ["boards", "median wall ms", "ratio to 1 board", "scripts alone ms",
           "ratio to 1 board", "program / scripts alone", "CPUs busy"], rows,
          ["Scripts alone: the same uartFlash.py command lines started at once without the "
           "program, on the copies it staged. The program's scripts and the scripts alone both "
           "run through %s. CPUs busy: CPU time of the boards, the program and its scripts "
           "during the program's run, over its wall time. Each board and each port's script "
           "is a Python process of its own." % through])
    table("Parallel UART, launches and end: " + title,
          ["boards", "launch spread ms min / median / max",
           "end latency ms min / median / max", "start overhead per port ms min / median / max"],
          ends,
          ["Launch spread: first to last uartFlash.py start of one run. End latency: the last "
           "uartFlash.py end to the program's exit. Both as the recorder in front of the scripts "
           "notes them on the monotonic clock; the program's exit is the benchmark's. Start "
           "overhead per port: the program's start (the benchmark's) to the last script's "
           "start, less the Python check's run, over the ports."])
    for n in (16, counts[-1]):
        if n in counts and n != counts[0]:
            ratio = median_ms(samples[n]["program"]) / base
            if n == 16:
                goals.check("Wall time of 16 boards / 1 board", "%.2f" % ratio, "<= 1.10",
                            ratio <= 1.1)
            else:
                print()
                print("Wall time of %d boards / 1 board: %.2f." % (n, ratio))
    for n in (16, 32):
        if n in counts:
            goals.check("Wall time of %d boards / the scripts alone" % n, "%.3f" % to_alone[n],
                        "<= 1.03", to_alone[n] <= 1.03)
    latencies = [x for n in counts for x in samples[n]["latency"]]
    latency = median_ms(latencies)
    goals.check("End latency, last script end to program exit, median of all %d runs"
                % len(latencies), "%.1f ms" % latency, "<= 50 ms", latency <= 50.0)


def bench_launch(work, executable, recorder, rounds, counts):
    """The program's start to its last script's start with many ports, with scripts that exit at
    once, so that only the program's own work before the scripts is timed."""
    box = Sandbox(os.path.join(work, "launch"), executable, {"uartFlash.py": FAKE_UART},
                  recorder)
    records = os.path.join(work, "launch-scripts")
    box.env["WZBENCH_SCRIPTS"] = records
    # The compiled recorder then starts no Python for a script run: the Python starts of the
    # ports before would load the CPUs that the program's start loop runs on.
    box.env["WZBENCH_EXIT_AT_ONCE"] = "1"
    inputs = os.path.join(work, "launch-inputs")
    pit = write(os.path.join(inputs, "pit.xml"), pit_xml([("BOOT", 0x10000, 0x20000)]))
    boot = write(os.path.join(inputs, "boot.bin"), os.urandom(4096))
    files = "PIT=%s,BOOT=%s" % (pit, boot)
    samples = {n: {"last": [], "per-port": []} for n in counts}
    for _ in range(rounds):
        for n in counts:
            ports = ",".join("WZBENCH%d" % i for i in range(n))
            start, _, _ = box.run(["--uart", "--port", ports, "--baud", "115200", "--files",
                                   files])
            starts, _, python_check = read_script_records(records, n, "launches")
            samples[n]["last"].append(max(starts) - start)
            samples[n]["per-port"].append((max(starts) - start - python_check) / n)
    rows = [[str(n), spread_ms(samples[n]["last"]), "%.2f" % median_ms(samples[n]["per-port"])]
            for n in counts]
    table("UART launches: scripts that exit at once, %d rounds" % rounds,
          ["ports", "program start to last script start ms min / median / max",
           "per port, less the Python check, ms at the median"], rows,
          ["The ports are names that no system lists. Each script run is only noted by the "
           "compiled recorder, which starts no Python for it (the Python check is real). Times "
           "as the recorder notes the scripts' starts, from the program's start as the "
           "benchmark takes it."])


# --- Line efficiency -------------------------------------------------------------------------

def bench_efficiency(work, rounds, small_kib, big_kib, baud, goals):
    """uartFlash.py alone against one throttled board, with a small and a large image: the
    extra bytes of the large one over the extra time they take, so that what a run costs
    whatever it sends (the Python start, opening the port, the handshake) is left out."""
    folder = os.path.join(work, "efficiency")
    shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(folder, "bin", "scripts"))
    scripts = os.path.join(folder, "bin", "scripts")
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    entries = [("APP", 0x200000, 0x100000)]
    sets = {}
    for kib in (small_kib, big_kib):
        staged = os.path.join(folder, "%dk" % kib)
        pit = write(os.path.join(staged, "PIT.bin"), pit_bin(entries))
        app = write_image(os.path.join(staged, "APP"), kib * KIB)
        sets[kib] = ([pit, app], read(app), os.path.getsize(pit) + kib * KIB)
    times = {small_kib: [], big_kib: []}
    line = []
    boards = start_boards(os.path.join(folder, "boards"), 1, baud)
    board = boards[0]
    try:
        for r in range(rounds):
            for kib in ((small_kib, big_kib) if r % 2 == 0 else (big_kib, small_kib)):
                files, data, _ = sets[kib]
                board.erase(0x100000, len(data))
                times[kib].append(run_script(scripts, board.pty, baud, files, env))
                if not board.holds(0x100000, data):
                    raise BenchError("the board does not hold the %d KiB image" % kib)
            extra_bytes = sets[big_kib][2] - sets[small_kib][2]
            line.append(extra_bytes * 10.0 / baud / (times[big_kib][-1] - times[small_kib][-1]))
    finally:
        stop_boards(boards)

    rows = []
    for kib in (small_kib, big_kib):
        wire = sets[kib][2] * 10.0 / baud
        took = statistics.median(times[kib])
        rows.append(["%d KiB" % kib, spread_ms(times[kib]), "%.0f" % (wire * 1000.0),
                     "%.3f" % (wire / took)])
    efficiency = statistics.median(line)
    rows.append(["%d KiB less %d KiB" % (big_kib, small_kib), "", "",
                 "%.3f / %.3f / %.3f" % (min(line), efficiency, max(line))])
    table("Line efficiency: uartFlash.py alone, one board throttled to %d baud, %d rounds"
          % (baud, rounds),
          ["image", "run ms min / median / max", "wire ms", "of the wire's time"], rows,
          ["Wire time: the bytes that must cross the wire (PIT.bin and the image) x 10 bits "
           "(8N1) / baud. Framing, answers and turnarounds count as loss. The last row (min / "
           "median / max over the rounds) takes the difference of the two sizes."])
    goals.check("Line efficiency at %d baud" % baud, "%.3f" % efficiency, ">= 0.95",
                efficiency >= 0.95)


# --- Script memory ---------------------------------------------------------------------------

def leading_zero_bytes(path, offset, limit, count=0):
    """How many bytes from offset on are zero, going on from count known ones: the bytes of an
    all-zero image that were written over the erased (0xFF) flash."""
    with open(path, "rb") as f:
        f.seek(offset + count)
        while count < limit:
            chunk = f.read(min(MIB, limit - count))
            if not chunk:
                break
            stripped = chunk.lstrip(b"\0")
            count += len(chunk) - len(stripped)
            if stripped:
                break
    return count


def reap_within(pid, seconds):
    """Waits up to seconds for the child to end: (ended, wait status, resource usage)."""
    deadline = time.monotonic() + seconds
    while True:
        reaped, status, usage = os.wait4(pid, os.WNOHANG)
        if reaped:
            return True, status, usage
        if time.monotonic() >= deadline:
            return False, 0, None
        time.sleep(0.05)


def bench_memory(work, image_mib, seconds, baud, goals, enough_mib=4, limit_mib=32):
    """One uartFlash.py writing a sparse image of image_mib to an unthrottled board. It runs
    until it ends, until enough_mib of the image are on the board (the board's flash shows
    them), or for at most the given seconds. Its peak resident memory comes from the kernel
    (wait4)."""
    folder = os.path.join(work, "memory")
    shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(folder, "bin", "scripts"))
    scripts = os.path.join(folder, "bin", "scripts")
    size = image_mib * MIB
    offset = 0x100000
    pit = write(os.path.join(folder, "staged", "PIT.bin"), pit_bin([("APP", size, offset)]))
    app = os.path.join(folder, "staged", "APP")
    with open(app, "wb") as f:
        f.truncate(size)
    boards = start_boards(os.path.join(folder, "boards"), 1, baud, throttle=False,
                          size=offset + size)
    board = boards[0]
    written = 0
    try:
        process = subprocess.Popen(uart_script(scripts, board.pty, baud, [pit, app]),
                                   cwd=scripts, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        start = time.monotonic()
        why = "stopped after %.0f s" % seconds
        while time.monotonic() - start < seconds:
            ended, status, usage = reap_within(process.pid, 0.5)
            written = leading_zero_bytes(board.flash, offset, size, written)
            if ended:
                why = "ended by itself, status %d" % (os.WEXITSTATUS(status) if
                                                       os.WIFEXITED(status) else -1)
                break
            if written >= enough_mib * MIB:
                why = "stopped with %d MiB on the board" % enough_mib
                break
        took = time.monotonic() - start
        if not ended:
            process.send_signal(signal.SIGTERM)
            stopped, status, usage = reap_within(process.pid, 2.0)
            if not stopped:
                process.kill()
                status, usage = os.wait4(process.pid, 0)[1:]
        process.returncode = status  # reaped here, so that Popen does not wait for it again
    finally:
        stop_boards(boards)
    written = leading_zero_bytes(board.flash, offset, size, written)
    rss_mib = usage.ru_maxrss / 1024.0
    table("Script memory: one uartFlash.py, a sparse image of %d MiB, unthrottled board"
          % image_mib,
          ["peak resident MiB", "ran s", "run", "image MiB on the board"],
          [["%.1f" % rss_mib, "%.1f" % took, why, "%.1f" % (written / float(MIB))]],
          ["Peak resident memory: the kernel's maximum resident set size of the script's "
           "process (wait4). The script runs until it ends or %d MiB of the image are on the "
           "board, for at most %.0f s (--memory-seconds); the figure counts only when some of "
           "the image reached the board." % (enough_mib, seconds)])
    goals.check("Peak memory of one uartFlash.py for a %d MiB image" % image_mib,
                "%.1f MiB" % rss_mib if written else "%.1f MiB, no image byte written" % rss_mib,
                "< %d MiB while it writes" % limit_mib, rss_mib < limit_mib and written > 0)


# --- Window grid -----------------------------------------------------------------------------

def bench_grid(work, grid_bench, rounds, counts):
    """The window's PIT choice for tables of many rows, timed by wzgridbench (gridbench.cpp)
    from the file dialog's acceptance until the window is idle again."""
    folder = os.path.join(work, "grid")
    os.makedirs(os.path.join(folder, "bin"))
    executable = os.path.join(folder, "bin", "wzgridbench")
    shutil.copy2(grid_bench, executable)
    pits = []
    for n in [1] + counts:
        entries = [("P%04d" % i, 0x1000, 0x100000 + i * 0x1000) for i in range(n)]
        pits.append(write(os.path.join(folder, "pit%d.xml" % n), pit_xml(entries)))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               XDG_CONFIG_HOME=os.path.join(folder, "config"))
    done = subprocess.run([executable, str(rounds)] + pits, cwd=folder, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=600)
    if done.returncode != 0:
        raise BenchError("wzgridbench ended with %d:\n%s"
                         % (done.returncode, done.stderr.decode(errors="replace")))
    samples = {n: [] for n in counts}
    for line in done.stdout.decode(errors="replace").splitlines():
        if not line.startswith("rows="):
            continue  # the window's own output
        fields = dict(item.split("=") for item in line.split())
        rows, ms = int(fields["rows"]), float(fields["ms"]) / 1000.0
        if rows not in samples:
            raise BenchError("the window showed %d image rows, not one of %s" % (rows, counts))
        samples[rows].append(ms)
    if any(len(samples[n]) != rounds for n in counts):
        raise BenchError("wzgridbench gave %s" % done.stdout.decode())
    rows = [[str(n), spread_ms(samples[n]), "%.3f" % (median_ms(samples[n]) / n)]
            for n in counts]
    table("Window grid: choosing a PIT of N partitions, offscreen, %d rounds" % rounds,
          ["rows", "choice ms min / median / max", "ms per row at the median"], rows,
          ["From the file dialog's acceptance to the window's idle state (the table read, "
           "PIT.bin written, the rows built, laid out and painted), after a table of one row."])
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
        start = time.monotonic()
        for arguments in starts:
            subprocess.run(["python"] + arguments, cwd=scripts, env=box.env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start

    os.makedirs(box.work_files, exist_ok=True)
    samples = {"uart": [], "uart-bare": [], "jlink": [], "jlink-bare": []}
    for _ in range(rounds):
        start, end, _ = box.run(uart_args)
        samples["uart"].append(end - start)
        samples["uart-bare"].append(bare(uart_starts))
        start, end, done = box.run(jlink_args)
        if b"Binary images successfully flashed." not in done.stderr:
            raise BenchError("the J-Link run did not succeed:\n%s"
                             % done.stderr.decode(errors="replace"))
        samples["jlink"].append(end - start)
        samples["jlink-bare"].append(bare(jlink_starts))

    rows = []
    for name, starts in (("uart", uart_starts), ("jlink", jlink_starts)):
        run_ms, bare_ms = median_ms(samples[name]), median_ms(samples[name + "-bare"])
        rows.append([name, str(len(starts)), "%.0f" % run_ms, "%.0f" % bare_ms,
                     "%.0f" % (run_ms - bare_ms), "%.2f" % (run_ms / bare_ms)])
    table("Command-line overhead: scripts that exit at once, %d rounds" % rounds,
          ["method", "python starts", "median run ms", "median bare starts ms",
           "difference ms", "ratio"], rows,
          ["The UART difference holds the command line's wait for the running ports."])




BENCHMARKS = ("staging", "uart", "efficiency", "memory", "grid", "overhead")


def parse_args():
    parser = argparse.ArgumentParser(description="Benchmarks of WZFlashTool.")
    parser.add_argument("--executable", required=True, help="the built WZFlashTool")
    parser.add_argument("--grid-bench", help="the built wzgridbench (without it: no grid)")
    parser.add_argument("--rounds", type=int, default=9,
                        help="rounds of staging and overhead (9)")
    parser.add_argument("--uart-rounds", type=int, default=3,
                        help="rounds of parallel UART and line efficiency (3)")
    parser.add_argument("--uart-kib", type=int, default=512,
                        help="KiB of images per board in the parallel UART benchmark (512)")
    parser.add_argument("--grid-rounds", type=int, default=5, help="rounds of the grid (5)")
    parser.add_argument("--memory-seconds", type=float, default=120.0,
                        help="how long the memory benchmark's script may run at most (120)")
    parser.add_argument("--python-recorder", action="store_true",
                        help="put the Python stand-in used before the compiled recorder in front "
                        "of the scripts, to measure what it costs")
    parser.add_argument("--only", choices=BENCHMARKS, action="append",
                        help="run only these benchmarks")
    parser.add_argument("--quick", action="store_true",
                        help="tiny sizes and one round: a check that the benchmarks run")
    return parser.parse_args()


def main():
    args = parse_args()
    image_mib, image_count, counts = 32, 8, [1, 2, 4, 8, 16, 32]
    launch_counts = [1, 16, 64, 200]
    small_kib, big_kib, memory_mib, grid_counts = 64, 1024, 1024, [50, 100, 250, 500]
    rounds, uart_rounds, grid_rounds = args.rounds, args.uart_rounds, args.grid_rounds
    kib, memory_seconds = args.uart_kib, args.memory_seconds
    if args.quick:
        image_mib, counts, kib, rounds, uart_rounds, grid_rounds = 1, [1, 2], 16, 1, 1, 1
        launch_counts = [1, 4]
        small_kib, big_kib, memory_mib, memory_seconds, grid_counts = 4, 16, 64, 30.0, [10, 50]
    only = args.only or list(BENCHMARKS)
    goals = Goals()
    work = tempfile.mkdtemp(prefix="wzbench-")
    try:
        print("# WZFlashTool benchmarks (%d CPUs, load average %.1f at the start)"
              % (os.cpu_count() or 1, os.getloadavg()[0]))
        if "staging" in only:
            bench_staging(work, args.executable, rounds, image_mib, image_count, goals)
        if "uart" in only:
            recorder = RECORDING_PYTHON if args.python_recorder else build_recorder(work)
            bench_uart(work, args.executable, recorder, uart_rounds, counts, kib, 921600, goals)
            bench_launch(work, args.executable, recorder, uart_rounds, launch_counts)
        if "efficiency" in only:
            bench_efficiency(work, uart_rounds, small_kib, big_kib, 921600, goals)
        if "memory" in only:
            bench_memory(work, memory_mib, memory_seconds, 921600, goals)
        if "grid" in only:
            if args.grid_bench:
                bench_grid(work, args.grid_bench, grid_rounds, grid_counts)
            else:
                print("\nWindow grid: skipped (no --grid-bench).")
        if "overhead" in only:
            bench_overhead(work, args.executable, rounds)
        goals.report()
        print()
        print("Load average %.1f at the end." % os.getloadavg()[0])
    except BenchError as error:
        print("benchmark failed: %s" % error, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    # A missed goal is reported; only a benchmark that could not run, or whose program left
    # wrong bytes behind, fails.
    return 0


if __name__ == "__main__":
    sys.exit(main())
