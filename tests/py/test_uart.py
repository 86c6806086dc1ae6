"""uartFlash.py against the simulated board on a pseudo-terminal.

Each case lays out an application folder (scripts/ with a copy of the script, workFiles/ with
PIT.bin and tag-named images, logs/), starts tools/sim/uartboard.py on a flash file full of
noise, runs the script as the program does and compares the flash file byte for byte.
"""

import importlib.util
import os
import io
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from starter import STARTER, ended, kill_group

SOURCE = os.environ.get("WZ_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(SOURCE, "scripts", "uartFlash.py")
BOARD = os.path.join(SOURCE, "tools", "sim", "uartboard.py")

PIT_ADDRESS = 0x1E000
FLASH_SIZE = 0x80000
GUARD = 60  # seconds; a run still going after this has hung

# tag: (partition size, offset, image length)
LAYOUT = {
    "APP": (0x8000, 0x30000, 5000),
    "BOOT": (0x1000, 0x20000, 0x1000),  # fills its partition exactly
    "DATA": (0x800, 0x40000, 1),
}


def pit_bin(layout):
    return "".join("%s,0x%X,0x%X\n" % (tag, layout[tag][0], layout[tag][1])
                   for tag in sorted(layout)).encode("ascii")


def noise(length, seed):
    rng = random.Random(seed)
    return bytes(bytearray(rng.getrandbits(8) for _ in range(length)))


def load_script(path=SCRIPT):
    spec = importlib.util.spec_from_file_location("uartFlash", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Bench(object):
    """An application folder and a simulated board in a temporary folder."""

    def __init__(self, layout=LAYOUT, pit=None):
        self.root = tempfile.mkdtemp(prefix="wzuart-")
        self.scripts = os.path.join(self.root, "scripts")
        self.work = os.path.join(self.root, "workFiles")
        self.logs = os.path.join(self.root, "logs")
        for folder in (self.scripts, self.work, self.logs):
            os.mkdir(folder)
        shutil.copy(SCRIPT, self.scripts)
        self.pit = pit if pit is not None else pit_bin(layout)
        self.pit_path = self.write(os.path.join(self.work, "PIT.bin"), self.pit)
        self.images = {}
        for number, tag in enumerate(sorted(layout)):
            self.add_image(tag, noise(layout[tag][2], number))
        self.flash_path = os.path.join(self.root, "flash.bin")
        self.flash_before = noise(FLASH_SIZE, 99)  # a board with old contents: erase matters
        self.write(self.flash_path, self.flash_before)
        self.board = None
        self.board_err = None

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path

    def add_image(self, tag, data):
        self.images[tag] = (self.write(os.path.join(self.work, tag), data), data)

    def start_board(self, *options):
        ready = os.path.join(self.root, "ready")
        self.board_err = open(os.path.join(self.root, "board.err"), "w")
        self.board = subprocess.Popen(
            [sys.executable, BOARD, "--flash", self.flash_path, "--size", str(FLASH_SIZE),
             "--ready-file", ready] + list(options),
            stdout=subprocess.DEVNULL, stderr=self.board_err)
        deadline = time.monotonic() + GUARD
        while not os.path.exists(ready):
            if self.board.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the simulated board did not start: " + self.board_log())
            time.sleep(0.02)
        with open(ready) as f:
            self.port = f.read().strip()
        return self.port

    def board_log(self):
        with open(os.path.join(self.root, "board.err")) as f:
            return f.read()

    def run(self, tags=None, verify=True, port=None, baud=115200, file_limit=None,
            open_files=None):
        """Runs the script as the program does; returns (exit code, standard output).

        file_limit: the largest file the script may write, in bytes, which stands in for a
        full disk (writes beyond it fail with EFBIG instead of ending the process).
        open_files: the most files the script may hold open at once.
        """
        args = [sys.executable, "uartFlash.py", "--flash", "--port=" + (port or self.port),
                "--baud=%d" % baud]
        if verify:
            args.append("--verify")
        args += ["--files", self.pit_path]
        args += [self.images[tag][0] for tag in sorted(self.images if tags is None else tags)]
        done = subprocess.run(args, cwd=self.scripts, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=GUARD,
                              preexec_fn=lambda: limit_files(file_limit, open_files))
        self.stderr = done.stderr
        return done.returncode, done.stdout.decode("utf-8")

    def flash(self):
        with open(self.flash_path, "rb") as f:
            return f.read()

    def expected_flash(self, layout=LAYOUT, tags=None):
        expected = bytearray(self.flash_before)
        expected[PIT_ADDRESS:PIT_ADDRESS + len(self.pit)] = self.pit
        for tag in (sorted(self.images) if tags is None else tags):
            data = self.images[tag][1]
            offset = layout[tag][1]
            expected[offset:offset + len(data)] = data
        return bytes(expected)

    def log_name(self, port=None):
        return "dbg%s.log" % (port or self.port).replace("/", "_")

    def log_path(self, port=None):
        return os.path.join(self.logs, self.log_name(port))

    def log_text(self):
        with open(self.log_path()) as f:
            return f.read()

    def close(self):
        if self.board is not None and self.board.poll() is None:
            self.board.terminate()
            try:
                self.board.wait(10)
            except subprocess.TimeoutExpired:
                self.board.kill()
                self.board.wait()
        if self.board_err is not None:
            self.board_err.close()
        shutil.rmtree(self.root, ignore_errors=True)


def limit_files(size, count):
    if size is not None:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    if count is not None:
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))


