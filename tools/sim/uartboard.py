#!/usr/bin/env python3
"""A simulated board: its boot loader's UART protocol served on a pseudo-terminal.

    uartboard.py --flash FILE [--size BYTES] [--block-size BYTES] [--link PATH]
                 [--ready-file PATH] [--baud N --throttle] [--fault KIND [--fault-after N]]
                 [--once]

The flash lives in FILE (created erased, 0xFF, when missing; a shorter file is padded with 0xFF),
mapped into memory rather than read, so that a flash of gigabytes costs no memory of its own.
The board announces --block-size as its largest data block per WRITE (default 16384) and takes
WRITE frames up to that block; at the end of a session it notes how many write frames it
applied and the largest data block among them.
Once the board listens it prints the slave device path as the first line of standard output,
points the symbolic link --link at it and writes it into --ready-file (written whole, then
renamed into place, so a reader never sees half a path).

Flash behaves like NOR flash: erase sets bytes to 0xFF, a write can only clear bits.

Faults, for tests; the first --fault-after request frames are served normally:
  bad-checksum   read-back checksums are reported wrong
  corrupt-frame  the one answer after --fault-after frames goes out with a broken CRC
  drop           the connection is closed at the next frame and the board exits
  mute           frames are read but never answered
  refuse-write   every write is refused (NAK "write failed")

Runs until killed (SIGTERM/SIGINT) or, with --once, until the first session has ended.
"""

import argparse
import errno
import mmap
import os
import select
import signal
import struct
import sys
import time
import tty
import zlib

SYNC = b"\x55\xaa"
HEADER = struct.Struct("<BBH")
CRC = struct.Struct("<I")
MAX_ANSWER_PAYLOAD = 4096  # other requests than WRITE carry at most 8 bytes
DEFAULT_BLOCK = 16384
LARGEST_BLOCK = 0xFFFF - 4  # the frame's 16-bit length holds the address too
VERSION = 1
FILL_CHUNK = 1 << 20
CRC_CHUNK = 1 << 20

HELLO, ERASE, WRITE, CHECKSUM, DONE = 0x01, 0x02, 0x03, 0x04, 0x05
ACK, NAK = 0x06, 0x15
BAD_FRAME, UNKNOWN_COMMAND, BAD_ARGUMENT, OUT_OF_RANGE, WRITE_FAILED = 1, 2, 3, 4, 5

PARTIAL_FRAME_TIMEOUT = 1.0  # a frame that stops midway is dropped after this long
DONE_LINGER = 5.0  # with --once: how long the client may keep the port open after DONE
FAULTS = ("bad-checksum", "corrupt-frame", "drop", "mute", "refuse-write")


def note(text):
    sys.stderr.write("uartboard: %s\n" % text)
    sys.stderr.flush()


class Flash(object):
    """The flash array: the file mapped shared, so that a killed board loses nothing."""

    def __init__(self, path, size):
        mode = "r+b" if os.path.exists(path) else "w+b"
        self.file = open(path, mode)
        self.size = size
        self.file.seek(0, os.SEEK_END)
        missing = size - self.file.tell()
        while missing > 0:
            chunk = min(missing, FILL_CHUNK)
            self.file.write(b"\xff" * chunk)
            missing -= chunk
        self.file.flush()
        self.data = mmap.mmap(self.file.fileno(), size)

    def fits(self, address, length):
        return address + length <= self.size

    def erase(self, address, length):
        self.data[address:address + length] = b"\xff" * length

    def program(self, address, chunk):
        n = len(chunk)
        old = int.from_bytes(self.data[address:address + n], "little")
        self.data[address:address + n] = (old & int.from_bytes(chunk, "little")).to_bytes(
            n, "little")

    def crc(self, address, length):
        crc = 0
        for start in range(address, address + length, CRC_CHUNK):
            end = min(start + CRC_CHUNK, address + length)
            crc = zlib.crc32(self.data[start:end], crc)
        return crc & 0xFFFFFFFF


def frame(cmd, seq, payload=b""):
    body = HEADER.pack(cmd, seq, len(payload)) + payload
    return SYNC + body + CRC.pack(zlib.crc32(body) & 0xFFFFFFFF)


