#include "population_history/inbreeding.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "frame/memory.hpp"
#include "frame/work_crew.hpp"

namespace tuk {

bool descending_queue::empty() const {
  auto zero = [](std::uint64_t w) { return w == 0; };
  return cursor_ == top_ && std::all_of(words_.begin(), words_.end(), zero) &&
         std::all_of(summary_.begin(), summary_.end(), zero);
}

namespace {

// Only animals with offspring can be ancestors. The walks number them 1..n in
// animal order, which keeps the order of the visits, and read them from
// records of their own: in a selected population most animals have no
// offspring, so the records a walk touches lie close together. An ancestor's
// parents are ancestors too and are stored by their ancestor numbers.
struct ancestor_record {
  std::int32_t larger = 0;   // the larger parent, 0 = missing
  std::int32_t smaller = 0;  // the smaller one (equal when sire = dam)
  double dii = 0.0;
};

// What a thread needs for its walks: the L values by ancestor number, 0
// between walks, and the pending ancestors. Each on cache lines of its own:
// the queue's cursor changes at every visit.
struct alignas(64) walker {
  std::vector<double> l;
  descending_queue pending;
  // The walks and visits whose coefficients were stored from this walker.
  inbreeding_counts counts;

  // F of an animal with diagonal factor dii whose parents have the ancestor
  // numbers a >= b > 0; the ancestors visited are added to visits.
  double walk(const ancestor_record* records, std::int32_t a, std::int32_t b, double dii,
              std::int64_t& visits) {
    // The sum of D(j)·L(j)² over the animal and its ancestors is 1 + F; it
    // starts at -1 and takes the animal's own term (L = 1) first, and each
    // parent receives half of that L. The visits go in strictly decreasing
    // number, so every offspring of j has passed its share to L(j) before j
    // is reached, and the additions and the sum run in one fixed order: the
    // result is the same bits as the walk along a sorted linked list.
    double* lv = l.data();
    double sum = -1.0 + (dii * 1.0) * 1.0;
    lv[a] = lv[a] + 0.5;
    pending.insert(a);
    lv[b] = lv[b] + 0.5;  // a second half when sire and dam coincide
    pending.insert(b);
    for (std::int32_t j = pending.take_largest(); j != 0; j = pending.take_largest()) {
      const ancestor_record r = records[j];
      const double lj = lv[j];
      const double h = 0.5 * lj;
      if (r.larger > 0) {
        lv[r.larger] = lv[r.larger] + h;
        pending.insert(r.larger);
        // Visited later, once the larger numbers are done: fetch it now.
        __builtin_prefetch(&records[r.larger]);
      }
      if (r.smaller > 0) {
        lv[r.smaller] = lv[r.smaller] + h;
        pending.insert(r.smaller);
        __builtin_prefetch(&records[r.smaller]);
      }
      sum = sum + (r.dii * lj) * lj;
      lv[j] = 0.0;
      ++visits;
    }
    return sum;
  }
};

// The shared tables of one computation.
struct walk_tables {
  std::span<const parent_pair> ped;
  std::span<double> f;
  std::vector<std::int32_t> number;  // ancestor number by animal, 0 = never a parent
  std::vector<ancestor_record> records;

  bool both_known(std::int32_t i) const { return ped[i].sire != 0 && ped[i].dam != 0; }

  // The next full sib of the animal before it, which takes that animal's F.
  bool repeats_previous(std::int32_t i) const {
    return i > 1 && both_known(i) && ped[i - 1].sire == ped[i].sire &&
           ped[i - 1].dam == ped[i].dam;
  }

  // What the walk of an animal gives: its F and D, and the walk's visits.
  struct family_result {
    double fi = 0.0;
    double dii = 0.0;
    std::int64_t visits = 0;
    bool walked = false;
  };

  // D and F of animal i, which is not a repeat. Needs the F and D of every
  // ancestor of i; writes nothing but w's work arrays, which it leaves as it
  // found them.
  family_result walk_family(std::int32_t i, walker& w) const {
    const std::int32_t s = ped[i].sire;
    const std::int32_t d = ped[i].dam;
    family_result r;
    r.dii = 0.5 - 0.25 * (f[s] + f[d]);
    if (s != 0 && d != 0) {
      r.fi = w.walk(records.data(), number[std::max(s, d)], number[std::min(s, d)], r.dii,
                    r.visits);
      r.walked = true;
    }
    return r;
  }

