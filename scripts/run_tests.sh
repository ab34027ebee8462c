#!/usr/bin/env bash
# Builds TUK twice (optimised, and with AddressSanitizer + UBSan) and runs
# every test in both builds. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Release -DTUK_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
status=0
echo "== release build"
(cd build/release && ctest --output-on-failure -j "$jobs") || status=1
echo "== sanitizer build"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs") || status=1
exit $status
