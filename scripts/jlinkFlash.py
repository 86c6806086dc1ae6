#!/usr/bin/env python3
"""Flash one image through a J-Link probe, or read the vendor ID of the target's flash.

Usage (the J-Link folder ends in a separator; "/" works on every platform):
  python jlinkFlash.py IMAGE 0xSIZE 0xADDRESS JLINKDIR TAG TRUE|FALSE
  python jlinkFlash.py VendorId 0 0 JLINKDIR 0 0

Flashing writes a J-Link Commander command file (connect, halt, loadbin, verifybin when the
last argument is TRUE, reset, go, exit), runs the Commander of JLINKDIR (JLink.exe on Windows,
JLinkExe elsewhere) on it and prints one summary line. SIZE must be the image file's size;
ADDRESS is the offset in the flash, to which flash_base of the settings is added.

The vendor-ID query reads the ID word with mem32 and writes the ID, "0x" and upper-case
hexadecimal digits (such as 0xEF4018), as the only line of vendoriD.txt in the workFiles
folder beside the scripts folder. The file is overwritten at every query, and removed when a
query fails, so it never holds an ID that the present target did not answer with.

The command file is jlinkFlash.jlink in the workFiles folder, one fixed name for every run:
it is removed when the Commander has ended, and a file left by a run that was killed outright
is replaced by the next run, so nothing piles up in the system's temporary folder. SIGTERM,
SIGINT or SIGHUP ends the Commander and removes the file (and, during the query, vendoriD.txt);
the script then prints one line and ends by that same signal.

The Commander never outlives the script: on Linux it is killed by the system when the script
dies, however it dies, and the script ends it and itself (exit code 1) as soon as it finds the
process that started it gone (the flashing tool was killed outright).

Target settings come from jlinkFlash.ini beside this script. Every message goes to standard
output, the channel that the flashing tool shows.

Exit codes: 0 success, 1 the Commander or the target reported a failure, or any other failure
(one "Error: " line on standard output, a traceback on standard error), 2 bad arguments or
settings (the Commander is not started then), 3 the Commander did not finish within its time
limit (the flash runs' [commander] timeout, the query's [vendorid] timeout) and was stopped.

Written for Python 3.4 and newer, the oldest interpreter that the flashing tool accepts.
"""

import configparser
import io
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import traceback

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_TIMED_OUT = 3

# The query reads four bytes: a probe that does not answer is told soon.
DEFAULT_QUERY_TIMEOUT = "30"

QUERY = "VendorId"
QUERY_WHAT = "reading the vendor ID"
SCRIPTS_DIR = os.path.dirname(os.path.abspath(__file__))
SETTINGS_FILE = os.path.join(SCRIPTS_DIR, "jlinkFlash.ini")
WORK_DIR = os.path.join(os.path.dirname(SCRIPTS_DIR), "workFiles")
VENDOR_ID_FILE = "vendoriD.txt"
COMMAND_FILE = "jlinkFlash.jlink"
COMMANDER = "JLink.exe" if os.name == "nt" else "JLinkExe"
WAIT_SLICE = 0.1  # seconds of the Commander's wait between two looks at the parent process
PARENT = os.getppid()  # the process that started the script; another parent means it is gone

USAGE = (
    "Usage: python jlinkFlash.py IMAGE 0xSIZE 0xADDRESS JLINKDIR TAG TRUE|FALSE\n"
    "       python jlinkFlash.py VendorId 0 0 JLINKDIR 0 0"
)


class ScriptError(Exception):
    """Ends the script: the message (printed after "Error: "), indented detail lines, exit code."""

    def __init__(self, code, message, details=()):
        Exception.__init__(self, message)
        self.code = code
        self.message = message
        self.details = list(details)


class Stopped(BaseException):
    """A stop signal ends the run. Not an Exception, so that no failure handler takes it."""

    def __init__(self, signum):
        BaseException.__init__(self, signum)
        self.signum = signum


STOP_SIGNALS = dict((getattr(signal, name), name) for name in ("SIGTERM", "SIGINT", "SIGHUP")
                    if hasattr(signal, name))
_stop = {"deferred": False, "pending": None}


def on_stop_signal(signum, frame):
    # A second signal must not cut the cleanup of the first short.
    for number in STOP_SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    if _stop["deferred"]:
        _stop["pending"] = signum
    else:
        raise Stopped(signum)


def catch_stop_signals():
    for number in STOP_SIGNALS:
        # A signal ignored by whoever started the script (nohup) stays ignored.
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, on_stop_signal)


class DeferredStop(object):
    """Holds a stop signal back while a step runs that must not be cut in two (starting the
    Commander: its process must be known to be ended; a cleanup), and raises it afterwards."""

    def __enter__(self):
        self.outer = _stop["deferred"]
        _stop["deferred"] = True

    def __exit__(self, *exc):
        _stop["deferred"] = self.outer
        if not self.outer and _stop["pending"] is not None:
            raise Stopped(_stop["pending"])
        return False


