// Inbreeding coefficients: the walks, with one thread and with several,
// against the classical walk along a sorted linked list (bit for bit),
// against the dense tabular method, and against the values published for the
// shared pedigrees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <new>
#include <set>
#include <unordered_map>

#include "population_history/inbreeding.hpp"
#include "population_history/shared_pedigrees.hpp"
#include "population_history/small_pedigrees.hpp"
#include "tools/pedigree_generator.hpp"

namespace tuk::test {
namespace {

// The walk exactly as the method is classically written: the pending
// ancestors are a linked list in decreasing animal number, and a parent's
// place is searched from the ancestor being visited onward. Quadratic in the
// number of ancestors; kept here as the reference for the fast queue.
std::vector<double> literal_inbreeding(const std::vector<parent_pair>& ped) {
  const std::int32_t n = static_cast<std::int32_t>(ped.size()) - 1;
  std::vector<double> f(n + 1, 0.0), dii(n + 1, 0.0), lvec(n + 1, 0.0);
  std::vector<std::int32_t> link(n + 1, 0);
  f[0] = -1.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t s = ped[i].sire, d = ped[i].dam;
    dii[i] = 0.5 - 0.25 * (f[s] + f[d]);
    if (s == 0 || d == 0) {
      f[i] = 0.0;
      continue;
    }
    if (i > 1 && ped[i - 1].sire == s && ped[i - 1].dam == d) {
      f[i] = f[i - 1];
      continue;
    }
    lvec[i] = 1.0;
    double sum = -1.0;
    std::int32_t j = i;
    for (;;) {
      const std::int32_t a = std::max(ped[j].sire, ped[j].dam);
      const std::int32_t b = std::min(ped[j].sire, ped[j].dam);
      const double h = 0.5 * lvec[j];
      std::int32_t k = j;
      if (a > 0) {
        while (link[k] > a) k = link[k];
        lvec[a] += h;
        if (link[k] != a) {
          link[a] = link[k];
          link[k] = a;
        }
      }
      if (b > 0) {
        while (link[k] > b) k = link[k];
        lvec[b] += h;
        if (link[k] != b) {
          link[b] = link[k];
          link[k] = b;
        }
      }
      sum = sum + (dii[j] * lvec[j]) * lvec[j];
      lvec[j] = 0.0;
      const std::int32_t next = link[j];
      link[j] = 0;
      if (next == 0) break;
      j = next;
    }
    f[i] = sum;
  }
  return f;
}

// A generated pedigree file as a parent table: ids increase through the
// file and parents come before their offspring.
std::vector<parent_pair> generated_parents(const pedigree_options& o) {
  std::vector<parent_pair> ped(1);
  std::unordered_map<std::int32_t, std::int32_t> number{{0, 0}};
  generate_pedigree(o, [&](const generated_animal& a) {
    number.emplace(a.id, static_cast<std::int32_t>(ped.size()));
    ped.push_back({number.at(a.sire), number.at(a.dam)});
  });
  return ped;
}

std::vector<double> fast_inbreeding(const std::vector<parent_pair>& ped, int threads = 1,
                                    inbreeding_counts* counts = nullptr) {
  std::vector<double> f(ped.size(), 0.0);
  f[0] = -1.0;
  const inbreeding_counts c = inbreeding_coefficients(ped, f, threads, "allocation failed");
  EXPECT_EQ(f[0], -1.0);
  if (counts != nullptr) *counts = c;
  return f;
}

// Walks and ancestors visited, counted on the pedigree itself: every animal
// with both parents known that is not the next full sib of the animal
// before walks over its distinct ancestors.
inbreeding_counts counted_walks(const std::vector<parent_pair>& ped) {
  inbreeding_counts c;
  std::vector<std::size_t> seen(ped.size(), 0);
  std::vector<std::int32_t> stack;
  for (std::size_t i = 1; i < ped.size(); ++i) {
    const parent_pair p = ped[i];
    if (p.sire == 0 || p.dam == 0) continue;
    if (i > 1 && ped[i - 1].sire == p.sire && ped[i - 1].dam == p.dam) continue;
    ++c.walks;
    stack = {p.sire, p.dam};
    while (!stack.empty()) {
      const std::int32_t j = stack.back();
      stack.pop_back();
      if (j == 0 || seen[j] == i) continue;
      seen[j] = i;
      ++c.visits;
      stack.push_back(ped[j].sire);
      stack.push_back(ped[j].dam);
    }
  }
  return c;
}

std::size_t differing_bits(const std::vector<double>& a, const std::vector<double>& b) {
  EXPECT_EQ(a.size(), b.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    differing += std::memcmp(&a[i], &b[i], sizeof(double)) != 0;
  return differing;
}

TEST(Inbreeding, QueueTakesTheLargestAndEmptiesItself) {
  // Sizes at the edges of the bitmap words and of the summary words. Each
  // round queues some numbers, then takes them one by one, queueing more
  // below the one taken last as a walk does, until the queue runs empty.
  for (std::int32_t largest : {1, 63, 64, 65, 4095, 4096, 4097, 262143, 262144, 300000}) {
    SCOPED_TRACE(largest);
    descending_queue q;
    q.size_for(largest, [] { throw std::bad_alloc(); });
    EXPECT_TRUE(q.empty());
    std::set<std::int32_t> reference;
    std::mt19937 rng(static_cast<std::uint32_t>(largest));
    for (int round = 0; round < 4; ++round) {
      std::uniform_int_distribution<std::int32_t> pick(1, largest);
      for (int k = 0; k < 20; ++k) {
        const std::int32_t a = k == 0 ? largest : k == 1 ? 1 : pick(rng);
        q.insert(a);
        reference.insert(a);
      }
      for (;;) {
        const std::int32_t taken = q.take_largest();
        if (reference.empty()) {
          ASSERT_EQ(taken, 0);
          break;
        }
        ASSERT_EQ(taken, *reference.rbegin());
        reference.erase(std::prev(reference.end()));
        if (taken > 1 && rng() % 3 != 0) {
          std::uniform_int_distribution<std::int32_t> below(std::max(1, taken - 200), taken - 1);
          for (int k = 0; k < 2; ++k) {
            // Mostly close below, as parents are; now and then far below.
            const std::int32_t a =
                rng() % 4 == 0 ? 1 + static_cast<std::int32_t>(rng() % (taken - 1)) : below(rng);
            q.insert(a);
            q.insert(a);  // a second insert changes nothing
            reference.insert(a);
          }
        }
      }
      ASSERT_TRUE(q.empty());
    }
  }
}

TEST(Inbreeding, AgreesWithTabularMethodAndListWalk) {
  const pedigree_shape shapes[] = {
      {10, 10, 40, 3, 0.05, 0.02, 0.3, 0.03, 21},
      {6, 24, 16, 2, 0.05, 0.02, 0.3, 0.03, 22},
      {12, 8, 50, 2, 0.02, 0.0, 0.8, 0.0, 23},
      {8, 10, 30, 4, 0.3, 0.15, 0.2, 0.05, 24},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.seed);
    const auto ped = random_pedigree(shape);
    const auto oracle = tabular_inbreeding(tabular_relationships(ped));
    const auto literal = literal_inbreeding(ped);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      const auto fast = fast_inbreeding(ped, threads);
      for (std::size_t i = 1; i < ped.size(); ++i) ASSERT_NEAR(fast[i], oracle[i], 1e-12) << i;
      EXPECT_EQ(differing_bits(fast, literal), 0u);
    }
  }
}

