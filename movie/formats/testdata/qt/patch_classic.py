#!/usr/bin/env python3
"""Turns a movie written by current ffmpeg into a classic QuickTime file:
(a) the first atom "ftyp" is renamed "mdat"; (b) every 12-byte data
reference 00 00 00 0C "url " 00 00 00 01 becomes "alis"; (c) every sound
description is cut to its 36 version-0 bytes, every enclosing atom shrunk
("moov" is last, so sample offsets stay valid).

usage: patch_classic.py [--ftyp-only | --keep-sound-description] IN OUT
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"edts", b"udta"}


def cut_sound(data):
    """Returns the atoms of data with sound descriptions cut to 36 bytes."""
    out = b""
    i = 0
    while i + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[i:i + 8])
        body = data[i + 8:i + size]
        if kind in CONTAINERS:
            body = cut_sound(body)
        elif kind == b"stsd":
            head, entries, rest = body[:8], b"", body[8:]
            count = struct.unpack(">I", head[4:8])[0]
            for _ in range(count):
                esize, ekind = struct.unpack(">I4s", rest[:8])
                entry = rest[:esize]
                # A video description is at least 86 bytes long.
                if ekind in (b"twos", b"sowt") or (ekind == b"raw " and esize < 86):
                    entry = struct.pack(">I", 36) + entry[4:36]
                    entry = entry[:16] + b"\0\0" + entry[18:]   # version 0
                entries += entry
                rest = rest[esize:]
            body = head + entries + rest
        out += struct.pack(">I4s", len(body) + 8, kind) + body
        i += size
    return out


def main():
    args = sys.argv[1:]
    ftyp_only = "--ftyp-only" in args
    keep_sound = "--keep-sound-description" in args
    src, dst = [a for a in args if not a.startswith("--")]
    data = bytearray(open(src, "rb").read())
    assert data[4:8] == b"ftyp"
    data[4:8] = b"mdat"
    if not ftyp_only:
        data = bytearray(data.replace(b"\0\0\0\x0curl \0\0\0\x01", b"\0\0\0\x0calis\0\0\0\x01"))
        if not keep_sound:
            # moov is the last top-level atom.
            i = 0
            while i < len(data):
                size, kind = struct.unpack(">I4s", data[i:i + 8])
                if kind == b"moov":
                    data = data[:i] + cut_sound(bytes(data[i:i + size]))
                    break
                i += size
    open(dst, "wb").write(bytes(data))


main()
