// The crew of helper threads: every task of a step is published once, by the
// thread whose computation counts; the caller never waits for a helper that
// holds a task and does not run, whether or not the helper's clock can be
// read; inputs of earlier runs stay as they were while a helper may still
// read them; nothing of an abandoned run is published; the pacing follows
// the caller's wait for a processor and the helpers that stand down take no
// task; helpers whose memory cannot be had are done without, and helpers
// give their stacks back to an allocation of the caller that fails.
#include "frame/work_crew.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

// Tasks that sum the numbers 1..task+1 of their run's input slot into the
// worker's own space; publish copies the sum into the results.
class counting_work final : public crew_work {
 public:
  static constexpr std::int64_t max_tasks = 200;
  // rounds: how many times a task makes its sum, so that a task lasts long
  // enough for helpers to come for it. late: counts each publish of the run
  // marked abandoned (mark_abandoned).
  explicit counting_work(crew_step::options how = {}, int rounds = 1,
                         std::atomic<int>* late = nullptr)
      : rounds_(rounds),
        late_(late),
        own_(static_cast<std::size_t>(crew_threads())),
        results(max_tasks),
        published(max_tasks),
        computed_by(static_cast<std::size_t>(crew_threads())),
        step(*this, max_tasks, how) {
    inputs_.resize(static_cast<std::size_t>(step.input_slots()));
  }

  // Starts a run whose input is offset; tasks add offset to each number.
  void begin(std::int64_t count, std::int64_t offset) {
    const int slot = step.begin(count);
    inputs_[static_cast<std::size_t>(slot)] = offset;
    for (auto& p : published) p.store(0);
  }

  // A run of count tasks with offset, released at once and finished.
  void run(std::int64_t count, std::int64_t offset) {
    begin(count, offset);
    step.release(count);
    step.finish();
  }

  // From now on, a publish of the run with offset counts as late.
  void mark_abandoned(std::int64_t offset) { abandoned_.store(offset); }

  void compute(std::int64_t task, int slot, int worker) override {
    computed_by[static_cast<std::size_t>(worker)].fetch_add(1);
    const std::int64_t offset = inputs_[static_cast<std::size_t>(slot)];
    std::int64_t sum = 0;
    for (int round = 0; round < rounds_; ++round) {
      sum = 0;
      for (std::int64_t i = 1; i <= task + 1; ++i) sum += i + offset;
      // Made anew each round: the compiler may not fold the rounds.
      asm volatile("" : "+r"(sum));
    }
    own_[static_cast<std::size_t>(worker)] = sum;
    if (worker != 0 && hold_helpers.load()) {
      // Asleep until released, as a helper the system has taken off its
      // processor, or until it is plain that the caller waits for it.
      std::unique_lock lock(hold_mutex);
      helper_holding.store(true);
      if (!released.wait_for(lock, std::chrono::seconds(30), [&] { return !hold_helpers.load(); })) {
        caller_waited.store(true);
      }
    }
  }
  void publish(std::int64_t task, int slot, int worker) override {
    if (late_ != nullptr && inputs_[static_cast<std::size_t>(slot)] == abandoned_.load()) {
      late_->fetch_add(1);
    }
    results[static_cast<std::size_t>(task)] = own_[static_cast<std::size_t>(worker)];
    published[static_cast<std::size_t>(task)].fetch_add(1);
  }

  static std::int64_t expected(std::int64_t task, std::int64_t offset) {
    return (task + 1) * (task + 2) / 2 + (task + 1) * offset;
  }

  // Every task of the last run, of count tasks with offset, published once
  // with its sum.
  void expect_whole(std::int64_t count, std::int64_t offset) const {
    for (std::int64_t task = 0; task < count; ++task) {
      EXPECT_EQ(published[static_cast<std::size_t>(task)].load(), 1) << task;
      EXPECT_EQ(results[static_cast<std::size_t>(task)], expected(task, offset)) << task;
    }
  }

  // The tasks computed by workers numbered from first on.
  std::int64_t computed_from(int first) const {
    std::int64_t total = 0;
    for (std::size_t w = static_cast<std::size_t>(first); w < computed_by.size(); ++w) {
      total += computed_by[w].load();
    }
    return total;
  }

  // While set, a helper that computes a task stays in it.
  std::atomic<bool> hold_helpers{false};
  std::mutex hold_mutex;
  std::condition_variable released;
  void release_helpers() {
    {
      std::lock_guard lock(hold_mutex);
      hold_helpers.store(false);
    }
    released.notify_all();
  }
  std::atomic<bool> helper_holding{false};
  std::atomic<bool> caller_waited{false};

  // Waits until a helper holds a task (hold_helpers set, tasks released);
  // false when none came, as on a machine that gives the helpers no
  // processor.
  bool wait_for_holding_helper() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!helper_holding.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    return helper_holding.load();
  }

 private:
  const int rounds_;
  std::atomic<int>* const late_;
  std::atomic<std::int64_t> abandoned_{-1};
  std::vector<std::int64_t> inputs_;
  std::vector<std::int64_t> own_;

 public:
  std::vector<std::int64_t> results;
  std::vector<std::atomic<int>> published;
  std::vector<std::atomic<std::int64_t>> computed_by;  // tasks computed, by worker
  crew_step step;  // last: destroyed first
};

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

