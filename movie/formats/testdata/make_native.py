#!/usr/bin/env python3
"""Writes the native movie fixtures of the format tests, byte by byte (no
tool makes these files).  Run from this folder: python3 make_native.py

v3.mov    version 3: movie, audio and image sections, unknown keywords,
          old binary entries, 2 audio chunks and 3 image frames
v1.mov    version 1: 8x4 uncompressed, 15 fps, 2 frames, 16-bit stereo
          sound at 8000 Hz, index audio size 4000 (times the channel count)
v2.mov    the same bytes as version 2 (index audio size in bytes)
"""
import struct


def entry(keyword, value):
    """A parameter entry; value is text (NUL added) or raw bytes."""
    kw = keyword.encode()
    field = (kw + b"\0")[:16] if len(kw) < 16 else kw
    field = field.ljust(16, b" ")
    data = value if isinstance(value, bytes) else value.encode() + b"\0"
    return field + struct.pack(">I", len(data)) + data


def section(entries):
    return struct.pack(">III", 0, len(entries), 0) + b"".join(entries)


def pattern(n, seed):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def v3():
    movie = [
        entry("TITLE", "Sample"),
        entry("__NUM_A_TRACKS", "1"),
        entry("__NUM_I_TRACKS", "1"),
        entry("LOOP_MODE", "1"),
        entry("NUM_LOOPS", "3"),
        entry("MV_MAXWIDTH", struct.pack(">i", 8)),
        entry("AUTHOR_NOTE", "made by hand"),
        entry("SIXTEEN_CHARS_XY", "sixteen"),
    ]
    audio = [
        entry("MV_ANUM_CHANNELS", struct.pack(">i", 2)),
        entry("MV_ASAMPLE_SIZE", struct.pack(">i", 2)),
        entry("SAMPLE_RATE", "8000.000000"),
        entry("COMPRESSION", "100"),
        entry("__DIR_COUNT", "2"),
        entry("TRACK_NOTE", "left and right"),
    ]
    image = [
        entry("__DIR_COUNT", "3"),
        entry("WIDTH", "8"),
        entry("HEIGHT", "4"),
        entry("FPS", "15.000000"),
        entry("COMPRESSION", "2"),
        entry("PACKING", "1001"),
    ]
    head = b"MOVI" + struct.pack(">IIIII", 3, 0, 0, len(movie), 0)
    body = head + b"".join(movie)
    body += struct.pack(">III", 0, len(audio), 0) + b"".join(audio)
    body += struct.pack(">III", 0, len(image), 0) + b"".join(image)
    header_size = len(body) + 5 * 16
    data_start = (header_size + 7) // 8 * 8
    chunks = [(data_start, pattern(400, 1)), (data_start + 400, pattern(400, 2))]
    frames = [(data_start + 800 + i * 128, pattern(128, 10 + i)) for i in range(3)]
    index = b"".join(struct.pack(">IIII", o, len(d), 0, 0) for o, d in chunks + frames)
    out = bytearray(body + index)
    out += b"\0" * (data_start - len(out))
    for _, d in chunks + frames:
        out += d
    return bytes(out)


def old(version):
    h = bytearray(592)
    h[0:4] = b"MOVI"
    struct.pack_into(">hhh", h, 4, version, 8, 4)
    struct.pack_into(">d", h, 16, 15.0)
    struct.pack_into(">h", h, 24, 1)
    struct.pack_into(">ii", h, 28, 2, 2)
    struct.pack_into(">i", h, 52, 1)
    struct.pack_into(">fi", h, 56, 8000.0, 2)
    struct.pack_into(">i", h, 68, 2)
    start = 592 + 2 * 20
    index = b""
    data = b""
    for i in range(2):
        offset = start + i * (4000 + 128)
        index += struct.pack(">iii8x", offset, 4000, 128)
        data += pattern(4000, 20 + i) + pattern(128, 30 + i)
    return bytes(h) + index + data


for name, data in (("v3.mov", v3()), ("v1.mov", old(1)), ("v2.mov", old(2))):
    with open(name, "wb") as f:
        f.write(data)
