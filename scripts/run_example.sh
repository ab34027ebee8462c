#!/usr/bin/env bash
# Builds TUK and runs it on the bundled example in a fresh folder out/example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 4)" --target tuk
rm -rf out/example && mkdir -p out/example
cp examples/* out/example/
cd out/example
# The first run computes the relationship matrix from the pedigree and writes
# it to a relationship file; the second reads the matrix back from that file.
../../build/release/tuk example.par
cp tuk.log tuk_pedigree_mode.log
../../build/release/tuk example_file_mode.par
echo "Results are in out/example:"
ls
