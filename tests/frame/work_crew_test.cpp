// The crew of helper threads. Results alone prove nothing of the scheduling:
// they are the same bits when the caller does all the work. So these tests
// watch who computes each task and what the helpers do meanwhile: the
// system's state of each helper thread (asleep or not), and clocks of the
// test's own making in place of the helpers' processor time and the caller's
// wait for a processor.
//
// Every wait is bounded: where the crew never does what a test waits for, the
// test fails after a few seconds at most (most within milliseconds, by the
// test's clocks), and a crew call that waits for a held helper is let go
// first. Only where a test shows that a call waits for a held helper does it
// let a time pass: it lets the helper go 20 ms after the call began, and a
// call that did not wait has returned long before.
//
// The tests' own atomics are relaxed, so that they order nothing: what the
// threads write and read of a task's inputs and results is ordered by the
// crew alone, and the ThreadSanitizer build reports any race the crew leaves.
#include "frame/work_crew.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

using std::chrono::steady_clock;
constexpr auto relaxed = std::memory_order_relaxed;

// How long a test waits for the crew to do what it must: ample on a busy
// machine, short enough that a broken crew fails a test rather than hangs.
constexpr auto patience = std::chrono::seconds(5);

// What a helper's processor-time clock says by the test's clocks.
enum class helper_clock { runs, stands, unreadable };

