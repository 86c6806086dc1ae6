#!/usr/bin/env python3
"""Writes PIT.bin and the staged image copies into a board's flash over one serial port.

    python uartFlash.py --flash --port=PORT --baud=BAUD [--verify] --files PIT.bin IMAGE...

PIT.bin goes to the fixed address 0x1E000, every other file to the offset that PIT.bin gives
for the tag its file is named after. The frames spoken with the board's boot loader are
described in UART_PROTOCOL.md beside this script.

Standard output gets a short summary (one line per image and a closing line); the details go
to logs/dbg<port>.log in the application folder, the parent of this script's folder.
Exit codes: 0 every image written (and verified with --verify), 1 the board refused or the
read-back did not match, 2 bad command line or input files (nothing written), 3 the port
could not be used or the board stopped answering, 4 the log could not be written (the files
were still sent; when all of them made it, the closing line says so and why the log is
missing), 5 an unexpected failure of this script (its traceback is in the log).
Every failure ends in one line on standard output that says why.

Images are streamed from disk in the board's largest block, so the memory a run needs does
not grow with the image size.

The script ends at once, with exit code 1, when the process that started it is gone (the
flashing tool was killed outright): a script left on its own would go on writing a board that
a later run may have been given.
"""

import argparse
import datetime
import io
import locale
import os
import re
import signal
import stat
import struct
import sys
import threading
import time
import traceback
import zlib

# Noted before anything slow, so that a parent that goes while the script comes up is seen gone.
PARENT = os.getppid()

try:
    import serial
except ImportError:  # reported as a normal failure once the log is open
    serial = None

try:
    from termios import error as TermiosError
except ImportError:  # not on Windows
    TermiosError = OSError

try:
    import fcntl
    import termios
except ImportError:  # not on Windows
    fcntl = termios = None

PORT_ERRORS = (OSError, TermiosError) + ((serial.SerialException,) if serial else ())

PIT_ADDRESS = 0x1E000
PROTOCOL_VERSION = 1

SYNC = b"\x55\xaa"
HEADER = struct.Struct("<BBH")  # command, sequence number, payload length
CRC = struct.Struct("<I")
MAX_ANSWER_PAYLOAD = 4096  # an answer claiming more is damaged
MAX_FRAME = 2 + HEADER.size + 0xFFFF + CRC.size
MAX_BLOCK = 0xFFFF - 4  # a WRITE payload holds the address and the data

CMD_HELLO = 0x01
CMD_ERASE = 0x02
CMD_WRITE = 0x03
CMD_CHECKSUM = 0x04
CMD_DONE = 0x05
ANS_ACK = 0x06
ANS_NAK = 0x15

ERR_BAD_FRAME = 0x01
NAK_REASONS = {
    ERR_BAD_FRAME: "damaged frame",
    0x02: "unknown command",
    0x03: "bad argument",
    0x04: "address out of range",
    0x05: "write failed",
    0x06: "erase failed",
}

DONE_STAY = 0
DONE_RESET = 1

ATTEMPTS = 4  # per frame: the first try and three retries
ANSWER_TIMEOUT = 1.0  # seconds, on top of the time the bytes need on the wire
ERASE_CHUNK = 0x10000
ERASE_TIMEOUT = 3.0  # per erase frame of at most ERASE_CHUNK bytes
CHECKSUM_TIMEOUT_PER_MIB = 1.0
READ_POLL = 0.1  # serial read timeout; deadlines are kept on top of it

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_INPUT = 2
EXIT_LINK = 3
EXIT_LOG = 4
EXIT_UNEXPECTED = 5

PARENT_POLL = 0.1  # seconds between two looks at the parent process


class FlashError(Exception):
    """Ends the run with its message and exit code."""

    def __init__(self, message, code):
        Exception.__init__(self, message)
        self.code = code


def input_error(message):
    return FlashError(message, EXIT_INPUT)


def link_error(message):
    return FlashError(message, EXIT_LINK)


def board_error(message):
    return FlashError(message, EXIT_FAILED)


def safe_name(port):
    """The port name as a file-name part: every character outside [A-Za-z0-9._-] becomes '_'."""
    return re.sub(r"[^A-Za-z0-9._-]", "_", port)