TEST(Inbreeding, SmallAndOddPedigrees) {
  // Hand-made pedigrees (element 0 padding) with their coefficients.
  struct case_row {
    const char* name;
    std::vector<parent_pair> ped;
    std::vector<double> f;  // from animal 1
  };
  const case_row rows[] = {
      {"empty", {{}}, {}},
      {"founders only", {{}, {}, {}}, {0.0, 0.0}},
      {"one parent missing", {{}, {}, {1, 0}, {0, 2}, {2, 3}}, {0.0, 0.0, 0.0, 0.25}},
      {"sire and dam the same founder", {{}, {}, {1, 1}}, {0.0, 0.5}},
      {"full sibs mated", {{}, {}, {}, {1, 2}, {1, 2}, {3, 4}}, {0.0, 0.0, 0.0, 0.0, 0.25}},
      {"parent with own offspring", {{}, {}, {}, {1, 2}, {1, 3}}, {0.0, 0.0, 0.0, 0.25}},
      {"repeated full sibs after a selfing",
       {{}, {}, {1, 1}, {1, 1}, {1, 1}, {2, 3}, {2, 3}},
       {0.0, 0.5, 0.5, 0.5, 0.5, 0.5}},
  };
  for (const case_row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      const auto f = fast_inbreeding(row.ped, threads);
      ASSERT_EQ(f.size(), row.f.size() + 1);
      for (std::size_t i = 1; i < f.size(); ++i) EXPECT_EQ(f[i], row.f[i - 1]) << "animal " << i;
      EXPECT_EQ(differing_bits(f, literal_inbreeding(row.ped)), 0u);
    }
  }
}

