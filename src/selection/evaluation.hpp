#pragma once
// The evaluation of a mating set: what its offspring inherit (merit, the
// average relationship of the next generation, inbreeding, generation
// interval), whether it keeps the candidates' limits, and the fitness the
// evolutionary algorithm maximises.
//
// The evaluation is the hot loop of selection: it runs for every offspring of
// every generation. It therefore works on the candidates a set uses only, kept
// as an ascending list built while the rows are counted, reads the
// relationships row by row, and reuses its scratch arrays (resetting only the
// entries a call touched). The sums are formed in one fixed order; the
// last bits of every fitness, and with them the course of a fixed-seed search,
// depend on that order.
//
// Sets that are all built before any of them needs its record (a generation's
// offspring, the members of the base population or of a restart) are
// evaluated as a batch: each set is handed to the crew's helpers as soon as it
// is added, while the caller builds the next, and the caller evaluates what
// is left when the batch ends. Each set's sums stay on one thread in their
// one order, an evaluation draws no number, and a batch compares with the
// best fitness as it stood when the batch began (nothing changes it before
// the batch ends), so the records are the same bits whatever the number of
// threads. The batch works on its own copy of each set: the caller may
// change its sets as soon as the batch has ended.
#include <cstdint>
#include <span>
#include <vector>

#include "frame/watch_handle.hpp"
#include "frame/work_crew.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// What the evaluation and the operators read of selection, unchanged during
// the search: the candidates, their relationships, the terms of past
// generations, the merit scale and the settings.
struct selection_view {
  const candidates& cand;
  const candidate_relationships& rel;
  const past_contributions& past;
  const merit_scaling& scale;
  const selection_settings& settings;
};

inline selection_view view_of(const selection_state& sel) {
  return {sel.cand, sel.rel, sel.past, sel.scale, sel.settings};
}

// The fitness of a value whose avg_relationship, avg_merit, std_response and
// legal fields are filled, by the criterion in force. In every mode an
// illegal set that would beat the best fitness found so far (best_fitness) is
// put strictly below it (fitness_below); in penalty mode that is logged with
// the line "evaluation not legal" and the generation.
double fitness_below(double best_fitness);
void compute_fitness(mateset_value& value, const selection_settings& settings,
                     const merit_scaling& scale, double best_fitness, std::int32_t igeneration);

// What the fitness rule leaves to be said of a set once the caller's turn
// comes: nothing, the line "evaluation not legal" (an illegal set capped in
// penalty mode), or the end of the run (a fitness that is no finite number).
enum class fitness_note : unsigned char { none, not_legal, not_finite };

// compute_fitness without its log line or its stop: what is due.
fitness_note apply_fitness_rule(mateset_value& value, const selection_settings& settings,
                                const merit_scaling& scale, double best_fitness);

// Says what note asks for: the line "evaluation not legal" with the
// generation, or the end of the run naming the input too large.
void report_fitness_note(fitness_note note, const mateset_value& value,
                         const selection_settings& settings, std::int32_t igeneration);

// The arrays one evaluation works in: the count of every candidate (all zero
// between calls), a bit for every candidate a set uses (all clear between
// calls), the candidates a set uses and their shares of the next
// generation's genes. One per thread that evaluates.
struct evaluation_scratch {
  std::vector<std::int32_t> count;
  std::vector<std::uint64_t> in_set;
  std::vector<std::int32_t> used;
  std::vector<double> share;
};

// What one evaluation of a batch leaves for the caller: the record and what
// is to be said of it.
struct evaluation_result {
  mateset_value value;
  fitness_note note = fitness_note::none;
};

class evaluator {
 public:
  // best_value and igeneration are read at every call: the penalty cap
  // compares with the best fitness as it stands then, and the log line names
  // the generation. All referenced objects must outlive the evaluator. A
  // batch holds at most max(POPSIZE, N_OFFSPRING) sets.
  evaluator(const selection_view& view, const mateset_value& best_value,
            const std::int32_t& igeneration, timing::watch_handle watch = {});

