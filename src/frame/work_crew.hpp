#pragma once
// The program's own threads: a crew of helpers that share the tasks of a
// step with the thread that runs the program (the caller).
//
// A step (crew_step) runs its tasks (crew_work) run after run. Each task is
// computed whole by one thread from inputs that stay fixed, and exactly one
// computation of each task is published, so the results are the same bits
// with any number of threads and any load.
//
// Who computes a task:
// - Helpers claim the tasks the caller has released, in index order.
// - finish() has the caller claim every task nobody has claimed: work nobody
//   holds never waits for a helper.
// - A task held by a helper that has lost its processor (the system gave it
//   to another program) the caller takes back and computes itself; the
//   helper's result is dropped when it comes. The caller looks at the
//   helper's processor-time clock at most every 30 microseconds: a helper
//   whose clock moved less than half the time between two looks, or whose
//   clock cannot be read at the second look, has lost its processor. A
//   task held by a helper that runs the caller waits for, spinning: given
//   away, its processor would come back only after another program's time
//   slice. Where a helper's clock cannot be had when the helpers start, no
//   helper stays.
//
// Where the caller waits for a helper that may not be running:
// - abandon() waits for a publish in progress, a copy of one result.
// - A step's destructor waits until no helper is inside the step: a helper
//   whose task was taken back may still compute it into the step's arrays.
// - The give-back of the helpers' memory (below) joins them.
//
// Idle helpers. A helper that finds nothing to claim spins while fewer
// helpers spin than the last release had tasks for (the spin target): the
// first for 100 microseconds, the others for 20; the rest sleep at once,
// and the spinners when their time is up. Spinning keeps the processor for
// the next step (given away on a busy machine, it would come back only
// after another program's time slice), and costs it only as far as steps
// come that close. No helper spins while helpers stand down (pacing): the
// machine then has no processor to spare. A release counts its new tasks,
// at most the workers less one (the caller takes a task itself when it
// finishes). That count is the spin target, and the release wakes that many
// sleepers less the helpers that spin and those still in the same run
// (they look for the next task when done). Any sleeper may be woken: one
// that may not take part in the step sleeps again.
//
// Pacing. In a paced step only the workers numbered below the number allowed
// take part; the helpers above stand down, asleep until the number changes.
// When the caller begins a run of a paced step, and 20 ms or more after its
// last look, it reads how long the system has kept it waiting for a
// processor: waiting more than 5 % of the time since the last look, the
// workers allowed are halved, rounded down (the caller stays: at least
// one); less than 1 %, one more comes back, up to all. A run of a step that
// is not paced (all the work there is) brings every helper back and forgets
// the last look, so that the next paced run's look only takes note. A
// helper checks the number allowed before it looks for work and again once
// it has found a run, so that it never takes part in a run whose pacing
// lets it stand down.
//
// Memory. Helpers run on stacks of 256 KB of the crew's own (4 MB in the
// sanitizer builds, whose checks take several times the stack). Under an
// address-space limit they start only where it leaves 64 MB beside their
// stacks: with less room the run's own needs come first. While they exist,
// an allocation of the caller that the memory refuses gets their stacks: the
// helpers end, the allocation is tried again, and the run goes on with the
// caller alone (memory.hpp: the program's new-handler). Memory that only
// helpers need is made with make_for_helpers, helper by helper: where it
// cannot be had for one, that helper and those numbered above it are done
// without (a step's workers are numbered without gaps), and nothing is
// given back for them.
//
// The shared state, and what each atomic guards (the order of each access,
// and why, stands at the access in work_crew.cpp):
// - the crew's list of posted steps: helpers look only into these; only the
//   caller posts and unposts.
// - each helper's seat: the step it is inside (set before it reads the step,
//   then checked against the list again, so that a step's destructor, once
//   it has unposted, waits for exactly the helpers that may read it) and the
//   run and input slot it computes in (begin gives a new run a slot no seat
//   names).
// - the epoch: changes at each release and is the word sleepers wait on, so
//   that a release between a helper's look for work and its sleep is not
//   missed; the counts of sleepers and spinners go into the wake count, and
//   the spin target (the last release's tasks) into an idle helper's choice
//   between spinning and sleeping.
// - the workers allowed (pacing); the threads the crew has, set once its
//   helpers are started; the stop that ends them.
// - a step's current run (its number and input slot; -1 none): a helper
//   joins only that run. Its ready count: tasks below it may be claimed,
//   stored after the caller wrote those tasks' inputs. Its next task to
//   claim.
// - each task's state: its run, its holder and its phase, in one word, so
//   that a result of an older run is never taken for one of this run. A
//   task goes open, claimed (by a helper, or by the caller as worker 0),
//   publishing, done; or, taken back by the caller from open or claimed,
//   taken back, then done (finish) or left so (abandon). Each change that
//   two threads may race for (the claim, the take back, the turn to
//   publish) is one compare-and-swap; the end of a publish or of a take
//   back is a store by the one thread that holds the task; begin stores the
//   new run's states as open, which no thread of an older run can change,
//   as each compare-and-swap expects its own run.
//
// The rules the work of a step keeps (crew_work), on which the results rest:
// - Each task is computed by one code from the same inputs, whichever thread
//   computes it. A task's sums stay whole on one thread.
// - compute writes only the space of its worker (worker 0 is the caller,
//   1.. the helpers); publish then copies that result to where the caller
//   reads it, on the thread that computed it, before finish returns.
// - A helper may still compute a task after the caller took it back or
//   finished the step, so compute reads only what stays fixed while the step
//   exists and the inputs of its own run (its input slot). The caller writes
//   a task's inputs after begin and before the release that makes the task
//   claimable (a batch releases its tasks one by one as it writes them), and
//   leaves them so: that release carries them to the helpers, and begin
//   gives a later run a slot no helper still reads.
// - A task must not throw, log or allocate; what it has to say is recorded
//   in its result and said by the caller, in the caller's order.
// - The step is destroyed before the arrays its work uses (the owner
//   declares it after them).
//
// The helpers are started by the first step that may share (or start_crew),
// as many as the processors this process may run on, less one for the
// caller, and named "tuk helper 1", "tuk helper 2", ...; OMP_NUM_THREADS
// caps the threads, the caller included. A value that is no
// thread count is warned of in the log and on the screen, and ignored. The
// count is held to 4096, what a task's state and a run's slot field hold.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frame/memory.hpp"