// Hides the helpers' clocks while it lives.
class hidden_clocks {
 public:
  explicit hidden_clocks(bool hide) { crew_testing::hide_helper_clocks(hide); }
  ~hidden_clocks() { crew_testing::hide_helper_clocks(false); }
  hidden_clocks(const hidden_clocks&) = delete;
  hidden_clocks& operator=(const hidden_clocks&) = delete;
};

TEST(WorkCrew, TheCallerTakesBackATaskWhoseHelperDoesNotGoOn) {
  if (crew_threads() < 2) GTEST_SKIP() << "no helper threads on this machine";
  // The caller sees that a helper does not go on by its processor-time
  // clock, or, where the system gives none, by how long it holds the task.
  for (const bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "helpers' clocks hidden" : "helpers' clocks read");
    const hidden_clocks clocks(hide);
    counting_work work;
    work.hold_helpers.store(true);
    work.begin(counting_work::max_tasks, 10);
    work.step.release(counting_work::max_tasks);
    // A helper has claimed a task and stays in it, as one taken off its
    // processor would.
    if (!work.wait_for_holding_helper()) {
      work.release_helpers();
      work.step.finish();
      GTEST_SKIP() << "no helper took a task: the machine gives them no processor";
    }
    // finish returns with every task published while that helper is still
    // held.
    work.step.finish();
    EXPECT_FALSE(work.caller_waited.load());
    work.expect_whole(counting_work::max_tasks, 10);
    // The held helpers still compute in that run and read its inputs. The
    // next runs get inputs no helper reads, and their results are right
    // while the helpers are held; once released, their late results are
    // dropped.
    for (std::int64_t offset : {20, 30}) {
      work.begin(counting_work::max_tasks, offset);
      work.step.finish();
      work.expect_whole(counting_work::max_tasks, offset);
    }
    work.release_helpers();
    work.begin(3, 40);
    work.step.finish();
    work.expect_whole(3, 40);
    EXPECT_FALSE(work.caller_waited.load());
  }
}

TEST(WorkCrew, NothingOfAnAbandonedRunIsPublishedOnceAbandonReturns) {
  if (crew_threads() < 2) GTEST_SKIP() << "no helper threads on this machine";
  std::atomic<int> late{0};
  {
    counting_work work({}, 1, &late);
    work.hold_helpers.store(true);
    work.begin(counting_work::max_tasks, 50);
    work.step.release(counting_work::max_tasks);
    if (!work.wait_for_holding_helper()) {
      work.release_helpers();
      work.step.finish();
      GTEST_SKIP() << "no helper took a task: the machine gives them no processor";
    }
    // A helper is inside a task of the run when the run is abandoned; the
    // result it makes once released must not be published.
    work.step.abandon();
    work.mark_abandoned(50);
    work.release_helpers();
    // The next run of the step is whole.
    work.run(counting_work::max_tasks, 60);
    work.expect_whole(counting_work::max_tasks, 60);
    EXPECT_FALSE(work.caller_waited.load());
  }
  // The step's end waited for every helper to leave it, the released one
  // included: whatever it would have published, it has.
  EXPECT_EQ(late.load(), 0);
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

// The clock and the caller's wait the pacing reads, set by the test.
std::int64_t fed_now = 0;
std::int64_t fed_wait = 0;

// Feeds the pacing the test's clock and wait while it lives.
class fed_pace {
 public:
  fed_pace() {
    crew_testing::feed_pace([] { return fed_now; }, [] { return fed_wait; });
  }
  ~fed_pace() { crew_testing::feed_pace(nullptr, nullptr); }
  fed_pace(const fed_pace&) = delete;
  fed_pace& operator=(const fed_pace&) = delete;
};

TEST(WorkCrewPace, HelpersThatStandDownTakeNoTaskOfAPacedStep) {
  const int threads = crew_threads();
  if (threads < 2) GTEST_SKIP() << "no helper threads on this machine";
  const fed_pace pace;
  constexpr std::int64_t ms = 1'000'000;
  fed_now = 1000 * ms;
  fed_wait = 0;
  // Tasks long enough for the helpers to come for them.
  counting_work work({.paced = true}, 200);
  std::int64_t offset = 0;
  // The first run's look takes note of the wait.
  work.run(counting_work::max_tasks, ++offset);
  EXPECT_EQ(crew_testing::allowed_workers(), threads);

  // Each look 20 ms on finds that the caller waited half of the time: half
  // of the workers stand down, down to the caller alone, and then, waiting
  // no more, one helper comes back.
  std::vector<int> steps;
  for (int allowed = threads / 2; allowed >= 1; allowed /= 2) steps.push_back(allowed);
  steps.push_back(2);
  int before = threads;
  for (const int allowed : steps) {
    SCOPED_TRACE(std::to_string(allowed) + " workers allowed");
    fed_now += 20 * ms;
    if (allowed < before) fed_wait += 10 * ms;
    before = allowed;
    // The run whose begin looks; a helper that was on its way to a task as
    // the number fell may still take one of it.
    work.run(counting_work::max_tasks, ++offset);
    ASSERT_EQ(crew_testing::allowed_workers(), allowed);
    // Within 20 ms of that look nothing changes: runs on the allowed
    // workers alone.
    for (auto& count : work.computed_by) count.store(0);
    for (int r = 0; r < 20; ++r) {
      work.run(counting_work::max_tasks, ++offset);
      work.expect_whole(counting_work::max_tasks, offset);
    }
    EXPECT_EQ(crew_testing::allowed_workers(), allowed);
    EXPECT_EQ(work.computed_from(allowed), 0);
  }

  // A run of a step that is not paced brings every helper back.
  counting_work all;
  all.run(counting_work::max_tasks, ++offset);
  all.expect_whole(counting_work::max_tasks, offset);
  EXPECT_EQ(crew_testing::allowed_workers(), threads);
}

// Helpers' arrays that cannot be had are done without: the step runs on
// the workers that have theirs, and the log says how many and why.
TEST(WorkCrew, HelpersWhoseMemoryCannotBeHadAreDoneWithout) {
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
      // Marked as a helper's: an allocation that fails here is this
      // code's to handle, not the helpers' to give their memory for.
      EXPECT_TRUE(helper_memory_scope::active());
      if (w >= c.refused_from) throw std::bad_alloc();
    });
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(tried, c.tried);
    EXPECT_FALSE(helper_memory_scope::active());
    std::vector<std::string> expected_log;
    if (c.made < c.workers) {
      expected_log.push_back("  Threads: " + std::to_string(c.made) + " of " +
                             std::to_string(crew_threads()) +
                             " for the tests; no memory for more");
    }
    EXPECT_EQ(units.log_lines(), expected_log);
  }
}

