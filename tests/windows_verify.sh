#!/usr/bin/env bash
# reelknit.exe under Wine as a Windows user runs it, against the Linux program:
# Windows paths, a card folder and a file named in three scripts, an earlier
# output, a missing input and an input that is no movie.
#
#   tests/windows_verify.sh EXE LINUX_PROGRAM SAMPLE WORK_DIR LAUNCHER...
set -uo pipefail
exe=$(realpath "$1") linux=$(realpath "$2") sample=$(realpath "$3") work=$4
shift 4
launcher=("$@")

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work/in" "$work/linux"
cd "$work" || exit 1
cp "$sample" in/karma.mp4

# Runs the exe here; its status in $status, its output in out.txt and err.txt.
run_exe() {
  "${launcher[@]}" "$exe" "$@" >out.txt 2>err.txt
  status=$?
}

# The same join gives the same bytes as on Linux.
"$linux" in/karma.mp4 in/karma.mp4 --out linux/karma_twice.mp4 >/dev/null || fail "the Linux join"
run_exe 'in\karma.mp4' 'in\karma.mp4' --out win.mp4
if [ "$status" -eq 0 ] && cmp -s win.mp4 linux/karma_twice.mp4; then
  pass 'in\karma.mp4 in\karma.mp4 --out win.mp4 equals the Linux join'
else
  fail "in\\karma.mp4 twice: status $status, $(cat err.txt)"
fi
grep -q '^Merging file in\\karma.mp4$' out.txt || fail "the input not printed as given: $(head -c 300 out.txt)"

# A card folder named in three scripts, with GoPro-named chapters.
card='card été 日本'
mkdir -p "$card" "linux/$card"
for chapter in GX010007.MP4 GX020007.MP4; do
  cp "$sample" "$card/$chapter"
  cp "$sample" "linux/$card/$chapter"
done
(cd linux && "$linux" --chapters "$card" >/dev/null) || fail "the Linux --chapters join"
run_exe --chapters "$card"
joined=$(find "$card" -name '*_joined.mp4')
if [ "$status" -eq 0 ] && [ -n "$joined" ] && cmp -s "$joined" "linux/$joined"; then
  pass "--chapters \"$card\" joins its chapters as on Linux ($joined)"
else
  fail "--chapters \"$card\": status $status, output '${joined}', $(cat err.txt)"
fi
grep -q "^Merging file $card.GX020007.MP4$" out.txt || fail "the chapter's name not printed right: $(head -c 300 out.txt)"

# An input named in three scripts joins and is printed as it is named.
name='GX01été日本.MP4'
cp "$sample" "$name"
run_exe "$name" 'in\karma.mp4' --out named.mp4
if [ "$status" -eq 0 ] && cmp -s named.mp4 linux/karma_twice.mp4 && grep -qx "Merging file $name" out.txt; then
  pass "$name joins and is printed right"
else
  fail "$name: status $status, $(cat out.txt err.txt | head -c 400)"
fi

# An earlier output, longer than the join, is replaced whole.
head -c 9000000 /dev/urandom >earlier.mp4
run_exe 'in\karma.mp4' 'in\karma.mp4' --out earlier.mp4
if [ "$status" -eq 0 ] && cmp -s earlier.mp4 linux/karma_twice.mp4; then
  pass "an earlier output is replaced whole"
else
  fail "replacing an earlier output: status $status, $(cat err.txt)"
fi

# A missing input is named, and the others join.
run_exe missing.mp4 'in\karma.mp4' --out missing_out.mp4
if [ "$status" -eq 0 ] && grep -qx "File doesn't exist missing.mp4" err.txt; then
  pass "a missing input is named"
else
  fail "a missing input: status $status, $(cat err.txt)"
fi

# An input that is no movie: exit 101, and nothing is left under any name.
printf 'not a movie' >bad.mp4
before=$(ls -A)
run_exe bad.mp4 'in\karma.mp4' --out bad_out.mp4
after=$(ls -A)
if [ "$status" -eq 101 ] && [ "$before" = "$after" ] && grep -q '^Error: bad.mp4: ' err.txt; then
  pass "a non-MP4 input exits 101 and leaves no file"
else
  fail "a non-MP4 input: status $status, new files: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' '), $(cat err.txt)"
fi

[ "$failures" -eq 0 ] || exit 1
cd / && rm -rf "$work"
