#!/usr/bin/env bash
# Redraws the PNG files of resources/, and the program's icon in
# resources/icons/, with the program that draws them (built where Qt SVG is
# installed: qt6-svg-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target draw_resources
build/resources/draw_resources resources
