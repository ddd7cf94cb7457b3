# Checks installed programs where they landed; sourced by install_test.sh and
# deb_test.sh.  check_programs BIN MAN: the programs in BIN, their manual
# pages (NAME.1.gz) in MAN. SOURCE is the source tree. Runs in a scratch
# folder of its own; any failure ends the test with a message.
fail() { echo "FAILED: $*" >&2; exit 1; }

# The frame count and rate of a sound, as SoX reads them.
frames() { soxi -s "$1"; }

# Width and height from a PNG's header.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$1 is no PNG"
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }'
}

check_programs() {
  local bin=$1 man=$2 tool out
  for tool in gridwave img2grid img2sound spectrogram gridwave-studio; do
    [ -x "$bin/$tool" ] || fail "$bin/$tool is not installed"
    [ -f "$man/$tool.1.gz" ] || fail "no manual page $man/$tool.1.gz"
    # Rendered without a warning, under its own name, naming every option --help names.
    out=$(LC_ALL=C MANWIDTH=200 man --warnings -P cat -l "$man/$tool.1.gz" 2>man.err) || fail "man -l $tool.1.gz"
    [ ! -s man.err ] || fail "man -l $tool.1.gz warned: $(cat man.err)"
    grep -q "^NAME" <<<"$out" && grep -q "^ *$tool - " <<<"$out" || fail "$tool.1.gz has no NAME line for $tool"
    [ "$tool" = gridwave ] && continue
    "$bin/$tool" --help >help.txt || fail "$tool --help ended with status $?"
    grep -q "^Usage: " help.txt || fail "$tool --help printed no usage line"
    for option in $(grep -o -- '--[a-z][a-z-]*' help.txt | sort -u); do
      grep -q -- "$option" <<<"$out" || fail "$tool.1.gz does not mention $option"
    done
  done

  # gridwave's usage run: the wrong argument count prints its one error text.
  status=0
  out=$(LC_ALL=C.UTF-8 "$bin/gridwave") || status=$?
  [ "$status" = 1 ] && [ "$out" = "パラメーターが異常です。" ] || fail "gridwave without arguments: status $status, '$out'"

  # One real job each: a picture of two tones into sound both ways, and drawn.
  local picture=$SOURCE/tests/data/two-tones-40x30.png
  "$bin/img2sound" "$picture" job.wav --duration 2 || fail "img2sound ended with status $?"
  [ "$(frames job.wav)" = 88200 ] || fail "img2sound wrote $(frames job.wav) frames, not 2 s at 44.1 kHz"
  "$bin/spectrogram" job.wav job.png --raw --width 200 --height 100 || fail "spectrogram ended with status $?"
  [ "$(png_size job.png)" = 200x100 ] || fail "spectrogram drew $(png_size job.png), not 200x100"
  "$bin/spectrogram" job.wav labelled.png || fail "spectrogram (labelled) ended with status $?"
  # AAC in M4A goes through the FFmpeg reader, a module installed beside the libraries.
  "$bin/spectrogram" "$SOURCE/tests/data/tone-1k.m4a" aac.png --raw --width 50 --height 40 ||
    fail "spectrogram could not read AAC in M4A (status $?)"
  "$bin/img2grid" "$picture" job.grid --height 30 || fail "img2grid ended with status $?"
  [ "$(stat -c %s job.grid)" = $((4 + 800 * 31)) ] || fail "img2grid wrote $(stat -c %s job.grid) bytes, not 31 rows"
  "$bin/gridwave" job.grid job-grid.wav two-tones >/dev/null || fail "gridwave ended with status $?"
  [ "$(frames job-grid.wav)" = 802000 ] || fail "gridwave wrote $(frames job-grid.wav) frames, not 802000"
}
