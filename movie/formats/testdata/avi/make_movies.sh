#!/bin/sh
# Makes the AVI files of the reader's tests (run from this folder).
# Made with: ffmpeg version 5.1.x (Debian); the version is recorded in
# ffmpeg-version.txt when the files are made.
set -e
V="-f lavfi -i color=c=0x20c040:s=32x24:r=10"
ffmpeg -v error -y $V -f lavfi -i sine=frequency=300:sample_rate=8000 -frames:v 4 -t 0.4 \
    -c:v mjpeg -vtag jpeg -c:a pcm_u8 -f avi jpeg-u8.avi
ffmpeg -v error -y $V -f lavfi -i sine=frequency=300:sample_rate=8000 -frames:v 4 -t 0.4 \
    -c:v cinepak -c:a pcm_s16le -ac 2 -f avi cvid-s16.avi
ffmpeg -v error -y $V -frames:v 2 -c:v mjpeg -f avi mjpg.avi
ffmpeg -v error -y $V -frames:v 2 -c:v rawvideo -pix_fmt bgr24 -f avi raw.avi
ffmpeg -version | head -1 > ffmpeg-version.txt