#ifdef TUK_SANITIZE_BUILD
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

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
// limited so that an allocation as large as their stacks fits only once
// they are given back.
[[noreturn]] void give_back_for_an_allocation() {
  // Every allocation of this size from its own mapping, so that what it
  // takes of the address space is its size.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  captured_units units;
  counting_work work;
  // A run with nothing to share sets the crew up without its helpers.
  work.run(0, 1);
  const std::int64_t without_helpers = mapped_now();
  work.run(counting_work::max_tasks, 2);
  const std::int64_t helpers = threads_now() - 1;
  const std::int64_t stacks = mapped_now() - without_helpers;
  if (helpers < 1 || stacks <= 0) stop("no helper was started");

  // Room for half of the allocation until the helpers give theirs back.
  const auto size = static_cast<std::size_t>(stacks);
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  const rlim_t unlimited = limit.rlim_cur;
  limit.rlim_cur = static_cast<rlim_t>(mapped_now() + stacks / 2);
  if (setrlimit(RLIMIT_AS, &limit) != 0) stop("the address space cannot be limited");

  // An allocation of memory only helpers need fails as it is, and they keep
  // theirs.
  std::vector<char> helpers_own;
  if (make_helper_memory(size, [&] {
        helpers_own.resize(size);
        asm volatile("" : : "r"(helpers_own.data()) : "memory");
      })) {
    stop("an allocation of the helpers' own memory succeeded under the limit");
  }
  if (threads_now() != helpers + 1) stop("the helpers went for an allocation of their own");

  // The caller's allocation gets the helpers' memory.
  try {
    std::vector<char> callers(size, 1);
    // Used, so that the allocation is made.
    asm volatile("" : : "r"(callers.data()) : "memory");
  } catch (const std::bad_alloc&) {
    stop("the caller's allocation failed with the helpers' stacks at hand");
  }
  if (threads_now() != 1) stop("the helpers are still there");
  limit.rlim_cur = unlimited;
  setrlimit(RLIMIT_AS, &limit);
  const std::string said = "  Threads: 1 of " + std::to_string(crew_threads()) +
                           "; the helpers gave their memory back for an allocation";
  if (units.log_lines() != std::vector<std::string>{said}) stop("the log does not say why");

  // The caller goes on alone.
  work.run(counting_work::max_tasks, 3);
  for (std::int64_t task = 0; task < counting_work::max_tasks; ++task) {
    if (work.published[static_cast<std::size_t>(task)].load() != 1 ||
        work.results[static_cast<std::size_t>(task)] != counting_work::expected(task, 3)) {
      stop("a later run is not whole");
    }
  }
  std::_Exit(0);
}

TEST(WorkCrewDeathTest, HelpersGiveTheirStacksBackToAnAllocationOfTheCaller) {
  if (sanitizer_build) {
    GTEST_SKIP() << "the sanitizer needs the address space the limit takes away";
  }
  if (crew_threads() < 2) GTEST_SKIP() << "no helper threads on this machine";
  // A process started afresh, whose crew has not started yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(give_back_for_an_allocation(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tuk::test
