#!/usr/bin/env bash
# Builds TUK three times (optimised, with AddressSanitizer + UBSan, and with
# ThreadSanitizer) and runs every test in the first two builds, and the tests
# whose threads share work in the third. Exits non-zero on any failure.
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

# The tests in which the crew's helpers share a step's tasks with the caller:
# the crew's own; in the process, the inbreeding walks, the relationship
# matrix's columns and the search's evaluations and scans; and every test
# that runs the program, whose phases share theirs (but the runs within an
# address-space limit, which no sanitizer can start in).
threaded='^(WorkCrew|WorkCrewPace|WorkCrewDeathTest|Inbreeding|PastContributions'
threaded+='|NrmFromPedigree|SetupNrm|EvaluationTest|DirectedMutationTest|EvolutionaryAlgorithmTest'
threaded+='|InbreedingThreads|SearchThreads|WholeRun|SelectionRun|RelationshipMatrixRun'
threaded+='|PopulationHistory|Run|CheckedRun|ReadrecodeRun|timing_run)\.'

status=0
echo "== release build"
(cd build/release && ctest --output-on-failure -j "$jobs") || status=1
echo "== sanitizer build"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs") || status=1
# Any report ends the process that made it with status 66, the test's own
# process or a run of the program it started, and so fails the test.
echo "== thread sanitizer build"
(cd build/tsan && TSAN_OPTIONS='halt_on_error=1 exitcode=66 second_deadlock_stack=1' \
   ctest --output-on-failure -j "$jobs" --no-tests=error -R "$threaded") || status=1
exit $status