  // Fills every field of value from set (nmatings rows; every entry a
  // candidate of its column's sex).
  void evaluate(std::span<const mating_pair> set, mateset_value& value);

  // A batch of count sets: add each as soon as it is built; end_batch
  // returns when every record is in values (one per set, in the order
  // added, as evaluate would fill it) and what evaluate would have said of
  // set i (its log line or its stop) is in noted[i]. Nothing is logged and
  // nothing stops the run in between, so that the caller says it in the
  // order of its own work (report). The end of the batch is timed.
  void begin_batch(std::span<mateset_value> values, std::span<fitness_note> noted);
  void add_to_batch(std::span<const mating_pair> set);
  void end_batch();
  // Ends an open batch without its records, when the run leaves it on an
  // error: nothing is written into values or noted after this.
  void abandon_batch();

  // One set evaluated aside, apart from any batch, on a helper where one is
  // free while the caller goes on: end_aside fills value and says what
  // evaluate would have said, as evaluate does. The set may change once
  // begin_aside has returned.
  void begin_aside(std::span<const mating_pair> set);
  void end_aside(mateset_value& value);

  // Says what evaluate says of a set (its note and record) with the
  // generation as it stands: for a set of a batch.
  void report(fitness_note note, const mateset_value& value) const {
    report_fitness_note(note, value, view_.settings, igeneration_);
  }

  const selection_view& view() const { return view_; }

 private:
  // Sets evaluated while the caller goes on: added one by one, each handed
  // to the crew's helpers as soon as it is added when the work pays for it,
  // else evaluated at once on the caller.
  class batch_runner final : private crew_work {
   public:
    batch_runner(evaluator& owner, std::size_t capacity);
    void begin(std::span<mateset_value> values, std::span<fitness_note> noted);
    void add(std::span<const mating_pair> set);
    void end();
    void abandon();
    int workers() const { return step_.workers(); }

   private:
    // The inputs of a batch: its sets, copied as they are added, and the
    // best fitness they are compared with. One for each input slot, so that
    // a helper still busy with a set of an earlier batch reads what it
    // started with.
    struct batch_inputs {
      std::vector<mating_pair> rows;
      double best_fitness = 0.0;
    };
    void compute(std::int64_t task, int slot, int worker) override;
    void publish(std::int64_t task, int slot, int worker) override;

    evaluator& owner_;
    const std::size_t capacity_;
    std::vector<batch_inputs> inputs_;
    int slot_ = 0;            // the inputs of the open batch
    std::int64_t added_ = 0;  // sets added to it
    bool shared_ = false;     // its sets are handed to helpers
    bool no_copies_ = false;  // the copies of the sets could not be had
    std::span<mateset_value> values_;
    std::span<fitness_note> noted_;
    // Declared last: destroyed first, once no helper works in the arrays
    // above.
    crew_step step_;
  };

  // The record of set into value with the given scratch, compared with
  // best_fitness, and what is to be said of it. Writes nothing but value and
  // scratch.
  fitness_note evaluate_with(std::span<const mating_pair> set, mateset_value& value,
                             evaluation_scratch& scratch, double best_fitness) const;

  selection_view view_;
  const mateset_value& best_value_;
  const std::int32_t& igeneration_;
  timing::watch_handle watch_;
  std::size_t rows_;  // rows of a set

  // Per candidate, fixed for the run: merit over its sex's merit scale (the
  // same quotient the sums would form) and age as a real.
  std::vector<double> scaled_merit_;
  std::vector<double> age_;
  // The scratch and the latest result of each worker, [0] the caller's. A
  // worker does one task at a time, of whichever runner, and publishes it
  // before it takes another.
  std::vector<evaluation_scratch> scratch_;
  std::vector<evaluation_result> result_;

  // The aside evaluation's record and note.
  mateset_value aside_value_;
  fitness_note aside_note_ = fitness_note::none;

  // Declared last: destroyed first, once no helper works in the arrays above.
  batch_runner batch_;
  batch_runner aside_;
};

}  // namespace tuk
