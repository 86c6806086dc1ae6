"""WZFlashTool end to end, on simulated boards.

Each case copies the built program and the shipped scripts into a temporary application folder,
runs the command line in a folder of inputs (a partition table and images, named relative to it)
with Debian's python3, which has pyserial, as "python", and compares the flash files of the
simulated boards of tools/sim with the images, byte for byte.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(os.environ.get("WZ_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ.get("WZ_BUILD_DIR") or os.path.join(SOURCE, "build"))
PROGRAM = os.path.join(BUILD, "bin", "WZFlashTool")
BOARD = os.path.join(SOURCE, "tools", "sim", "uartboard.py")
SIM_DIR = os.path.join(SOURCE, "tools", "sim")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

PIT_ADDRESS = 0x1E000
FLASH_SIZE = 0x80000
GUARD = 120  # seconds; a run still going after this has hung

# tag: (partition size, offset, image file, image length)
LAYOUT = {
    "APP": (0xC000, 0x3C000, os.path.join("images", "app.bin"), 0x9ABC),
    "BOOT": (0x8000, 0x20000, "boot.bin", 0x3000),
    "DATA": (0x1000, 0x4A000, "data.bin", 0x123),
}
# Not in tag order, so that the order of the runs is the program's.
FILES = "PIT=pit.xml," + ",".join("%s=%s" % (tag, LAYOUT[tag][2])
                                  for tag in ("BOOT", "APP", "DATA"))
PIT_BIN = "".join("%s,0x%X,0x%X\n" % (tag, LAYOUT[tag][0], LAYOUT[tag][1])
                  for tag in sorted(LAYOUT)).encode("ascii")

PIT_DONE = b"PIT binary file generated ...\n"
UART_STARTED = b"Started flashing on Uart... \n"
JLINK_STARTED = b"Started flashing on Jlink... \n"
CLOSING = (b"See 'logs/dbg<COM>.log' file(s) for detailed flash logs\n"
           b"<COM> is the com port number\n")
FAILED = b"Flashig failed!\n"


def noise(length, seed):
    rng = random.Random(seed)
    return bytes(bytearray(rng.getrandbits(8) for _ in range(length)))


def erased():
    return b"\xff" * FLASH_SIZE


class Bench(object):
    """A copy of the program with its scripts, the inputs, and the boards of one case."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="wze2e-")
        test.addCleanup(self.close)
        self.app = os.path.join(self.root, "app")
        os.mkdir(self.app)
        shutil.copy2(PROGRAM, self.app)
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.app, "scripts"))
        # "python" (and python3, for the stand-in commander) is the interpreter with pyserial.
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        for name in ("python", "python3"):
            os.symlink(PYTHON, os.path.join(self.bin, name))
        self.inputs = os.path.join(self.root, "inputs")
        os.makedirs(os.path.join(self.inputs, "images"))
        with open(os.path.join(self.inputs, "pit.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<PIT>\n')
            for tag in sorted(LAYOUT):
                f.write('  <FILE tag="%s" size="0x%X" offset="0x%X"/>\n' % (
                    tag, LAYOUT[tag][0], LAYOUT[tag][1]))
            f.write("</PIT>\n")
        self.images = {}
        for seed, tag in enumerate(sorted(LAYOUT)):
            data = noise(LAYOUT[tag][3], seed)
            self.write(os.path.join(self.inputs, LAYOUT[tag][2]), data)
            self.images[tag] = data
        self.boards = []

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path

    def flash_path(self, name):
        return os.path.join(self.root, name + ".flash")

    def flash(self, name):
        with open(self.flash_path(name), "rb") as f:
            return f.read()

    def start_board(self, name, *options):
        """Starts a simulated UART board on an erased flash and answers its port."""
        self.write(self.flash_path(name), erased())
        ready = os.path.join(self.root, name + ".ready")
        log = open(os.path.join(self.root, name + ".log"), "w")
        board = subprocess.Popen(
            [PYTHON, BOARD, "--flash", self.flash_path(name), "--size", str(FLASH_SIZE),
             "--ready-file", ready] + list(options),
            stdout=subprocess.DEVNULL, stderr=log)
        log.close()
        self.boards.append(board)
        deadline = time.monotonic() + GUARD
        while not os.path.exists(ready):
            if board.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the simulated board %s did not start" % name)
            time.sleep(0.02)
        with open(ready) as f:
            return f.read().strip()

    def run(self, *arguments, **env):
        environment = dict(os.environ)
        environment["PATH"] = self.bin + os.pathsep + environment.get("PATH", "")
        environment["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        environment["PYTHONDONTWRITEBYTECODE"] = "1"
        environment.update(env)
        return subprocess.run([os.path.join(self.app, "WZFlashTool")] + list(arguments),
                              cwd=self.inputs, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=GUARD)

    def expected_flash(self):
        expected = bytearray(erased())
        expected[PIT_ADDRESS:PIT_ADDRESS + len(PIT_BIN)] = PIT_BIN
        for tag, data in self.images.items():
            offset = LAYOUT[tag][1]
            expected[offset:offset + len(data)] = data
        return bytes(expected)

    def install_jlink(self):
        """J-Link settings naming tools/sim, where the stand-in commander lives."""
        folder = os.path.join(self.root, "config", "SEGGER")
        os.makedirs(folder)
        with open(os.path.join(folder, "J-Link.ini"), "w") as f:
            f.write('InstallPath="%s"\n\n[V780]\nInstallPath="%s"\n' % (SIM_DIR, SIM_DIR))

    def close(self):
        for board in self.boards:
            if board.poll() is None:
                board.terminate()
                try:
                    board.wait(10)
                except subprocess.TimeoutExpired:
                    board.kill()
                    board.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def port_lines(stderr, port):
    """The lines of the program's standard error that name the port."""
    return [line for line in stderr.decode("utf-8", "replace").splitlines() if port in line]


class UartTest(unittest.TestCase):
    def flash_two(self, second_board_options=()):
        bench = Bench(self)
        ports = [bench.start_board("board1"), bench.start_board("board2", *second_board_options)]
        done = bench.run("--uart", "--port", ",".join(ports), "--baud", "115200", "--files",
                         FILES)
        return bench, ports, done

    def test_two_boards_are_flashed_in_parallel(self):
        bench, ports, done = self.flash_two()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stderr.startswith(PIT_DONE + UART_STARTED), done.stderr)
        self.assertTrue(done.stderr.endswith(CLOSING), done.stderr)
        # One dot for each full second of the wait, none for a flash that takes less.
        self.assertRegex(done.stdout, b"\\A\\n\\.*\\Z")
        for name in ("board1", "board2"):
            self.assertTrue(bench.flash(name) == bench.expected_flash(), name + " differs")
        with open(os.path.join(bench.app, "workFiles", "PIT.bin"), "rb") as f:
            self.assertEqual(f.read(), PIT_BIN)
        # One log per port, named after the port.
        self.assertEqual(sorted(os.listdir(os.path.join(bench.app, "logs"))),
                         sorted("dbg%s.log" % port.replace("/", "_") for port in ports))

    def test_a_faulty_board_fails_the_run_and_the_other_is_flashed(self):
        for fault in ("refuse-write", "drop"):
            with self.subTest(fault=fault):
                bench, ports, done = self.flash_two(("--fault", fault, "--fault-after", "4"))
                self.assertEqual(done.returncode, 255, done.stderr)
                self.assertTrue(done.stderr.startswith(PIT_DONE + UART_STARTED), done.stderr)
                self.assertTrue(done.stderr.endswith(CLOSING + FAILED), done.stderr)
                self.assertTrue(bench.flash("board1") == bench.expected_flash(), "board1 differs")
                self.assertFalse(bench.flash("board2") == bench.expected_flash())
                # Each board's own output is shown: the failure under the faulty one's port.
                faulty = port_lines(done.stderr, ports[1])
                self.assertTrue(any("FAILED" in line for line in faulty), done.stderr)
                healthy = port_lines(done.stderr, ports[0])
                self.assertFalse(any("FAILED" in line for line in healthy), done.stderr)


class JLinkTest(unittest.TestCase):
    def flash(self, files=FILES, prepare=None, **env):
        bench = Bench(self)
        bench.install_jlink()
        bench.write(bench.flash_path("jlink"), erased())
        if prepare is not None:
            prepare(bench)
        sim = {"WZ_SIM_FLASH": bench.flash_path("jlink"), "WZ_SIM_FLASH_SIZE": hex(FLASH_SIZE)}
        sim.update(env)
        return bench, bench.run("--jlink", "--files", files, **sim)

    def test_board_is_flashed(self):
        bench, done = self.flash()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stderr.startswith(PIT_DONE + JLINK_STARTED), done.stderr)
        self.assertTrue(done.stderr.endswith(b"\nBinary images successfully flashed.\n"),
                        done.stderr)
        self.assertEqual(done.stdout, b"\n")
        self.assertTrue(bench.flash("jlink") == bench.expected_flash(), "the flash differs")

    def test_image_in_a_folder_with_blanks(self):
        # As in a Windows user folder: the Commander must get the whole path.
        folder = "My Images  v2"

        def move_app(bench):
            os.mkdir(os.path.join(bench.inputs, folder))
            os.rename(os.path.join(bench.inputs, LAYOUT["APP"][2]),
                      os.path.join(bench.inputs, folder, "app.bin"))

        files = FILES.replace(LAYOUT["APP"][2], os.path.join(folder, "app.bin"))
        bench, done = self.flash(files, move_app)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stderr.endswith(b"\nBinary images successfully flashed.\n"),
                        done.stderr)
        self.assertTrue(bench.flash("jlink") == bench.expected_flash(), "the flash differs")

    def test_failures_end_with_status_255(self):
        flash_failed = b"\nFlashing failed...\n" + FAILED
        cases = [
            ({"WZ_SIM_FAULT": "write-fail"}, JLINK_STARTED, flash_failed),
            ({"WZ_SIM_FAULT": "no-target"}, b"", b"Unable to read Vendor ID from flash\n" + FAILED),
            ({"WZ_SIM_VENDOR_ID": "0x123456"}, b"",
             b"Error: Found incompatible device for flashing. The Vendor ID is not known to the "
             b"tool.\n" + FAILED),
        ]
        for env, started, tail in cases:
            with self.subTest(env=env):
                bench, done = self.flash(**env)
                self.assertEqual(done.returncode, 255, done.stderr)
                self.assertTrue(done.stderr.startswith(PIT_DONE + started), done.stderr)
                self.assertTrue(done.stderr.endswith(tail), done.stderr)
                if not started:
                    self.assertEqual(done.stderr, PIT_DONE + tail)
                self.assertTrue(bench.flash("jlink") == erased(), "the flash was written")


if __name__ == "__main__":
    unittest.main()
