#!/usr/bin/env bash
# Builds the fuzz harnesses of the four readers (parameter file, pedigree
# data file, relationship file, previous-solution file) with clang's
# libFuzzer and runs each for a few seconds on its seed corpus:
#   bash scripts/run_fuzz.sh [SECONDS_PER_HARNESS]   (default 5)
# The install step brings clang with libFuzzer on Debian; elsewhere, without
# them, the harnesses are skipped and the script succeeds, unless
# TUK_FUZZ_REQUIRED=1 (as in CI), where a skip is a failure.
# New inputs the fuzzer finds go to a scratch folder; the seed corpora in
# fuzz/corpus stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
bash scripts/install_deps.sh
skip() {
  echo "$1: fuzz harnesses skipped"
  [ "${TUK_FUZZ_REQUIRED:-0}" = 1 ] && exit 1
  exit 0
}
command -v clang++ >/dev/null 2>&1 || skip "clang++ not found"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DTUK_FUZZ=ON -DTUK_TESTS=OFF >/dev/null
harnesses=(parameter_file pedigree relationship_file previous_solution)
grep -q '^TUK_HAVE_LIBFUZZER:INTERNAL=1' build/fuzz/CMakeCache.txt ||
  skip "clang++ offers no libFuzzer"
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
