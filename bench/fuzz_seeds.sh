#!/usr/bin/env bash
# Writes seed inputs for the join fuzz targets into DIR: tiny chapters made
# with ffmpeg in the layouts the end-to-end tests make (B-frames, tracks in
# the other order, no sound, other timescales and sample rates, profiles, a
# one-frame chapter, a trim, a late start, segment-muxer cuts of H.264 and
# HEVC, timed text), and the shipped camera files with their samples shrunk
# to a few bytes and their udta left out, so that they fit a fuzzer's input
# (pass bench/fuzz.sh --max-len 32768 for them):
#   bench/fuzz_seeds.sh DIR && bench/fuzz.sh --seeds DIR --max-len 32768
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -eq 1 ] || die "usage: $0 DIR"
out=$1
mkdir -p "$out"
cd "$out"
V=(-f lavfi -i testsrc2=size=32x32:rate=30)
A=(-f lavfi -i anoisesrc=color=pink:amplitude=0.2:seed=3:sample_rate=48000)
A44=(-f lavfi -i anoisesrc=color=pink:amplitude=0.2:seed=4:sample_rate=44100)
X=(-c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -b:a 16k)
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff "${V[@]}" "${A[@]}" -t 0.4 "${X[@]}" plain.mp4
ff "${V[@]}" "${A[@]}" -t 0.4 "${X[@]}" -map 1:a -map 0:v other-order.mp4
ff "${V[@]}" -t 0.4 -c:v libx264 -preset ultrafast -bf 2 -g 12 -pix_fmt yuv420p no-audio.mp4
ff "${V[@]}" "${A[@]}" -t 0.4 "${X[@]}" -video_track_timescale 90000 timescale-90k.mp4
ff "${V[@]}" "${A44[@]}" -t 0.4 "${X[@]}" rate-44k.mp4
ff -f lavfi -i testsrc2=size=64x48:rate=30 "${A[@]}" -t 0.3 "${X[@]}" other-size.mp4
ff "${V[@]}" "${A[@]}" -t 0.4 -c:v libx264 -preset veryfast -profile:v baseline -g 12 -pix_fmt yuv420p -c:a aac -b:a 16k baseline.mp4
ff "${V[@]}" "${A[@]}" -t 0.4 -c:v libx264 -preset veryfast -profile:v high -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -b:a 16k high.mp4
ff "${V[@]}" "${A[@]}" -t 0.03 "${X[@]}" one-frame.mp4
ff -i plain.mp4 -ss 0.2 -c copy trimmed.mp4
ff -itsoffset 0.2 -i plain.mp4 -c copy late.mp4
ff "${V[@]}" "${A[@]}" -t 0.9 "${X[@]}" whole.mp4
ff -i whole.mp4 -c copy -map 0 -f segment -segment_time 0.4 -reset_timestamps 1 seg-h264-%d.mp4
ff "${V[@]}" "${A[@]}" -t 0.9 -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -g 12 \
  -pix_fmt yuv420p -c:a aac -b:a 16k whole-hevc.mp4
ff -i whole-hevc.mp4 -c copy -map 0 -f segment -segment_time 0.4 -reset_timestamps 1 seg-hevc-%d.mp4
printf '1\n00:00:00,300 --> 00:00:00,700\none\n\n2\n00:00:01,000 --> 00:00:01,400\ntwo\n' > cues.srt
ff "${V[@]}" "${A[@]}" -i cues.srt -t 1.5 "${X[@]}" -c:s mov_text -map 0 -map 1 -map 2 subtitles.mp4
rm -f whole.mp4 whole-hevc.mp4 cues.srt
for camera in karma max-heromode; do
  python3 "$repo_dir/bench/shrink_camera_file.py" "$repo_dir/tests/data/$camera.mp4" "camera-$camera.mp4"
done
