#!/usr/bin/env python3
"""Makes the JPEG fixtures of the OMF Interchange tests with cjpeg
(libjpeg-turbo-progs 2.1.5): 64 x 24 images, chroma sampled 2x1, the
standard Huffman tables.  Run from this folder: python3 make_jpegs.py

field_a.jpg    pattern A, quality 75
field_b.jpg    pattern B, quality 75 (the same quantisation tables)
field_q50.jpg  pattern A, quality 50 (other quantisation tables)
"""
import os
import subprocess

W, H = 64, 24


def ppm(name, pixel):
    data = bytearray()
    for y in range(H):
        for x in range(W):
            data += bytes(pixel(x, y))
    with open(name, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + bytes(data))


def cjpeg(src, dst, quality):
    with open(dst, "wb") as out:
        subprocess.run(["cjpeg", "-sample", "2x1", "-quality", str(quality), src],
                       stdout=out, check=True)


ppm("a.ppm", lambda x, y: ((x * 4) & 255, (y * 10) & 255, ((x + y) * 3) & 255))
ppm("b.ppm", lambda x, y: (255 - x * 3, (x * y) & 255, 128))
cjpeg("a.ppm", "field_a.jpg", 75)
cjpeg("b.ppm", "field_b.jpg", 75)
cjpeg("a.ppm", "field_q50.jpg", 50)
for name in ("a.ppm", "b.ppm"):
    os.remove(name)