  // Stores the D and F of animal i and the F of the repeats that follow it,
  // and counts the walk on w. Touches nothing that another animal of the
  // same layer reads or writes.
  void store_family(std::int32_t i, const family_result& r, walker& w) {
    const std::int32_t last = static_cast<std::int32_t>(ped.size()) - 1;
    for (std::int32_t k = i; k == i || (k <= last && repeats_previous(k)); ++k) {
      if (number[k] != 0) records[number[k]].dii = r.dii;
      f[k] = r.fi;
    }
    w.counts.walks += r.walked;
    w.counts.visits += r.visits;
  }

  void family(std::int32_t i, walker& w) { store_family(i, walk_family(i, w), w); }
};

// Animals in layers of equal longest path to a founder (founders 1, an
// animal one more than its deeper parent): a walk reads only the D of its
// ancestors, all in lower layers, so the walks of one layer can run at once.
// Only animals that are no repeats are listed; within a layer they stand in
// animal order.
struct layers {
  std::vector<std::int32_t> animals;
  std::vector<std::int64_t> start;  // layer k: animals[start[k] .. start[k+1]), k = 1..count
  std::int64_t count() const { return static_cast<std::int64_t>(start.size()) - 2; }
};

layers make_layers(const walk_tables& t, std::string_view failure_message) {
  const std::int32_t maxid = static_cast<std::int32_t>(t.ped.size()) - 1;
  std::vector<std::int32_t> level;  // level[0] = 0 stands for a missing parent
  allocate_or_stop(level, static_cast<std::size_t>(maxid) + 1, failure_message);
  std::int32_t deepest = 0;
  std::int64_t listed = 0;
  for (std::int32_t i = 1; i <= maxid; ++i) {
    level[i] = 1 + std::max(level[t.ped[i].sire], level[t.ped[i].dam]);
    deepest = std::max(deepest, level[i]);
    listed += !t.repeats_previous(i);
  }
  layers out;
  allocate_or_stop(out.start, static_cast<std::size_t>(deepest) + 2, failure_message);
  allocate_or_stop(out.animals, static_cast<std::size_t>(listed), failure_message);
  // Counted, summed to the end of each layer, then filled from the back, so
  // that each layer keeps animal order and start[k] ends at its first place.
  for (std::int32_t i = 1; i <= maxid; ++i)
    if (!t.repeats_previous(i)) ++out.start[level[i]];
  for (std::int32_t k = 1; k <= deepest; ++k) out.start[k] += out.start[k - 1];
  out.start[deepest + 1] = listed;
  for (std::int32_t i = maxid; i >= 1; --i)
    if (!t.repeats_previous(i)) out.animals[--out.start[level[i]]] = i;
  return out;
}

// The walks of one layer as the tasks of a crew step, a few animals a task:
// a helper walks into its own walker and results, and the coefficients are
// stored by the thread whose walk is kept.
class layer_walks final : private crew_work {
 public:
  static constexpr std::int64_t animals_per_task = 4;

  layer_walks(walk_tables& t, const layers& lay, std::vector<walker>& walkers)
      : t_(t),
        lay_(lay),
        walkers_(walkers),
        results_(walkers.size()),
        step_(*this, largest_layer(lay) / animals_per_task + 1,
              {.max_workers = static_cast<int>(walkers.size())}) {
    layer_.resize(static_cast<std::size_t>(step_.input_slots()));
  }

  void walk_layer(std::int64_t k) {
    const int slot = step_.begin((size(k) + animals_per_task - 1) / animals_per_task);
    layer_[static_cast<std::size_t>(slot)] = k;
    step_.finish();
  }

 private:
  static std::int64_t largest_layer(const layers& lay) {
    std::int64_t largest = 0;
    for (std::int64_t k = 1; k <= lay.count(); ++k)
      largest = std::max(largest, lay.start[k + 1] - lay.start[k]);
    return largest;
  }
  std::int64_t size(std::int64_t k) const { return lay_.start[k + 1] - lay_.start[k]; }

  // The animals of a task: positions first..end-1 of the layer list.
  std::pair<std::int64_t, std::int64_t> positions(std::int64_t task, std::int64_t k) const {
    const std::int64_t first = lay_.start[k] + task * animals_per_task;
    return {first, std::min(first + animals_per_task, lay_.start[k + 1])};
  }

  void compute(std::int64_t task, int slot, int worker) override {
    const auto [first, end] = positions(task, layer_[static_cast<std::size_t>(slot)]);
    auto& results = results_[static_cast<std::size_t>(worker)];
    walker& w = walkers_[static_cast<std::size_t>(worker)];
    for (std::int64_t p = first; p < end; ++p) {
      results[static_cast<std::size_t>(p - first)] = t_.walk_family(lay_.animals[p], w);
    }
  }

