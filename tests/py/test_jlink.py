"""jlinkFlash.py against the stand-in J-Link Commander of tools/sim.

Each case lays out an application folder (scripts/ with the shipped script, its settings and
FlashID.xml, and workFiles/), runs the script there as the flashing tool does and looks at the
simulated board's flash file, vendoriD.txt and what the stand-in was told.
"""

import configparser
import json
import os
import importlib.util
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
import xml.etree.ElementTree as ElementTree

from starter import STARTER, kill_group

SOURCE_DIR = os.path.abspath(os.environ.get("WZ_SOURCE_DIR")
                             or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS_DIR = os.path.join(SOURCE_DIR, "scripts")
SIM_DIR = os.path.join(SOURCE_DIR, "tools", "sim") + "/"
SHIPPED = ("jlinkFlash.py", "jlinkFlash.ini", "FlashID.xml")

SIM_ID = "0x575A18"
FLASH_SIZE = 0x40000
COMMANDER_ARGS = ["-device", "Cortex-M4", "-if", "SWD", "-speed", "4000", "-autoconnect", "1",
                  "-ExitOnError", "1", "-NoGui", "1", "-CommanderScript"]
USAGE = ("Usage: python jlinkFlash.py IMAGE 0xSIZE 0xADDRESS JLINKDIR TAG TRUE|FALSE\n"
         "       python jlinkFlash.py VendorId 0 0 JLINKDIR 0 0\n")
PIT_TEXT = b"APP,0x20000,0x20000\nBOOT,0x10000,0x0\nPIT,0x1000,0x1E000\n"
COMMAND_FILE = "jlinkFlash.jlink"  # in workFiles, the one name the script writes commands to
GUARD = 60  # seconds; a run still going after this has hung


def image_bytes(length, seed=1):
    return random.Random(seed).randbytes(length)


class AppFolder(object):
    """A temporary application folder with a simulated board behind the stand-in Commander."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="wzjlink")
        test.addCleanup(shutil.rmtree, self.root)
        self.started = []
        test.addCleanup(self.stop_started)
        self.scripts = os.path.join(self.root, "scripts")
        self.work = os.path.join(self.root, "workFiles")
        os.mkdir(self.scripts)
        os.mkdir(self.work)
        for name in SHIPPED:
            shutil.copy(os.path.join(SCRIPTS_DIR, name), self.scripts)
        self.flash_file = os.path.join(self.root, "flash.bin")
        self.sim_log = os.path.join(self.root, "sim.log")
        # A pattern rather than erased flash, so that stray writes of 0xFF show as well.
        self.initial_flash = bytes(range(256)) * (FLASH_SIZE // 256)
        with open(self.flash_file, "wb") as f:
            f.write(self.initial_flash)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("WZ_SIM_")}
        self.env.update(WZ_SIM_FLASH=self.flash_file, WZ_SIM_FLASH_SIZE=hex(FLASH_SIZE),
                        WZ_SIM_LOG=self.sim_log)
        # The stand-in starts through "env python3": make that the interpreter of the tests.
        self.env["PATH"] = os.pathsep.join([os.path.dirname(sys.executable),
                                            self.env.get("PATH", "")])
        # A system temporary folder of its own, to see that the script leaves nothing there.
        self.tmp = self.path("tmp")
        os.mkdir(self.tmp)
        self.env.update(TMPDIR=self.tmp, TEMP=self.tmp, TMP=self.tmp)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def image(self, data, name="image.bin", folder="images"):
        os.makedirs(self.path(folder), exist_ok=True)
        path = self.path(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run(self, *args, file_limit=None, **env):
        """Runs the script as the flashing tool does; returns (exit code, standard output).

        file_limit: the largest file the script may write, in bytes, which stands in for a
        full disk (writes beyond it fail with EFBIG instead of ending the process).
        """
        run_env = dict(self.env)
        run_env.update(env)
        proc = subprocess.run([sys.executable, "jlinkFlash.py"] + list(args), cwd=self.scripts,
                              env=run_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60, preexec_fn=None if file_limit is None
                              else lambda: limit_file_size(file_limit))
        return proc.returncode, proc.stdout.decode("utf-8")

    def flash(self, *args, **env):
        return self.run(*args[:3], SIM_DIR, *args[3:], **env)

    def start(self, *args, **env):
        """Starts the script in a process group of its own and waits until the stand-in
        Commander has read its command file; returns the script's process and the
        Commander's record."""
        run_env = dict(self.env)
        run_env.update(env)
        proc = subprocess.Popen([sys.executable, "jlinkFlash.py"] + list(args), cwd=self.scripts,
                                env=run_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        self.started.append(proc)
        deadline = time.monotonic() + GUARD
        while not self.sim_runs():
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the Commander did not start: %r" % (proc.communicate(),))
            time.sleep(0.02)
        return proc, self.sim_runs()[-1]

    def stop_started(self):
        """Kills what a started run may have left, whichever way its case ended."""
        for proc in self.started:
            for pid in [proc.pid] + [run["pid"] for run in self.sim_runs()]:
                try:
                    os.killpg(pid, signal.SIGKILL)
                except OSError:
                    pass
            proc.communicate()

    def query(self, **env):
        return self.run("VendorId", "0", "0", SIM_DIR, "0", "0", **env)

    def flash_bytes(self):
        with open(self.flash_file, "rb") as f:
            return f.read()

    def sim_runs(self):
        if not os.path.exists(self.sim_log):
            return []
        with open(self.sim_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def set_setting(self, section, key, value):
        ini = os.path.join(self.scripts, "jlinkFlash.ini")
        parser = configparser.ConfigParser()
        parser.read(ini)
        if value is None:
            parser.remove_option(section, key)
        else:
            parser.set(section, key, value)
        with open(ini, "w") as f:
            parser.write(f)

    def vendor_id_file(self):
        return os.path.join(self.work, "vendoriD.txt")

    def read_vendor_id_file(self):
        with open(self.vendor_id_file(), "rb") as f:
            return f.read()


def limit_file_size(limit):
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def planted_link(folder, name):
    """A symbolic link folder/name to a file outside it; returns the target's path and bytes."""
    target = os.path.join(os.path.dirname(folder), "victim-" + name)
    content = b"must stay as it is\n"
    with open(target, "wb") as f:
        f.write(content)
    os.symlink(target, os.path.join(folder, name))
    return target, content


def alive(pid):
    """Whether the process runs; a zombie that nobody has reaped yet has ended."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def written(flash, address, data):
    return flash[:address] + data + flash[address + len(data):]


class FlashTest(unittest.TestCase):
    def test_image_lands_at_its_address(self):
        rows = [
            # name, data, offset, folder of the image, flash base in settings and on the board
            ("image at the start", image_bytes(0x1000), 0x0, "images", 0),
            ("PIT.bin text at 0x1E000", PIT_TEXT, 0x1E000, "workFiles", 0),
            ("last bytes of the flash", image_bytes(0x100, 2), FLASH_SIZE - 0x100, "images", 0),
            ("odd length and address", image_bytes(3, 3), 0x12345, "images", 0),
            ("marker words in the path", image_bytes(64, 4), 0x800, "error failed images", 0),
            ("blanks in the folder name", image_bytes(0x300, 6), 0x2000, "My Images  v2", 0),
            ("offset from the flash base", image_bytes(0x200, 5), 0x4000, "images", 0x8000000),
        ]
        for name, data, offset, folder, base in rows:
            with self.subTest(name):
                app = AppFolder(self)
                app.set_setting("target", "flash_base", hex(base))
                path = app.image(data, "PIT.bin" if offset == 0x1E000 else "image.bin", folder)
                code, out = app.flash(path, "0x%X" % len(data), "0x%X" % offset, "BOOT", "FALSE",
                                      WZ_SIM_FLASH_BASE=hex(base))
                self.assertEqual(out, "BOOT: 0x%X bytes written at 0x%X.\n" % (len(data),
                                                                               base + offset))
                self.assertEqual(code, 0)
                self.assertEqual(app.flash_bytes(), written(app.initial_flash, offset, data))

    def test_verify_flag_chooses_the_commands(self):
        rows = [
            ("TRUE", "PIT: 0x38 bytes written at 0x1E000 and verified.\n", True),
            ("FALSE", "PIT: 0x38 bytes written at 0x1E000.\n", False),
        ]
        for flag, expected, verify in rows:
            with self.subTest(flag):
                app = AppFolder(self)
                path = app.image(PIT_TEXT, "PIT.bin", "workFiles")
                code, out = app.flash(path, "0x%X" % len(PIT_TEXT), "0x1E000", "PIT", flag)
                self.assertEqual((code, out), (0, expected))
                runs = app.sim_runs()
                self.assertEqual(len(runs), 1)
                self.assertEqual(runs[0]["argv"][:-1], COMMANDER_ARGS)
                self.assertFalse(os.path.exists(runs[0]["argv"][-1]),
                                 "the command file is left behind")
                load = '"%s" 0x1E000' % path
                commands = ["connect", "h", "loadbin " + load]
                commands += ["verifybin " + load] if verify else []
                commands += ["r", "g", "exit"]
                self.assertEqual(runs[0]["commands"], commands)
                self.assertEqual(app.flash_bytes(), written(app.initial_flash, 0x1E000, PIT_TEXT))

    def test_faults_fail_the_run(self):
        data = image_bytes(0x40, 7)
        failed = "Error: flashing APP failed: the J-Link Commander ended with exit code 1:\n"
        rows = [
            # fault, verify flag, exit code, output, what the flash holds afterwards
            ("no-target", "TRUE", 1, failed + "  Error: Cannot connect to target.\n", None),
            ("write-fail", "TRUE", 1,
             failed + "  Error: Programming flash failed at 0x00001000.\n", None),
            ("verify-mismatch", "TRUE", 1,
             failed + "  Error: Verify failed at 0x00001000: flash holds 0x%02X, the file "
             "0x%02X.\n" % (data[0] ^ 0xFF, data[0]), bytes([data[0] ^ 0xFF]) + data[1:]),
            ("error-exit-0", "FALSE", 1,
             "Error: flashing APP failed: the J-Link Commander reported an error:\n"
             "  Error: Programming flash failed at 0x00001000.\n", None),
            ("exit-code-only", "FALSE", 1, None, data),
            # Without verification a bad write goes unnoticed, as on a real board.
            ("verify-mismatch", "FALSE", 0, "APP: 0x40 bytes written at 0x1000.\n",
             bytes([data[0] ^ 0xFF]) + data[1:]),
        ]
        for fault, flag, exit_code, expected, flash in rows:
            with self.subTest(fault=fault, verify=flag):
                app = AppFolder(self)
                path = app.image(data)
                code, out = app.flash(path, "0x40", "0x1000", "APP", flag, WZ_SIM_FAULT=fault)
                if expected is None:
                    # Nothing in the output says so; the exit code alone fails the run.
                    self.assertEqual(out.splitlines()[0], failed.rstrip("\n"))
                    self.assertEqual(out.splitlines()[-1], "  J-Link>exit")
                else:
                    self.assertEqual(out, expected)
                self.assertEqual(code, exit_code)
                self.assertEqual(app.flash_bytes(), app.initial_flash if flash is None
                                 else written(app.initial_flash, 0x1000, flash))

    def test_hanging_commander_is_stopped(self):
        # Each run has its own limit: the other one is set far beyond the case's guard.
        rows = [
            ("flash run", "commander", "vendorid", "flashing APP"),
            ("vendor-ID query", "vendorid", "commander", "reading the vendor ID"),
        ]
        for name, limited, unlimited, what in rows:
            with self.subTest(name):
                app = AppFolder(self)
                app.set_setting(limited, "timeout", "1")
                app.set_setting(unlimited, "timeout", "3600")
                if name == "flash run":
                    path = app.image(image_bytes(16))
                    code, out = app.flash(path, "0x10", "0x0", "APP", "TRUE",
                                          WZ_SIM_FAULT="hang")
                else:
                    code, out = app.query(WZ_SIM_FAULT="hang")
                    self.assertFalse(os.path.exists(app.vendor_id_file()))
                # What the stand-in printed before it hung depends on how fast it started.
                self.assertEqual(out.splitlines()[0], "Error: %s failed: the J-Link Commander"
                                                      " did not finish within 1 s and was"
                                                      " stopped." % what)
                self.assertEqual(code, 3)
                self.assertEqual(app.flash_bytes(), app.initial_flash)

    def test_query_time_limit_defaults_to_30_s(self):
        shipped = configparser.ConfigParser()
        shipped.read(os.path.join(SCRIPTS_DIR, "jlinkFlash.ini"))
        self.assertEqual(shipped.get("vendorid", "timeout"), "30")
        # Left out, the same limit applies; the query works as before.
        app = AppFolder(self)
        app.set_setting("vendorid", "timeout", None)
        self.assertEqual(app.query(), (0, "Vendor ID: %s\n" % SIM_ID))


class VendorIdTest(unittest.TestCase):
    def test_query_writes_the_board_id(self):
        app = AppFolder(self)
        self.assertEqual(app.query(), (0, "Vendor ID: %s\n" % SIM_ID))
        self.assertEqual(app.read_vendor_id_file(), (SIM_ID + "\n").encode())
        runs = app.sim_runs()
        self.assertEqual([r["argv"][:-1] for r in runs], [COMMANDER_ARGS])
        self.assertEqual(runs[0]["commands"], ["connect", "mem32 0x4001F000,1", "exit"])
        self.assertFalse(os.path.exists(runs[0]["argv"][-1]), "the command file is left behind")

    def test_board_id_is_accepted_by_flash_id_xml(self):
        app = AppFolder(self)
        self.assertEqual(app.query()[0], 0)
        vendor_id = app.read_vendor_id_file().decode().splitlines()[-1]
        root = ElementTree.parse(os.path.join(SCRIPTS_DIR, "FlashID.xml")).getroot()
        idcodes = [e.get("idcode", "") for e in root.iter("ID")]
        self.assertIn(vendor_id.lower(), [c.lower() for c in idcodes])
        # Every entry is written the way the script writes an ID, or it could never match.
        for idcode in idcodes:
            self.assertRegex(idcode, r"\A0x[0-9A-F]{6}\Z")

    def test_query_overwrites_an_earlier_file(self):
        rows = [
            ("earlier IDs", b"0xEF4018\n0xC22018\n"),
            ("two line ends", b"0xEF4018\n\n"),
            ("no line end", b"0xEF4018"),
        ]
        for name, earlier in rows:
            with self.subTest(name):
                app = AppFolder(self)
                with open(app.vendor_id_file(), "wb") as f:
                    f.write(earlier)
                self.assertEqual(app.query()[0], 0)
                self.assertEqual(app.read_vendor_id_file(), (SIM_ID + "\n").encode())

    def test_id_is_written_under_the_mask(self):
        rows = [
            ("0xef4018", "0xEF4018"),
            ("0x1234", "0x001234"),
            ("0xAB575A18", "0x575A18"),
        ]
        for word, expected in rows:
            with self.subTest(word):
                app = AppFolder(self)
                self.assertEqual(app.query(WZ_SIM_VENDOR_ID=word),
                                 (0, "Vendor ID: %s\n" % expected))
                self.assertEqual(app.read_vendor_id_file(), (expected + "\n").encode())

    def test_query_makes_the_work_folder(self):
        app = AppFolder(self)
        os.rmdir(app.work)
        self.assertEqual(app.query(), (0, "Vendor ID: %s\n" % SIM_ID))
        self.assertEqual(app.read_vendor_id_file(), (SIM_ID + "\n").encode())

    def test_failed_query_leaves_no_id(self):
        failed = "Error: reading the vendor ID failed: "
        rows = [
            ("no target", dict(WZ_SIM_FAULT="no-target"),
             failed + "the J-Link Commander ended with exit code 1:\n"
             "  Error: Cannot connect to target.\n"),
            ("all ones", dict(WZ_SIM_VENDOR_ID="0xFFFFFFFF"),
             failed + "the ID reads 0xFFFFFF, so no flash answered.\n"),
            ("all zeros", dict(WZ_SIM_VENDOR_ID="0xFF000000"),
             failed + "the ID reads 0x000000, so no flash answered.\n"),
            ("ID register elsewhere", dict(WZ_SIM_ID_ADDRESS="0x40020000"),
             failed + "the J-Link Commander ended with exit code 1:\n"
             "  Error: 0x4 bytes at 0x4001F000 lie outside the flash (0x00000000-0x0003FFFF).\n"),
            ("error with exit code 0", dict(WZ_SIM_FAULT="error-exit-0", WZ_SIM_ID_ADDRESS="0x0"),
             failed + "the J-Link Commander reported an error:\n"
             "  Error: 0x4 bytes at 0x4001F000 lie outside the flash (0x00000000-0x0003FFFF).\n"),
        ]
        for name, env, expected in rows:
            with self.subTest(name):
                app = AppFolder(self)
                with open(app.vendor_id_file(), "wb") as f:
                    f.write((SIM_ID + "\n").encode())
                self.assertEqual(app.query(**env), (1, expected))
                self.assertFalse(os.path.exists(app.vendor_id_file()))


    def test_planted_links_are_replaced_not_followed(self):
        for name in ("vendoriD.txt", "vendoriD.txt.part"):
            with self.subTest(name):
                app = AppFolder(self)
                target, content = planted_link(app.work, name)
                self.assertEqual(app.query(), (0, "Vendor ID: %s\n" % SIM_ID))
                self.assertEqual(read_bytes(target), content)
                self.assertFalse(os.path.islink(app.vendor_id_file()))
                self.assertEqual(app.read_vendor_id_file(), (SIM_ID + "\n").encode())
                leftovers = sorted(set(os.listdir(app.work)) - {"vendoriD.txt", name})
                self.assertEqual(leftovers, [])

    def test_failed_query_removes_a_planted_link_only(self):
        app = AppFolder(self)
        target, content = planted_link(app.work, "vendoriD.txt")
        self.assertEqual(app.query(WZ_SIM_FAULT="no-target")[0], 1)
        self.assertEqual(read_bytes(target), content)
        self.assertFalse(os.path.lexists(app.vendor_id_file()))

    def test_full_disk_is_one_line(self):
        app = AppFolder(self)
        code, out = app.query(file_limit=0)
        self.assertEqual(code, 1)
        self.assertRegex(out, r"\AError: reading the vendor ID failed: cannot write the J-Link "
                              r"command file: [^\n]+\n\Z")
        self.assertFalse(os.path.lexists(app.vendor_id_file()))


class CommandFileTest(unittest.TestCase):
    """The command file has one fixed place in workFiles, which every road leaves clean."""

    def test_command_file_is_written_into_work_files(self):
        rows = [
            # name, what stands at the command file's name before the run
            ("nothing", None),
            ("stale commands", "file"),
            ("link to a file outside", "link"),
        ]
        for name, before in rows:
            for kind in ("query", "flash"):
                with self.subTest(name, kind=kind):
                    app = AppFolder(self)
                    command_file = os.path.join(app.work, COMMAND_FILE)
                    if before == "file":
                        with open(command_file, "w") as f:
                            f.write("connect\nloadbin \"stale.bin\" 0x0\nexit\n")
                    elif before == "link":
                        target, content = planted_link(app.work, COMMAND_FILE)
                    if kind == "query":
                        self.assertEqual(app.query(), (0, "Vendor ID: %s\n" % SIM_ID))
                        commands = ["connect", "mem32 0x4001F000,1", "exit"]
                    else:
                        path = app.image(PIT_TEXT)
                        self.assertEqual(app.flash(path, "0x%X" % len(PIT_TEXT), "0x0", "APP",
                                                   "FALSE"),
                                         (0, "APP: 0x%X bytes written at 0x0.\n" % len(PIT_TEXT)))
                        commands = ["connect", "h", 'loadbin "%s" 0x0' % path, "r", "g", "exit"]
                    runs = app.sim_runs()
                    self.assertEqual([(r["argv"], r["commands"]) for r in runs],
                                     [(COMMANDER_ARGS + [command_file], commands)])
                    self.assertFalse(os.path.lexists(command_file), "the command file is left")
                    self.assertEqual(os.listdir(app.tmp), [])
                    if before == "link":
                        self.assertEqual(read_bytes(target), content)

    def test_signal_ends_the_commander_and_removes_the_file(self):
        rows = [
            # signal, the run it stops, the failure line
            (signal.SIGTERM, "query", "Error: reading the vendor ID was stopped by SIGTERM.\n"),
            (signal.SIGINT, "flash", "Error: flashing APP was stopped by SIGINT.\n"),
            (signal.SIGHUP, "flash", "Error: flashing APP was stopped by SIGHUP.\n"),
        ]
        for signum, kind, line in rows:
            for fault in ("hang", "hang-deaf"):
                with self.subTest(signal=signum.name, kind=kind, fault=fault):
                    app = AppFolder(self)
                    with open(app.vendor_id_file(), "w") as f:
                        f.write(SIM_ID + "\n")
                    if kind == "query":
                        args = ["VendorId", "0", "0", SIM_DIR, "0", "0"]
                    else:
                        args = [app.image(PIT_TEXT), "0x%X" % len(PIT_TEXT), "0x0", SIM_DIR,
                                "APP", "TRUE"]
                    proc, run = app.start(*args, WZ_SIM_FAULT=fault)
                    self.assertTrue(alive(run["pid"]))
                    os.kill(proc.pid, signum)
                    out, _ = proc.communicate(timeout=GUARD)
                    self.assertFalse(alive(run["pid"]), "the Commander still runs")
                    self.assertEqual(out.decode("utf-8"), line)
                    self.assertEqual(proc.returncode, -signum)
                    self.assertFalse(os.path.lexists(os.path.join(app.work, COMMAND_FILE)))
                    self.assertEqual(os.listdir(app.tmp), [])
                    # An ID read before the stop is not this target's answer.
                    self.assertEqual(os.path.exists(app.vendor_id_file()), kind == "flash")
                    self.assertEqual(app.flash_bytes(), app.initial_flash)

    def test_file_of_a_killed_run_is_replaced_by_the_next(self):
        app = AppFolder(self)
        image = app.image(PIT_TEXT)
        proc, run = app.start(image, "0x%X" % len(PIT_TEXT), "0x0", SIM_DIR, "APP", "TRUE",
                              WZ_SIM_FAULT="hang")
        # As an abort kills a run: the whole group at once, no chance to clean up.
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate(timeout=GUARD)
        command_file = os.path.join(app.work, COMMAND_FILE)
        self.assertEqual(run["argv"][-1], command_file)
        self.assertTrue(os.path.isfile(command_file))
        self.assertEqual(os.listdir(app.tmp), [])
        self.assertEqual(app.query(), (0, "Vendor ID: %s\n" % SIM_ID))
        self.assertEqual(app.sim_runs()[-1]["commands"], ["connect", "mem32 0x4001F000,1", "exit"])
        self.assertFalse(os.path.lexists(command_file))
        self.assertEqual(sorted(os.listdir(app.work)), ["vendoriD.txt"])


class CommanderTest(unittest.TestCase):
    """The stand-in Commander reads file and address as the real one does."""

    def run_commands(self, app, commands):
        script = app.path("commands.jlink")
        with open(script, "w") as f:
            f.write("\n".join(commands) + "\n")
        proc = subprocess.run([os.path.join(SIM_DIR, "JLinkExe")] + COMMANDER_ARGS + [script],
                              env=app.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60)
        return proc.returncode, proc.stdout.decode("utf-8")

    def test_both_forms_of_loadbin_and_verifybin(self):
        data = image_bytes(0x80, 9)
        rows = [
            # name, folder, how the file and address are written (FILE, ADDR), exit code
            ("comma", "images", "{},{}", 0),
            ("comma and blank", "images", "{}, {}", 0),
            ("quotes and blank", "images", '"{}" {}', 0),
            ("quotes and comma", "images", '"{}",{}', 0),
            ("quotes, blank in the folder", "my images", '"{}" {}', 0),
            ("blank in the folder, no quotes", "my images", "{},{}", 1),
        ]
        for name, folder, form, exit_code in rows:
            with self.subTest(name):
                app = AppFolder(self)
                target = form.format(app.image(data, "a.bin", folder), "0x3000")
                code, out = self.run_commands(app, ["connect", "loadbin " + target,
                                                    "verifybin " + target, "exit"])
                self.assertEqual(code, exit_code, out)
                if exit_code == 0:
                    self.assertIn("Verify successful.", out)
                    self.assertEqual(app.flash_bytes(), written(app.initial_flash, 0x3000, data))
                else:
                    self.assertEqual(app.flash_bytes(), app.initial_flash)


class FailureTest(unittest.TestCase):
    def test_unexpected_failure_is_one_line(self):
        spec = importlib.util.spec_from_file_location("jlinkFlash",
                                                      os.path.join(SCRIPTS_DIR, "jlinkFlash.py"))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)

        def broken(*args):
            raise ZeroDivisionError("division by zero")

        module.flash = broken
        out, err = io.StringIO(), io.StringIO()
        saved = sys.stdout, sys.stderr
        sys.stdout, sys.stderr = out, err
        try:
            code = module.main(["jlinkFlash.py", "a", "0x1", "0x0", SIM_DIR, "APP", "TRUE"])
        finally:
            sys.stdout, sys.stderr = saved
        self.assertEqual(out.getvalue(), "Error: unexpected failure: ZeroDivisionError: "
                                         "division by zero\n")
        self.assertEqual(code, 1)
        # The traceback goes to standard error, which the flashing tool never shows.
        self.assertIn("Traceback", err.getvalue())

    def test_full_disk_for_the_command_file_is_one_line(self):
        app = AppFolder(self)
        path = app.image(image_bytes(0x20))
        code, out = app.flash(path, "0x20", "0x0", "APP", "TRUE", file_limit=0)
        self.assertRegex(out, r"\AError: flashing APP failed: cannot write the J-Link command "
                              r"file: [^\n]+\n\Z")
        self.assertEqual(code, 1)
        self.assertEqual(app.sim_runs(), [])


class ArgumentTest(unittest.TestCase):
    def test_bad_arguments_are_refused(self):
        app = AppFolder(self)
        image = app.image(image_bytes(0x20))
        empty = app.image(b"", "empty.bin")
        comma = app.image(image_bytes(0x20), "a,b.bin")
        quote = app.image(image_bytes(0x20), 'a"b.bin')
        line_break = app.image(image_bytes(0x20), "a\nexit.bin")
        missing = app.path("images", "missing.bin")
        no_commander = app.path("nojlink") + "/"
        os.mkdir(no_commander)
        rows = [
            ("no arguments", [], "Error: expected 6 arguments, got 0.\n" + USAGE),
            ("seven arguments", [image, "0x20", "0x0", SIM_DIR, "APP", "TRUE", "x"],
             "Error: expected 6 arguments, got 7.\n" + USAGE),
            ("short query", ["VendorId", "0", "0", SIM_DIR, "0"],
             "Error: expected 6 arguments, got 5.\n" + USAGE),
            ("verify flag", [image, "0x20", "0x0", SIM_DIR, "APP", "true"],
             "Error: the last argument must be TRUE or FALSE, not 'true'.\n"),
            ("empty tag", [image, "0x20", "0x0", SIM_DIR, "", "TRUE"],
             "Error: the tag must not be empty.\n"),
            ("decimal size", [image, "32", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: the image size must be a hexadecimal number such as 0x1E000, not '32'.\n"),
            ("bare 0x address", [image, "0x20", "0x", SIM_DIR, "APP", "TRUE"],
             "Error: the flash address must be a hexadecimal number such as 0x1E000, not '0x'.\n"),
            ("address over 32 bits", [image, "0x20", "0x100000000", SIM_DIR, "APP", "TRUE"],
             "Error: the flash address must be a hexadecimal number such as 0x1E000, not "
             "'0x100000000'.\n"),
            ("missing image", [missing, "0x20", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: image file not found: %s\n" % missing),
            ("comma in the path", [comma, "0x20", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: the J-Link Commander cannot load a file whose path holds a comma: %s\n"
             % comma),
            ("double quote in the path", [quote, "0x20", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: the J-Link Commander cannot load a file whose path holds a double quote or"
             " a line break: %r\n" % quote),
            ("line break in the path", [line_break, "0x20", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: the J-Link Commander cannot load a file whose path holds a double quote or"
             " a line break: %r\n" % line_break),
            ("empty image", [empty, "0x0", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: image file is empty: %s\n" % empty),
            ("size differs from the file", [image, "0x1F", "0x0", SIM_DIR, "APP", "TRUE"],
             "Error: image file %s holds 0x20 bytes, but 0x1F were given.\n" % image),
            ("past the address space", [image, "0x20", "0xFFFFFFF0", SIM_DIR, "APP", "TRUE"],
             "Error: 0x20 bytes at 0xFFFFFFF0 run past the end of the 32-bit address space.\n"),
            ("no commander to flash", [image, "0x20", "0x0", no_commander, "APP", "TRUE"],
             "Error: J-Link Commander not found: %sJLinkExe\n" % no_commander),
            ("no commander to query", ["VendorId", "0", "0", no_commander, "0", "0"],
             "Error: J-Link Commander not found: %sJLinkExe\n" % no_commander),
        ]
        for name, args, expected in rows:
            with self.subTest(name):
                self.assertEqual(app.run(*args), (2, expected))
                self.assertEqual(app.sim_runs(), [], "the Commander was started")
                self.assertEqual(app.flash_bytes(), app.initial_flash)

    def test_commander_that_cannot_start_fails(self):
        app = AppFolder(self)
        jlink_dir = app.path("jlink") + "/"
        os.mkdir(jlink_dir)
        commander = jlink_dir + "JLinkExe"
        shutil.copy(os.path.join(SIM_DIR, "JLinkExe"), commander)
        os.chmod(commander, 0o644)
        code, out = app.run(app.image(PIT_TEXT), "0x%X" % len(PIT_TEXT), "0x0", jlink_dir, "APP",
                            "TRUE")
        self.assertEqual(out, "Error: flashing APP failed: cannot start the J-Link Commander %s:"
                              " Permission denied\n" % commander)
        self.assertEqual(code, 1)

    def test_bad_settings_are_refused(self):
        rows = [
            # section, key, value (None: left out), the complaint after the file's path
            ("target", "device", None, "[target] device is missing."),
            ("target", "interface", "UART", "[target] interface must be SWD or JTAG, not 'UART'."),
            ("target", "speed", "fast",
             "[target] speed must be a number of kHz, auto or adaptive, not 'fast'."),
            ("target", "flash_base", "8000000", "[target] flash_base must be a hexadecimal number"
             " such as 0x1E000, not '8000000'."),
            ("vendorid", "mask", "0x0", "[vendorid] mask must have at least one bit set, not '0x0'."),
            ("commander", "timeout", "soon",
             "[commander] timeout must be a number of seconds, 0 for no limit, not 'soon'."),
            ("vendorid", "timeout", "-1",
             "[vendorid] timeout must be a number of seconds, 0 for no limit, not '-1'."),
        ]
        for section, key, value, complaint in rows:
            with self.subTest(key=key):
                app = AppFolder(self)
                app.set_setting(section, key, value)
                ini = os.path.join(app.scripts, "jlinkFlash.ini")
                result = app.flash(app.image(PIT_TEXT), "0x%X" % len(PIT_TEXT), "0x0", "APP",
                                   "TRUE")
                self.assertEqual(result, (2, "Error: %s: %s\n" % (ini, complaint)))
                self.assertEqual(app.sim_runs(), [], "the Commander was started")

    def test_missing_settings_file_is_refused(self):
        app = AppFolder(self)
        ini = os.path.join(app.scripts, "jlinkFlash.ini")
        os.remove(ini)
        self.assertEqual(app.query(), (2, "Error: settings file not found: %s\n" % ini))
        self.assertEqual(app.sim_runs(), [])


class LifetimeTest(unittest.TestCase):
    """The Commander never outlives the script, nor the script the process that started it."""

    def test_nothing_is_left_when_the_starter_or_the_script_is_killed(self):
        for name, victim in (("the starter is killed", "starter"),
                             ("the script is killed", "script")):
            with self.subTest(name):
                app = AppFolder(self)
                image = app.image(image_bytes(0x100))
                starter = subprocess.Popen(
                    [sys.executable, "-c", STARTER, sys.executable, "jlinkFlash.py", image,
                     "0x100", "0x0", SIM_DIR, "BOOT", "FALSE"],
                    cwd=app.scripts, env=dict(app.env, WZ_SIM_FAULT="hang"),
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
                self.addCleanup(starter.stdout.close)
                self.addCleanup(kill_group, starter.pid)
                script = int(starter.stdout.readline())
                deadline = time.monotonic() + GUARD
                while not app.sim_runs() and time.monotonic() < deadline:
                    time.sleep(0.02)
                commander = app.sim_runs()[-1]["pid"]
                os.kill(starter.pid if victim == "starter" else script, signal.SIGKILL)
                deadline = time.monotonic() + 1.0
                while (alive(script) or alive(commander)) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertFalse(alive(script))
                self.assertFalse(alive(commander))
                starter.wait()


if __name__ == "__main__":
    unittest.main()