def summary(port, states, closing, layout=LAYOUT, pit=None):
    """The expected standard output: one line per file in command-line order, then closing."""
    pit = pit_bin(layout) if pit is None else pit
    lines = ["%s PIT.bin at 0x%X (%d bytes): %s" % (port, PIT_ADDRESS, len(pit), states[0])]
    for tag, state in zip(sorted(layout), states[1:]):
        lines.append("%s %s at 0x%X (%d bytes): %s" % (port, tag, layout[tag][1], layout[tag][2],
                                                      state))
    return "\n".join(lines + closing) + "\n"


class BenchCase(unittest.TestCase):
    def bench(self, *args, **kwargs):
        bench = Bench(*args, **kwargs)
        self.addCleanup(bench.close)
        return bench


class FlashingTest(BenchCase):
    def test_writes_every_file_at_its_address(self):
        for verify, state, done in ((True, "written and verified", " and verified"),
                                    (False, "written", "")):
            with self.subTest(verify=verify):
                bench = self.bench()
                port = bench.start_board()
                code, out = bench.run(verify=verify)
                self.assertEqual(out, summary(port, [state] * 4, [
                    "%s: done, PIT.bin and 3 image(s) written%s" % (port, done)]))
                self.assertEqual(code, 0)
                self.assertTrue(bench.flash() == bench.expected_flash(), "flash differs")
                self.assertIn("board acknowledged the reset", bench.log_text())

    def test_only_the_partition_table(self):
        bench = self.bench()
        port = bench.start_board()
        code, out = bench.run(tags=[])
        self.assertEqual(out, "%s PIT.bin at 0x1E000 (%d bytes): written and verified\n"
                         "%s: done, PIT.bin and 0 image(s) written and verified\n"
                         % (port, len(bench.pit), port))
        self.assertEqual(code, 0)
        self.assertTrue(bench.flash() == bench.expected_flash(tags=[]), "flash differs")

    def test_log_is_named_after_the_port(self):
        bench = self.bench()
        link = os.path.join(bench.root, "dev", "tty.WZ-1")
        os.mkdir(os.path.dirname(link))
        bench.start_board("--link", link)
        code, _ = bench.run(port=link)
        self.assertEqual(code, 0)
        self.assertEqual(os.listdir(bench.logs), [bench.log_name(link)])
        with open(os.path.join(bench.logs, bench.log_name(link))) as f:
            log = f.read()
        self.assertIn("APP: read-back CRC-32", log)
        self.assertTrue(log.endswith("%s: done, PIT.bin and 3 image(s) written and verified\n"
                                     % link))

    def test_safe_name(self):
        safe_name = load_script().safe_name
        for port, name in (("COM3", "COM3"), ("/dev/pts/4", "_dev_pts_4"),
                           ("\\\\.\\COM10", "__._COM10"), ("tty.usb-1_A", "tty.usb-1_A"),
                           ("COM 3:", "COM_3_"), ("p\u00e9", "p_")):
            with self.subTest(port=port):
                self.assertEqual(safe_name(port), name)

    def test_throttled_board(self):
        layout = {"APP": (0x1000, 0x30000, 600)}
        bench = self.bench(layout=layout)
        bench.start_board("--throttle", "--baud", "115200")
        code, _ = bench.run()
        self.assertEqual(code, 0)
        self.assertTrue(bench.flash() == bench.expected_flash(layout), "flash differs")

    def test_board_serves_one_session_after_another(self):
        bench = self.bench()
        bench.start_board()
        self.assertEqual(bench.run(tags=["APP"])[0], 0)
        bench.add_image("APP", noise(LAYOUT["APP"][2], 7))
        self.assertEqual(bench.run(tags=["APP"])[0], 0)
        self.assertTrue(bench.flash() == bench.expected_flash(tags=["APP"]), "flash differs")

    def test_board_with_once_ends_after_the_session(self):
        bench = self.bench()
        bench.start_board("--once")
        self.assertEqual(bench.run()[0], 0)
        self.assertEqual(bench.board.wait(GUARD), 0)