def take_frame(buf, max_payload):
    """Cuts the first frame out of buf: (cmd, seq, payload, raw), ("bad", seq) or None."""
    start = buf.find(SYNC)
    if start < 0:
        del buf[:max(len(buf) - 1, 0)]  # keep a trailing first sync byte
        return None
    del buf[:start]
    if len(buf) < 2 + HEADER.size:
        return None
    cmd, seq, length = HEADER.unpack(bytes(buf[2:2 + HEADER.size]))
    if length > max_payload:
        del buf[:1]
        return ("bad", seq)
    end = 2 + HEADER.size + length + CRC.size
    if len(buf) < end:
        return None
    raw = bytes(buf[:end])
    body, crc = raw[2:-CRC.size], CRC.unpack(raw[-CRC.size:])[0]
    if zlib.crc32(body) & 0xFFFFFFFF != crc:
        del buf[:1]  # the next sync may lie inside
        return ("bad", seq)
    del buf[:end]
    return cmd, seq, body[HEADER.size:], raw


class Board(object):
    def __init__(self, flash, args):
        self.flash = flash
        self.args = args
        self.frames = 0
        self.last_raw = None
        self.last_answer = None
        self.done = False
        self.writes = 0
        self.largest_write = 0

    def answer(self, cmd, payload):
        """The boot loader's reaction to one request: (answer command, payload)."""
        fault = self.args.fault if self.frames > self.args.fault_after else None
        if cmd == HELLO:
            if payload != bytes(bytearray([VERSION])):
                return NAK, bytes(bytearray([BAD_ARGUMENT]))
            self.writes = self.largest_write = 0
            return ACK, struct.pack("<BIH", VERSION, self.flash.size, self.args.block_size)
        if cmd in (ERASE, CHECKSUM):
            if len(payload) != 8:
                return NAK, bytes(bytearray([BAD_ARGUMENT]))
            address, length = struct.unpack("<II", payload)
            if not self.flash.fits(address, length):
                return NAK, bytes(bytearray([OUT_OF_RANGE]))
            if cmd == ERASE:
                self.flash.erase(address, length)
                return ACK, b""
            crc = self.flash.crc(address, length)
            if fault == "bad-checksum":
                crc ^= 0x00010000
            return ACK, CRC.pack(crc)
        if cmd == WRITE:
            if len(payload) < 5 or len(payload) - 4 > self.args.block_size:
                return NAK, bytes(bytearray([BAD_ARGUMENT]))
            address = struct.unpack("<I", payload[:4])[0]
            if not self.flash.fits(address, len(payload) - 4):
                return NAK, bytes(bytearray([OUT_OF_RANGE]))
            if fault == "refuse-write":
                return NAK, bytes(bytearray([WRITE_FAILED]))
            self.flash.program(address, payload[4:])
            self.writes += 1
            self.largest_write = max(self.largest_write, len(payload) - 4)
            return ACK, b""
        if cmd == DONE:
            self.done = True
            note("session ended (%s), %d write frame(s) of at most %d data bytes"
                 % ("reset" if payload[:1] == b"\x01" else "stay", self.writes,
                    self.largest_write))
            return ACK, b""
        return NAK, bytes(bytearray([UNKNOWN_COMMAND]))

    def handle(self, item):
        """The bytes to send for one parsed item, None for none; raises SystemExit on drop."""
        if item[0] == "bad":
            return frame(NAK, item[1], bytes(bytearray([BAD_FRAME])))
        cmd, seq, payload, raw = item
        self.frames += 1
        fault = self.args.fault if self.frames > self.args.fault_after else None
        if fault == "drop":
            note("dropping the connection at frame %d" % self.frames)
            raise SystemExit(0)
        if fault == "mute":
            return None
        if raw == self.last_raw:
            out = self.last_answer  # a retry after a lost answer: do not apply it twice
        else:
            if cmd == HELLO:
                note("session started")
            answer_cmd, answer_payload = self.answer(cmd, payload)
            out = frame(answer_cmd, seq, answer_payload)
        self.last_raw, self.last_answer = raw, out
        if self.args.fault == "corrupt-frame" and self.frames == self.args.fault_after + 1:
            out = out[:-1] + bytes(bytearray([out[-1] ^ 0xFF]))
        return out