// Clocks of the test's making. Each read of now moves time on by step, so
// that every pass of the caller's wait for a helper is a new look at it; a
// helper's processor time follows now while the helper is said to run, and
// stands while it is said to have lost its processor.
class test_clocks final : public crew_clocks {
 public:
  explicit test_clocks(std::int64_t step = 40'000) : step_(step) {}
  std::int64_t now() const override { return time_.fetch_add(step_, relaxed) + step_; }
  std::int64_t caller_wait() const override { return wait_.load(relaxed); }
  std::int64_t helper_cpu(int) const override {
    looks_.fetch_add(1, relaxed);
    switch (helpers_.load(relaxed)) {
      case helper_clock::runs: return time_.load(relaxed);
      case helper_clock::stands: return 0;
      case helper_clock::unreadable: break;
    }
    return -1;
  }
  void set_time(std::int64_t t) { time_.store(t, relaxed); }
  std::int64_t time() const { return time_.load(relaxed); }
  void add_wait(std::int64_t w) { wait_.fetch_add(w, relaxed); }
  void set_helpers(helper_clock how) { helpers_.store(how, relaxed); }
  int looks() const { return looks_.load(relaxed); }
  // True once the caller has waited a whole second by these clocks: far
  // beyond the two looks that tell a helper that does not run.
  bool waited_long(std::int64_t since) const { return time() - since > 1'000'000'000; }

 private:
  const std::int64_t step_;
  mutable std::atomic<std::int64_t> time_{1'000'000'000};
  std::atomic<std::int64_t> wait_{0};
  std::atomic<helper_clock> helpers_{helper_clock::runs};
  mutable std::atomic<int> looks_{0};
};

// Tasks that sum the numbers 1..task+1, each plus the task's input, into the
// worker's own space; publish copies the sum into the results. The inputs
// of a run stand in its input slot, one for each task. A helper may be held
// inside compute or inside publish until the test lets it go.
class counting_work final : public crew_work {
 public:
  static constexpr std::int64_t max_tasks = 200;
  // An input the caller has not written yet.
  static constexpr std::int64_t unwritten = std::numeric_limits<std::int64_t>::min();

  explicit counting_work(crew_step::options how = {}, std::atomic<int>* late = nullptr)
      : late_(late),
        own_(static_cast<std::size_t>(crew_threads())),
        results(max_tasks),
        published(max_tasks),
        step_(std::in_place, *this, max_tasks, how),
        step(*step_) {
    inputs_.assign(static_cast<std::size_t>(step.input_slots()),
                   std::vector<std::int64_t>(max_tasks, unwritten));
    held_in_slot = std::vector<std::atomic<int>>(inputs_.size());
    for (std::size_t slot = 0; slot < inputs_.size(); ++slot) {
      computed_by_.emplace_back(static_cast<std::size_t>(crew_threads()));
    }
  }
  // No helper stays held, so that the step's end waits for none.
  ~counting_work() {
    let_go();
    const auto until = steady_clock::now() + patience;
    while (holding.load(relaxed) > 0 && steady_clock::now() < until) std::this_thread::yield();
  }

  // Starts a run whose inputs are all offset; tasks add it to each number.
  // The new run's slot must be one no held helper reads.
  void begin(std::int64_t count, std::int64_t offset) {
    begin_unwritten(count, offset);
    for (std::int64_t task = 0; task < count; ++task) input(task) = offset;
  }
  // Starts a run with offset whose inputs are written task by task
  // (write_and_release).
  void begin_unwritten(std::int64_t count, std::int64_t offset) {
    offset_ = offset;
    slot_ = step.begin(count);
    EXPECT_EQ(held_in_slot[static_cast<std::size_t>(slot_)].load(relaxed), 0)
        << "a new run got the input slot " << slot_ << " a held helper reads";
    for (std::int64_t task = 0; task < max_tasks; ++task) input(task) = unwritten;
    for (auto& p : published) p.store(0, relaxed);
    for (auto& count : computed_by_[static_cast<std::size_t>(slot_)]) count.store(0, relaxed);
  }
  // Writes the input of task, the next of the run, and releases it.
  void write_and_release(std::int64_t task) {
    input(task) = offset_;
    step.release(task + 1);
  }
  void run(std::int64_t count, std::int64_t offset) {
    begin(count, offset);
    step.release(count);
    step.finish();
  }
  // Ends the step, as its owner's end does; the work stays.
  void end_step() { step_.reset(); }
  // From now on a publish of the run with offset counts as late.
  void mark_abandoned(std::int64_t offset) { abandoned_.store(offset, relaxed); }

  void compute(std::int64_t task, int slot, int worker) override {
    computed_by_[static_cast<std::size_t>(slot)][static_cast<std::size_t>(worker)].fetch_add(1, relaxed);
    const std::int64_t offset = inputs_[static_cast<std::size_t>(slot)][static_cast<std::size_t>(task)];
    if (offset == unwritten) unreleased.fetch_add(1, relaxed);
    std::int64_t sum = 0;
    for (std::int64_t i = 1; i <= task + 1; ++i) sum += i + offset;
    own_[static_cast<std::size_t>(worker)] = sum;
    if (worker != 0 && holds(task) && hold(hold_in_compute, slot, worker)) {
      // The inputs of the run stay as they were while the helper computes.
      if (inputs_[static_cast<std::size_t>(slot)][static_cast<std::size_t>(task)] != offset) {
        inputs_changed.fetch_add(1, relaxed);
      }
    }
  }
  void publish(std::int64_t task, int slot, int worker) override {
    if (worker != 0 && holds(task)) hold(hold_in_publish, slot, worker);
    if (late_ != nullptr &&
        inputs_[static_cast<std::size_t>(slot)][static_cast<std::size_t>(task)] ==
            abandoned_.load(relaxed)) {
      late_->fetch_add(1, relaxed);
    }
    results[static_cast<std::size_t>(task)] = own_[static_cast<std::size_t>(worker)];
    published[static_cast<std::size_t>(task)].fetch_add(1, relaxed);
    if (worker != 0) publishes_done.fetch_add(1, relaxed);
  }

  static std::int64_t expected(std::int64_t task, std::int64_t offset) {
    return (task + 1) * (task + 2) / 2 + (task + 1) * offset;
  }
  // Success when every task of the last run, of count tasks with offset, was
  // published once with its sum. The results are read first: only the crew
  // orders them after their publish.
  ::testing::AssertionResult whole(std::int64_t count, std::int64_t offset) const {
    for (std::int64_t task = 0; task < count; ++task) {
      const std::int64_t result = results[static_cast<std::size_t>(task)];
      const int times = published[static_cast<std::size_t>(task)].load(relaxed);
      if (result != expected(task, offset) || times != 1) {
        return ::testing::AssertionFailure() << "task " << task << " of " << count << " published "
                                             << times << " times, result " << result
                                             << " for " << expected(task, offset);
      }
    }
    return ::testing::AssertionSuccess();
  }
  void expect_whole(std::int64_t count, std::int64_t offset) const {
    EXPECT_TRUE(whole(count, offset));
  }
  // The tasks of the current run computed by worker, and by the workers
  // numbered from first on. Counted by input slot, as a helper may still be
  // computing a task of an earlier run that the caller took back from it
  // (claimed a moment before the caller looked): the crew gives a new run a
  // slot no helper reads, and begin starts the slot's counts afresh before
  // any task of the run can be claimed.
  std::int64_t computed(int worker) const {
    return computed_by_[static_cast<std::size_t>(slot_)][static_cast<std::size_t>(worker)].load(relaxed);
  }
  std::int64_t computed_from(int first) const {
    std::int64_t total = 0;
    for (int w = first; w < crew_threads(); ++w) total += computed(w);
    return total;
  }

  // While set, a helper stays in compute (or publish) once it is there,
  // running, until let go; only at task hold_only when that is not -1.
  std::atomic<bool> hold_in_compute{false};
  std::atomic<bool> hold_in_publish{false};
  std::atomic<std::int64_t> hold_only{-1};
  std::atomic<int> holding{0};  // helpers held now
  std::atomic<int> holder{0};   // the last helper held
  std::vector<std::atomic<int>> held_in_slot;  // helpers held now, by input slot
  std::atomic<int> publishes_done{0};
  std::atomic<int> unreleased{0};      // computes that found their input unwritten
  std::atomic<int> inputs_changed{0};  // held computes whose input changed meanwhile
  void let_go() {
    hold_in_compute.store(false, relaxed);
    hold_in_publish.store(false, relaxed);
  }

 private:
  std::int64_t& input(std::int64_t task) {
    return inputs_[static_cast<std::size_t>(slot_)][static_cast<std::size_t>(task)];
  }
  bool holds(std::int64_t task) const {
    const std::int64_t only = hold_only.load(relaxed);
    return only < 0 || only == task;
  }
  // True when the helper was held.
  bool hold(const std::atomic<bool>& flag, int slot, int worker) {
    if (!flag.load(relaxed)) return false;
    std::atomic<int>& in_slot = held_in_slot[static_cast<std::size_t>(slot)];
    in_slot.fetch_add(1, relaxed);
    holder.store(worker, relaxed);
    holding.fetch_add(1, relaxed);
    while (flag.load(relaxed)) std::this_thread::yield();
    holding.fetch_sub(1, relaxed);
    in_slot.fetch_sub(1, relaxed);
    return true;
  }

  std::atomic<int>* const late_;
  std::atomic<std::int64_t> abandoned_{-1};
  std::int64_t offset_ = unwritten;  // the current run's
  std::vector<std::vector<std::int64_t>> inputs_;  // by input slot, by task
  std::vector<std::int64_t> own_;
  // Tasks computed, by input slot, by worker.
  std::vector<std::vector<std::atomic<std::int64_t>>> computed_by_;
  int slot_ = 0;

 public:
  std::vector<std::int64_t> results;
  std::vector<std::atomic<int>> published;

 private:
  std::optional<crew_step> step_;  // last: ended first

 public:
  crew_step& step;
};

// Success once done() holds; failure where it has not after patience.
::testing::AssertionResult wait_until(const std::function<bool()>& done, const char* what) {
  const auto until = steady_clock::now() + patience;
  while (!done()) {
    if (steady_clock::now() > until) return ::testing::AssertionFailure() << "never came: " << what;
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

// While it exists, lets every helper held in work go once stuck() holds or
// patience runs out, so that a crew call that waits for a held helper
// returns; let_go() tells whether it had to.
class let_go_if_stuck {
 public:
  let_go_if_stuck(counting_work& work, std::function<bool()> stuck)
      : watcher_([this, &work, stuck = std::move(stuck)] {
          const auto until = steady_clock::now() + patience;
          while (!over_.load()) {
            if (stuck() || steady_clock::now() > until) {
              fired_.store(true);
              work.let_go();
              return;
            }
            std::this_thread::yield();
          }
        }) {}
  ~let_go_if_stuck() {
    over_.store(true);
    watcher_.join();
  }
  bool let_go() const { return fired_.load(); }

 private:
  std::atomic<bool> over_{false};
  std::atomic<bool> fired_{false};
  std::thread watcher_;
};

// Finishes the run of work, whose clocks are clocks; fails where the caller
// waits a second by those clocks, or patience, for a helper held there.
void finish_within(counting_work& work, const test_clocks& clocks) {
  const std::int64_t since = clocks.time();
  const let_go_if_stuck guard(work, [&] { return clocks.waited_long(since); });
  work.step.finish();
  EXPECT_FALSE(guard.let_go()) << "the caller waited for a helper that does not run";
}

// Calls call while a helper is held in work, and lets the helper go once
// call has returned or 20 ms have passed: a call that waits for the held
// helper returns only after that. True when call returned with the helper
// still held.
bool returns_while_held(counting_work& work, const std::function<void()>& call) {
  std::atomic<bool> returned{false};
  std::thread letter([&] {
    const auto until = steady_clock::now() + std::chrono::milliseconds(20);
    while (!returned.load() && steady_clock::now() < until) std::this_thread::yield();
    work.let_go();
  });
  call();
  const bool held = work.holding.load(relaxed) > 0;
  returned.store(true);
  letter.join();
  return held;
}

// The system's state of a thread of this process: 'S' asleep, 'R' running
// or about to, and so on.
char thread_state(int id) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/task/%d/stat", id);
  const std::string text = read_file(path);
  const std::size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}
// The system's ids of the helpers 1..helpers, by worker, as the crew names
// its threads; 0 for one not found within patience.
std::vector<int> helper_ids(int helpers) {
  std::vector<int> ids(static_cast<std::size_t>(helpers));
  int found = 0;
  const auto until = steady_clock::now() + patience;
  while (found < helpers && steady_clock::now() < until) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      int worker = 0;
      const std::string name = read_file(task.path() / "comm");
      if (std::sscanf(name.c_str(), "tuk helper %d", &worker) == 1 && worker >= 1 &&
          worker <= helpers && ids[static_cast<std::size_t>(worker - 1)] == 0) {
        ids[static_cast<std::size_t>(worker - 1)] = std::stoi(task.path().filename().string());
        ++found;
      }
    }
  }
  EXPECT_EQ(found, helpers) << "helpers not found by their names";
  return ids;
}

// True when every helper from worker first on, but helper except, is asleep
// in the system.
bool asleep_from(const std::vector<int>& ids, int first, int except = 0) {
  for (std::size_t w = static_cast<std::size_t>(first); w <= ids.size(); ++w) {
    if (static_cast<int>(w) != except && thread_state(ids[w - 1]) != 'S') return false;
  }
  return true;
}

// Returns once came() holds, which only a helper can make hold; fails at
// once where every helper sleeps and it does not hold, as then it never
// will, and after patience.
::testing::AssertionResult a_helper_comes(const std::function<bool()>& came) {
  const std::vector<int> ids = helper_ids(start_crew() - 1);
  const auto until = steady_clock::now() + patience;
  while (!came()) {
    if (asleep_from(ids, 1) && !came()) {
      return ::testing::AssertionFailure() << "every helper sleeps while a released task waits";
    }
    if (steady_clock::now() > until) return ::testing::AssertionFailure() << "no helper came";
  }
  return ::testing::AssertionSuccess();
}

bool no_helpers() { return crew_threads() < 2; }
#define SKIP_WITHOUT_HELPERS() \
  if (no_helpers()) GTEST_SKIP() << "one processor: no helper threads"

TEST(WorkCrew, EveryTaskPublishedOnceWithItsRunsInputs) {
  counting_work work;
  const struct {
    std::int64_t count;
    bool alone;
  } runs[] = {{200, false}, {1, false}, {0, false}, {37, true}, {200, false}, {5, false}};
  std::int64_t offset = 0;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.count);
    ++offset;
    work.begin(r.count, offset);
    if (r.alone) {
      work.step.finish_alone();
    } else {
      // Released in two parts, as a batch is while its sets are built.
      work.step.release(r.count / 2);
      work.step.finish();
    }
    work.expect_whole(r.count, offset);
  }
}

