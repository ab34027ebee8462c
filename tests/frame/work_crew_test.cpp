// The crew of helper threads: every task of a step is published once, by the
// thread whose computation counts; the caller never waits for a helper that
// holds a task and does not run; inputs of earlier runs stay as they were
// while a helper may still read them.
#include "frame/work_crew.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tuk::test {
namespace {

// Tasks that sum the numbers 1..task+1 of their run's input slot into the
// worker's own space; publish copies the sum into the results.
class counting_work final : public crew_work {
 public:
  static constexpr std::int64_t max_tasks = 200;
  counting_work()
      : own_(static_cast<std::size_t>(crew_threads())),
        results(max_tasks),
        published(max_tasks),
        step(*this, max_tasks, {}) {
    inputs_.resize(static_cast<std::size_t>(step.input_slots()));
  }

  // Starts a run whose input is offset; tasks add offset to each number.
  void begin(std::int64_t count, std::int64_t offset) {
    const int slot = step.begin(count);
    inputs_[static_cast<std::size_t>(slot)] = offset;
    for (auto& p : published) p.store(0);
  }

  void compute(std::int64_t task, int slot, int worker) override {
    const std::int64_t offset = inputs_[static_cast<std::size_t>(slot)];
    std::int64_t sum = 0;
    for (std::int64_t i = 1; i <= task + 1; ++i) sum += i + offset;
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
  void publish(std::int64_t task, int /*slot*/, int worker) override {
    results[static_cast<std::size_t>(task)] = own_[static_cast<std::size_t>(worker)];
    published[static_cast<std::size_t>(task)].fetch_add(1);
  }

  static std::int64_t expected(std::int64_t task, std::int64_t offset) {
    return (task + 1) * (task + 2) / 2 + (task + 1) * offset;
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

 private:
  std::vector<std::int64_t> inputs_;
  std::vector<std::int64_t> own_;

 public:
  std::vector<std::int64_t> results;
  std::vector<std::atomic<int>> published;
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
    for (std::int64_t task = 0; task < r.count; ++task) {
      EXPECT_EQ(work.published[static_cast<std::size_t>(task)].load(), 1) << task;
      EXPECT_EQ(work.results[static_cast<std::size_t>(task)], counting_work::expected(task, offset))
          << task;
    }
  }
}

TEST(WorkCrew, TheCallerTakesBackATaskWhoseHelperDoesNotGoOn) {
  if (crew_threads() < 2) GTEST_SKIP() << "no helper threads on this machine";
  counting_work work;
  work.hold_helpers.store(true);
  work.begin(counting_work::max_tasks, 10);
  work.step.release(counting_work::max_tasks);
  // A helper has claimed a task and stays in it, as one taken off its
  // processor would.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!work.helper_holding.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  if (!work.helper_holding.load()) {
    work.release_helpers();
    work.step.finish();
    GTEST_SKIP() << "no helper took a task: the machine gives them no processor";
  }
  // finish returns with every task published while that helper is still
  // held.
  work.step.finish();
  EXPECT_FALSE(work.caller_waited.load());
  for (std::int64_t task = 0; task < counting_work::max_tasks; ++task) {
    EXPECT_EQ(work.published[static_cast<std::size_t>(task)].load(), 1) << task;
    EXPECT_EQ(work.results[static_cast<std::size_t>(task)], counting_work::expected(task, 10));
  }
  // The held helpers still compute in that run and read its inputs. The
  // next runs get inputs no helper reads, and their results are right while
  // the helpers are held; once released, their late results are dropped.
  for (std::int64_t offset : {20, 30}) {
    work.begin(counting_work::max_tasks, offset);
    work.step.finish();
    for (std::int64_t task = 0; task < counting_work::max_tasks; ++task) {
      EXPECT_EQ(work.published[static_cast<std::size_t>(task)].load(), 1) << task;
      EXPECT_EQ(work.results[static_cast<std::size_t>(task)],
                counting_work::expected(task, offset));
    }
  }
  work.release_helpers();
  work.begin(3, 40);
  work.step.finish();
  for (std::int64_t task = 0; task < 3; ++task) {
    EXPECT_EQ(work.published[static_cast<std::size_t>(task)].load(), 1) << task;
    EXPECT_EQ(work.results[static_cast<std::size_t>(task)], counting_work::expected(task, 40));
  }
  EXPECT_FALSE(work.caller_waited.load());
}

}  // namespace
}  // namespace tuk::test