TEST(Inbreeding, LongLinesAndWideLayersAlike) {
  // A line of single descendants (a layer per animal, walked by one thread),
  // then broad generations on top of it, then a thin line again: the small
  // layers run in one stretch, the broad ones shared out.
  std::vector<parent_pair> ped(1);
  std::mt19937 rng(7);
  ped.push_back({});
  ped.push_back({});
  for (int k = 0; k < 3000; ++k) {
    const std::int32_t n = static_cast<std::int32_t>(ped.size()) - 1;
    ped.push_back({n, n - 1});
  }
  for (int g = 0; g < 6; ++g) {
    const std::int32_t hi = static_cast<std::int32_t>(ped.size()) - 1;
    std::uniform_int_distribution<std::int32_t> pick(hi - 300, hi);
    for (int k = 0; k < 300; ++k) ped.push_back({pick(rng), pick(rng)});
  }
  for (int k = 0; k < 500; ++k) {
    const std::int32_t n = static_cast<std::int32_t>(ped.size()) - 1;
    ped.push_back({n, n - 7});
  }
  const auto literal = literal_inbreeding(ped);
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(differing_bits(fast_inbreeding(ped, threads), literal), 0u);
  }
}

TEST(Inbreeding, BitIdenticalToListWalkOnDeepPedigrees) {
  // Deep pedigrees with overlapping generations, few parents per generation
  // (so thousands of ancestors per animal) and families not in sib order;
  // the same bits with any number of threads, and the counts of the walks.
  const pedigree_shape shapes[] = {
      {40, 40, 150, 6, 0.02, 0.005, 0.2, 0.01, 31},
      {20, 80, 60, 10, 0.0, 0.0, 0.0, 0.0, 32},
      {100, 30, 300, 3, 0.1, 0.01, 0.5, 0.02, 33},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.seed);
    const auto ped = random_pedigree(shape);
    const auto literal = literal_inbreeding(ped);
    const inbreeding_counts expected = counted_walks(ped);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      inbreeding_counts counts;
      const auto fast = fast_inbreeding(ped, threads, &counts);
      EXPECT_EQ(differing_bits(fast, literal), 0u);
      EXPECT_EQ(counts.walks, expected.walks);
      EXPECT_EQ(counts.visits, expected.visits);
    }
    // Deep enough: the last animal with both parents known has more than a
    // thousand ancestors.
    std::vector<char> seen(ped.size(), 0);
    std::size_t ancestors = 0, last = ped.size() - 1;
    while (ped[last].sire == 0 || ped[last].dam == 0) --last;
    seen[last] = 1;
    for (std::size_t i = last; i >= 1; --i) {
      if (!seen[i]) continue;
      ++ancestors;
      seen[ped[i].sire] = seen[ped[i].dam] = 1;
    }
    EXPECT_GT(ancestors, 1000u);
  }
}

