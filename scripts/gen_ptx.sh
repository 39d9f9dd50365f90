#!/usr/bin/env bash
# Regenerates the three PTX modules of the GPU kernels from
# tester/worker/kernels/og_kernels.cu with clang 14 in CUDA device-only mode
# (no CUDA headers, no libdevice), then raises the PTX version header from 7.5
# (the newest that LLVM 14 knows) to 8.0.
#
# Usage: scripts/gen_ptx.sh [OUTPUT_DIR]   (default: tester/worker/kernels)
# CLANG selects the compiler (default: clang-14, else clang).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/tester/worker/kernels/og_kernels.cu"
out="${1:-$root/tester/worker/kernels}"
clang="${CLANG:-}"
if [ -z "$clang" ]; then
  if command -v clang-14 >/dev/null 2>&1; then clang=clang-14; else clang=clang; fi
fi
mkdir -p "$out"
for a in 52 70 80; do
  "$clang" -x cuda --cuda-device-only -nocudainc -nocudalib -Wno-unknown-cuda-version \
    --cuda-gpu-arch=sm_$a -Xclang -target-feature -Xclang +ptx75 -O2 -S \
    -o "$out/og_sm$a.ptx" "$src"
  sed -i 's/^\.version 7\.5$/.version 8.0/' "$out/og_sm$a.ptx"
done