class FaultTest(BenchCase):
    def test_faults(self):
        written, verified = "written", "written and verified"
        cases = [
            # fault options, verify, exit code, file states, reason line (prefix)
            (["--fault", "bad-checksum"], True, 1, ["written, verify FAILED"] + ["not written"] * 3,
             "verify failed: read-back CRC-32 0x"),
            (["--fault", "bad-checksum"], False, 0, [written] * 4, None),
            (["--fault", "refuse-write"], True, 1, ["FAILED"] + ["not written"] * 3,
             "board refused the write at 0x1E000: write failed"),
            # The second of APP's two 4096-byte blocks.
            (["--fault", "refuse-write", "--fault-after", "6", "--block-size", "4096"], True, 1,
             [verified, "FAILED", "not written", "not written"],
             "board refused the write at 0x31000: write failed"),
            (["--fault", "drop", "--fault-after", "5"], True, 3,
             [verified, "FAILED", "not written", "not written"],
             "connection lost while waiting for the board: "),
            (["--fault", "mute", "--fault-after", "3"], True, 3,
             ["written, not verified"] + ["not written"] * 3,
             "the read-back checksum: board not answering properly after 4 attempts "
             "(no answer within 1.0 s)"),
            (["--fault", "corrupt-frame", "--fault-after", "4"], True, 0, [verified] * 4, None),
        ]
        for options, verify, code, states, reason in cases:
            with self.subTest(options=options, verify=verify):
                bench = self.bench()
                port = bench.start_board(*options)
                actual_code, out = bench.run(verify=verify)
                lines = out.splitlines()
                expected = summary(port, states, []).splitlines()
                self.assertEqual(lines[:4], expected)
                if reason is None:
                    self.assertEqual(lines[4:], ["%s: done, PIT.bin and 3 image(s) written%s"
                                                 % (port, " and verified" if verify else "")])
                    self.assertTrue(bench.flash() == bench.expected_flash(), "flash differs")
                else:
                    self.assertEqual(len(lines), 6, out)
                    self.assertTrue(lines[4].startswith("%s: %s" % (port, reason)), lines[4])
                    self.assertEqual(lines[5], "%s: flashing FAILED, see %s"
                                     % (port, bench.log_path()))
                    self.assertIn("error: " + lines[4][len(port) + 2:], bench.log_text())
                self.assertEqual(actual_code, code)

    def test_damaged_answer_is_retried(self):
        bench = self.bench()
        bench.start_board("--fault", "corrupt-frame", "--fault-after", "4")
        self.assertEqual(bench.run()[0], 0)
        self.assertIn("damaged answer (answer checksum mismatch), retry 1 of 3", bench.log_text())
        self.assertIn("1 retransmission(s) in this run", bench.log_text())

    def test_missing_port(self):
        bench = self.bench()
        port = os.path.join(bench.root, "no-such-tty")
        code, out = bench.run(port=port)
        self.assertEqual(code, 3)
        lines = out.splitlines()
        self.assertTrue(lines[-2].startswith("%s: cannot open port %s: " % (port, port)), out)
        self.assertEqual(lines[-1], "%s: flashing FAILED, see %s"
                         % (port, bench.log_path(port)))


