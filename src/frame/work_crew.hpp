#pragma once
// The program's own threads: a crew of helpers that lend a hand to the thread
// that runs the program (the caller), built so that a run is never slower
// with them than without them, however busy the machine is.
//
// A busy server takes any thread off its processor for milliseconds at a
// time. Threads that meet at a barrier then wait for the slowest of them,
// and a search made of many short parallel steps spends its time waiting.
// Here the caller never waits for a helper that is not running:
// - A parallel step (crew_step) is a list of tasks. Helpers that are free
//   claim tasks in index order; when the caller finishes the step it does
//   every task nobody has claimed itself, so a helper that is not running
//   takes nothing from it.
// - A task held by a helper that does not run (its thread was taken off the
//   processor) the caller takes back and computes itself; the helper's
//   result is dropped when it comes. The caller looks at the helper's
//   processor-time clock at most every 30 microseconds: a helper that ran
//   less than half the time between two looks has lost its processor. Where
//   the system gives no such clock, a task held for longer than the longest
//   task of late, a quarter more and 20 microseconds is taken back; only
//   then are tasks timed, as reading a thread's processor time is a call
//   into the system.
//
// What the caller does wait for:
// - finish, for a task held by a helper that runs: it spins until the task
//   is published, keeping its processor (given away, the processor would
//   come back only after another program's time slice).
// - abandon, for a publish in progress only: a copy of a result.
// - A step's destructor, until every helper has left the step, even one
//   that is not running: the step's arrays must outlive the helpers' use.
// - begin never waits: there is one input slot more than workers, and a
//   helper computes in one slot at a time, so one is always free.
//
// Idle helpers. A helper that finds no task spins while fewer helpers spin
// than the last release had tasks for (one while the search hands over its
// sets one at a time, all of them after a scan or a layer of the inbreeding
// walks): the first for 100 microseconds, the others for 20; the others
// sleep at once, and the spinners once their time is up. A spinning helper
// keeps its processor: given away, the system would hand it to another
// program for a whole time slice, where a sleeping helper that is woken is
// let back at once. No helper spins unless every helper takes part (see the
// pacing): else the machine has no processor to spare.
// Sleepers sleep on a futex until release wakes them: as many as it has new
// claimable tasks for, less the helpers that spin, and at most the workers
// less one, since the caller takes a task itself when it finishes.
//
// Pacing. In a paced step (crew_step::options) only the workers numbered
// below the number allowed take part; the helpers above stand down, asleep
// until the number changes. When it begins a run of a paced step, and 20 ms
// or more after its last look, the caller reads how long the system has
// kept it waiting for a processor (/proc/thread-self/schedstat). Waiting
// for more than 5 % of the time since the last look, half of the workers
// allowed stand down (the caller stays); for less than 1 %, one more comes
// back, up to all. Where the system does not say, nothing changes. A run of
// a step that is not paced brings every helper back.
//
// The rules the work of a step keeps (crew_work), on which the results of a
// run rest:
// - Each task is computed by one code from the same inputs, whichever thread
//   computes it, so the results are the same bits with any number of
//   threads and any load. A task's sums stay whole on one thread.
// - compute writes only the space of its worker (worker 0 is the caller,
//   1.. the helpers); publish then copies that result to where the caller
//   reads it. Exactly one computation of each task is published, by the
//   thread that made it, before finish returns.
// - A helper may still compute a task after the caller took it back or
//   finished the step, so compute reads only what stays fixed while the step
//   exists (the relationship matrix, the candidates) and the inputs of its
//   own run (its input slot), which the caller writes between begin and the
//   first release. begin gives each run a slot no helper still reads.
// - A task must not throw, log or allocate; whatever it has to say is
//   recorded in its result and said by the caller in the caller's order.
// - The step is destroyed only after every helper has left it (its
//   destructor waits), so the owner declares it after the arrays its work
//   uses.
//
// The helpers are made on first need, as many as the processors this process
// may run on, less one for the caller; OMP_NUM_THREADS, when it holds a
// positive number, caps the threads, the caller included; it and the count
// of processors are each held to 4096. A task's state
// packs its run, its worker (12 bits) and its phase (4 bits) into one word,
// and a run its input slot (16 bits): 4096 threads is what those fields
// hold, checked where they are packed. A helper that cannot be made (the
// system refuses a thread or the memory of its stack) is done without: the
// crew works with those it has, and the log says so. Helpers run on small
// stacks of the crew's own; when an allocation of the caller fails while
// they run, they end and give their stacks back, and the run goes on on the
// caller alone.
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

