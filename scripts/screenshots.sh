#!/usr/bin/env bash
# Screenshots of the main window (with a listing, the Shared list, and a
# listing with folders) and of every dialog, under Xvfb:
#   scripts/screenshots.sh [--lang de] [OUTPUT_FOLDER]
# in English into docs/screenshots, or with --lang in that language into
# docs/screenshots/<language> (unless OUTPUT_FOLDER is given).
set -euo pipefail
cd "$(dirname "$0")/.."
lang=
if [ "${1:-}" = --lang ]; then
  lang=${2:?usage: scripts/screenshots.sh [--lang de] [OUTPUT_FOLDER]}
  shift 2
fi
# The programs speak the system's language: English under the C locale.
unset LANGUAGE LC_ALL LC_MESSAGES
case "$lang" in
  "") export LANG=C.UTF-8; out=${1:-docs/screenshots} ;;
  de) export LANG=de_DE.UTF-8; out=${1:-docs/screenshots/de} ;;
  *) echo "no translation for the language \"$lang\"" >&2; exit 2 ;;
esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target screenshot_main
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/tests/ui/screenshot_main "$out"
else
  QT_QPA_PLATFORM=offscreen build/tests/ui/screenshot_main "$out"
fi
scripts/screenshot-dialogs.sh "$out"
ls "$out"
