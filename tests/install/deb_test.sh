#!/usr/bin/env bash
# cpack -G DEB: the package's control data names the Debian packages of the
# libraries the programs and their FFmpeg reader module link, it holds them, the pages and licence under
# /usr, and the programs run from its unpacked files.
set -euo pipefail
. "$(dirname "$0")/check_programs.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/gridwave-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$scratch/packages" >cpack.log 2>&1 || fail "cpack: $(cat cpack.log)"
deb=$(echo packages/gridwave_*.deb)
[ -f "$deb" ] || fail "no gridwave_*.deb in $(ls packages)"

info=$(dpkg-deb -I "$deb")
echo "$info"
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = gridwave ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
names=$(sed 's/, /\n/g' <<<"$depends" | awk '{ print $1 }')
for package in libc6 libstdc++6 libsndfile1 libspng0 libturbojpeg0 libgif7 libwebp7 libcairo2 libhwy1 \
    libcivetweb1 fonts-dejavu-core libavformat59 libavcodec59 libisal2; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
# No build-time package: only runtime libraries and the font.
! grep -q -- '-dev$' <<<"$names" || fail "Depends names a -dev package: $depends"

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for path in ./usr/bin/{gridwave,img2grid,img2sound,spectrogram,gridwave-studio} \
    ./usr/share/man/man1/{gridwave,img2grid,img2sound,spectrogram,gridwave-studio}.1.gz \
    ./usr/lib/gridwave/gridwave-ffmpeg-reader.so ./usr/share/doc/gridwave/copyright; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done

dpkg-deb -x "$deb" unpacked
PATH=/usr/bin:/bin check_programs unpacked/usr/bin unpacked/usr/share/man/man1
echo "built $(basename "$deb"): Depends: $depends"
