#!/bin/sh
# Builds RNNoise as a shared library for evaluate.py's comparison only
# (work/librnnoise.so), from the copy scripts/setup extracts into
# third_party/rnnoise. The engine links its own static build (cmake/rnnoise.cmake).
# COMPILE_OPUS compiles kiss_fft.c's opus_fft_c, the forward transform denoise.c calls.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../../third_party/rnnoise"
cache="$here/work"  # the training tools' ignored cache
out="${1:-$cache/librnnoise.so}"
if [ ! -f "$src/src/denoise.c" ]; then
  echo "build_rnnoise: third_party/rnnoise missing: run scripts/setup" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
${CC:-cc} -shared -fPIC -O2 -ffp-contract=off -DCOMPILE_OPUS \
  -I"$src/include" -I"$src/src" \
  "$src/src/denoise.c" "$src/src/kiss_fft.c" "$src/src/pitch.c" "$src/src/celt_lpc.c" \
  "$src/src/rnn.c" "$src/src/rnn_data.c" "$src/src/rnn_reader.c" \
  -o "$out" -lm
echo "build_rnnoise: wrote $out"