namespace tuk {

// What the tasks of a step do; see the rules above.
class crew_work {
 public:
  // Computes task, whose run has its inputs in input slot slot, into the
  // space of worker.
  virtual void compute(std::int64_t task, int slot, int worker) = 0;
  // Copies worker's result of task to where the caller reads it.
  virtual void publish(std::int64_t task, int slot, int worker) = 0;

 protected:
  ~crew_work() = default;
};

// The threads a step may use (the caller included): the cap of
// OMP_NUM_THREADS or the processors, whichever is smaller; at least 1. Fixed
// for the process.
int crew_threads();

// Starts the crew's helpers, once, and returns the threads a step can use
// now, the caller included: crew_threads, less the helpers the system or an
// address-space limit did not allow, or 1 once they gave their memory back.
int start_crew();

// Reads OMP_NUM_THREADS as the crew does: its first number, when the text is
// a thread count (blanks, digits, optionally a comma and more of the list);
// 0 when it is not set or is no such count. valid is false when it is set
// but no such count.
int thread_cap(const char* text, bool& valid);

// Warns, in the log and on the screen, of an OMP_NUM_THREADS that is no
// thread count (the default threads are used); nothing when it is one.
void warn_of_thread_setting();

// Writes the log line " Threads: <used> of <crew_threads()><why>": the run
// uses fewer threads than it may, and why.
void note_threads(int used, std::string_view why);

// Makes memory that only helpers need with make(), which throws
// std::bad_alloc where its memory cannot be had, when the memory allows
// bytes more; false when it could not be had (what make made is then the
// caller's to give back). The helpers keep their own memory meanwhile.
template <class Make>
bool make_helper_memory(std::uint64_t bytes, Make&& make) {
  if (!memory_allows(bytes)) return false;
  const no_give_back helpers_keep_theirs;
  try {
    make();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Makes the own arrays of helpers 1, 2, .. workers-1 with make(w), in order,
// as make_helper_memory does, bytes_each each; returns the workers that have
// their arrays, the caller (worker 0, whose arrays are made before)
// included. With fewer than workers, what runs on fewer threads, with the
// same results, and the log says so.
template <class Make>
int make_for_helpers(int workers, std::uint64_t bytes_each, std::string_view what, Make make) {
  int made = 1;
  while (made < workers && make_helper_memory(bytes_each, [&] { make(made); })) ++made;
  if (made < workers) {
    note_threads(made, std::string(" for ") + std::string(what) + "; no memory for more");
  }
  return made;
}

// The pacing of paced steps as the caller keeps it: the workers allowed to
// take part, the caller included, and its last look at its wait for a
// processor.
struct crew_pace {
  int allowed = 1;
  std::int64_t looked_at = 0;  // when, in nanoseconds of a steady clock; 0: no look yet
  std::int64_t waited = 0;     // the caller's wait then, in nanoseconds
};

// How often the caller looks at its wait, and the shares of the time between
// looks that make half of the workers stand down or one come back.
inline constexpr std::int64_t pace_window_ns = 20'000'000;
inline constexpr double stand_down_share = 0.05;
inline constexpr double come_back_share = 0.01;

// The pace once the caller begins a run of a paced step at now, for a crew
// of threads threads. read_wait() gives how long the system has kept the
// caller waiting for a processor so far, in nanoseconds, or -1 where it does
// not say; it is read only once a window has passed since the last look,
// since the read is a system call. The first look only takes note.
template <class ReadWait>
crew_pace next_pace(crew_pace pace, int threads, std::int64_t now, ReadWait&& read_wait) {
  if (now - pace.looked_at < pace_window_ns) return pace;
  const std::int64_t waited = read_wait();
  if (waited < 0) return pace;
  if (pace.looked_at != 0) {
    const double share = static_cast<double>(waited - pace.waited) /
                         static_cast<double>(now - pace.looked_at);
    if (share > stand_down_share) {
      pace.allowed = std::max(1, pace.allowed / 2);
    } else if (share < come_back_share) {
      pace.allowed = std::min(threads, pace.allowed + 1);
    }
  }
  pace.looked_at = now;
  pace.waited = waited;
  return pace;
}

// What the crew reads of the system to schedule a step: a steady clock, the
// caller's wait for a processor, a helper's processor time. A step's owner
// leaves it to the system's; the crew's tests give their own.
class crew_clocks {
 public:
  // Nanoseconds of a steady clock.
  virtual std::int64_t now() const;
  // How long the system has kept the caller waiting for a processor, in
  // nanoseconds; -1 where it does not say.
  virtual std::int64_t caller_wait() const;
  // The processor time helper worker has used, in nanoseconds; -1 where it
  // cannot be read.
  virtual std::int64_t helper_cpu(int worker) const;

 protected:
  ~crew_clocks() = default;
};

class crew_step {
 public:
  struct options {
    // Caps the workers that take part (0: all the crew has).
    int max_workers = 0;
    // The caller has work of its own between the runs of the step (the
    // search builds a set while helpers evaluate the last): the helpers then
    // stand down while the caller waits for a processor (see the pacing
    // above), since the caller's own work decides the time. A step that is
    // all the work there is (the walks of a layer, the columns of the
    // relationship matrix) gains from every helper even on a busy machine.
    bool paced = false;
    // What the step reads of the system (null: the system itself).
    const crew_clocks* clocks = nullptr;
  };
  // Room for max_tasks tasks a run. Starts the crew's helpers when the step
  // may share.
  crew_step(crew_work& work, std::int64_t max_tasks, options how);
  // Waits until no helper is inside the step.
  ~crew_step();
  crew_step(const crew_step&) = delete;
  crew_step& operator=(const crew_step&) = delete;

  // The input slots the work keeps (slots 0..input_slots()-1): one more than
  // the workers, so that a new run always finds one that no helper still
  // reads.
  int input_slots() const { return workers_ + 1; }
  // Workers that may take part (worker numbers 0..workers()-1): what
  // per-worker space the work must have. Fewer than max_workers where the
  // system gave the crew fewer helpers.
  int workers() const { return workers_; }

  // Starts a run of count tasks (at most max_tasks), none of them claimable
  // yet, and returns its input slot, which the caller fills now.
  int begin(std::int64_t count);
  // Tasks 0..ready-1 (ready at most count) may be claimed by helpers from
  // now on.
  void release(std::int64_t ready);
  // Returns when every task of the run is published: the caller computes
  // those nobody claimed, and those held by a helper that does not run, and
  // spins for those held by a helper that runs.
  void finish();
  // Computes every task of the run on the caller, in index order, with no
  // helper involved: for work too small to share. Only before any release.
  void finish_alone();
  // Ends the run without its results: nothing more of it is claimed or
  // published once this returns (the caller is leaving on an error, and
  // the arrays publish writes may go). Waits only for a publish in progress;
  // a helper may still be computing a task of the run.
  void abandon();

 private:
  friend class work_crew;
  struct task_slot;

  // A helper's turn: claims and does tasks of the current run while any is
  // claimable. True when it did one.
  bool lend_hand(int worker);
  // The next task of run to claim, or -1.
  std::int64_t claim_next(std::int64_t run);
  // Computes and publishes task as worker, unless the caller takes it back
  // meanwhile.
  void claim_and_do(std::int64_t run, int slot_of_run, std::int64_t task, int worker);
  // Computes and publishes task on the caller, unless its helper has
  // published it or is publishing it meanwhile.
  void take_back(std::int64_t task);
  // True when the helper that holds task (its state) has lost its processor.
  bool helper_stalled(std::int64_t task, std::uint64_t state, std::int64_t now);
  // An input slot no helper reads and the current run does not hold.
  int free_slot() const;
  void unpost();

  crew_work& work_;
  const std::int64_t max_tasks_;
  const bool paced_;
  const crew_clocks& clocks_;
  int workers_;
  std::unique_ptr<task_slot[]> slots_;
  // The current run and its input slot, as helpers read them; the caller's
  // own copy.
  std::atomic<std::int64_t> current_{-1};
  std::int64_t run_ = -1;
  int slot_ = 0;
  std::atomic<std::int64_t> next_{0};   // the next task to claim
  std::atomic<std::int64_t> ready_{0};  // tasks below it may be claimed
  std::int64_t count_ = 0;
  bool posted_ = false;
};

// For the crew's own tests, which the program never calls: the workers
// allowed in paced steps now, the caller included.
namespace crew_testing {
int allowed_workers();
}  // namespace crew_testing

}  // namespace tuk
