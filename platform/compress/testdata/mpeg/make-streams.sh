#!/usr/bin/env bash
# Makes the streams of the MPEG-1, Compact Video and Apple Video tests with
# ffmpeg: a second of a 352x240 test picture at 29.97 frames/s with a
# 440 Hz stereo tone, as a system stream (m.mpg), the bare video (v.m1v),
# the bare sound (a.mp2) and a system stream with two B pictures in a group
# of 12 (b.mpg); a 48x32 system stream small enough to be cut at every
# 97th byte (small.mpg); half a second of layer III sound (small.mp3); ten
# frames of Compact Video (cvid10.mov) and of Apple Video (rpza10.mov), a
# key frame every fifth.  The tests decode them with ffmpeg each run.
set -euo pipefail
cd "$(dirname "$0")"
ff=(ffmpeg -hide_banner -loglevel error -y)
second=(-f lavfi -i "testsrc=size=352x240:rate=30000/1001" -f lavfi
        -i "sine=frequency=440:sample_rate=44100" -t 1 -c:v mpeg1video -c:a mp2 -ac 2)
"${ff[@]}" "${second[@]}" -f mpeg m.mpg
"${ff[@]}" "${second[@]}" -an -f mpeg1video v.m1v
"${ff[@]}" "${second[@]}" -vn -f mp2 a.mp2
"${ff[@]}" "${second[@]}" -bf 2 -g 12 -f mpeg b.mpg
"${ff[@]}" -f lavfi -i "testsrc=size=48x32:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=32000" \
    -t 0.32 -c:v mpeg1video -bf 2 -g 4 -c:a mp2 -ac 1 -b:a 32k -f mpeg small.mpg
"${ff[@]}" -f lavfi -i "sine=frequency=440:sample_rate=22050" -t 0.5 -c:a libmp3lame -b:a 32k \
    -write_xing 0 -f mp3 small.mp3
"${ff[@]}" -f lavfi -i "testsrc=size=160x120:rate=10" -frames:v 10 -c:v cinepak -g 5 cvid10.mov
"${ff[@]}" -f lavfi -i "testsrc=size=64x48:rate=10" -frames:v 10 -c:v rpza -g 5 rpza10.mov