// Once every helper sleeps, a release must wake one that takes the task:
// the caller does not finish, so only a helper can. Were the release to wake
// nobody, or the woken helper to claim nothing, every helper would be
// asleep again with the task still open.
TEST(WorkCrew, AReleaseWakesASleepingHelperThatTakesTheTask) {
  SKIP_WITHOUT_HELPERS();
  counting_work work;
  work.run(counting_work::max_tasks, 1);
  const std::vector<int> ids = helper_ids(work.step.workers() - 1);
  for (const std::int64_t tasks : {1, 3}) {
    SCOPED_TRACE(std::to_string(tasks) + " tasks released");
    ASSERT_TRUE(wait_until([&] { return asleep_from(ids, 1); }, "every helper asleep"));
    work.begin(tasks, 1 + tasks);
    work.step.release(tasks);
    EXPECT_TRUE(a_helper_comes([&] { return work.computed_from(1) > 0; }));
    work.step.finish();
    work.expect_whole(tasks, 1 + tasks);
  }
}

// A helper takes a task only once it is released, with the inputs the
// caller wrote before the release, and its result is the caller's once the
// caller finds it done. A helper held in the first task while the second is
// released takes the second when let go, from the ready count alone (no
// other helper is awake to take it, and no wake is sent it), and nothing
// beyond.
TEST(WorkCrew, AHelperTakesOnlyReleasedTasksWithTheirInputs) {
  SKIP_WITHOUT_HELPERS();
  counting_work work;
  work.run(counting_work::max_tasks, 1);
  const std::vector<int> ids = helper_ids(work.step.workers() - 1);
  constexpr std::int64_t count = 4;
  constexpr std::int64_t offset = 7;
  work.hold_only.store(0, relaxed);
  work.hold_in_compute.store(true, relaxed);
  work.begin_unwritten(count, offset);
  work.write_and_release(0);
  ASSERT_TRUE(a_helper_comes([&] { return work.holding.load(relaxed) == 1; }));
  const int holder = work.holder.load(relaxed);
  ASSERT_TRUE(wait_until([&] { return asleep_from(ids, 1, holder); }, "the other helpers asleep"));
  work.write_and_release(1);
  work.let_go();
  ASSERT_TRUE(wait_until([&] { return work.computed_from(1) >= 2; }, "the second task taken"));
  ASSERT_TRUE(wait_until([&] { return asleep_from(ids, 1); }, "every helper asleep"));
  EXPECT_EQ(work.unreleased.load(relaxed), 0) << "a helper took a task before its release";
  for (std::int64_t task = 2; task < count; ++task) work.write_and_release(task);
  work.step.finish();
  work.expect_whole(count, offset);
  EXPECT_EQ(work.unreleased.load(relaxed), 0) << "a task was computed before its release";
}