def usage_error(message):
    return ScriptError(EXIT_USAGE, message)


def parse_hex(text, what):
    """A 32-bit number written as 0x and hexadecimal digits, as the flashing tool passes it."""
    if re.match(r"0[xX][0-9A-Fa-f]{1,8}\Z", text):
        return int(text, 16)
    raise usage_error("the %s must be a hexadecimal number such as 0x1E000, not '%s'."
                      % (what, text))


class Settings(object):
    """The target settings of jlinkFlash.ini, checked."""

    def __init__(self, path):
        if not os.path.isfile(path):
            raise usage_error("settings file not found: %s" % path)
        self._path = path
        self._parser = configparser.ConfigParser()
        try:
            with io.open(path, encoding="utf-8") as f:
                self._parser.read_file(f)
        except (configparser.Error, OSError, UnicodeError) as e:
            raise usage_error("cannot read the settings file %s: %s" % (path, e))
        self.device = self._text("target", "device")
        self.interface = self._text("target", "interface")
        if self.interface.upper() not in ("SWD", "JTAG"):
            self._bad("target", "interface", "must be SWD or JTAG")
        self.speed = self._text("target", "speed")
        if not (self.speed.isdigit() or self.speed.lower() in ("auto", "adaptive")):
            self._bad("target", "speed", "must be a number of kHz, auto or adaptive")
        self.flash_base = self._hex("target", "flash_base")
        self.id_address = self._hex("vendorid", "address")
        self.id_mask = self._hex("vendorid", "mask")
        if self.id_mask == 0:
            self._bad("vendorid", "mask", "must have at least one bit set")
        self.timeout = self._seconds("commander", self._text("commander", "timeout"))
        self.query_timeout = self._seconds(
            "vendorid", self._parser.get("vendorid", "timeout", fallback="").strip()
            or DEFAULT_QUERY_TIMEOUT)
        self.error_markers = [m.strip() for m in self._text("commander", "error_markers").split(",")
                              if m.strip()]

    def _bad(self, section, key, rule):
        value = self._parser.get(section, key, fallback="")
        raise usage_error("%s: [%s] %s %s, not '%s'." % (self._path, section, key, rule, value))

    def _seconds(self, section, value):
        """The time limit of [section] timeout, written as value."""
        try:
            seconds = float(value)
        except ValueError:
            seconds = -1.0
        if not seconds >= 0:
            self._bad(section, "timeout", "must be a number of seconds, 0 for no limit")
        return seconds

    def _text(self, section, key):
        value = self._parser.get(section, key, fallback="").strip()
        if not value:
            raise usage_error("%s: [%s] %s is missing." % (self._path, section, key))
        return value

    def _hex(self, section, key):
        value = self._text(section, key)
        if not re.match(r"0[xX][0-9A-Fa-f]{1,8}\Z", value):
            self._bad(section, key, "must be a hexadecimal number such as 0x1E000")
        return int(value, 16)


def find_commander(jlink_dir):
    path = os.path.join(jlink_dir, COMMANDER)
    if not os.path.isfile(path):
        raise usage_error("J-Link Commander not found: %s" % path)
    return path


def failure_lines(output, markers, paths):
    """The lines of the Commander's output that hold an error marker.

    The Commander echoes its commands, so the paths of the run are taken out first: an image
    kept in a folder named "failed" must not fail its own run.
    """
    if not markers:
        return []
    pattern = re.compile(r"\b(?:%s)\b" % "|".join(re.escape(m) for m in markers), re.IGNORECASE)
    found = []
    for line in output.splitlines():
        checked = line
        for path in paths:
            checked = checked.replace(path, "")
        if pattern.search(checked):
            found.append(line.strip())
    return found


def tail(output, count=10):
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-count:] if lines else ["(the J-Link Commander printed nothing)"]


