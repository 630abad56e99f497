#!/usr/bin/env bash
# Makes the frames the compression tests decode, with ffmpeg.  Each *.bin
# is one stored frame as the container holds it; each *.rgb the same
# picture as ffmpeg decodes it (rgb24, top row first); a *.argb the
# same with alpha (argb), for the clips whose alpha varies.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src=(-f lavfi -i testsrc=size=64x48:rate=10)

clip() { # name, frames, codec options...
    local name=$1 frames=$2
    shift 2
    ff "${src[@]}" -frames:v "$frames" "$@" "$tmp/$name.mov"
    ff -i "$tmp/$name.mov" -c copy -f image2 "$tmp/$name-%d.bin"
    ff -i "$tmp/$name.mov" -f rawvideo -pix_fmt rgb24 "$name.rgb"
    cat $(ls "$tmp/$name"-*.bin | sort -V) > "$name.bin"
    for f in $(ls "$tmp/$name"-*.bin | sort -V); do stat -c %s "$f"; done > "$name.sizes"
}
clip anim24 1 -c:v qtrle
clip anim16 1 -c:v qtrle -pix_fmt rgb555be
clip anim32 1 -c:v qtrle -pix_fmt argb
clip anim24x10 10 -c:v qtrle -g 5
clip anim16x10 10 -c:v qtrle -pix_fmt rgb555be -g 5
# Opaque above; below, alpha that changes every 8 columns and every frame.
clip anim32x10 10 \
    -vf "format=argb,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(Y,24),255,mod(32*floor(X/8)+40*N,256))'" \
    -c:v qtrle -pix_fmt argb -g 5
ff -i "$tmp/anim32x10.mov" -f rawvideo -pix_fmt argb anim32x10.argb
clip mjpeg 1 -c:v mjpeg -q:v 2
