#pragma once
// What optimal contribution selection builds and hands on: the candidates,
// their relationships in candidate order, the terms of past generations, the
// merit scale, the settings in force, the population and the best mating set.
// ocs fills one selection_state; the mating phase reads it.
//
// Candidate indices are 1-based everywhere: males 1..nmcands first, then the
// females nmcands+1..ncands. Element 0 of every per-candidate vector is unused
// padding, so candidate indices index them directly.
//
// Rows of a mating set are 0-based positions (mating k of the lists and the
// log is element k-1). With L = limitmalematings and nm = nmatings / L male slots,
// slot j (0-based) is rows j, j+nm, j+2nm, ... and all of them hold the male of
// the slot head, row j.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame/memory.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/watch_handle.hpp"

namespace tuk {

struct candidates {
  std::int32_t nmcands = 0;
  std::int32_t nfcands = 0;
  std::int32_t ncands = 0;
  // The time step of the planned offspring, one after the last birth time:
  // 64 bits, as the last birth time may be the largest 32-bit value.
  std::int64_t birth_time = 0;
  std::int32_t nper = 0;        // past periods accounted for

  std::vector<std::int32_t> cands;        // animal number
  std::vector<std::int32_t> age;          // birth_time - btime, at least 1
  std::vector<std::int32_t> max_matings;  // the most matings allowed
  std::vector<double> merit;
  std::vector<std::int32_t> old_id;
  std::vector<std::string> description;  // at most 15 characters

  bool is_male(std::int32_t k) const { return k >= 1 && k <= nmcands; }
  bool is_female(std::int32_t k) const { return k > nmcands && k <= ncands; }
};

// Asks the system to back the whole 2 MB stretches of bytes at p with large
// pages, before anything is written there. The search reads the candidates'
// relationships row after row all over the matrix; with small pages nearly
// every row costs a miss of the address cache. Only a request: without large
// pages the memory is as it was.
void ask_for_large_pages(void* p, std::size_t bytes);

// Memory for large arrays that must start at zero: calloc's fresh pages are
// zero without being written, so such an array takes memory only where it is
// filled, and resize writes nothing.
template <class T>
struct zeroed_allocator {
  using value_type = T;
  zeroed_allocator() = default;
  template <class U>
  zeroed_allocator(const zeroed_allocator<U>&) {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    // As operator new does: memory the program can spare is given back
    // before the allocation is tried again.
    if (p == nullptr && give_back_memory()) p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    ask_for_large_pages(p, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  // A new element is left as calloc made it: zero.
  template <class U>
  void construct(U*) {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const zeroed_allocator&) const { return true; }
};

// The relationships among the candidates, copied once out of the packed
// matrix into candidate order: a full symmetric (ncands+1) x (ncands+1)
// matrix, row and column 0 unused, so that the row of a candidate is
// contiguous for every other candidate. The values are the packed matrix's
// own (1 + F on the diagonal); nothing is recomputed.
class candidate_relationships {
 public:
  std::int32_t size() const { return n_; }
  // Sizes the matrix for n candidates, all zero; memory is taken as the
  // matrix is filled. A size the machine cannot offer ends the run through
  // the allocation service.
  void resize(std::int32_t n);
  void set(std::int32_t k, std::int32_t l, double value) {
    values_[index(k, l)] = value;
    values_[index(l, k)] = value;
  }
  double operator()(std::int32_t k, std::int32_t l) const { return values_[index(k, l)]; }
  // Row k: row(k)[l] is the relationship of candidates k and l.
  const double* row(std::int32_t k) const { return values_.data() + index(k, 0); }
  void release();

 private:
  std::size_t index(std::int32_t k, std::int32_t l) const {
    return static_cast<std::size_t>(k) * static_cast<std::size_t>(n_ + 1) +
           static_cast<std::size_t>(l);
  }
  std::int32_t n_ = 0;
  std::vector<double, zeroed_allocator<double>> values_;
};

// Terms that carry the genes of past cohorts into the next generation.
struct past_contributions {
  double last_genint = 1.0;    // generation interval of the last generation
  double last_rel = 0.0;       // average relationship of the current generation
  double vpapv = 0.0;          // next generation's relationship from past cohorts alone
  std::vector<double> apv2;    // per candidate: 2 x relationship with past cohorts
  std::int32_t nlast = 0;      // animals born at the last birth time
  double last_f = 0.0;         // their mean inbreeding
  double last_merit = 0.0;     // their mean merit
};

// Constants that scale every evaluation, fixed by the candidate summary.
struct merit_scaling {
  double k_factor[2] = {1.0, 1.0};  // merit scale of the males [0], the females [1]
  double expmerit = 0.0;            // standardised merit under random mating
  double constraint = 0.0;          // relationship ceiling matching DFCONSTRAINT
};

// The optimisation criterion, folded once from OPTIMISE.
enum class criterion { penalty, constraint, merit };

// The parameters of selection: the two groups as they stand after their
// normalisation (NMATINGS after any lowering to what the candidates can
// fill) and the criterion they name. Selection reads its parameters only
// from here; the names of its files are the run's (selection_files).
struct selection_settings : ocs_group, algorithm_group {
  criterion mode = criterion::penalty;

  std::int32_t male_slots() const { return nmatings / limitmalematings; }
};

// One mating: candidate indices of the male and the female.
struct mating_pair {
  std::int32_t male = 0;
  std::int32_t female = 0;
};

// A mating set: nmatings rows (0-based positions).
using mateset = std::vector<mating_pair>;

// The evaluation of one mating set.
struct mateset_value {
  double avg_inbreeding = 0.0;
  double delta_f = 0.0;
  double avg_relationship = 0.0;
  double avg_merit = 0.0;
  double std_response = 0.0;
  double fitness = 0.0;
  double genint = 0.0;
  bool legal = false;
};

// popsize mating sets stored one after another, member i (0-based) at rows
// i*nmatings .. (i+1)*nmatings-1, and their evaluations. Its shape is that of
// its arrays: one evaluation a member, as many rows each.
struct population {
  std::vector<mating_pair> rows;
  std::vector<mateset_value> value;

  std::int32_t popsize() const { return static_cast<std::int32_t>(value.size()); }
  std::int32_t nmatings() const {
    return value.empty() ? 0 : static_cast<std::int32_t>(rows.size() / value.size());
  }
  std::span<mating_pair> member(std::int32_t i) {
    const auto n = static_cast<std::size_t>(nmatings());
    return {rows.data() + static_cast<std::size_t>(i) * n, n};
  }
  std::span<const mating_pair> member(std::int32_t i) const {
    const auto n = static_cast<std::size_t>(nmatings());
    return {rows.data() + static_cast<std::size_t>(i) * n, n};
  }
};

// The watches of the selection steps (handles into the run's watch table).
struct selection_watches {
  timing::watch_handle nrm, basepop, eval, repair, mutate, dirmut, recomb, matesel;
};

// Everything selection hands to the mating phase.
struct selection_state {
  selection_settings settings;
  candidates cand;
  candidate_relationships rel;
  past_contributions past;
  merit_scaling scale;
  population pop;
  mateset best_mating;
  mateset_value best_value;
  std::int32_t igeneration = 0;
  std::int32_t last_gen_improved = 0;
};

}  // namespace tuk
