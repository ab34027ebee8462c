#!/usr/bin/env bash
# Builds the fuzz harnesses of the three readers (parameter file, pedigree
# data file, relationship file) with clang's libFuzzer and runs each for a few
# seconds on its seed corpus:
#   bash scripts/run_fuzz.sh [SECONDS_PER_HARNESS]   (default 5)
# Without clang or libFuzzer the harnesses are skipped and the script succeeds.
# New inputs the fuzzer finds go to a scratch folder; the seed corpora in
# fuzz/corpus stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzz harnesses skipped"
  exit 0
fi
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DTUK_FUZZ=ON -DTUK_TESTS=OFF >/dev/null
harnesses=(parameter_file pedigree relationship_file)
if ! grep -q '^TUK_HAVE_LIBFUZZER:INTERNAL=1' build/fuzz/CMakeCache.txt; then
  echo "clang++ offers no libFuzzer: fuzz harnesses skipped"
  exit 0
fi
cmake --build build/fuzz -j 4 --target "${harnesses[@]/#/fuzz_}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build/fuzz/artifacts
status=0
for h in "${harnesses[@]}"; do
  echo "== fuzz_$h for ${seconds}s"
  mkdir -p "$scratch/$h"
  if ASAN_OPTIONS=detect_leaks=0 "build/fuzz/fuzz/fuzz_$h" -max_total_time="$seconds" \
       -max_len=4096 -artifact_prefix=build/fuzz/artifacts/ "$scratch/$h" "fuzz/corpus/$h" \
       >"$scratch/$h.out" 2>&1; then
    tail -n 1 "$scratch/$h.out"
  else
    cat "$scratch/$h.out"
    echo "fuzz_$h failed; the input is in build/fuzz/artifacts"
    status=1
  fi
done
exit $status
