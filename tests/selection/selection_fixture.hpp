#pragma once
// Selection states built by hand for the tests of the evaluation and the
// operators (and for the benchmarks): candidates with chosen merits, limits
// and ages, relationships of a small random pedigree (so the matrix is a true
// relationship matrix), the terms of past generations and the merit scale.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "frame/units.hpp"
#include "random/ziggurat.hpp"
#include "selection/evaluation.hpp"
#include "selection/mateset_tools.hpp"
#include "selection/selection_state.hpp"

#include "literal_evaluation.hpp"

namespace tuk {

inline bool operator==(const mating_pair& a, const mating_pair& b) {
  return a.male == b.male && a.female == b.female;
}
inline std::ostream& operator<<(std::ostream& out, const mating_pair& p) {
  return out << "(" << p.male << "," << p.female << ")";
}

}  // namespace tuk

namespace tuk::test {

struct candidate_entry {
  double merit = 0.0;
  std::int32_t max_matings = 1;
  std::int32_t age = 2;
};

// Relationships of the candidates from a random pedigree of twice as many
// animals (the tabular method: a(i,i) = 1 + a(s,d)/2, a(i,j) = (a(j,s) +
// a(j,d))/2); the candidates are its last animals. seed 0 gives unrelated,
// non-inbred candidates (the identity).
inline void set_relationships(selection_state& sel, unsigned seed) {
  const std::int32_t n = sel.cand.ncands;
  sel.rel.resize(n);
  if (seed == 0) {
    for (std::int32_t k = 1; k <= n; ++k) sel.rel.set(k, k, 1.0);
    return;
  }
  const std::int32_t total = 2 * n;
  const std::int32_t founders = std::max(4, total / 4);
  std::mt19937 rng(seed);
  std::vector<std::vector<double>> a(static_cast<std::size_t>(total) + 1,
                                     std::vector<double>(static_cast<std::size_t>(total) + 1, 0.0));
  auto parent = [&](std::int32_t i) -> std::int32_t {
    if (rng() % 10 == 0) return 0;
    return static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(i - 1));
  };
  for (std::int32_t i = 1; i <= total; ++i) {
    const std::int32_t s = i > founders ? parent(i) : 0;
    const std::int32_t d = i > founders ? parent(i) : 0;
    for (std::int32_t j = 1; j < i; ++j) {
      const double v = 0.5 * ((s ? a[j][s] : 0.0) + (d ? a[j][d] : 0.0));
      a[i][j] = v;
      a[j][i] = v;
    }
    a[i][i] = 1.0 + ((s && d) ? 0.5 * a[s][d] : 0.0);
  }
  for (std::int32_t k = 1; k <= n; ++k) {
    for (std::int32_t l = 1; l <= k; ++l) sel.rel.set(k, l, a[total - n + k][total - n + l]);
  }
}

// A selection state with the given candidates (males first). The past terms
// and the scale are fixed, unremarkable values; the settings are the
// defaults with the given nmatings, slot size and criterion.
inline selection_state make_state(const std::vector<candidate_entry>& males,
                                  const std::vector<candidate_entry>& females,
                                  std::int32_t nmatings, std::int32_t slot = 1,
                                  criterion mode = criterion::penalty, unsigned rel_seed = 1) {
  selection_state sel;
  candidates& cand = sel.cand;
  cand.nmcands = static_cast<std::int32_t>(males.size());
  cand.nfcands = static_cast<std::int32_t>(females.size());
  cand.ncands = cand.nmcands + cand.nfcands;
  cand.birth_time = 7;
  const auto side = static_cast<std::size_t>(cand.ncands) + 1;
  cand.cands.assign(side, 0);
  cand.age.assign(side, 0);
  cand.max_matings.assign(side, 0);
  cand.merit.assign(side, 0.0);
  cand.old_id.assign(side, 0);
  cand.description.assign(side, "");
  std::int32_t k = 1;
  for (const auto* group : {&males, &females}) {
    for (const candidate_entry& c : *group) {
      cand.cands[k] = k;
      cand.old_id[k] = 100 + k;
      cand.merit[k] = c.merit;
      cand.max_matings[k] = c.max_matings;
      cand.age[k] = c.age;
      ++k;
    }
  }
  set_relationships(sel, rel_seed);

  sel.past.last_genint = 2.5;
  sel.past.last_rel = 0.05;
  sel.past.vpapv = 0.0125;
  sel.past.apv2.assign(side, 0.0);
  for (std::int32_t i = 1; i <= cand.ncands; ++i) sel.past.apv2[i] = 0.01 * (i % 7) + 0.003;
  sel.scale.k_factor[0] = 1.25;
  sel.scale.k_factor[1] = 0.8;
  sel.scale.expmerit = 0.1;
  sel.scale.constraint = 0.08;

  selection_settings& s = sel.settings;
  s.mode = mode;
  s.w_merit = mode == criterion::penalty ? 0.5 : 1.0;
  s.w_relationship = mode == criterion::penalty ? -1.0 : 0.0;
  s.dfconstraint = mode == criterion::constraint ? 0.01 : 1.0;
  s.nmatings = nmatings;
  s.limitmalematings = slot;
  s.mutate_probability = 1.0 / (4.0 * nmatings);
  s.crossover_probability = static_cast<double>(0.3f);
  s.directed_mutation_probability = 1.0 / (4.0 * nmatings);
  return sel;
}