// Writes the log line " Threads: <used> of <crew_threads()><why>": the run
// uses fewer threads than it may, and why.
void note_threads(int used, std::string_view why);

// While one lives, an allocation that fails is the caller's to handle: the
// arrays of a helper it makes are done without (the step runs on fewer
// workers), rather than the helpers giving their memory back.
class helper_memory_scope {
 public:
  helper_memory_scope();
  ~helper_memory_scope();
  helper_memory_scope(const helper_memory_scope&) = delete;
  helper_memory_scope& operator=(const helper_memory_scope&) = delete;
  static bool active();

 private:
  bool outer_;
};

// Makes memory that only helpers need with make(), which throws
// std::bad_alloc where its memory cannot be had, when the memory allows
// bytes more; false when it could not be had (make's arrays are then the
// caller's to give back). The run goes on with fewer threads.
template <class Make>
bool make_helper_memory(std::uint64_t bytes, Make&& make) {
  if (!memory_allows(bytes)) return false;
  helper_memory_scope scope;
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

// The threads a step may use (the caller included): the cap of
// OMP_NUM_THREADS or the processors, whichever is smaller; at least 1. Fixed
// for the process.
int crew_threads();

// The pacing of paced steps (see above) as the caller keeps it: the workers
// allowed to take part, the caller included, and its last look at its wait
// for a processor.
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

// Seams for the crew's own tests, which the program leaves alone. They are
// called by the thread that runs the steps.
namespace crew_testing {
// The pacing reads now() and caller_wait() in place of the steady clock and
// the system's count of the caller's wait (null: those again), and starts
// afresh: every worker allowed, no look yet.
void feed_pace(std::int64_t (*now)(), std::int64_t (*caller_wait)());
// The workers allowed in a paced step now, the caller included.
int allowed_workers();
// Hides the helpers' processor-time clocks, as a system that gives none.
void hide_helper_clocks(bool hidden);
}  // namespace crew_testing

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
  };
  // Room for max_tasks tasks a run.
  crew_step(crew_work& work, std::int64_t max_tasks, options how);
  // Waits until every helper has left the step.
  ~crew_step();
  crew_step(const crew_step&) = delete;
  crew_step& operator=(const crew_step&) = delete;

  // The input slots the work keeps (slots 0..input_slots()-1): one more than
  // the workers, so that a new run always finds one that no helper still
  // reads, and begin never waits.
  int input_slots() const { return workers_ + 1; }
  // Workers that may take part (worker numbers 0..workers()-1): what
  // per-worker space the work must have.
  int workers() const { return workers_; }

  // Starts a run of count tasks (at most max_tasks), none of them claimable
  // yet, and returns its input slot, which the caller fills now.
  int begin(std::int64_t count);
  // Tasks 0..ready-1 may be claimed by helpers from now on.
  void release(std::int64_t ready);
  // Returns when every task of the run is published: the caller computes
  // those nobody claimed, and those held by a helper that does not run, and
  // spins for those held by a helper that runs.
  void finish();
  // Computes every task of the run on the caller, in index order, with no
  // helper involved: for work too small to share.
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
  bool claim_and_do(std::int64_t run, int slot_of_run, std::int64_t task, int worker);
  // Computes and publishes task on the caller, unless its helper has
  // published it or is publishing it meanwhile.
  void take_back(std::int64_t task);
  // True when the helper that holds task (its state) is not running.
  bool helper_stalled(std::int64_t task, std::uint64_t state, std::int64_t now);
  // An input slot no helper reads and the current run does not hold; -1
  // when there is none.
  int free_slot() const;

  crew_work& work_;
  const std::int64_t max_tasks_;
  const int workers_;
  const bool paced_;
  std::unique_ptr<task_slot[]> slots_;
  // The run and input slot each worker is computing in, -1 when none.
  std::unique_ptr<std::atomic<std::int64_t>[]> inside_;
  // The current run and its input slot, as the helpers read them, and the
  // caller's own copy.
  std::atomic<std::int64_t> current_{-1};
  std::int64_t run_ = -1;
  int slot_ = 0;
  std::atomic<std::int64_t> next_{0};   // the next task to claim
  std::atomic<std::int64_t> ready_{0};  // tasks below it may be claimed
  std::int64_t count_ = 0;
  bool posted_ = false;
  // How long a task takes at the most, in nanoseconds of processor time, as
  // lately measured: where a helper's clock cannot be read, the caller takes
  // back a task the helper has held for longer than that, and a little more.
  std::atomic<std::int64_t> typical_ns_{0};
};

}  // namespace tuk