class OwnTerminalTest(BenchCase):
    """Run from a terminal in a background process group, as the program runs it, the script
    never touches that terminal: job control would stop it there for ever."""

    STOPPED = 99  # the status of the terminal's session leader when the script was stopped

    def run_in_background(self, bench, port):
        """Runs the script with a pseudo-terminal as its controlling terminal and standard input,
        in a background process group; returns (exit code, standard output)."""
        reader, writer = os.pipe()
        pid, master = os.forkpty()
        if pid == 0:
            # The session's leader, in the foreground; the script goes into a group of its own.
            script = os.fork()
            if script == 0:
                os.setpgid(0, 0)
                os.dup2(writer, 1)
                os.chdir(bench.scripts)
                os.execv(sys.executable, [
                    sys.executable, "uartFlash.py", "--flash",
                    "--port=" + port.replace("@TTY@", os.ttyname(0)), "--baud=115200",
                    "--files", bench.pit_path])
            _, status = os.waitpid(script, os.WUNTRACED)
            if os.WIFSTOPPED(status):
                os.kill(script, signal.SIGKILL)
                os._exit(self.STOPPED)
            os._exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 98)
        os.close(writer)
        out = b""
        while True:
            chunk = os.read(reader, 65536)
            if not chunk:
                break
            out += chunk
        os.close(reader)
        _, status = os.waitpid(pid, 0)
        os.close(master)
        return os.WEXITSTATUS(status), out.decode("utf-8")

    def test_own_terminal_refused(self):
        for port in ("/dev/tty", "@TTY@"):
            with self.subTest(port=port):
                bench = self.bench()
                code, out = self.run_in_background(bench, port)
                name = port if port == "/dev/tty" else out.splitlines()[-1].split(":")[0]
                self.assertTrue(name.startswith("/dev/"), out)
                lines = out.splitlines()
                self.assertEqual(code, 2, out)
                self.assertEqual(lines[-2], "%s: port %s is the terminal that this script runs in; "
                                 "it is no board's port" % (name, name))
                self.assertEqual(lines[-1], "%s: flashing FAILED, see %s"
                                 % (name, bench.log_path(name)))


class FailureLineTest(BenchCase):
    maxDiff = None
    """Every failure is one line on standard output, never a traceback on standard error."""

    def test_baud_rate_the_system_refuses(self):
        bench = self.bench()
        port = bench.start_board()
        code, out = bench.run(baud=99999999999)
        self.assertEqual(out, summary(port, ["not written"] * 4, [
            "%s: cannot open port %s: signed integer is greater than maximum" % (port, port),
            "%s: flashing FAILED, see %s" % (port, bench.log_path())]))
        self.assertEqual(code, 3)
        self.assertEqual(bench.stderr, b"")

    def test_log_that_cannot_be_written(self):
        rows = [
            # name, file-size limit, logs is a file, verify, the reason the closing line gives
            ("disk full at once", 0, False, True, "[Errno 27] File too large"),
            ("disk full midway", 600, False, False, "[Errno 27] File too large"),
            ("logs is a file", None, True, True, "[Errno 17] File exists: '%s'"),
        ]
        for name, limit, logs_file, verify, reason in rows:
            with self.subTest(name):
                bench = self.bench()
                port = bench.start_board()
                if logs_file:
                    os.rmdir(bench.logs)
                    bench.write(bench.logs, b"")
                    reason %= bench.logs
                code, out = bench.run(verify=verify, file_limit=limit)
                state = "written and verified" if verify else "written"
                # Flashed, and said so, but not passed for a clean run: the log is missing.
                self.assertEqual(out, summary(port, [state] * 4, [
                    "%s: PIT.bin and 3 image(s) %s; the log could not be written: %s"
                    % (port, state, reason)]))
                self.assertEqual(code, 4)
                self.assertEqual(bench.stderr, b"")
                # The log does not stop the flashing: the board holds everything.
                self.assertTrue(bench.flash() == bench.expected_flash(), "flash differs")

    def test_unexpected_failure(self):
        bench = self.bench()
        script = load_script(os.path.join(bench.scripts, "uartFlash.py"))

        def broken(*args):
            raise ZeroDivisionError("division by zero")

        script.plan_jobs = broken
        out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8")
        saved, sys.stdout = sys.stdout, out
        try:
            code = script.main(["--flash", "--port=COM3", "--baud=115200", "--files", "x"])
        finally:
            sys.stdout = saved
        self.assertEqual(out.buffer.getvalue().decode("utf-8"),
                         "COM3: unexpected failure: ZeroDivisionError: division by zero\n"
                         "COM3: flashing FAILED, see %s\n" % os.path.join(bench.logs, "dbgCOM3.log"))
        self.assertEqual(code, 5)
        with open(os.path.join(bench.logs, "dbgCOM3.log")) as f:
            log = f.read()
        self.assertIn("Traceback (most recent call last):", log)
        self.assertIn("ZeroDivisionError: division by zero", log)

    def test_planted_log_link_is_replaced(self):
        for existing in (True, False):
            with self.subTest(existing=existing):
                bench = self.bench()
                bench.start_board()
                victim = os.path.join(bench.root, "victim")
                if existing:
                    bench.write(victim, b"must stay as it is\n")
                log = os.path.join(bench.logs, bench.log_name())
                os.symlink(victim, log)
                self.assertEqual(bench.run()[0], 0)
                if existing:
                    with open(victim, "rb") as f:
                        self.assertEqual(f.read(), b"must stay as it is\n")
                else:
                    self.assertFalse(os.path.lexists(victim))
                self.assertFalse(os.path.islink(log))
                self.assertIn("done, PIT.bin and 3 image(s) written", bench.log_text())
                self.assertEqual(os.listdir(bench.logs), [bench.log_name()])