def encode_frame(cmd, seq, payload=b""):
    body = HEADER.pack(cmd, seq, len(payload)) + payload
    return SYNC + body + CRC.pack(zlib.crc32(body) & 0xFFFFFFFF)


class Log(object):
    """The detailed per-port log; a log that cannot be written never stops the flashing.

    The first problem is kept in `problem` (and its cause in `reason`), and the run reports
    it at its end.
    """

    def __init__(self, path):
        self.path = path
        self.problem = None
        self.reason = None
        self.stream = None
        try:
            self.stream = create_new(path)
        except (IOError, OSError) as e:
            self.failed(e)

    def failed(self, error):
        if self.problem is None:
            self.reason = str(error)
            self.problem = "cannot write the log %s: %s" % (self.path, error)
        stream, self.stream = self.stream, None
        if stream is not None:
            try:
                stream.close()
            except (IOError, OSError):
                pass

    def line(self, text):
        if self.stream is None:
            return
        stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S.%f")[:-3]
        try:
            self.stream.write("%s %s\n" % (stamp, text))
            self.stream.flush()
        except (IOError, OSError) as e:
            self.failed(e)

    def close(self):
        if self.stream is not None:
            try:
                self.stream.close()
            except (IOError, OSError) as e:
                self.stream = None
                self.failed(e)
            self.stream = None


def create_new(path):
    """A text stream on a file made anew at path.

    Whatever stands at the name (an earlier log, or a symbolic link planted there) is removed
    first, never followed, and the file is made exclusively, so no other file is written.
    """
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    try:
        os.remove(path)
    except OSError as e:
        if os.path.lexists(path):
            raise e
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    fd = os.open(path, flags, 0o666)
    return io.open(fd, "w", encoding="utf-8", errors="replace")


class Job(object):
    """One file to write: PIT.bin (its bytes in data) or an image copy, streamed from its path.

    An image is open only while it is sent, so that the number of images is never bounded by
    how many files a process may hold open (or by the descriptors select() can watch).
    """

    def __init__(self, label, path, size, address, limit, data=None):
        self.label = label
        self.path = path
        self.data = data
        self.source = None
        self.size = size
        self.address = address
        self.limit = limit  # partition size, None for PIT.bin
        self.state = "not written"

    def open(self):
        if self.data is not None:
            self.source = io.BytesIO(self.data)
            return
        self.source, size = open_image(self.path)
        if size != self.size:
            self.close()
            raise input_error("image %s holds %d bytes now, not the %d it was checked with"
                              % (self.path, size, self.size))

    def describe(self):
        return "%s at 0x%X (%d bytes)" % (self.label, self.address, self.size)

    def read(self, count):
        try:
            return self.source.read(count)
        except (IOError, OSError) as e:
            raise input_error("cannot read %s: %s" % (self.path, e.strerror or e))

    def close(self):
        if self.source is not None:
            self.source.close()
            self.source = None


def open_image(path):
    """The open file and its size; the size is taken from the open file itself."""
    try:
        source = open(path, "rb")
    except (IOError, OSError) as e:
        raise input_error("cannot read image %s: %s" % (path, e.strerror or e))
    return source, os.fstat(source.fileno()).st_size


def read_file(path, what):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (IOError, OSError) as e:
        raise input_error("cannot read %s %s: %s" % (what, path, e.strerror or e))


def parse_pit(data):
    """PIT.bin lines "TAG,0xSIZE,0xOFFSET" to {tag: (size, offset)}."""
    text = data.decode(locale.getpreferredencoding(False), "surrogateescape")
    table = {}
    for number, line in enumerate(text.split("\n"), 1):
        if line == "":
            continue
        fields = line.rsplit(",", 2)  # a tag may hold a comma, the numbers never do
        try:
            if len(fields) != 3 or not all(f[:2] in ("0x", "0X") for f in fields[1:]):
                raise ValueError()
            size, offset = int(fields[1][2:], 16), int(fields[2][2:], 16)
        except ValueError:
            raise input_error("PIT.bin line %d is not TAG,0xSIZE,0xOFFSET: %r" % (number, line))
        tag = fields[0]
        if tag in table:
            raise input_error("PIT.bin lists the tag '%s' twice" % tag)
        table[tag] = (size, offset)
    return table


