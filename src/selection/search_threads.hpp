#pragma once
// When the search shares its work with the crew's helpers (frame/work_crew).
//
// Every shared step of the search hands each of its sums to one thread
// whole, in the order that sum always has, so its results are the same bits
// on any number of threads. Sharing only decides the time: handing work over
// and waking a helper costs some microseconds, so work below these
// thresholds stays on the calling thread. The work is counted in the inner
// steps of a loop (relationship look-ups, elements of a row), the same on
// every machine.
#include <cstdint>

namespace tuk {

// A step as a whole: some tens of microseconds of inner steps on one core,
// several times what waking the helpers costs.
inline constexpr std::int64_t parallel_work_threshold = 50000;

// One task handed to a helper on its own (a set of a batch of evaluations):
// several microseconds, more than the hand-over.
inline constexpr std::int64_t task_work_threshold = 10000;

}  // namespace tuk
