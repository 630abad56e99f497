#!/usr/bin/env bash
# Makes the MPEG-1 streams the MPEG-1 track tests read, with ffmpeg (the
# version used is written to ffmpeg-version.txt).
#   av.mpg       system stream: 20 frames 48x32 of one colour at 25/s, and
#                0.8 s of a 300 Hz tone, stereo MPEG audio layer II
#   counted.m1v  video stream: 10 frames 64x48 whose red is 20 x the frame
#                number; an I frame every 5th, 2 B frames between anchors
#   five.m1v     the first 5 of those frames
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -v error -y "$@"; }
ff -f lavfi -i color=c=0x20c040:s=48x32:r=25 -f lavfi -i sine=frequency=300:sample_rate=32000 \
   -frames:v 20 -t 0.8 -c:v mpeg1video -q:v 2 -c:a mp2 -ac 2 -f mpeg av.mpg
counted() { # name, frames
    ff -f lavfi -i "color=c=black:s=64x48:r=25,format=rgb24,geq=r='N*20':g='0':b='0'" \
       -frames:v "$2" -c:v mpeg1video -q:v 2 -g 5 -bf 2 -f mpeg1video "$1"
}
counted counted.m1v 10
counted five.m1v 5
ffmpeg -version | head -1 > ffmpeg-version.txt
