#pragma once
// Inbreeding coefficients by the ancestor walk: for an animal with both
// parents known, its ancestors are visited in decreasing animal number, each
// passing half of its L value to each of its parents, and the diagonal
// factors D(j)·L(j)² are summed; the sum less 1 is F.
//
// Arrays are indexed by animal number with element 0 as padding.
#include <cstdint>
#include <span>
#include <vector>

#include "frame/tuktypestools.hpp"

namespace tuk {

// The pending ancestors of one walk: a set of animal numbers from which the
// largest is taken next. A 64-ary bitmap tree over 0..maxid: level 0 has one
// bit per animal, each higher level one bit per non-empty word below, so
// inserting, and taking the largest, cost a few word operations per level
// (four levels for up to 16.7 million animals). Taking an animal clears its
// bits, so the set is empty again at the end of every walk without a sweep.
class ancestor_queue {
 public:
  explicit ancestor_queue(std::int32_t maxid);

  void insert(std::int32_t animal) {
    std::uint64_t index = static_cast<std::uint64_t>(animal);
    for (std::size_t level = 0; level < offset_.size(); ++level) {
      std::uint64_t& word = bits_[offset_[level] + (index >> 6)];
      const std::uint64_t before = word;
      word = before | (std::uint64_t{1} << (index & 63));
      if (before != 0) return;  // the levels above already show this word
      index >>= 6;
    }
  }

  // Removes and returns the largest animal number in the set; 0 when empty.
  std::int32_t take_largest() {
    const std::size_t top = offset_.size() - 1;
    std::uint64_t index = 0;
    for (std::size_t level = top + 1; level-- > 0;) {
      const std::uint64_t word = bits_[offset_[level] + index];
      if (word == 0) return 0;  // only the top word can be empty here
      index = (index << 6) | static_cast<std::uint64_t>(63 - __builtin_clzll(word));
    }
    std::uint64_t at = index;
    for (std::size_t level = 0; level <= top; ++level) {
      std::uint64_t& word = bits_[offset_[level] + (at >> 6)];
      word &= ~(std::uint64_t{1} << (at & 63));
      if (word != 0) break;
      at >>= 6;
    }
    return static_cast<std::int32_t>(index);
  }

  bool empty() const { return bits_[offset_.back()] == 0; }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::size_t> offset_;  // first word of each level; the top level has one word
};

// The walk over all animals in animal-number order. Each animal's diagonal
// factor D(i) = 0.5 - 0.25(F(s) + F(d)) (f[0] = -1 standing for a missing
// parent) and its F: 0 with a parent missing, the previous animal's F when
// that is a full sib of i, otherwise the ancestor walk.
//
// The walk reads, for every ancestor it visits, the ancestor's parents, its
// D and its L value. They are kept together in one 32-byte record per animal
// so that a visit touches one cache line, not three arrays spread over the
// whole pedigree; the records are freed with the walk.
class inbreeding_walk {
 public:
  explicit inbreeding_walk(std::int32_t maxid);

  // Animal i's D and F; animals 1..i-1 must have had their turn.
  void next(std::int32_t i, const parent_pair* ped, double* f) {
    const std::int32_t s = ped[i].sire;
    const std::int32_t d = ped[i].dam;
    node& self = nodes_[i];
    self.larger = s > d ? s : d;
    self.smaller = s > d ? d : s;
    self.dii = 0.5 - 0.25 * (f[s] + f[d]);
    if (s == 0 || d == 0) {
      f[i] = 0.0;
    } else if (i > 1 && ped[i - 1].sire == s && ped[i - 1].dam == d) {
      f[i] = f[i - 1];
    } else {
      f[i] = walk(i);
    }
  }

  double diagonal(std::int32_t i) const { return nodes_[i].dii; }
  bool idle() const;  // queue empty and every L value 0, as between animals

 private:
  struct alignas(32) node {
    std::int32_t larger = 0;   // the larger parent number, 0 = missing
    std::int32_t smaller = 0;  // the smaller one (equal when sire = dam)
    double dii = 0.0;
    double l = 0.0;  // L value, 0 between walks
  };
  double walk(std::int32_t i);

  std::vector<node> nodes_;
  ancestor_queue pending_;
};

}  // namespace tuk
