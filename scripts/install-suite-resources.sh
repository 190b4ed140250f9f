#!/bin/bash
# Lays out the test suite's resources below PREFIX: the default font
# (WenQuanYi Micro Hei from Debian's fonts-wqy-microhei, which has the Chinese
# glyphs of the bilingual pages) and the sample inputs file.
# PREFIX is a board root tree for the demo and tests, or / on a board image.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 PREFIX" >&2
  exit 64
fi
prefix=${1%/}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

if [ ! -r "$font" ]; then
  echo "$0: $font is missing (Debian package fonts-wqy-microhei)" >&2
  exit 1
fi
install -D -m 0644 "$font" "$prefix/usr/local/fonts/default.ttf"
install -D -m 0644 "$source_dir/src/modules/wqconfig/data/inputs.json" \
  "$prefix/usr/share/configs/common/inputs.json"
