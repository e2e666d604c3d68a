#!/usr/bin/env bash
# Makes data/fonts/DejaVuSans-MathSymbols.ttf, the symbol face of the math engine: DejaVu Sans 2.37
# (Debian fonts-dejavu-core) cut down to the symbols below, no letters or digits, with its glyph
# positioning and substitution tables kept. Needs hb-subset (Debian libharfbuzz-bin).
#
#   tools/make_math_symbols_subset.sh [/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf]
set -euo pipefail
cd "$(dirname "$0")/.."
source_font=${1:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}
hb-subset --unicodes="AC,B0-B1,B7,D7,F7,2000-2064,206A-206F,2100-2109,210B-2149,214B,214E,2190-2311,2318-2319,231C-2321,2324-2328,232B-232C,2373-2375,237A,237D,2387,2394,239B-23AE,23CE-23CF,23E3,23E5,23E8,25A0-25FF,2660-266F,27C5-27C6,27E0,27E6-27EB,27F0-27FF,2906-2907,290A-290B,2940-2941,2A00-2A02,2A0C-2A1C,2A2F,2A6A-2A6B,2A7D-2AA0,2AAE-2ABA,2AF9-2AFA" \
  --output-file=data/fonts/DejaVuSans-MathSymbols.ttf "$source_font"
sha256sum data/fonts/DejaVuSans-MathSymbols.ttf
