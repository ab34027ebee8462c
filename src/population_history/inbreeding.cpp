#include "population_history/inbreeding.hpp"

namespace tuk {

ancestor_queue::ancestor_queue(std::int32_t maxid) {
  std::size_t words = (static_cast<std::size_t>(maxid < 0 ? 0 : maxid) + 1 + 63) / 64;
  std::size_t total = 0;
  for (;;) {
    offset_.push_back(total);
    total += words;
    if (words == 1) break;
    words = (words + 63) / 64;
  }
  bits_.assign(total, 0);
}

double walk_inbreeding(std::int32_t i, const parent_pair* ped, const double* dii, double* lvec,
                       ancestor_queue& pending) {
  // The sum of D(j)·L(j)² over i and its ancestors is 1 + F(i); start at -1.
  // The visits go in strictly decreasing animal number, so every offspring of
  // j has passed its share to L(j) before j is reached, and the additions and
  // the sum run in one fixed order: the result is the same bits as the
  // classical walk along a sorted linked list.
  double sum = -1.0;
  lvec[i] = 1.0;
  std::int32_t j = i;
  do {
    const std::int32_t s = ped[j].sire;
    const std::int32_t d = ped[j].dam;
    const std::int32_t a = s > d ? s : d;
    const std::int32_t b = s > d ? d : s;
    const double h = 0.5 * lvec[j];
    if (a > 0) {
      lvec[a] = lvec[a] + h;
      pending.insert(a);
    }
    if (b > 0) {
      lvec[b] = lvec[b] + h;  // a second half when sire and dam coincide
      pending.insert(b);
    }
    const double l = lvec[j];
    sum = sum + (dii[j] * l) * l;
    lvec[j] = 0.0;
    j = pending.take_largest();
  } while (j != 0);
  return sum;
}

}  // namespace tuk