def write_command_file(path, commands):
    """Whatever stands at the name (a file left by a killed run, or a link planted there) is
    removed first, never followed, and the file is made exclusively."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666)
    with io.open(fd, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(commands) + "\n")


def run_commander(commander, settings, commands, what, timeout, paths=()):
    """Runs the Commander on the command file, for at most timeout seconds (0: no limit);
    returns its output when it succeeded."""
    script = os.path.join(WORK_DIR, COMMAND_FILE)
    try:
        try:
            write_command_file(script, commands)
        except OSError as e:
            raise ScriptError(EXIT_FAILED, "%s failed: cannot write the J-Link command file: %s"
                              % (what, e))
        args = [commander, "-device", settings.device, "-if", settings.interface,
                "-speed", settings.speed, "-autoconnect", "1", "-ExitOnError", "1",
                "-NoGui", "1", "-CommanderScript", script]
        code, output = wait_for(args, timeout, what)
    finally:
        with DeferredStop():
            try:
                os.remove(script)
            except OSError:
                pass
    problems = failure_lines(output, settings.error_markers, list(paths) + [script, commander])
    if code != 0:
        raise ScriptError(EXIT_FAILED, "%s failed: the J-Link Commander ended with exit code %d:"
                          % (what, code), problems or tail(output))
    if problems:
        raise ScriptError(EXIT_FAILED, "%s failed: the J-Link Commander reported an error:"
                          % what, problems)
    return output


def communicate(proc, timeout):
    """The Commander's output once it has ended, waited for in slices, so that a parent that
    has gone ends the wait; subprocess.TimeoutExpired after timeout seconds (None: no limit)."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        slice_ = WAIT_SLICE if deadline is None else min(WAIT_SLICE,
                                                         max(0.0, deadline - time.monotonic()))
        try:
            return proc.communicate(timeout=slice_)
        except subprocess.TimeoutExpired:
            if os.getppid() != PARENT:
                end_with_parent(proc)
            if deadline is not None and time.monotonic() >= deadline:
                raise


def end_with_parent(proc):
    """Nobody waits for the result any more (the flashing tool was killed outright): the
    Commander is killed and the script ends at once, as if it had been killed with the tool;
    the next run replaces the command file."""
    try:
        proc.kill()
    except OSError:
        pass
    os._exit(EXIT_FAILED)


def wait_for(args, timeout, what):
    """Runs the Commander to its end; returns its exit code and its output (both channels)."""
    proc = None
    try:
        with DeferredStop():
            proc = start_commander(args, what)
        try:
            raw, _ = communicate(proc, timeout or None)
        except subprocess.TimeoutExpired:
            proc.kill()
            try:
                raw, _ = proc.communicate(timeout=5)
                details = tail(raw.decode("utf-8", "replace"))
            except subprocess.TimeoutExpired:
                # A child of the Commander still holds its output open.
                details = []
            raise ScriptError(EXIT_TIMED_OUT, "%s failed: the J-Link Commander did not finish"
                              " within %g s and was stopped." % (what, timeout), details)
    finally:
        if proc is not None:
            with DeferredStop():
                end_commander(proc)
    return proc.returncode, raw.decode("utf-8", "replace")


def die_with_script():
    """What the Commander's process does between fork and exec on Linux: the system kills it
    when the script dies, and a script that has died already by then leaves no Commander. None
    elsewhere (Windows: the flashing tool's job holds the Commander)."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (ImportError, OSError, AttributeError):
        return None
    pr_set_pdeathsig = 1
    script = os.getpid()

    def bind():
        prctl(ctypes.c_ulong(pr_set_pdeathsig), ctypes.c_ulong(signal.SIGKILL))
        if os.getppid() != script:
            os._exit(EXIT_FAILED)

    return bind


def start_commander(args, what):
    try:
        # No input: a Commander that falls back to its prompt ends instead of waiting. It stays
        # in the script's process group, so that an abort that kills the group ends it too.
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, preexec_fn=die_with_script())
    except OSError as e:
        raise ScriptError(EXIT_FAILED, "%s failed: cannot start the J-Link Commander %s: %s"
                          % (what, args[0], e.strerror or e))


def end_commander(proc):
    """Kills a Commander that still runs (a stop signal came, or the script failed) and
    reaps it, so that it never outlives the script."""
    if proc.returncode is None:
        try:
            proc.kill()
        except OSError:
            pass
        proc.wait()
    proc.stdout.close()


def flash(image, size_text, address_text, jlink_dir, tag, verify_text):
    what = "flashing " + tag
    if verify_text not in ("TRUE", "FALSE"):
        raise usage_error("the last argument must be TRUE or FALSE, not '%s'." % verify_text)
    verify = verify_text == "TRUE"
    if not tag:
        raise usage_error("the tag must not be empty.")
    size = parse_hex(size_text, "image size")
    offset = parse_hex(address_text, "flash address")
    path = os.path.abspath(image)
    if not os.path.isfile(path):
        raise usage_error("image file not found: %s" % path)
    if "," in path:
        # loadbin separates the file from the address by a comma.
        raise usage_error("the J-Link Commander cannot load a file whose path holds a comma: %s"
                          % path)
    if '"' in path or "\n" in path or "\r" in path:
        # The path stands in double quotes on one line of the command file.
        raise usage_error("the J-Link Commander cannot load a file whose path holds a double"
                          " quote or a line break: %r" % path)
    actual = os.path.getsize(path)
    if actual == 0:
        raise usage_error("image file is empty: %s" % path)
    if actual != size:
        # The image changed after it was checked against its partition.
        raise usage_error("image file %s holds 0x%X bytes, but 0x%X were given."
                          % (path, actual, size))
    settings = Settings(SETTINGS_FILE)
    address = settings.flash_base + offset
    if address + size > 0x100000000:
        raise usage_error("0x%X bytes at 0x%X run past the end of the 32-bit address space."
                          % (size, address))
    commander = find_commander(jlink_dir)

    # Quoted, so that a blank in the path (a Windows user folder) does not end the file name.
    target = '"%s" 0x%X' % (path, address)
    commands = ["connect", "h", "loadbin " + target]
    if verify:
        commands.append("verifybin " + target)
    commands += ["r", "g", "exit"]
    run_commander(commander, settings, commands, what, settings.timeout, [path])
    print("%s: 0x%X bytes written at 0x%X%s." % (tag, size, address,
                                                 " and verified" if verify else ""))


def read_word(output, address):
    """The value that the Commander's mem32 output gives for address ("ADDRESS = VALUE")."""
    for line in output.splitlines():
        m = re.match(r"\s*(?:0x)?([0-9A-Fa-f]+)\s*=\s*(?:0x)?([0-9A-Fa-f]+)\b", line)
        if m and int(m.group(1), 16) == address:
            return int(m.group(2), 16)
    return None