TEST(Inbreeding, GeneratedBreedingProgrammes) {
  // The generator's deep selected populations (the benchmark's kind, small):
  // the same bits as the list walk with 1, 2 and 8 threads.
  for (std::uint64_t seed : {3u, 4u}) {
    SCOPED_TRACE(seed);
    pedigree_options o = deep_pedigree_options();
    o.animals = 12000;
    o.seed = seed;
    const auto ped = generated_parents(o);
    const auto literal = literal_inbreeding(ped);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(differing_bits(fast_inbreeding(ped, threads), literal), 0u);
    }
  }
}

TEST(Inbreeding, SharedPedigreesMatchTheirExpectedCoefficients) {
  // expected_F.csv holds ten decimals, so agreement is to half a unit of the
  // tenth decimal.
  for (const char* set : {"mrode_2_1", "mrode_3_1", "darwin", "atlas", "hinterwald", "pedcows"}) {
    SCOPED_TRACE(set);
    const auto p = load_shared_pedigree(set);
    const auto expected = load_expected_f(set);
    const auto f = fast_inbreeding(p.ped, 2);
    ASSERT_EQ(expected.size(), p.ped.size() - 1);
    double worst = 0.0;
    for (std::size_t i = 1; i < p.ped.size(); ++i)
      worst = std::max(worst, std::fabs(f[i] - expected.at(p.old_id[i])));
    EXPECT_LE(worst, 0.5e-10 + 1e-15);
  }
}

TEST(Inbreeding, PublishedValuesToTheirDigits) {
  struct published {
    const char* set;
    std::int32_t id;  // old id; 0 for a summary over the set
    const char* what;
    double value;
    int decimals;
  };
  const published rows[] = {
      {"mrode_2_1", 5, "F", 0.125, 3},
      {"mrode_2_1", 6, "F", 0.125, 3},
      {"mrode_2_1", 4, "F", 0.0, 3},
      {"darwin", 60, "F", 0.06298828, 8},
      {"atlas", 0, "min", 0.0, 7},
      {"atlas", 0, "max", 0.4277344, 7},
      {"atlas", 0, "sum", 197.2809, 4},
      {"atlas", 943, "F", 0.2350380, 7},
      {"atlas", 944, "F", 0.2452226, 7},
      {"atlas", 945, "F", 0.2452226, 7},
      {"atlas", 946, "F", 0.2409467, 7},
      {"atlas", 947, "F", 0.2409467, 7},
      {"atlas", 948, "F", 0.2345642, 7},
      {"hinterwald", 0, "candidate mean", 0.01943394, 8},
      {"hinterwald", 8465, "F", 0.008903503, 9},
      {"hinterwald", 7934, "F", 0.027274609, 9},
      {"hinterwald", 8470, "F", 0.005828857, 9},
      {"hinterwald", 9474, "F", 0.0, 9},
      {"hinterwald", 8985, "F", 0.003438234, 9},
  };
  std::string loaded_set;
  loaded_pedigree p;
  std::vector<double> f;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.set) + " " + r.what + " " + std::to_string(r.id));
    if (loaded_set != r.set) {
      p = load_shared_pedigree(r.set);
      f = fast_inbreeding(p.ped);
      loaded_set = r.set;
    }
    double value = 0.0;
    const std::string what = r.what;
    if (what == "F") {
      value = f[p.number.at(r.id)];
    } else if (what == "min" || what == "max" || what == "sum") {
      double lo = f[1], hi = f[1], sum = 0.0;
      for (std::size_t i = 1; i < f.size(); ++i) {
        lo = std::min(lo, f[i]);
        hi = std::max(hi, f[i]);
        sum += f[i];
      }
      value = what == "min" ? lo : what == "max" ? hi : sum;
    } else {
      std::ifstream in = open_shared_file(r.set, "hinterwald_candidates.csv");
      std::string line;
      std::getline(in, line);
      double sum = 0.0;
      int count = 0;
      while (std::getline(in, line)) {
        sum += f[p.number.at(std::stoi(line.substr(0, line.find(','))))];
        ++count;
      }
      ASSERT_EQ(count, 178);
      value = sum / count;
    }
    EXPECT_LE(std::fabs(value - r.value), 0.5 * std::pow(10.0, -r.decimals) + 1e-15)
        << "computed " << value;
  }
}

}  // namespace
}  // namespace tuk::test
