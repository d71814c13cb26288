#!/usr/bin/env bash
# Builds Kestro's Debian package and checks it:
#   scripts/package.sh
# writes build/package/kestro_VERSION_ARCH.deb (and kestro-dbgsym_..., the
# debug symbols), then runs lintian on it, desktop-file-validate on the
# desktop entry and appstreamcli on the metainfo. It reuses build/ when the
# default preset has built it (CI has); otherwise it configures build/ by that
# preset and builds only the two programs. The programs are stripped as they
# are installed into the package.
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
seconds() { date +%s%N; }
stage() {
  local ms=$((($(seconds) - $2) / 1000000))
  printf '%-42s %4d.%01d s\n' "$1" $((ms / 1000)) $((ms % 1000 / 100))
}
shopt -s nullglob

start=$(seconds)
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target kestro kestroctl packaging_files
stage "programs built" "$start"

start=$(seconds)
rm -rf build/package
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/package/kestro_*.deb)
# CPack's debug symbol package lists its files in md5sums by their path in the
# build folder, and has no documentation folder: it is unpacked, given those
# as Debian's own -dbgsym packages have them (with the debug sections
# compressed, a quarter of the size), and packed again.
ddeb=$(ls build/package/kestro-dbgsym_*.ddeb)
unpacked=build/package/dbgsym
dpkg-deb --raw-extract "$ddeb" "$unpacked"
find "$unpacked/usr/lib/debug" -type f -exec chmod 0644 {} + -exec objcopy --compress-debug-sections {} \;
mkdir -p "$unpacked/usr/share/doc"
ln -s kestro "$unpacked/usr/share/doc/kestro-dbgsym"
(cd "$unpacked" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$unpacked/DEBIAN/md5sums"
# Its sections are compressed already: gzip only packs them, and fast.
dpkg-deb --root-owner-group -Zgzip --build "$unpacked" "$ddeb" >/dev/null
rm -rf "$unpacked"
stage "package made" "$start"

start=$(seconds)
# The one tag of the Debian archive that a package of its own cannot meet: its
# first changelog entry closes no request for packaging filed there.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
  --display-info "$deb" build/package/kestro-dbgsym_*.ddeb
stage "lintian" "$start"

start=$(seconds)
# man prints its warnings and still succeeds: any warning fails here.
for page in build/packaging/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done
for f in packaging/*.desktop; do desktop-file-validate "$f"; done
for f in packaging/*.metainfo.xml; do appstreamcli validate --no-net --pedantic "$f"; done
stage "manual pages, desktop entry, metainfo" "$start"

dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $3, $6}'
echo "$deb"