def plan_jobs(files, jobs):
    """Checks every file and places it into jobs; refuses the run before anything is sent.

    PIT.bin is small and is read whole to learn the layout; the images stay on disk, each
    opened here only to see that it can be read and to learn its size.
    """
    pit_path = files[0]
    pit_data = read_file(pit_path, "the partition table")
    table = parse_pit(pit_data)
    jobs.append(Job("PIT.bin", pit_path, len(pit_data), PIT_ADDRESS, None, pit_data))
    for path in files[1:]:
        tag = os.path.basename(path)
        if tag not in table:
            raise input_error("image '%s' has no partition in PIT.bin" % tag)
        size, offset = table[tag]
        source, length = open_image(path)
        source.close()
        jobs.append(Job(tag, path, length, offset, size))
        if length > size:
            raise input_error("image '%s' is %d bytes, larger than its partition of %d bytes"
                              % (tag, length, size))


def wire_time(nbytes, baud):
    return nbytes * 10.0 / baud  # 8N1: ten bits per byte


class Link(object):
    """Frames, answers and retries over an open serial port."""

    def __init__(self, port, baud, log):
        self.port = port
        self.baud = baud
        self.log = log
        self.seq = 0
        self.retries = 0

    def _read(self, count, deadline):
        """Exactly count bytes, or None when the deadline passes first."""
        data = bytearray()
        while len(data) < count:
            if time.monotonic() > deadline:
                return None
            try:
                data += self.port.read(count - len(data))
            except PORT_ERRORS as e:
                raise link_error("connection lost while waiting for the board: %s" % e)
        return bytes(data)

    def _read_answer(self, deadline):
        """(cmd, seq, payload); None on timeout; raises ValueError on a damaged frame."""
        previous = None
        skipped = 0
        while True:
            byte = self._read(1, deadline)
            if byte is None:
                return None
            if previous == SYNC[0:1] and byte == SYNC[1:2]:
                break
            if previous is not None:
                skipped += 1
            previous = byte
        if skipped:
            self.log.line("skipped %d byte(s) of noise before an answer" % skipped)
        header = self._read(HEADER.size, deadline)
        if header is None:
            return None
        cmd, seq, length = HEADER.unpack(header)
        if length > MAX_ANSWER_PAYLOAD:
            raise ValueError("answer claims %d payload bytes" % length)
        rest = self._read(length + CRC.size, deadline)
        if rest is None:
            return None
        payload, crc = rest[:length], CRC.unpack(rest[length:])[0]
        if zlib.crc32(header + payload) & 0xFFFFFFFF != crc:
            raise ValueError("answer checksum mismatch")
        return cmd, seq, payload

    def _send(self, frame):
        try:
            self.port.reset_input_buffer()
            self.port.write(frame)
            self.port.flush()
        except serial.SerialTimeoutException:
            raise link_error("the port did not take the data within its write timeout")
        except PORT_ERRORS as e:
            raise link_error("connection lost while sending to the board: %s" % e)

    def transact(self, cmd, payload, what, extra_timeout=0.0):
        """Sends one request until its answer comes; the ACK's payload is the result."""
        self.seq = (self.seq + 1) & 0xFF
        frame = encode_frame(cmd, self.seq, payload)
        timeout = ANSWER_TIMEOUT + extra_timeout + 2 * wire_time(len(frame) + 64, self.baud)
        problem = None
        for attempt in range(1, ATTEMPTS + 1):
            if attempt > 1:
                self.retries += 1
                self.log.line("%s: %s, retry %d of %d" % (what, problem, attempt - 1, ATTEMPTS - 1))
            self._send(frame)
            deadline = time.monotonic() + timeout
            problem = self._await(what, deadline, timeout)
            if not isinstance(problem, str):
                return problem
        raise link_error("%s: board not answering properly after %d attempts (%s)"
                         % (what, ATTEMPTS, problem))

    def _await(self, what, deadline, timeout):
        """The ACK payload (bytes), or a str saying why this attempt failed."""
        while True:
            try:
                answer = self._read_answer(deadline)
            except ValueError as e:
                return "damaged answer (%s)" % e
            if answer is None:
                return "no answer within %.1f s" % timeout
            cmd, seq, payload = answer
            if seq != self.seq:
                self.log.line("ignoring an answer to an earlier frame (seq %d)" % seq)
                continue
            if cmd == ANS_ACK:
                return bytes(payload)
            if cmd == ANS_NAK:
                code = bytearray(payload)[0] if payload else 0xFF
                reason = NAK_REASONS.get(code, "error code 0x%02X" % code)
                if code == ERR_BAD_FRAME:
                    return "board received a damaged frame"
                raise board_error("board refused %s: %s" % (what, reason))
            return "unexpected answer 0x%02X" % cmd