// Candidates with random merits (normal), limits 1..4 and ages 1..5, the
// limits raised where needed so that each sex offers nmatings matings and
// some male offers a whole slot.
inline selection_state random_state(std::int32_t nm, std::int32_t nf, std::int32_t nmatings,
                                    std::int32_t slot, criterion mode, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> merit(0.0, 1.0);
  auto make = [&](std::int32_t n) {
    std::vector<candidate_entry> group(static_cast<std::size_t>(n));
    std::int32_t offered = 0;
    for (candidate_entry& c : group) {
      c.merit = merit(rng);
      c.max_matings = static_cast<std::int32_t>(1 + rng() % 4);
      c.age = static_cast<std::int32_t>(1 + rng() % 5);
      offered += c.max_matings;
    }
    for (std::size_t i = 0; offered < nmatings; i = (i + 1) % group.size()) {
      group[i].max_matings += 1;
      offered += 1;
    }
    return group;
  };
  std::vector<candidate_entry> males = make(nm);
  males[0].max_matings = std::max(males[0].max_matings, slot);
  return make_state(males, make(nf), nmatings, slot, mode, seed);
}

// A random set in slot structure: male slot heads and females drawn
// uniformly, limits not respected (so the set may be illegal).
inline mateset random_set(const selection_state& sel, std::mt19937& rng) {
  const candidates& cand = sel.cand;
  const std::int32_t nm = sel.settings.male_slots();
  mateset set(static_cast<std::size_t>(sel.settings.nmatings));
  for (std::size_t j = 0; j < set.size(); ++j) {
    set[j].male = j < static_cast<std::size_t>(nm)
                      ? static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(cand.nmcands))
                      : set[j - static_cast<std::size_t>(nm)].male;
    set[j].female =
        cand.nmcands + static_cast<std::int32_t>(1 + rng() % static_cast<unsigned>(cand.nfcands));
  }
  return set;
}

// The draws that operation takes from gen.
template <class Operation>
std::uint64_t draws_of(ziggurat::generator_state& gen, Operation operation) {
  const std::uint64_t before = gen.draws;
  operation();
  return gen.draws - before;
}

// A generator seeded as zigset would seed the run's generator.
inline ziggurat::generator_state seeded_generator(std::int32_t seed) {
  ziggurat::generator_state gen;
  gen.jsr = static_cast<std::uint32_t>(seed);
  return gen;
}

// Number of rows of set holding candidate k.
inline std::int32_t count_of(std::span<const mating_pair> set, std::int32_t k) {
  std::int32_t n = 0;
  for (const mating_pair& row : set) n += (row.male == k) + (row.female == k);
  return n;
}

// Every row of each male slot holds the slot head's male.
inline bool follows_slots(std::span<const mating_pair> set, std::int32_t nm) {
  for (std::size_t j = static_cast<std::size_t>(nm); j < set.size(); ++j) {
    if (set[j].male != set[j - static_cast<std::size_t>(nm)].male) return false;
  }
  return true;
}

// Every entry is a candidate of its column's sex.
inline bool entries_in_range(const candidates& cand, std::span<const mating_pair> set) {
  return std::all_of(set.begin(), set.end(), [&](const mating_pair& row) {
    return cand.is_male(row.male) && cand.is_female(row.female);
  });
}

// The operators' tools over a fixture's state: an evaluator of its own, the
// given scratch arrays and generator, no watches. A temporary serves one call.
struct fixture_tools {
  evaluator eval;
  search_tools tools;
  fixture_tools(const selection_state& sel, operator_scratch& scratch,
                ziggurat::generator_state& gen)
      : eval(view_of(sel), sel.best_value, sel.igeneration), tools{eval, scratch, gen, {}} {}
  search_tools& use() { return tools; }
};

}  // namespace tuk::test
