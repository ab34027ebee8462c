#!/usr/bin/env bash
# Builds TUK and runs the bundled examples in fresh folders: example.par in
# out/example (pedigree to mating lists), then example_file_mode.par in
# out/example_file_mode on the relationship file the first run wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 4 --target tuk
tuk="$PWD/build/release/tuk"
rm -rf out/example out/example_file_mode
mkdir -p out/example out/example_file_mode
cp examples/atlas.dat examples/example.par out/example/
(cd out/example && "$tuk" example.par)
cp examples/atlas.dat examples/example_file_mode.par out/example/atlas_relationships.txt \
   out/example_file_mode/
(cd out/example_file_mode && "$tuk" example_file_mode.par)
echo "Results of example.par are in out/example:"
ls out/example
echo "Results of example_file_mode.par are in out/example_file_mode:"
ls out/example_file_mode