def controlling_terminal():
    """The device number of this script's controlling terminal, or None where it cannot be told."""
    request = getattr(termios, "TIOCGDEV", 0x80045432) if termios else None
    if request is None or not sys.platform.startswith("linux"):
        return None
    try:
        fd = os.open("/dev/tty", os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        encoded = struct.unpack("I", fcntl.ioctl(fd, request, b"\0" * 4))[0]
    except (OSError, IOError):
        return None
    finally:
        os.close(fd)
    # The kernel's encoding: the minor's low byte, the major, then the minor's upper bits.
    return os.makedev((encoded & 0xfff00) >> 8, (encoded & 0xff) | ((encoded >> 12) & 0xfff00))


def is_own_terminal(name):
    """Whether the port is the terminal this script runs in: /dev/tty, the controlling terminal
    or the terminal of a standard stream. Job control would stop the script there."""
    try:
        target = os.stat(name)
    except (OSError, ValueError):
        return False
    if not stat.S_ISCHR(target.st_mode):
        return False
    devices = [controlling_terminal()]
    try:
        devices.append(os.stat("/dev/tty").st_rdev)
    except OSError:
        pass
    for fd in (0, 1, 2):
        try:
            if os.isatty(fd):
                devices.append(os.fstat(fd).st_rdev)
        except OSError:
            pass
    return target.st_rdev in devices


def open_port(name, baud, log):
    if is_own_terminal(name):
        raise input_error("port %s is the terminal that this script runs in; it is no board's "
                          "port" % name)
    if serial is None:
        raise input_error("the pyserial module is missing (install python3-serial or pyserial)")
    settings = dict(baudrate=baud, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                    stopbits=serial.STOPBITS_ONE, timeout=READ_POLL,
                    write_timeout=2.0 + wire_time(MAX_FRAME, baud))
    log.line("opening %s at %d baud, 8N1" % (name, baud))
    try:
        try:
            return serial.Serial(name, exclusive=True, **settings)
        except TypeError:  # pyserial before 3.3 has no exclusive access
            return serial.Serial(name, **settings)
    except PORT_ERRORS + (ValueError, OverflowError) as e:
        # A baud rate beyond what the system takes shows as an overflow.
        raise link_error("cannot open port %s: %s" % (name, e))


def hello(link):
    answer = link.transact(CMD_HELLO, bytes(bytearray([PROTOCOL_VERSION])), "handshake")
    if len(answer) != 7:
        raise link_error("handshake: the board's answer has %d bytes, not 7" % len(answer))
    version, flash_size, max_data = struct.unpack("<BIH", answer)
    link.log.line("board: protocol %d, flash %d bytes (0x%X), up to %d data bytes per write"
                  % (version, flash_size, flash_size, max_data))
    if version != PROTOCOL_VERSION or max_data == 0:
        raise link_error("handshake: the board speaks protocol %d with %d-byte writes, "
                         "this script protocol %d" % (version, max_data, PROTOCOL_VERSION))
    return flash_size, min(max_data, MAX_BLOCK)


def check_bounds(jobs, flash_size):
    for job in jobs:
        if job.address + job.size > flash_size:
            raise input_error("%s does not fit into the board's flash of 0x%X bytes"
                              % (job.describe(), flash_size))


def erase(link, job):
    for start in range(0, job.size, ERASE_CHUNK):
        length = min(ERASE_CHUNK, job.size - start)
        link.transact(CMD_ERASE, struct.pack("<II", job.address + start, length),
                      "the erase at 0x%X" % (job.address + start), ERASE_TIMEOUT)
    link.log.line("%s: erased" % job.label)


def send_blocks(link, job, block):
    """Streams the file in blocks; returns the CRC-32 of the bytes read from disk and sent."""
    crc = 0
    sent = 0
    next_report = 0
    while sent < job.size:
        data = job.read(min(block, job.size - sent))
        if not data:
            raise input_error("%s ended after %d of its %d bytes while it was sent"
                              % (job.path, sent, job.size))
        if sent >= next_report:
            link.log.line("%s: writing at 0x%X (%d%%)" % (job.label, job.address + sent,
                                                          100 * sent // job.size))
            next_report += max(job.size // 10, block)
        link.transact(CMD_WRITE, struct.pack("<I", job.address + sent) + data,
                      "the write at 0x%X" % (job.address + sent))
        crc = zlib.crc32(data, crc)
        sent += len(data)
    return crc & 0xFFFFFFFF


def write_job(link, job, block, verify):
    link.log.line("%s: from %s" % (job.describe(), job.path))
    job.open()
    try:
        send_job(link, job, block, verify)
    finally:
        job.close()


def send_job(link, job, block, verify):
    log = link.log
    job.state = "FAILED"  # until the last step below has passed
    erase(link, job)
    expected = send_blocks(link, job, block)
    log.line("%s: written" % job.label)
    job.state = "written"
    if not verify:
        return
    job.state = "written, not verified"
    answer = link.transact(CMD_CHECKSUM, struct.pack("<II", job.address, job.size),
                           "the read-back checksum", CHECKSUM_TIMEOUT_PER_MIB * job.size / 2 ** 20)
    if len(answer) != 4:
        raise link_error("checksum answer has %d bytes, not 4" % len(answer))
    actual = CRC.unpack(answer)[0]
    log.line("%s: read-back CRC-32 0x%08X, expected 0x%08X" % (job.label, actual, expected))
    if actual != expected:
        job.state = "written, verify FAILED"
        raise board_error("verify failed: read-back CRC-32 0x%08X, expected 0x%08X"
                          % (actual, expected))
    job.state = "written and verified"


def say_goodbye(link, flag):
    """Ends the session; a board that misses it has everything written already."""
    what = "reset" if flag == DONE_RESET else "end of session"
    try:
        link.transact(CMD_DONE, bytes(bytearray([flag])), what)
        link.log.line("board acknowledged the %s" % what)
        return None
    except FlashError as e:
        link.log.line("warning: %s" % e)
        return str(e)


def transfer(args, log, jobs):
    """Writes the planned files; returns a warning about the final reset, or None."""
    port = open_port(args.port, args.baud, log)
    link = Link(port, args.baud, log)
    try:
        flash_size, block = hello(link)
        try:
            check_bounds(jobs, flash_size)
            for job in jobs:
                write_job(link, job, block, args.verify)
        except FlashError as e:
            if e.code != EXIT_LINK:
                say_goodbye(link, DONE_STAY)
            raise
        return say_goodbye(link, DONE_RESET)
    finally:
        log.line("%d retransmission(s) in this run" % link.retries)
        try:
            port.close()
        except PORT_ERRORS:
            pass


def flash(args, log, summary):
    """Runs the whole transfer; returns the exit code."""
    jobs = []
    try:
        plan_jobs(args.files, jobs)
        return flash_jobs(args, log, summary, jobs)
    finally:
        for job in jobs:
            job.close()


def flash_jobs(args, log, summary, jobs):
    for job in jobs:
        if job.limit is None:
            log.line("plan: %s from %s" % (job.describe(), job.path))
        else:
            log.line("plan: %s, partition of 0x%X bytes" % (job.describe(), job.limit))
    try:
        warning = transfer(args, log, jobs)
    finally:
        for job in jobs:
            summary.append("%s %s: %s" % (args.port, job.describe(), job.state))
    if warning:
        summary.append("%s: warning: the board did not acknowledge the reset (%s)"
                       % (args.port, warning))
    return EXIT_OK


class Parser(argparse.ArgumentParser):
    """Usage errors go to standard output, the only stream the user sees."""

    def error(self, message):
        self.print_usage(sys.stdout)
        write_out("%s: error: %s\n" % (self.prog, message))
        sys.exit(EXIT_INPUT)


def parse_args(argv):
    parser = Parser(prog="uartFlash.py", description="Flash PIT.bin and images over UART.")
    parser.add_argument("--flash", action="store_true", help="write the files (required)")
    parser.add_argument("--port", required=True, help="serial port, such as COM3 or /dev/ttyUSB0")
    parser.add_argument("--baud", required=True, type=int, help="baud rate, such as 115200")
    parser.add_argument("--verify", action="store_true", help="check each image by read-back")
    parser.add_argument("--files", nargs="+", required=True, metavar="FILE",
                        help="PIT.bin first, then the image copies named after their tags")
    args = parser.parse_args(argv)
    if not args.flash:
        parser.error("nothing to do without --flash")
    if args.baud <= 0:
        parser.error("the baud rate must be positive")
    return args


def write_out(text):
    # The caller decodes our output as UTF-8 whatever the console's code page is.
    out = getattr(sys.stdout, "buffer", None)
    try:
        if out is None:
            sys.stdout.write(text)
        else:
            out.write(text.encode("utf-8", "replace"))
        sys.stdout.flush()
    except (IOError, OSError):
        pass  # nobody reads our output any more; the exit code still tells


def main(argv):
    # The program runs this script in a process group of its own, so the terminal's job control
    # would stop it at its first touch of a terminal: it fails with its own error instead.
    for name in ("SIGTTOU", "SIGTTIN"):
        if hasattr(signal, name):
            signal.signal(getattr(signal, name), signal.SIG_IGN)
    args = parse_args(argv)
    app_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    log_name = "dbg%s.log" % safe_name(args.port)
    log_path = os.path.join(app_dir, "logs", log_name)
    log = Log(log_path)
    log.line("uartFlash.py %s" % " ".join(argv))
    log.line("python %s, pyserial %s" % (sys.version.split()[0],
                                         getattr(serial, "__version__", "missing")))
    summary = []
    # By its absolute path: the user stands anywhere, seldom in the program's folder.
    failed = "%s: flashing FAILED, see %s" % (args.port, log_path)
    written = "PIT.bin and %d image(s) written%s" % (len(args.files) - 1,
                                                     " and verified" if args.verify else "")
    try:
        code = flash(args, log, summary)
        closing = "%s: done, %s" % (args.port, written)
    except FlashError as e:
        code = e.code
        log.line("error: %s" % e)
        summary.append("%s: %s" % (args.port, e))
        closing = failed
    except KeyboardInterrupt:
        code = EXIT_FAILED
        log.line("error: interrupted")
        closing = "%s: flashing interrupted" % args.port
    except Exception as e:
        # A fault of this script: the user gets one line, the log the whole story.
        code = EXIT_UNEXPECTED
        log.line("error: unexpected failure\n" + traceback.format_exc().rstrip("\n"))
        summary.append("%s: unexpected failure: %s: %s" % (args.port, type(e).__name__, e))
        closing = failed
    log.line(closing)
    log.close()
    if log.problem:
        if code == EXIT_OK:
            # The board holds everything; only the log is missing, so the closing line says
            # both, and points at no log.
            code = EXIT_LOG
            closing = "%s: %s; the log could not be written: %s" % (args.port, written,
                                                                    log.reason)
        else:
            summary.append("%s: %s" % (args.port, log.problem))
    write_out("\n".join(summary + [closing]) + "\n")
    return code


def end_with_parent():
    """Watches the parent from a thread of its own, since the reads and writes of the port may
    each take a while: once it has gone (the script then has a new parent), the process ends at
    once, without unwinding."""

    def watch():
        while os.getppid() == PARENT:
            time.sleep(PARENT_POLL)
        os._exit(EXIT_FAILED)

    watcher = threading.Thread(target=watch, name="parent watcher")
    watcher.daemon = True
    watcher.start()


if __name__ == "__main__":
    end_with_parent()
    sys.exit(main(sys.argv[1:]))
