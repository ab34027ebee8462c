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

inbreeding_walk::inbreeding_walk(std::int32_t maxid)
    : nodes_(static_cast<std::size_t>(maxid < 0 ? 0 : maxid) + 1), pending_(maxid) {}

bool inbreeding_walk::idle() const {
  for (const node& n : nodes_)
    if (n.l != 0.0) return false;
  return pending_.empty();
}

double inbreeding_walk::walk(std::int32_t i) {
  // The sum of D(j)·L(j)² over i and its ancestors is 1 + F(i); start at -1.
  // The visits go in strictly decreasing animal number, so every offspring of
  // j has passed its share to L(j) before j is reached, and the additions and
  // the sum run in one fixed order: the result is the same bits as the
  // classical walk along a sorted linked list.
  node* nodes = nodes_.data();
  double sum = -1.0;
  nodes[i].l = 1.0;
  std::int32_t j = i;
  do {
    node& n = nodes[j];
    const std::int32_t a = n.larger;
    const std::int32_t b = n.smaller;
    const double h = 0.5 * n.l;
    if (a > 0) {
      node& pa = nodes[a];
      pa.l = pa.l + h;
      pending_.insert(a);
      // a will be visited later and will then add to its own parents:
      // fetch their records now, while the larger ancestors go first.
      __builtin_prefetch(&nodes[pa.larger], 1);
      __builtin_prefetch(&nodes[pa.smaller], 1);
    }
    if (b > 0) {
      node& pb = nodes[b];
      pb.l = pb.l + h;  // a second half when sire and dam coincide
      pending_.insert(b);
      __builtin_prefetch(&nodes[pb.larger], 1);
      __builtin_prefetch(&nodes[pb.smaller], 1);
    }
    const double l = n.l;
    sum = sum + (n.dii * l) * l;
    n.l = 0.0;
    j = pending_.take_largest();
  } while (j != 0);
  return sum;
}

}  // namespace tuk
