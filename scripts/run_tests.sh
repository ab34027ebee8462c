#!/usr/bin/env bash
# Builds TUK three times (optimised, with AddressSanitizer + UBSan, and with
# ThreadSanitizer) and runs every test in each. Exits non-zero on any failure.
# TUK_JOBS caps the parallel jobs of the builds and of ctest (default: the
# processors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
jobs=${TUK_JOBS:-$(nproc 2>/dev/null || echo 4)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Release -DTUK_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Release -DTUK_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"

status=0
echo "== release build"
(cd build/release && ctest --output-on-failure -j "$jobs") || status=1
echo "== sanitizer build"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs") || status=1
# Any report ends the process that made it with status 66, the test's own
# process or a run of the program it started, and so fails the test. Every
# test runs: most run the program, whose phases share their work.
echo "== thread sanitizer build"
(cd build/tsan && TSAN_OPTIONS='halt_on_error=1 exitcode=66 second_deadlock_stack=1' \
   ctest --output-on-failure -j "$jobs") || status=1
exit $status
