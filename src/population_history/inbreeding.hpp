#pragma once
// Inbreeding coefficients by the ancestor walk of Meuwissen and Luo (1992):
// for an animal with both parents known, its ancestors are visited in
// decreasing animal number, each passing half of its L value to each of its
// parents, and the diagonal factors D(j)·L(j)² are summed; the sum less 1 is
// F. D(j) = 0.5 - 0.25(F(s) + F(d)), a missing parent counting F = -1.
//
// Arrays are indexed by animal number with element 0 as padding.
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "frame/memory.hpp"
#include "frame/tuktypestools.hpp"

namespace tuk {

// The pending ancestors of one walk. A walk takes them in strictly decreasing
// order and only ever adds numbers below the one it took last, so a cursor
// that only moves down replaces a priority queue: a bitmap with one bit per
// number, a summary with one bit per bitmap word, and the word under the
// cursor. Taking a number clears its bit and leaving a word clears its
// summary bit, so the queue is empty again when take_largest has returned 0,
// without a sweep.
class descending_queue {
 public:
  descending_queue() = default;
  // Makes the queue empty, for numbers 1..largest; when the bitmaps cannot be
  // allocated, on_failure() is called (it must not return; see
  // allocate_or_stop).
  template <std::invocable Failure>
  void size_for(std::int32_t largest, Failure&& on_failure) {
    const std::size_t n = static_cast<std::size_t>(largest < 0 ? 0 : largest);
    top_ = (n >> 6) + 1;
    allocate_or_stop(words_, top_ + 1, on_failure);
    allocate_or_stop(summary_, (top_ >> 6) + 1, on_failure);
    cursor_ = top_;
  }

  // Before the first take after the queue ran empty, any number 1..largest;
  // afterwards only numbers below the one taken last.
  void insert(std::int32_t k) {
    const auto u = static_cast<std::uint32_t>(k);
    words_[u >> 6] |= std::uint64_t{1} << (u & 63);
    summary_[u >> 12] |= std::uint64_t{1} << ((u >> 6) & 63);
  }

  // Removes and returns the largest number in the queue; 0 when it is empty
  // (the cursor then goes back above the largest number).
  std::int32_t take_largest() {
    for (;;) {
      const std::uint64_t word = words_[cursor_];
      if (word != 0) {
        const int bit = 63 - __builtin_clzll(word);
        words_[cursor_] = word & ~(std::uint64_t{1} << bit);
        return static_cast<std::int32_t>((cursor_ << 6) | static_cast<std::size_t>(bit));
      }
      // The word under the cursor is empty and nothing above it can be
      // added again: drop its summary bit and everything above, and move
      // to the next lower word that holds a number.
      std::size_t group = cursor_ >> 6;
      std::uint64_t below = summary_[group] & ((std::uint64_t{1} << (cursor_ & 63)) - 1);
      summary_[group] = below;
      while (below == 0) {
        if (group == 0) {
          cursor_ = top_;
          return 0;
        }
        below = summary_[--group];
      }
      cursor_ = (group << 6) | static_cast<std::size_t>(63 - __builtin_clzll(below));
    }
  }

  // Nothing queued and the cursor back above the largest number.
  bool empty() const;

 private:
  std::vector<std::uint64_t> words_;    // bit k: number k is queued; a last word stays 0
  std::vector<std::uint64_t> summary_;  // bit w: word w may hold a number
  std::size_t top_ = 0;                 // the always-empty last word, the cursor's rest
  std::size_t cursor_ = 0;
};

// What a computation of the coefficients did, for benchmarks: the walks
// (animals with both parents known that are not the next full sib of the
// animal before) and the ancestors visited by them.
struct inbreeding_counts {
  std::int64_t walks = 0;
  std::int64_t visits = 0;
};

// F of animals 1..maxid (ped and f of the same size, 0..maxid; f[0] must
// hold -1 and keeps it). An animal with a parent missing gets 0, one with the
// same sire and dam as the animal before it gets that animal's F, every other
// animal its walk.
//
// threads: 1 walks the animals in animal order; more walk them in layers of
// equal longest ancestral path, several walks of a layer at a time; 0 takes
// as many threads as the crew has (start_crew: at most one per
// processor, OMP_NUM_THREADS caps it). Fewer walk where the memory of a
// helper's walker cannot be had. Every walk adds the same numbers in the
// same order whatever the thread count, so the coefficients are the same
// bits.
//
// The work arrays are allocated on the program's allocation path; when one
// cannot be made, the run ends with failure_message.
inbreeding_counts inbreeding_coefficients(std::span<const parent_pair> ped, std::span<double> f,
                                          int threads, std::string_view failure_message);

}  // namespace tuk