def wait_time(args, nbytes):
    return nbytes * 10.0 / args.baud if args.throttle else 0.0


def send(master, data):
    while data:
        written = os.write(master, data)
        data = data[written:]


def serve(master, hold, slave_path, board, args):
    """Answers frames until the session rules say stop.

    While nobody uses the port the board holds the slave open itself, so that the pty does
    not hang up; once a client talks it lets go, so that the client's close shows as EIO.
    """
    buf = bytearray()
    max_payload = max(MAX_ANSWER_PAYLOAD, args.block_size + 4)
    last_rx = time.monotonic()
    had_client = False
    done_at = None
    while True:
        readable = select.select([master], [], [], 0.2)[0]
        now = time.monotonic()
        if readable:
            try:
                data = os.read(master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                data = b""  # the client closed the port
            if not data:
                note("client closed the port")
                buf = bytearray()
                if args.once and had_client:
                    return
                if hold is None:
                    hold = os.open(slave_path, os.O_RDWR | os.O_NOCTTY)
                time.sleep(0.05)
                continue
            if hold is not None:  # someone is there: let their close reach us
                os.close(hold)
                hold = None
            had_client = True
            buf += data
            last_rx = now
        elif buf and now - last_rx > PARTIAL_FRAME_TIMEOUT:
            note("dropping %d byte(s) of an unfinished frame" % len(buf))
            buf = bytearray()
        if done_at is not None and now - done_at > DONE_LINGER:
            return
        while True:
            item = take_frame(buf, max_payload)
            if item is None:
                break
            if item[0] != "bad":
                time.sleep(wait_time(args, len(item[3])))
            out = board.handle(item)
            if out is not None:
                time.sleep(wait_time(args, len(out)))
                send(master, out)
            if board.done and args.once and done_at is None:
                done_at = time.monotonic()


def publish(path, args):
    if args.link:
        if os.path.islink(args.link):
            os.remove(args.link)
        os.symlink(path, args.link)
    if args.ready_file:
        temp = args.ready_file + ".tmp"
        with open(temp, "w") as f:
            f.write(path + "\n")
        os.rename(temp, args.ready_file)
    sys.stdout.write(path + "\n")
    sys.stdout.flush()


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="uartboard.py", description=__doc__.split("\n")[0])
    parser.add_argument("--flash", required=True, metavar="FILE", help="file holding the flash")
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024, help="flash size in bytes")
    parser.add_argument("--block-size", type=int, default=DEFAULT_BLOCK, metavar="BYTES",
                        help="largest data block per write that the board announces "
                             "(1 to %d, default %d)" % (LARGEST_BLOCK, DEFAULT_BLOCK))
    parser.add_argument("--link", metavar="PATH", help="symbolic link to the pty to create")
    parser.add_argument("--ready-file", metavar="PATH", help="file to write the pty path into")
    parser.add_argument("--baud", type=int, default=115200, help="baud rate for --throttle")
    parser.add_argument("--throttle", action="store_true", help="take as long as the wire would")
    parser.add_argument("--fault", choices=FAULTS, help="misbehave, for tests")
    parser.add_argument("--fault-after", type=int, default=0, metavar="N",
                        help="request frames served normally before the fault starts")
    parser.add_argument("--once", action="store_true", help="exit after the first session")
    args = parser.parse_args(argv)
    if args.size <= 0 or args.baud <= 0 or args.fault_after < 0:
        parser.error("--size, --baud and --fault-after must not be negative or zero")
    if not 1 <= args.block_size <= LARGEST_BLOCK:
        parser.error("--block-size must lie between 1 and %d" % LARGEST_BLOCK)
    if args.size > 0xFFFFFFFF:
        parser.error("--size must fit into 32 bits")
    return args


def main(argv):
    args = parse_args(argv)
    flash = Flash(args.flash, args.size)
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: sys.exit(0))
    try:
        publish(path, args)
        note("listening on %s, flash %s (%d bytes)%s" % (
            path, args.flash, args.size, ", fault " + args.fault if args.fault else ""))
        serve(master, slave, path, Board(flash, args), args)
    finally:
        if args.link and os.path.islink(args.link):
            os.remove(args.link)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
