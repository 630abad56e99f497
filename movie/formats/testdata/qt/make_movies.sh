#!/bin/sh
# Makes the QuickTime fixtures with ffmpeg 5.1 (Debian 12 "ffmpeg"), then
# patch_classic.py turns copies into classic files the reader accepts.
# Run from this folder: sh make_movies.sh
set -e
ff() { ffmpeg -v error -y "$@"; }
src="-f lavfi -i color=c=0x204080:s=32x24:r=12"
ff $src -frames:v 4 -c:v rawvideo -pix_fmt argb -f mov a32.mov
ff $src -frames:v 4 -c:v rawvideo -pix_fmt rgb24 -f mov rgb24.mov
# An odd width: QuickTime pads each 3-byte row to an even length.  ffmpeg
# writes the padding but reads such rows back unpadded, so the pictures are
# kept apart as the expected frames.
ff -f lavfi -i testsrc=s=31x5:r=12 -frames:v 3 -c:v rawvideo -pix_fmt rgb24 -f mov rgb24-odd.mov
ff -f lavfi -i testsrc=s=31x5:r=12 -frames:v 3 -f rawvideo -pix_fmt rgb24 rgb24-odd.rgb
# One pixel a row: 3 bytes padded to 4, as many as a 4-byte pixel fills.
ff -f lavfi -i "nullsrc=s=1x5:r=12,format=rgb24,geq=r='40+Y*40+N*7':g='200-Y*30':b='N*50+Y*5'" \
   -frames:v 3 -c:v rawvideo -pix_fmt rgb24 -f mov rgb24-narrow.mov
ff $src -frames:v 4 -c:v qtrle -f mov qtrle.mov
# A picture of its own for each frame: 12 frames a second in 1/12288 s, the
# edit in thousandths of a second.
ff -f lavfi -i "nullsrc=s=8x4:r=12,format=rgb24,geq=r='N*19':g='X*30':b='Y*60'" \
   -frames:v 6 -c:v rawvideo -pix_fmt argb -f mov f12.mov
python3 patch_classic.py f12.mov a32-12fps-classic.mov
# The same at other depths: raw 3-byte pixels (depth 24), and Animation of
# depth 24 and 32, pictures of their own.
ff -f lavfi -i "nullsrc=s=8x4:r=12,format=rgb24,geq=r='250-N*19':g='X*30':b='Y*60'" \
   -frames:v 6 -c:v rawvideo -pix_fmt rgb24 -f mov f12.mov
python3 patch_classic.py f12.mov rgb24-12fps-classic.mov
for p in rgb24 argb; do
    ff -f lavfi -i "nullsrc=s=8x4:r=12,format=rgb24,geq=r='N*19':g='250-X*30':b='Y*60'" \
       -frames:v 6 -c:v qtrle -pix_fmt $p -f mov f12.mov
    python3 patch_classic.py f12.mov qtrle-$p-12fps-classic.mov
done
rm f12.mov
# NTSC rates: media time scales of 30000 and 24000, every frame 1001 units;
# a picture of its own for each frame.
for r in 30000 24000; do
    ff -f lavfi -i "nullsrc=s=8x4:r=$r/1001,format=rgb24,geq=r='N*19':g='X*30':b='Y*60'" \
       -frames:v 13 -c:v rawvideo -pix_fmt argb -f mov ntsc$r.mov
    python3 patch_classic.py ntsc$r.mov a32-ntsc$r-classic.mov
    rm ntsc$r.mov
done
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5" -c:a pcm_s16be -f mov twos.mov
# The same sound a quarter of a second late: an empty edit before it.
ff -itsoffset 0.25 -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=0.5" -c:a pcm_s16be \
   -f mov twos-late.mov
ff -f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:a pcm_s16be -f mov sine-s16-new.mov
ff -f lavfi -i sine=frequency=440:sample_rate=22050 -t 2 -c:a pcm_u8 -f mov sine-u8-new.mov
# 9187 samples under an edit of 834 ms: the edit is longer than the media.
ff -f lavfi -i sine=frequency=440:sample_rate=11025 -t 0.8333 -c:a pcm_s16be -f mov sine-long-edit-new.mov
python3 patch_classic.py sine-s16-new.mov sine-s16.mov
python3 patch_classic.py sine-u8-new.mov sine-u8.mov
python3 patch_classic.py sine-long-edit-new.mov sine-long-edit.mov
python3 patch_classic.py twos-late.mov twos-late-classic.mov
rm sine-s16-new.mov sine-u8-new.mov sine-long-edit-new.mov twos-late.mov
for f in a32 rgb24 qtrle twos; do
    python3 patch_classic.py "$f.mov" "$f-classic.mov"
done
python3 patch_classic.py rgb24-odd.mov rgb24-odd-classic.mov
python3 patch_classic.py rgb24-narrow.mov rgb24-narrow-classic.mov
rm rgb24-odd.mov rgb24-narrow.mov
python3 patch_classic.py --ftyp-only a32.mov a32-ftyp-only.mov
python3 patch_classic.py --keep-sound-description twos.mov twos-long-description.mov
