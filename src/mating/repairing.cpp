#include "mating/repairing.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"
#include "selection/sort_shuffle.hpp"

namespace tuk {

namespace {

constexpr std::array<dam_permutation, 24> make_group_permutations() {
  std::array<dam_permutation, 24> all{};
  std::size_t next = 0;
  for (std::int8_t p1 = 0; p1 < 4; ++p1) {
    for (std::int8_t p2 = 0; p2 < 4; ++p2) {
      if (p2 == p1) continue;
      for (std::int8_t p3 = 0; p3 < 4; ++p3) {
        if (p3 == p1 || p3 == p2) continue;
        all[next++] = {p1, p2, p3, static_cast<std::int8_t>(6 - p1 - p2 - p3)};
      }
    }
  }
  return all;
}

// How many rows of the mating set hold each (sire, dam) pair: answers "does
// another row already hold this pair" in constant time, where a scan of the
// set would cost nmatings per question (16 questions a group). Open addressing
// with linear probing; a pair whose count falls to 0 is removed by shifting
// the entries after it back, so the table never fills with dead pairs however
// long the search runs. The table has at least twice as many slots as the set
// has rows, and the set never holds more distinct pairs than rows.
class pair_counts {
 public:
  explicit pair_counts(std::span<const mating_pair> mates) {
    const std::size_t wanted = std::bit_ceil(2 * mates.size() + 2);
    const auto failed = [] {
      allocation_failed(free_format({"ERROR in allocating memory in subroutine optimise_f"}));
    };
    allocate_or_stop(keys_, wanted, failed);
    allocate_or_stop(counts_, wanted, failed);
    mask_ = wanted - 1;
    shift_ = 64 - std::countr_zero(wanted);
    for (const mating_pair& p : mates) add(p.male, p.female, 1);
  }

  std::int32_t count(std::int32_t male, std::int32_t female) const {
    const std::uint64_t key = key_of(male, female);
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) return counts_[i];
      if (keys_[i] == empty) return 0;
    }
  }

  void add(std::int32_t male, std::int32_t female, std::int32_t delta) {
    const std::uint64_t key = key_of(male, female);
    std::size_t i = home(key);
    while (keys_[i] != key && keys_[i] != empty) i = (i + 1) & mask_;
    if (keys_[i] == empty) {
      keys_[i] = key;
      counts_[i] = 0;
    }
    counts_[i] += delta;
    if (counts_[i] == 0) erase_at(i);
  }

 private:
  // Males are at least 1 once the set has passed its range check, so no pair
  // has the key 0.
  static constexpr std::uint64_t empty = 0;

