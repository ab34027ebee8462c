#pragma once
// How many threads a parallel loop of the search runs on.
//
// Every parallel loop of the search hands each of its sums to one thread
// whole, in the order that sum always has, so its results are the same bits
// on any number of threads. The number only decides the time: waking the
// threads costs some microseconds, so a loop whose work is below
// parallel_work_threshold stays on the calling thread. The work is counted in
// the loop's inner steps (relationship look-ups, elements of a row), the
// same on every machine.
#include <cstdint>

namespace tuk {

// Some tens of microseconds of inner steps on one core, several times what
// waking the threads costs.
inline constexpr std::int64_t parallel_work_threshold = 50000;

// 1 for work below the threshold, else the threads OpenMP offers
// (OMP_NUM_THREADS caps them; all processors by default).
int search_threads(std::int64_t work);

}  // namespace tuk