def query_vendor_id(jlink_dir):
    id_file = os.path.join(WORK_DIR, VENDOR_ID_FILE)
    try:
        text = read_vendor_id(jlink_dir)
        write_vendor_id(id_file, text)
    except (ScriptError, Stopped):
        # An ID left from an earlier query must not pass for this target's.
        try:
            os.remove(id_file)
        except OSError:
            pass
        raise
    print("Vendor ID: %s" % text)


def write_vendor_id(id_file, text):
    """Writes a new file and renames it over the name: a link planted there is replaced, and
    its target never written."""
    partial = None
    try:
        os.makedirs(WORK_DIR, exist_ok=True)
        fd, partial = tempfile.mkstemp(prefix=VENDOR_ID_FILE + ".", suffix=".tmp", dir=WORK_DIR)
        with io.open(fd, "w", encoding="ascii", newline="\n") as f:
            f.write(text + "\n")
        os.replace(partial, id_file)
    except OSError as e:
        if partial is not None:
            try:
                os.remove(partial)
            except OSError:
                pass
        raise ScriptError(EXIT_FAILED, "cannot write %s: %s" % (id_file, e))


def read_vendor_id(jlink_dir):
    """The vendor ID as vendoriD.txt holds it: 0x and as many digits as the mask has."""
    settings = Settings(SETTINGS_FILE)
    commander = find_commander(jlink_dir)
    what = QUERY_WHAT
    output = run_commander(commander, settings,
                           ["connect", "mem32 0x%08X,1" % settings.id_address, "exit"], what,
                           settings.query_timeout)
    word = read_word(output, settings.id_address)
    if word is None:
        raise ScriptError(EXIT_FAILED, "%s failed: the J-Link Commander's output holds no value"
                          " for 0x%08X:" % (what, settings.id_address), tail(output))
    vendor_id = word & settings.id_mask
    digits = len("%X" % settings.id_mask)
    if vendor_id in (0, settings.id_mask):
        raise ScriptError(EXIT_FAILED, "%s failed: the ID reads 0x%0*X, so no flash answered."
                          % (what, digits, vendor_id))
    return "0x%0*X" % (digits, vendor_id)


def main(argv):
    """The exit code; a negative number -N when signal N stopped the run."""
    args = argv[1:]
    try:
        if len(args) != 6:
            raise usage_error("expected 6 arguments, got %d.\n%s" % (len(args), USAGE))
        if args[0] == QUERY:
            query_vendor_id(args[3])
        else:
            flash(*args)
    except ScriptError as e:
        print("Error: " + e.message)
        for line in e.details:
            print("  " + line)
        return e.code
    except Stopped as e:
        if len(args) == 6:
            what = QUERY_WHAT if args[0] == QUERY else "flashing " + args[4]
        else:
            what = "the run"
        print("Error: %s was stopped by %s." % (what, STOP_SIGNALS[e.signum]))
        return -e.signum
    except Exception as e:
        # Standard output is all the user sees: one line there, the traceback on standard
        # error for whoever runs the script by hand.
        print("Error: unexpected failure: %s: %s" % (type(e).__name__, e))
        traceback.print_exc()
        return EXIT_FAILED
    return EXIT_OK


if __name__ == "__main__":
    # The flashing tool decodes what it reads from the script as UTF-8.
    sys.stdout = io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8", errors="replace")
    catch_stop_signals()
    code = main(sys.argv)
    sys.stdout.flush()
    if code < 0:
        # Ended by the signal that stopped it, as whoever sent it expects.
        signal.signal(-code, signal.SIG_DFL)
        if os.name != "nt":
            os.kill(os.getpid(), -code)
        code = 128 - code
    sys.exit(code)
