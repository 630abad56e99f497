#!/usr/bin/env bash
# Makes the pixel fixtures of the media tests with ffmpeg: one 16x8 test
# picture as bytes A,R,G,B and as bytes A,B,G,R.
set -euo pipefail
cd "$(dirname "$0")"
for fmt in argb abgr; do
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=16x8:rate=10 -frames:v 1 \
        -f rawvideo -pix_fmt "$fmt" "testsrc16x8.$fmt"
done
