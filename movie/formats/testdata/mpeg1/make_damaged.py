#!/usr/bin/env python3
"""Damaged copies of busy.mpg (run from this folder):
  cut.mpg      the file cut inside its third picture
  badpack.mpg  a video packet's header and first bytes overwritten
  peslong.mpg  a video packet whose length runs past its pack
  headonly.mpg only the pack and system headers, cut before any packet."""

data = open("busy.mpg", "rb").read()


def find_all(code, start=0):
    at = data.find(code, start)
    while at >= 0:
        yield at
        at = data.find(code, at + 1)


pictures = list(find_all(b"\x00\x00\x01\x00"))
video_packets = list(find_all(b"\x00\x00\x01\xe0"))
packs = list(find_all(b"\x00\x00\x01\xba"))

open("cut.mpg", "wb").write(data[: pictures[2] + 40])

spoilt = bytearray(data)
at = video_packets[2]
spoilt[at : at + 48] = bytes((i * 73 + 41) & 0xFF for i in range(48))
open("badpack.mpg", "wb").write(spoilt)

long_ = bytearray(data)
at = video_packets[1]
long_[at + 4 : at + 6] = b"\xff\xf0"
open("peslong.mpg", "wb").write(long_)

open("headonly.mpg", "wb").write(data[: video_packets[0]])
