/*
 * Runs work below parallel_work_threshold on one thread, else on OpenMP's maximum.
 */
#include "selection/search_threads.hpp"

#include <omp.h>

namespace tuk {

int search_threads(std::int64_t work) {
  return work < parallel_work_threshold ? 1 : omp_get_max_threads();
}

}  // namespace tuk
