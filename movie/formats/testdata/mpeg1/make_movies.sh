#!/bin/sh
# Makes the MPEG-1 files of the reader's and tracks' tests (run from this
# folder).  ffmpeg makes the system and bare streams; mjpegtools (mpeg2enc,
# mp2enc, mplex) make a second system stream; make_damaged.py cuts and
# spoils copies of busy.mpg (mjpegtools: scripts/install-deps
# scripts/deps/extra/mpeg1-fixtures.list).  The versions used are recorded in
# tool-versions.txt when the files are made.  lateseq.mpg is not made
# here: a damaged stream of 752 bytes kept as it was found (its first
# picture comes before the sequence header, its last is a B picture that
# the end of the file closes).
set -e
COLOUR="-f lavfi -i color=c=0x20c040:s=48x32:r=25"
SINE="-f lavfi -i sine=frequency=300:sample_rate=32000"
# Video and sound in a system stream; the same video bare; sound alone in
# a system stream; sound alone as a bare layer II stream (not a movie).
ffmpeg -v error -y $COLOUR $SINE -frames:v 20 -t 0.8 -c:v mpeg1video -q:v 2 -c:a mp2 -ac 2 \
    -f mpeg av.mpg
ffmpeg -v error -y $COLOUR -frames:v 20 -c:v mpeg1video -q:v 2 -f mpeg1video v.m1v
ffmpeg -v error -y $SINE -t 0.8 -c:a mp2 -ac 2 -f mpeg a.mpg
ffmpeg -v error -y $SINE -t 0.8 -c:a mp2 -ac 2 -f mp2 a.mp2
# Frames whose red is 20 times their number, with B frames (display order
# differs from stream order): 10 frames in a system stream, 5 bare.
COUNT="color=c=black:s=64x48:r=25,format=rgb24,geq=r='N*20':g='0':b='0'"
ffmpeg -v error -y -f lavfi -i "$COUNT" -frames:v 10 -c:v mpeg1video -q:v 2 -g 5 -bf 2 \
    -f mpeg count.mpg
ffmpeg -v error -y -f lavfi -i "$COUNT" -frames:v 5 -c:v mpeg1video -q:v 2 -g 5 -bf 2 \
    -f mpeg1video count5.m1v
# 5 s of a busy picture at 30 frames/s with sound, by the encoder on 8
# threads: every picture is cut into 8 slices.
ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=44100 -t 5 -c:v mpeg1video -threads 8 \
    -c:a mp2 -ac 2 -f mpeg slices.mpg
# The second producer: 12 frames of 64x48 and 0.5 s of sound.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc=size=64x48:rate=25" -frames:v 12 -pix_fmt yuv420p \
    -f yuv4mpegpipe "$tmp/v.y4m"
mpeg2enc -v 0 -f 0 -b 200 -o "$tmp/v.m1v" < "$tmp/v.y4m"
ffmpeg -v error -y $SINE -t 0.5 -ar 44100 -ac 2 -f wav "$tmp/a.wav"
mp2enc -v 0 -o "$tmp/a.mp2" < "$tmp/a.wav"
mplex -v 0 -f 0 -o mplex.mpg "$tmp/v.m1v" "$tmp/a.mp2"
# The source of the damaged files: busy pictures over several packets.
ffmpeg -v error -y -f lavfi -i "testsrc=size=64x48:rate=25" $SINE -frames:v 10 -t 0.4 \
    -c:v mpeg1video -q:v 4 -g 5 -c:a mp2 -ac 1 -packetsize 512 -f mpeg busy.mpg
python3 make_damaged.py
{
    ffmpeg -version | head -1
    echo "mjpegtools $(mplex 2>&1 | sed -n 's/.*version \([0-9.]*\).*/\1/p' | head -1)"
} > tool-versions.txt