class StreamingTest(BenchCase):
    """Images go out in the largest blocks that the board announces, read from disk as sent."""

    def test_block_sizes(self):
        rows = [
            # board options, the block it announces, layout
            ((), 16384, {"APP": (0x50000, 0x30000, 0x4C123)}),  # far more than one read
            ((), 16384, {"APP": (0x10000, 0x30000, 0xC000)}),  # a whole number of blocks
            (("--block-size", "4096"), 4096, {"APP": (0x4000, 0x30000, 0x3000)}),
            (("--block-size", "256"), 256, LAYOUT),
            (("--block-size", "256"), 256, {"APP": (0x1000, 0x30000, 0x1000)}),
            (("--block-size", "65531"), 65531, {"APP": (0x50000, 0x30000, 0x4C123)}),
            (("--block-size", "1"), 1, {"APP": (0x10, 0x30000, 7)}),
        ]
        for options, block, layout in rows:
            with self.subTest(options=options, layout=layout):
                bench = self.bench(layout=layout)
                bench.start_board(*options)
                code, out = bench.run()
                self.assertEqual(code, 0, out)
                self.assertTrue(bench.flash() == bench.expected_flash(layout), "flash differs")
                lengths = [len(bench.pit)] + [layout[tag][2] for tag in layout]
                frames = sum((n + block - 1) // block for n in lengths)
                self.assertIn("session ended (reset), %d write frame(s) of at most %d data bytes"
                              % (frames, min(block, max(lengths))), bench.board_log())
                self.assertIn("up to %d data bytes per write" % block, bench.log_text())

    def test_verify_compares_with_the_bytes_on_disk(self):
        layout = {"APP": (0x4000, 0x30000, 0x2345)}
        bench = self.bench(layout=layout)
        bench.start_board("--block-size", "512")
        self.assertEqual(bench.run()[0], 0)
        crc = zlib.crc32(bench.images["APP"][1]) & 0xFFFFFFFF
        self.assertIn("APP: read-back CRC-32 0x%08X, expected 0x%08X\n" % (crc, crc),
                      bench.log_text())


class ManyImagesTest(BenchCase):
    def test_more_images_than_open_files(self):
        # Far more images than the script may hold open, and than select() could watch if
        # they were: each is opened only while it is planned and while it is sent.
        count = 2000
        layout = dict(("I%04d" % n, (0x10, 0x30000 + 0x10 * n, 1 + n % 16)) for n in range(count))
        bench = self.bench(layout=layout)
        port = bench.start_board()
        code, out = bench.run(open_files=64)
        self.assertEqual(out, summary(port, ["written and verified"] * (count + 1), [
            "%s: done, PIT.bin and %d image(s) written and verified" % (port, count)], layout))
        self.assertEqual(code, 0)
        self.assertTrue(bench.flash() == bench.expected_flash(layout), "flash differs")

    def test_image_that_changed_after_its_check_is_not_sent(self):
        script = load_script()
        bench = self.bench()
        path = bench.images["APP"][0]
        for data in (b"x" * 4999, b"x" * 5001):
            with self.subTest(length=len(data)):
                jobs = []
                script.plan_jobs([bench.pit_path, path], jobs)
                bench.write(path, data)
                with self.assertRaises(script.FlashError) as caught:
                    jobs[1].open()
                self.assertEqual(str(caught.exception), "image %s holds %d bytes now, not the "
                                 "5000 it was checked with" % (path, len(data)))
                self.assertEqual(caught.exception.code, 2)
                self.assertIsNone(jobs[1].source)
                bench.write(path, bench.images["APP"][1])


class RefusalTest(BenchCase):
    """Input that cannot be flashed is refused before a single byte reaches the flash."""

    def test_refusals(self):
        big = dict(LAYOUT, APP=(0x8000, 0x30000, 0x8001))
        beyond = dict(LAYOUT, DATA=(0x800, FLASH_SIZE - 0x10, 0x11))
        cases = [
            # name, layout, PIT.bin, files listed (refused after the handshake), reason
            ("image larger than its partition", big, None, False,
             "image 'APP' is 32769 bytes, larger than its partition of 32768 bytes"),
            ("tag not in PIT.bin", LAYOUT, pit_bin({"APP": LAYOUT["APP"], "DATA": LAYOUT["DATA"]}),
             False, "image 'BOOT' has no partition in PIT.bin"),
            ("malformed PIT.bin", LAYOUT, pit_bin(LAYOUT) + b"EXTRA,0x10\n", False,
             "PIT.bin line 4 is not TAG,0xSIZE,0xOFFSET: 'EXTRA,0x10'"),
            ("tag twice in PIT.bin", LAYOUT, pit_bin(LAYOUT) + b"APP,0x10,0x0\n", False,
             "PIT.bin lists the tag 'APP' twice"),
            ("image beyond the flash", beyond, None, True,
             "DATA at 0x7FFF0 (17 bytes) does not fit into the board's flash of 0x80000 bytes"),
        ]
        for name, layout, pit, listed, reason in cases:
            with self.subTest(name):
                bench = self.bench(layout=layout, pit=pit)
                port = bench.start_board()
                code, out = bench.run()
                closing = ["%s: %s" % (port, reason),
                           "%s: flashing FAILED, see %s" % (port, bench.log_path())]
                if listed:
                    self.assertEqual(out, summary(port, ["not written"] * 4, closing, layout))
                else:
                    self.assertEqual(out, "\n".join(closing) + "\n")
                self.assertEqual(code, 2)
                self.assertTrue(bench.flash() == bench.flash_before, "flash changed")

    def test_usage_errors_reach_standard_output(self):
        bench = self.bench()
        for args, message in ((["--baud=115200"], "nothing to do without --flash"),
                              (["--flash", "--baud=fast"], "argument --baud: invalid int value")):
            with self.subTest(args=args):
                done = subprocess.run(
                    [sys.executable, "uartFlash.py", "--port=COM3"] + args + ["--files", "x"],
                    cwd=bench.scripts, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    timeout=GUARD)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stdout.decode("utf-8"))
                self.assertEqual(done.stderr, b"")


class ParentTest(BenchCase):
    def test_script_ends_when_its_parent_is_gone(self):
        bench = self.bench()
        # A board that never answers: the script would try again for seconds.
        port = bench.start_board("--fault", "mute")
        args = [sys.executable, "uartFlash.py", "--flash", "--port=" + port, "--baud=115200",
                "--files", bench.pit_path]
        starter = subprocess.Popen([sys.executable, "-c", STARTER] + args, cwd=bench.scripts,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.addCleanup(starter.stdout.close)
        self.addCleanup(kill_group, starter.pid)
        script = int(starter.stdout.readline())
        # Past its start once it has made its log; then it waits for the board's answer.
        deadline = time.monotonic() + GUARD
        while not os.listdir(bench.logs) and time.monotonic() < deadline:
            time.sleep(0.02)
        os.kill(starter.pid, signal.SIGKILL)
        starter.wait()
        deadline = time.monotonic() + 1.0
        while not ended(script) and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertTrue(ended(script))


if __name__ == "__main__":
    unittest.main()