  static std::uint64_t key_of(std::int32_t male, std::int32_t female) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(male)) << 32) |
           static_cast<std::uint32_t>(female);
  }
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  // Backward-shift deletion: every entry after the hole that would no longer
  // be reachable from its home slot moves into the hole.
  void erase_at(std::size_t hole) {
    std::size_t j = hole;
    while (true) {
      j = (j + 1) & mask_;
      if (keys_[j] == empty) break;
      const std::size_t k = home(keys_[j]);
      const bool reachable = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (reachable) continue;
      keys_[hole] = keys_[j];
      counts_[hole] = counts_[j];
      hole = j;
    }
    keys_[hole] = empty;
    counts_[hole] = 0;
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::int32_t> counts_;
  std::size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace

const std::array<dam_permutation, 24> group_permutations = make_group_permutations();

group_choice best_group_permutation(const double (&steering)[4][4],
                                    const double (&true_cost)[4][4], int sign) {
  const double s = sign;
  // Each sum runs over the sires 1 to 4 in order; equal sums must compare
  // equal, so the order of the additions is fixed.
  double best_steering = steering[0][0] + steering[1][1] + steering[2][2] + steering[3][3];
  // Two permutations that take the same four costs in another order can
  // differ in the last bit. Such a difference is no improvement: taken as
  // one, every pass would "improve" and the search would never settle. A
  // permutation must win by more than round-off of the group's cost.
  const double round_off = 1.0e-12 * std::fabs(best_steering);
  group_choice choice;
  choice.identity_true = true_cost[0][0] + true_cost[1][1] + true_cost[2][2] + true_cost[3][3];
  choice.best_true = choice.identity_true;
  for (std::int32_t q = 0; q < 24; ++q) {
    const dam_permutation& p = group_permutations[q];
    const double cost =
        steering[0][p[0]] + steering[1][p[1]] + steering[2][p[2]] + steering[3][p[3]];
    if (s * cost > s * best_steering + round_off) {
      best_steering = cost;
      choice.winner = q;
      choice.best_true =
          true_cost[0][p[0]] + true_cost[1][p[1]] + true_cost[2][p[2]] + true_cost[3][p[3]];
    }
  }
  return choice;
}

void optimise_f(std::span<mating_pair> mates, double& value, int sign,
                const relationship_rows& rel, std::int32_t nmcands, std::int32_t nfcands,
                bool repeatedmatings) {
  check_mateset(mates, nmcands, nfcands);
  const auto nmatings = static_cast<std::int32_t>(mates.size());

  // The count passes through single precision on purpose (exact below 2^24).
  double total = static_cast<double>(static_cast<float>(nmatings)) * value;
  const std::int64_t max_passes = 100 * static_cast<std::int64_t>(nmatings);
  std::int64_t passes = 0;
  std::int32_t no_improvement = 20;
  bool improved = false;

  std::vector<std::int32_t> order;
  allocate_or_stop(order, mates.size(),
                   free_format({"ERROR in allocating memory in subroutine optimise_f"}));
  std::optional<pair_counts> held;  // the pairs of the set, only without repeated matings
  if (!repeatedmatings) held.emplace(mates);

  while (passes != max_passes && nmatings >= 4) {
    // The processor-time limit, checked once a pass: the passes of a large
    // set can run long.
    stop_when_processor_time_is_up();
    ++passes;
    random_order(order, nmatings);

    for (std::int32_t g = 0; g < nmatings / 4; ++g) {
      std::size_t rows[4];
      std::int32_t male[4];
      std::int32_t female[4];
      for (int l = 0; l < 4; ++l) {
        rows[l] = static_cast<std::size_t>(order[4 * g + l] - 1);
        male[l] = mates[rows[l]].male;
        female[l] = mates[rows[l]].female;
      }

      double steering[4][4];
      double true_cost[4][4];
      for (int l = 0; l < 4; ++l) {
        const double* male_row = rel.row[male[l]];
        for (int m = 0; m < 4; ++m) {
          true_cost[l][m] = 0.5 * male_row[female[m]];
          steering[l][m] = true_cost[l][m];
          if (held) {
            // Rows holding this pair other than row l, which holds (male l, female l).
            const std::int32_t others = held->count(male[l], female[m]) - (m == l ? 1 : 0);
            if (others > 0) steering[l][m] = 2.0;
          }
        }
      }

      const group_choice choice = best_group_permutation(steering, true_cost, sign);
      if (choice.winner == 0) continue;
      const dam_permutation& p = group_permutations[choice.winner];
      for (int l = 0; l < 4; ++l) {
        if (p[l] == l) continue;
        mates[rows[l]].female = female[p[l]];
        if (held) {
          held->add(male[l], female[l], -1);
          held->add(male[l], female[p[l]], 1);
        }
      }
      improved = true;
      total = total + (choice.best_true - choice.identity_true);
    }

    if (improved) {
      no_improvement = 20;
      improved = false;
    } else {
      --no_improvement;
    }
    if (no_improvement <= 0) break;
  }

  value = total / static_cast<double>(nmatings);
  if (passes == max_passes) {
    log_line({"WARNING : Optimisation of matings stopped before convergence"});
    log_line({"          Matings not necessarily minimise inbreeding of offspring"});
  }
}

}  // namespace tuk
