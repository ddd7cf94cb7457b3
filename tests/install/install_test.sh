#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs, manual pages and licence
# land where a Linux user looks for them, and each runs from there.
set -euo pipefail
. "$(dirname "$0")/check_programs.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gridwave-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

cmake --install "$BUILD" --prefix "$scratch/prefix" >install.log || fail "cmake --install: $(cat install.log)"
for f in LICENSE copyright; do
  cmp -s "$scratch/prefix/share/doc/gridwave/$f" "$SOURCE/LICENSE" || fail "share/doc/gridwave/$f is not the licence"
done
# Nothing but the programs, their FFmpeg reader module, their pages and the licence.
extra=$(cd prefix && find . -type f | grep -v -E '^\./(bin/[a-z0-9-]+|lib/gridwave/gridwave-ffmpeg-reader\.so|share/man/man1/[a-z0-9-]+\.1\.gz|share/doc/gridwave/(LICENSE|copyright))$' || true)
[ -z "$extra" ] || fail "installed besides: $extra"
# man finds the pages by name under the prefix, as `man img2sound` will.
found=$(MANPATH="$scratch/prefix/share/man" man -w img2sound) || fail "man -w img2sound found no page"
[ "$found" = "$scratch/prefix/share/man/man1/img2sound.1.gz" ] || fail "man -w img2sound found $found"
# The programs must not need the build tree: run them with it out of reach.
PATH=/usr/bin:/bin check_programs "$scratch/prefix/bin" "$scratch/prefix/share/man/man1"
echo "installed into a fresh prefix; every program ran from it"
