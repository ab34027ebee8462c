#pragma once
// Small random pedigrees for the tests of this subsystem, and the dense
// tabular method that serves as an independent oracle for the products and
// the inbreeding coefficients.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "frame/tuktypestools.hpp"

namespace tuk::test {

// What kind of pedigree to draw. Animals come in generations; each animal
// after the founders takes parents from the previous `depth` generations.
struct pedigree_shape {
  int founders = 10;
  int generations = 12;
  int per_generation = 30;
  int depth = 3;                // how many earlier generations parents come from
  double one_parent = 0.05;     // share of animals with one parent missing
  double selfing = 0.02;        // share of animals whose sire and dam coincide
  double full_sib_chain = 0.3;  // chance that the next animal repeats the parents
  double new_founders = 0.03;   // share of founders entering later generations
  std::uint32_t seed = 1;
};

// Parent table with element 0 as padding; parents precede offspring.
inline std::vector<parent_pair> random_pedigree(const pedigree_shape& shape) {
  std::mt19937 rng(shape.seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<parent_pair> ped(1);
  std::vector<int> generation_start;  // first animal number of each generation
  generation_start.push_back(1);
  for (int k = 0; k < shape.founders; ++k) ped.push_back({});
  for (int g = 1; g <= shape.generations; ++g) {
    const int lo = generation_start[std::max(0, g - shape.depth)];
    const int hi = static_cast<int>(ped.size()) - 1;
    generation_start.push_back(hi + 1);
    std::uniform_int_distribution<int> pick(lo, hi);
    parent_pair last{};
    for (int k = 0; k < shape.per_generation; ++k) {
      parent_pair p{};
      if (k > 0 && u(rng) < shape.full_sib_chain) {
        p = last;
      } else if (u(rng) < shape.new_founders) {
        p = {};
      } else {
        p.sire = pick(rng);
        p.dam = u(rng) < shape.selfing ? p.sire : pick(rng);
        if (u(rng) < shape.one_parent) (u(rng) < 0.5 ? p.sire : p.dam) = 0;
      }
      ped.push_back(p);
      last = p;
    }
  }
  return ped;
}

// Dense relationship matrix by the tabular method, (n+1) x (n+1) with row and
// column 0 unused: a(i,j) = (a(j,s) + a(j,d)) / 2 for j < i, a(i,i) = 1 +
// a(s,d) / 2, a missing parent contributing 0.
struct dense_matrix {
  int n = 0;
  std::vector<double> v;
  double& operator()(int i, int j) { return v[static_cast<std::size_t>(i) * (n + 1) + j]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>(i) * (n + 1) + j]; }
};

inline dense_matrix tabular_relationships(const std::vector<parent_pair>& ped) {
  dense_matrix a;
  a.n = static_cast<int>(ped.size()) - 1;
  a.v.assign(static_cast<std::size_t>(a.n + 1) * (a.n + 1), 0.0);
  for (int i = 1; i <= a.n; ++i) {
    const int s = ped[i].sire, d = ped[i].dam;
    for (int j = 1; j < i; ++j) {
      const double r = 0.5 * ((s ? a(j, s) : 0.0) + (d ? a(j, d) : 0.0));
      a(i, j) = r;
      a(j, i) = r;
    }
    a(i, i) = 1.0 + (s && d ? 0.5 * a(s, d) : 0.0);
  }
  return a;
}

// T(i,j): expected share of the genes of i that derive from j.
inline dense_matrix tabular_gene_shares(const std::vector<parent_pair>& ped) {
  dense_matrix t;
  t.n = static_cast<int>(ped.size()) - 1;
  t.v.assign(static_cast<std::size_t>(t.n + 1) * (t.n + 1), 0.0);
  for (int i = 1; i <= t.n; ++i) {
    const int s = ped[i].sire, d = ped[i].dam;
    for (int j = 1; j < i; ++j)
      t(i, j) = 0.5 * ((s ? t(s, j) : 0.0) + (d ? t(d, j) : 0.0));
    t(i, i) = 1.0;
  }
  return t;
}

// Inbreeding coefficients with element 0 padding (set to -1, as the run keeps it).
inline std::vector<double> tabular_inbreeding(const dense_matrix& a) {
  std::vector<double> f(a.n + 1, -1.0);
  for (int i = 1; i <= a.n; ++i) f[i] = a(i, i) - 1.0;
  return f;
}

}  // namespace tuk::test