// The caller waits for a task held by a helper that runs, however long it
// holds it: taken back, the helper's work would be done twice.
TEST(WorkCrew, TheCallerWaitsForAHelperThatRuns) {
  SKIP_WITHOUT_HELPERS();
  test_clocks clocks;
  counting_work work({.clocks = &clocks});
  work.hold_in_compute.store(true, relaxed);
  work.begin(1, 10);
  work.step.release(1);
  ASSERT_TRUE(a_helper_comes([&] { return work.holding.load(relaxed) == 1; }));
  // Let go once the caller has looked at the helper several times, or has
  // waited a second by the test's clocks without looking.
  const std::int64_t since = clocks.time();
  {
    const let_go_if_stuck letter(
        work, [&] { return clocks.looks() >= 5 || clocks.waited_long(since); });
    work.step.finish();
  }
  EXPECT_GE(clocks.looks(), 5);
  EXPECT_EQ(work.computed(0), 0) << "the caller took the task of a running helper";
  work.expect_whole(1, 10);
}

// A helper that has lost its processor, or whose clock cannot be read, holds
// the caller up no longer than two looks: the caller computes the task
// itself, the next runs (enough to go round every input slot) get input
// slots the held helpers do not read, and their late results are dropped.
TEST(WorkCrew, TheCallerTakesBackATaskWhoseHelperDoesNotRun) {
  SKIP_WITHOUT_HELPERS();
  const struct {
    const char* what;
    helper_clock clock;
  } cases[] = {{"lost its processor", helper_clock::stands},
               {"its clock cannot be read", helper_clock::unreadable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> late{0};
    {
      test_clocks clocks;
      clocks.set_helpers(c.clock);
      counting_work work({.clocks = &clocks}, &late);
      work.hold_in_compute.store(true, relaxed);
      work.begin(1, 10);
      work.step.release(1);
      ASSERT_TRUE(a_helper_comes([&] { return work.holding.load(relaxed) == 1; }));
      finish_within(work, clocks);
      EXPECT_EQ(work.computed(0), 1);
      EXPECT_EQ(clocks.looks(), 2);
      work.expect_whole(1, 10);
      work.mark_abandoned(10);
      for (int offset = 20; offset <= 20 + work.step.input_slots(); ++offset) {
        work.begin(counting_work::max_tasks, offset);
        work.step.release(counting_work::max_tasks);
        finish_within(work, clocks);
        work.expect_whole(counting_work::max_tasks, offset);
      }
      // The held helpers do not run, by the test's clocks: every task they
      // took since was taken back too.
      EXPECT_GE(work.holding.load(relaxed), 1);
      work.let_go();
      ASSERT_TRUE(wait_until([&] { return work.holding.load(relaxed) == 0; }, "held helpers gone"));
      EXPECT_EQ(work.inputs_changed.load(relaxed), 0) << "a run's inputs changed under a held helper";
      work.run(3, 50);
      work.expect_whole(3, 50);
    }
    EXPECT_EQ(late.load(relaxed), 0);
  }
}

// A helper whose task was taken back may still compute it into the step's
// arrays: the step's end returns only once the helper has left the step.
TEST(WorkCrew, AStepEndsOnlyOnceNoHelperIsInsideIt) {
  SKIP_WITHOUT_HELPERS();
  test_clocks clocks;
  clocks.set_helpers(helper_clock::stands);
  counting_work work({.clocks = &clocks});
  work.hold_in_compute.store(true, relaxed);
  work.begin(1, 10);
  work.step.release(1);
  ASSERT_TRUE(a_helper_comes([&] { return work.holding.load(relaxed) == 1; }));
  finish_within(work, clocks);
  ASSERT_EQ(work.holding.load(relaxed), 1);
  EXPECT_FALSE(returns_while_held(work, [&] { work.end_step(); }))
      << "the step ended while a helper was inside it";
}

// The caller takes back the tasks it finds claimed by helpers that do not
// run (by the test's clocks) while the helpers compute them, and abandons
// every other run while helpers claim its tasks: one compare-and-swap on a
// task's state must decide between a helper and the caller each time, or
// both publish, or a helper publishes after abandon. Many short runs, so
// that the two come within nanoseconds of each other often: such a fault
// showed within some thousands of runs, at most some 20,000, on a machine of
// 8 processors, busy or not. A sanitizer build runs a fifth as many, as each
// run takes it several times as long.
TEST(WorkCrew, EachTaskIsPublishedOnceWhileTheCallerTakesTasksBack) {
  SKIP_WITHOUT_HELPERS();
  std::atomic<int> late{0};
  test_clocks clocks;
  clocks.set_helpers(helper_clock::stands);
  counting_work work({.clocks = &clocks}, &late);
  const std::int64_t runs = sanitizer_build ? 20'000 : 100'000;
  for (std::int64_t run = 1; run <= runs; ++run) {
    const std::int64_t count = 1 + run % 16;
    work.begin(count, run);
    work.step.release(count);
    if (run % 2 == 0) {
      work.step.abandon();
      work.mark_abandoned(run);
    } else {
      work.step.finish();
      ASSERT_TRUE(work.whole(count, run)) << "run " << run;
    }
    ASSERT_EQ(late.load(relaxed), 0) << "a helper published a task of an abandoned run, run " << run;
  }
}

TEST(WorkCrew, NothingOfAnAbandonedRunIsPublishedOnceAbandonReturns) {
  SKIP_WITHOUT_HELPERS();
  std::atomic<int> late{0};
  {
    counting_work work({}, &late);
    work.hold_in_compute.store(true, relaxed);
    work.begin(counting_work::max_tasks, 50);
    work.step.release(counting_work::max_tasks);
    ASSERT_TRUE(a_helper_comes([&] { return work.holding.load(relaxed) > 0; }));
    // A helper is inside a task of the run when the run is abandoned; what
    // it makes once let go must not be published.
    work.step.abandon();
    work.mark_abandoned(50);
    work.let_go();
    work.run(counting_work::max_tasks, 60);
    work.expect_whole(counting_work::max_tasks, 60);
  }
  EXPECT_EQ(late.load(relaxed), 0);
}

// A publish under way when the run is abandoned is a copy into the arrays
// the caller is about to leave: abandon returns only once it is done.
TEST(WorkCrew, AbandonWaitsForAPublishUnderWay) {
  SKIP_WITHOUT_HELPERS();
  counting_work work;
  work.hold_in_publish.store(true, relaxed);
  work.begin(1, 70);
  work.step.release(1);
  ASSERT_TRUE(a_helper_comes([&] { return work.holding.load(relaxed) == 1; }));
  EXPECT_FALSE(returns_while_held(work, [&] { work.step.abandon(); }))
      << "abandon returned while a publish was under way";
  EXPECT_EQ(work.publishes_done.load(relaxed), 1);
}

// The pacing's rule: the share of the time since the caller's last look
// that it waited for a processor decides how many workers take part.
TEST(WorkCrewPace, TheCallersWaitForAProcessorDecidesTheWorkers) {
  constexpr std::int64_t ms = 1'000'000;
  constexpr std::int64_t unreadable = -1;
  const struct {
    const char* what;
    crew_pace before;
    std::int64_t now, waited;
    crew_pace after;
    bool read;  // whether the wait was read
  } cases[] = {
      {"the first look only takes note", {8, 0, 0}, 1000 * ms, 300 * ms, {8, 1000 * ms, 300 * ms},
       true},
      {"nothing within 20 ms of the last look", {4, 1000 * ms, 30 * ms}, 1020 * ms - 1, 1000 * ms,
       {4, 1000 * ms, 30 * ms}, false},
      {"waiting above 5 % halves the workers", {8, 1000 * ms, 30 * ms}, 1020 * ms, 31 * ms + 1,
       {4, 1020 * ms, 31 * ms + 1}, true},
      {"waiting 5 % keeps them", {8, 1000 * ms, 30 * ms}, 1020 * ms, 31 * ms,
       {8, 1020 * ms, 31 * ms}, true},
      {"halving rounds down", {3, 1000 * ms, 30 * ms}, 1020 * ms, 40 * ms, {1, 1020 * ms, 40 * ms},
       true},
      {"the caller stays", {1, 1000 * ms, 30 * ms}, 1020 * ms, 40 * ms, {1, 1020 * ms, 40 * ms},
       true},
      {"waiting below 1 % brings one back", {4, 1000 * ms, 30 * ms}, 1020 * ms, 30 * ms + ms / 10,
       {5, 1020 * ms, 30 * ms + ms / 10}, true},
      {"waiting 1 % keeps them", {4, 1000 * ms, 30 * ms}, 1020 * ms, 30 * ms + ms / 5,
       {4, 1020 * ms, 30 * ms + ms / 5}, true},
      {"at most every thread", {8, 1000 * ms, 30 * ms}, 1020 * ms, 30 * ms, {8, 1020 * ms, 30 * ms},
       true},
      {"the share is of the time since the last look", {4, 1000 * ms, 30 * ms}, 1100 * ms,
       34 * ms, {4, 1100 * ms, 34 * ms}, true},
      {"an unreadable wait changes nothing", {4, 1000 * ms, 30 * ms}, 1040 * ms, unreadable,
       {4, 1000 * ms, 30 * ms}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool read = false;
    const crew_pace after = next_pace(c.before, 8, c.now, [&] {
      read = true;
      return c.waited;
    });
    EXPECT_EQ(after.allowed, c.after.allowed);
    EXPECT_EQ(after.looked_at, c.after.looked_at);
    EXPECT_EQ(after.waited, c.after.waited);
    EXPECT_EQ(read, c.read);
  }
}

// The pacing as the crew keeps it: each look 20 ms on finds the caller
// waiting half of the time, and half of the workers stand down, down to the
// caller alone; waiting no more, one helper comes back. A helper that
// stands down sleeps while tasks it could take wait; a step that is not
// paced brings every helper back.
TEST(WorkCrewPace, HelpersThatStandDownSleepWhileTasksWait) {
  SKIP_WITHOUT_HELPERS();
  constexpr std::int64_t ms = 1'000'000;
  // A step that is not paced starts the pacing afresh: every worker allowed,
  // no look yet.
  counting_work().run(0, 0);
  test_clocks clocks(0);
  counting_work work({.paced = true, .clocks = &clocks});
  const int threads = work.step.workers();
  const std::vector<int> ids = helper_ids(threads - 1);
  std::int64_t offset = 0;
  // The first run's look takes note of the wait.
  work.run(counting_work::max_tasks, ++offset);
  EXPECT_EQ(crew_testing::allowed_workers(), threads);

  std::vector<int> steps;
  for (int allowed = threads / 2; allowed >= 1; allowed /= 2) steps.push_back(allowed);
  steps.push_back(2);
  int before = threads;
  for (const int allowed : steps) {
    SCOPED_TRACE(std::to_string(allowed) + " workers allowed");
    clocks.set_time(clocks.time() + 20 * ms);
    if (allowed < before) clocks.add_wait(10 * ms);
    before = allowed;
    work.begin(counting_work::max_tasks, ++offset);
    ASSERT_EQ(crew_testing::allowed_workers(), allowed);
    work.step.release(counting_work::max_tasks);
    // Those that stand down fall asleep while the tasks wait for the
    // others or the caller.
    bool took = false;
    const auto until = steady_clock::now() + patience;
    while (!took && !asleep_from(ids, allowed) && steady_clock::now() < until) {
      took = work.computed_from(allowed) > 0;
    }
    EXPECT_FALSE(took || work.computed_from(allowed) > 0) << "a helper that stands down took a task";
    EXPECT_TRUE(took || asleep_from(ids, allowed)) << "a helper that stands down never slept";
    work.step.finish();
    work.expect_whole(counting_work::max_tasks, offset);
    EXPECT_EQ(work.computed_from(allowed), 0);
  }

  // A run of a step that is not paced brings every helper back.
  counting_work all;
  all.run(counting_work::max_tasks, ++offset);
  all.expect_whole(counting_work::max_tasks, offset);
  EXPECT_EQ(crew_testing::allowed_workers(), threads);
}

// A helper checks the number allowed before it looks for work, so it may
// find a run that began after its check, whose pacing lets it stand down: it
// must keep out of that run all the same. Cycles of a run that brings every
// helper back, a paced run that only takes note, and a paced run in which
// half of the workers stand down, begun as the helpers leave the run before.
// A helper that took part showed within some thousands of cycles on a
// machine of 8 processors; a sanitizer build, slower, shows it sooner.
TEST(WorkCrewPace, AHelperTakesNoPartInARunItStandsDownFrom) {
  SKIP_WITHOUT_HELPERS();
  constexpr std::int64_t ms = 1'000'000;
  constexpr std::int64_t count = 16;
  test_clocks clocks(0);
  counting_work all;
  counting_work paced({.paced = true, .clocks = &clocks});
  const int threads = paced.step.workers();
  const int cycles = sanitizer_build ? 4'000 : 20'000;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    all.run(count, cycle);
    clocks.set_time(clocks.time() + 20 * ms);
    paced.run(count, cycle);
    clocks.set_time(clocks.time() + 20 * ms);
    clocks.add_wait(10 * ms);
    paced.begin(count, -cycle);
    ASSERT_EQ(crew_testing::allowed_workers(), threads / 2);
    paced.step.release(count);
    paced.step.finish();
    ASSERT_EQ(paced.computed_from(threads / 2), 0)
        << "a helper that stands down took part, cycle " << cycle;
  }
}

// OMP_NUM_THREADS as the crew reads it: a count, or a list whose first
// place counts; anything else is no count, and the default threads are used.
TEST(WorkCrew, TheThreadSettingIsReadAsACountOrNotAtAll) {
  const struct {
    const char* text;
    int cap;
    bool valid;
  } cases[] = {
      {nullptr, 0, true}, {"4", 4, true},      {" 4 ", 4, true},     {"4,2", 4, true},
      {"3 ,1", 3, true},  {"99999", 4096, true}, {"1e9", 0, false},  {"1.5", 0, false},
      {"2abc", 0, false}, {"0x10", 0, false},  {"0", 0, false},      {"", 0, false},
      {"-2", 0, false},   {" ", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "not set" : c.text);
    bool valid = !c.valid;
    EXPECT_EQ(thread_cap(c.text, valid), c.cap);
    EXPECT_EQ(valid, c.valid);
  }
}

// Helpers' arrays that cannot be had are done without: the step runs on
// the workers that have theirs, the log says how many and why, and no
// memory is given back for them.
TEST(WorkCrew, HelpersWhoseMemoryCannotBeHadAreDoneWithout) {
  start_crew();
  const std::new_handler outside = std::get_new_handler();
  const std::uint64_t beyond_any_machine = std::numeric_limits<std::uint64_t>::max() / 2;
  const struct {
    const char* what;
    int workers;
    std::uint64_t bytes_each;
    int refused_from;  // the first helper whose make throws std::bad_alloc
    int made;
    std::vector<int> tried;  // the helpers whose make was called
  } cases[] = {
      {"every helper's memory had", 4, 1024, 99, 4, {1, 2, 3}},
      {"the third helper's memory refused", 8, 1024, 3, 3, {1, 2, 3}},
      {"the first helper's memory refused", 4, 1024, 1, 1, {1}},
      {"more than the machine has, not asked for", 4, beyond_any_machine, 99, 1, {}},
      {"no helper to make", 1, 1024, 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    captured_units units;
    std::vector<int> tried;
    const int made = make_for_helpers(c.workers, c.bytes_each, "the tests", [&](int w) {
      tried.push_back(w);
      EXPECT_EQ(std::get_new_handler(), nullptr) << "a failure here would cost the helpers";
      if (w >= c.refused_from) throw std::bad_alloc();
    });
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(std::get_new_handler(), outside);
    std::vector<std::string> expected_log;
    if (c.made < c.workers) {
      expected_log.push_back("  Threads: " + std::to_string(c.made) + " of " +
                             std::to_string(crew_threads()) + " for the tests; no memory for more");
    }
    EXPECT_EQ(units.log_lines(), expected_log);
  }
}

// What the kernel says of this process: a figure of a /proc/self file, read
// with no allocation (the address space may be short).
std::int64_t proc_figure(const char* file, const char* key) {
  char text[8192];
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t got = ::read(fd, text, sizeof(text) - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* at = key[0] == '\0' ? text : std::strstr(text, key);
  return at == nullptr ? -1 : std::atoll(at + std::strlen(key));
}
std::int64_t threads_now() { return proc_figure("/proc/self/status", "Threads:"); }
std::int64_t mapped_now() {
  return proc_figure("/proc/self/statm", "") * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
}

[[noreturn]] void stop(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::_Exit(1);
}

// In a process of its own: helpers are started, then the address space is
// limited so that an allocation of size fits only once they have given their
// stacks back. size_over_stacks: how much larger than their stacks the
// allocation is.
struct limited_crew {
  explicit limited_crew(std::int64_t size_over_stacks) {
    work.run(counting_work::max_tasks, 2);
    helpers = threads_now() - 1;
    // The helpers' stacks, with what the work's arrays took.
    const std::int64_t stacks = mapped_now() - without_helpers;
    if (helpers < 1 || stacks <= 0) stop("no helper was started");
    size = static_cast<std::size_t>(stacks + size_over_stacks);
    // Room for the allocation less half of the stacks.
    getrlimit(RLIMIT_AS, &limit);
    unlimited = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(mapped_now() + static_cast<std::int64_t>(size) - stacks / 2);
    if (setrlimit(RLIMIT_AS, &limit) != 0) stop("the address space cannot be limited");
  }
  void lift() {
    limit.rlim_cur = unlimited;
    setrlimit(RLIMIT_AS, &limit);
  }
  // The log says that the helpers gave their memory back, and the caller
  // goes on alone with whole runs.
  void expect_gone_alone() {
    if (threads_now() != 1) stop("the helpers are still there");
    lift();
    const std::string said = "  Threads: 1 of " + std::to_string(crew_threads()) +
                             "; the helpers gave their memory back for an allocation";
    if (units.log_lines() != std::vector<std::string>{said}) stop("the log does not say why");
    work.run(counting_work::max_tasks, 3);
    for (std::int64_t task = 0; task < counting_work::max_tasks; ++task) {
      if (work.published[static_cast<std::size_t>(task)].load() != 1 ||
          work.results[static_cast<std::size_t>(task)] != counting_work::expected(task, 3)) {
        stop("a later run is not whole");
      }
    }
  }

  // Every allocation of this size from its own mapping, so that what it
  // takes of the address space is its size; the crew starts with the work.
  static std::int64_t before_the_crew() {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    return mapped_now();
  }
  const std::int64_t without_helpers = before_the_crew();
  captured_units units;
  counting_work work;
  std::int64_t helpers = 0;
  std::size_t size = 0;
  rlimit limit{};
  rlim_t unlimited = 0;
};

// A plain allocation of the caller gets the helpers' stacks.
[[noreturn]] void give_back_for_an_allocation() {
  limited_crew crew(0);
  std::vector<char> helpers_own;
  if (make_helper_memory(crew.size, [&] {
        helpers_own.resize(crew.size);
        asm volatile("" : : "r"(helpers_own.data()) : "memory");
      })) {
    stop("an allocation of the helpers' own memory succeeded under the limit");
  }
  if (threads_now() != crew.helpers + 1) stop("the helpers went for an allocation of their own");
  try {
    std::vector<char> callers(crew.size, 1);
    asm volatile("" : : "r"(callers.data()) : "memory");
  } catch (const std::bad_alloc&) {
    stop("the caller's allocation failed with the helpers' stacks at hand");
  }
  crew.expect_gone_alone();
  std::_Exit(0);
}

// Large arrays are weighed before they are made: memory only the helpers
// need is refused and the helpers stay; the caller's arrays get the
// helpers' stacks.
[[noreturn]] void give_back_for_a_large_array() {
  limited_crew crew(std::int64_t{64} << 20);
  if (make_helper_memory(crew.size, [] { stop("helper memory made beyond the limit"); })) {
    stop("helper memory beyond the limit was had");
  }
  if (threads_now() != crew.helpers + 1) stop("the helpers went for memory of their own");
  if (!memory_for(crew.size)) stop("the caller's array was refused with the helpers' stacks at hand");
  std::vector<char> callers;
  callers.resize(crew.size);
  asm volatile("" : : "r"(callers.data()) : "memory");
  crew.expect_gone_alone();
  std::_Exit(0);
}

// A thread the system refuses (a limit on processes) is done without: the
// steps run on the threads the crew has, and the log says why.
[[noreturn]] void refuse_threads() {
  if (geteuid() == 0 && setuid(65534) != 0) stop("cannot leave the privileges that pass the limit");
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) stop("the processes cannot be limited");
  captured_units units;
  counting_work work;
  if (work.step.workers() != 1) stop("a helper was started");
  const std::string said = "  Threads: 1 of " + std::to_string(crew_threads()) +
                           "; the system refused a thread: Resource temporarily unavailable";
  if (units.log_lines() != std::vector<std::string>{said}) stop("the log does not say why");
  work.run(counting_work::max_tasks, 4);
  for (std::int64_t task = 0; task < counting_work::max_tasks; ++task) {
    if (work.results[static_cast<std::size_t>(task)] != counting_work::expected(task, 4)) {
      stop("a run is not whole");
    }
  }
  std::_Exit(0);
}

TEST(WorkCrewDeathTest, AThreadTheSystemRefusesIsDoneWithout) {
  SKIP_WITHOUT_HELPERS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refuse_threads(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkCrewDeathTest, HelpersGiveTheirStacksBackToTheCallersAllocations) {
  if (sanitizer_build) GTEST_SKIP() << "the sanitizer needs the address space the limit takes away";
  SKIP_WITHOUT_HELPERS();
  // Processes started afresh, whose crew has not started yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(give_back_for_an_allocation(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(give_back_for_a_large_array(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tuk::test
