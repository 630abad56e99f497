#!/bin/sh
# Makes the movie fixtures with ffmpeg 5.1 (Debian 12 "ffmpeg") and turns
# them into classic QuickTime files with the movie library's patch script.
# Run from this folder: sh make_movies.sh
set -e
ff() { ffmpeg -v error -y "$@"; }
patch=../../movie/formats/testdata/qt/patch_classic.py
tmp=$(mktemp -d)
pic="-f lavfi -i testsrc=size=64x48:rate=10"
tone="-f lavfi -i sine=frequency=500:sample_rate=8000"
# m.mov: raw ARGB pictures and 16-bit big-endian mono sound, 1 second.
ff $pic $tone -t 1 -c:v rawvideo -pix_fmt argb -c:a pcm_s16be -ac 1 "$tmp/m.mov"
# j.mov: the same as Motion-JPEG.
ff $pic $tone -t 1 -c:v mjpeg -vtag jpeg -c:a pcm_s16be -ac 1 "$tmp/j.mov"
# v.mov: small raw pictures without sound.
ff -f lavfi -i testsrc=size=16x12:rate=10 -t 1 -c:v rawvideo -pix_fmt argb "$tmp/v.mov"
# long.mov: 3 small raw pictures (0.3 seconds) and 3 seconds of sound.
ff -f lavfi -i testsrc=size=16x12:rate=10:duration=0.3 -f lavfi -i sine=frequency=500:sample_rate=8000:duration=3 \
    -c:v rawvideo -pix_fmt argb -c:a pcm_s16be -ac 1 "$tmp/long.mov"
for f in m j v long; do
    python3 "$patch" "$tmp/$f.mov" "$f.mov"
done
rm -rf "$tmp"