  void publish(std::int64_t task, int slot, int worker) override {
    const auto [first, end] = positions(task, layer_[static_cast<std::size_t>(slot)]);
    const auto& results = results_[static_cast<std::size_t>(worker)];
    walker& w = walkers_[static_cast<std::size_t>(worker)];
    for (std::int64_t p = first; p < end; ++p) {
      t_.store_family(lay_.animals[p], results[static_cast<std::size_t>(p - first)], w);
    }
  }

  walk_tables& t_;
  const layers& lay_;
  std::vector<walker>& walkers_;
  std::vector<std::array<walk_tables::family_result, animals_per_task>> results_;
  std::vector<std::int64_t> layer_;  // the layer of each input slot
  crew_step step_;
};

// The layers in order, each spread over the threads. A layer too small to
// share is walked by the calling thread together with the small layers after
// it, so that a pedigree of long thin lines does not hand over a step per
// animal.
void walk_in_layers(walk_tables& t, const layers& lay, std::vector<walker>& walkers) {
  const std::int64_t small = 2 * static_cast<std::int64_t>(walkers.size());
  auto size = [&](std::int64_t k) { return lay.start[k + 1] - lay.start[k]; };
  layer_walks shared(t, lay, walkers);
  std::int64_t k = 1;
  while (k <= lay.count()) {
    if (size(k) < small) {
      for (; k <= lay.count() && size(k) < small; ++k) {
        for (std::int64_t p = lay.start[k]; p < lay.start[k + 1]; ++p) {
          t.family(lay.animals[p], walkers[0]);
        }
      }
      continue;
    }
    shared.walk_layer(k);
    ++k;
  }
}

}  // namespace

inbreeding_counts inbreeding_coefficients(std::span<const parent_pair> ped, std::span<double> f,
                                          int threads, std::string_view failure_message) {
  const std::int32_t maxid = static_cast<std::int32_t>(ped.size()) - 1;
  if (maxid < 1) return {};
  walk_tables t{ped, f, {}, {}};
  allocate_or_stop(t.number, static_cast<std::size_t>(maxid) + 1, failure_message);
  for (std::int32_t i = 1; i <= maxid; ++i) {
    t.number[ped[i].sire] = 1;
    t.number[ped[i].dam] = 1;
  }
  t.number[0] = 0;
  std::int32_t ancestors = 0;
  for (std::int32_t j = 1; j <= maxid; ++j)
    if (t.number[j] != 0) t.number[j] = ++ancestors;
  allocate_or_stop(t.records, static_cast<std::size_t>(ancestors) + 1, failure_message);
  for (std::int32_t j = 1; j <= maxid; ++j) {
    if (t.number[j] == 0) continue;
    ancestor_record& r = t.records[t.number[j]];
    r.larger = t.number[std::max(ped[j].sire, ped[j].dam)];
    r.smaller = t.number[std::min(ped[j].sire, ped[j].dam)];
  }

  // By default as many threads as the crew has, which is no more than
  // there are processors: each thread has L values for every ancestor, and
  // more threads than processors only add that memory.
  const int crew = threads == 1 ? 1 : start_crew();
  threads = std::max(1, std::min(threads <= 0 ? crew : threads, crew));
  // The caller's walker must be had; a helper's is done without, and the
  // walks run on fewer threads.
  std::vector<walker> walkers(static_cast<std::size_t>(threads));
  const auto fail = [failure_message] { allocation_failed(failure_message); };
  allocate_or_stop(walkers[0].l, static_cast<std::size_t>(ancestors) + 1, fail);
  walkers[0].pending.size_for(ancestors, fail);
  const auto walker_bytes = static_cast<std::uint64_t>(ancestors + 1) * (sizeof(double) + 1);
  threads = make_for_helpers(threads, walker_bytes, "the inbreeding coefficients", [&](int w) {
    const auto refused = [] { throw std::bad_alloc(); };
    walker& mine = walkers[static_cast<std::size_t>(w)];
    allocate_or_stop(mine.l, static_cast<std::size_t>(ancestors) + 1, refused);
    mine.pending.size_for(ancestors, refused);
  });
  walkers.resize(static_cast<std::size_t>(threads));

  if (threads == 1) {
    for (std::int32_t i = 1; i <= maxid; ++i)
      if (!t.repeats_previous(i)) t.family(i, walkers[0]);
  } else {
    const layers lay = make_layers(t, failure_message);
    walk_in_layers(t, lay, walkers);
  }

  inbreeding_counts total;
  for (const walker& w : walkers) {
    total.walks += w.counts.walks;
    total.visits += w.counts.visits;
  }
  return total;
}

}  // namespace tuk
