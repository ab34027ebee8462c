#include "frame/work_crew.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <thread>

#include "frame/units.hpp"

namespace tuk {

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Processor time of the calling thread: what a task costs, whatever time the
// system took the thread off its processor.
std::int64_t thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The most threads a crew has, the caller included: OMP_NUM_THREADS is
// clamped to it, so that a worker number and an input slot fit the fields
// below.
constexpr int max_threads = 4096;

// A task's state: its run, the worker that holds it and its phase, in one
// word, so that a result of an older run can never be taken for one of this
// run. From the low bits: the phase, the worker, the run plus one (the 48
// bits left: a step would need years of runs to fill them).
enum phase : std::uint64_t { open = 0, claimed = 1, publishing = 2, done = 3, taken_back = 4 };
constexpr int phase_bits = 4;
constexpr int worker_bits = 12;
constexpr int run_shift = phase_bits + worker_bits;
static_assert(taken_back < (1u << phase_bits), "a phase fits its field");
static_assert(max_threads - 1 < (1 << worker_bits), "a worker number fits its field");

std::uint64_t tag(std::int64_t run, int worker, phase p) {
  return (static_cast<std::uint64_t>(run + 1) << run_shift) |
         (static_cast<std::uint64_t>(worker) << phase_bits) | p;
}
phase phase_of(std::uint64_t state) {
  return static_cast<phase>(state & ((1u << phase_bits) - 1));
}
int worker_of(std::uint64_t state) {
  return static_cast<int>((state >> phase_bits) & ((1u << worker_bits) - 1));
}
std::int64_t run_of(std::uint64_t state) {
  return static_cast<std::int64_t>(state >> run_shift) - 1;
}

// A run and its input slot in one word, so that a helper reads both at once.
// The slots are one more than the workers.
constexpr int slot_bits = 16;
static_assert(max_threads + 1 <= (1 << slot_bits), "every input slot fits its field");
std::int64_t pack(std::int64_t run, int slot) { return (run << slot_bits) | slot; }
std::int64_t run_in(std::int64_t packed) { return packed >> slot_bits; }
int slot_in(std::int64_t packed) { return static_cast<int>(packed & ((1 << slot_bits) - 1)); }

// The claim time of a task not claimed yet, or whose claimer has not yet
// noted the time.
constexpr std::int64_t not_timed = INT64_MAX;

// How often the caller looks at whether a helper that holds a task it waits
// for is running: a helper taken off its processor is off it for
// milliseconds, and one that runs is seen to run within this.
constexpr std::int64_t look_window = 30'000;

// An idle helper spins this long before it sleeps: long enough to stay awake
// between the close steps of a search, short enough to cost a busy machine
// little. As many spin as the last release had tasks for (see idle); all but
// the first for a fifth of the time, as a step of many tasks rarely follows
// at once (the walks of a layer, which do, keep their helpers busy).
constexpr std::int64_t spin_ns = 100'000;

// A helper's stack. Its tasks keep their arrays in the memory of their
// steps and call nothing deep, so a small stack serves; the system's default
// (often 8 MB each) would count against an address-space limit, where a run
// on one thread fits. The sanitizers' checks take several times the stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t helper_stack_bytes = std::size_t{4} << 20;
#else
constexpr std::size_t helper_stack_bytes = std::size_t{256} << 10;
#endif

// Room for the steps posted at once: the search posts at most three, its
// batch of evaluations, the aside evaluation of constraint mode and the
// directed mutation's scan, the last two while a set of the batch is built.
// A step that found no room would be done by the caller alone.
constexpr int max_posted = 8;

// Sleeps while word holds seen; returns at once when it holds another value.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
          nullptr, 0);
}

// Wakes up to count threads asleep on word.
void futex_wake(std::atomic<std::uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
          nullptr, 0);
}

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

int thread_cap() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  const long cap = std::strtol(text, &end, 10);
  return end != text && cap > 0 ? static_cast<int>(std::min<long>(cap, max_threads)) : 0;
}

bool helper_allocation = false;

// What the crew's tests put in place of the system (crew_testing).
std::int64_t (*fed_clock)() = nullptr;
std::int64_t (*fed_caller_wait)() = nullptr;
bool clocks_hidden = false;

// Whether tasks are timed: only where some helper's clock cannot be read
// does the caller go by how long tasks take (helper_stalled), and reading a
// thread's processor time is a call into the system, twice a task.
std::atomic<bool> time_tasks{false};

}  // namespace

bool helper_memory_scope::active() { return helper_allocation; }
helper_memory_scope::helper_memory_scope() : outer_(helper_allocation) {
  helper_allocation = true;
}
helper_memory_scope::~helper_memory_scope() { helper_allocation = outer_; }

void note_threads(int used, std::string_view why) {
  std::string text = " Threads: " + std::to_string(used) + " of " +
                     std::to_string(crew_threads());
  text += why;
  log_line({text});
}

int crew_threads() {
  static const int threads = [] {
    const int cap = thread_cap();
    const int procs = std::min(processors(), max_threads);
    return cap > 0 ? std::min(cap, procs) : procs;
  }();
  return threads;
}

// The helpers and the steps posted to them. Only the caller posts and
// unposts; helpers read the list.
class work_crew {
 public:
  static work_crew& shared() {
    static work_crew crew;
    return crew;
  }

  void post(crew_step* step, std::int64_t tasks, std::int64_t busy) {
    start_helpers();
    for (auto& slot : posted_) {
      crew_step* empty = nullptr;
      if (slot.compare_exchange_strong(empty, step)) break;
    }
    wake(tasks, busy);
  }

  void unpost(crew_step* step) {
    for (auto& slot : posted_) {
      crew_step* mine = step;
      slot.compare_exchange_strong(mine, nullptr);
    }
  }

  // Tasks more may be claimed: wakes as many sleeping helpers, less those
  // that spin and the busy ones, still at a task of the same run. A helper
  // that goes to sleep meanwhile sees the new epoch and does not; one woken
  // that finds nothing goes back to sleep; and a task no helper takes the
  // caller does itself, so a wake missed costs time only.
  void wake(std::int64_t tasks, std::int64_t busy) {
    spin_target_.store(static_cast<int>(std::clamp<std::int64_t>(tasks, 1, crew_threads())),
                       std::memory_order_relaxed);
    epoch_.fetch_add(1);
    const std::int64_t wanted = tasks - busy - spinners_.load();
    if (wanted > 0 && sleepers_.load() > 0) {
      futex_wake(epoch_, static_cast<int>(std::min<std::int64_t>(wanted, crew_threads())));
    }
  }

  // Sets how many workers take part in a paced step (next_pace), from how
  // long the caller has waited for a processor of late; called by the caller
  // as it begins a run. On a machine with processors to spare all helpers
  // work; on one whose processors are all taken by other programs the
  // helpers would only take the caller's share, and they stand down until
  // the caller alone has the run.
  void pace(bool paced) {
    if (!paced) {
      // Every helper takes part in a step that is all the work there is.
      if (allowed_.load() != crew_threads()) {
        allowed_.store(crew_threads());
        allowed_.notify_all();
        paced_at_ = 0;
      }
      return;
    }
    const int before = allowed_.load();
    const std::int64_t now = fed_clock != nullptr ? fed_clock() : now_ns();
    const crew_pace after =
        next_pace(crew_pace{before, paced_at_, paced_wait_}, crew_threads(), now, [this] {
          return fed_caller_wait != nullptr ? fed_caller_wait() : caller_wait_ns();
        });
    if (after.allowed != before) {
      allowed_.store(after.allowed);
      allowed_.notify_all();
    }
    paced_at_ = after.looked_at;
    paced_wait_ = after.waited;
  }

  // Every worker allowed and no look yet, as in a new crew (crew_testing).
  void restart_pacing() {
    allowed_.store(crew_threads());
    allowed_.notify_all();
    paced_at_ = 0;
    paced_wait_ = 0;
  }
  int allowed() const { return allowed_.load(); }

  // The processor time helper worker has used, in nanoseconds; -1 when it
  // cannot be read.
  std::int64_t helper_cpu_ns(int worker) {
    if (worker < 1 || worker > static_cast<int>(helpers_.size())) return -1;
    if (clocks_hidden || !clock_known_[worker - 1].load()) return -1;
    timespec now{};
    if (clock_gettime(clocks_[worker - 1], &now) != 0) return -1;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  // Waits until every helper that may have seen step in the list has left
  // it: each helper's visit counter has moved on or shows it between
  // visits.
  void wait_until_left() {
    for (std::size_t w = 0; w < helpers_.size(); ++w) {
      const std::uint64_t seen = visits_[w].load();
      if (seen % 2 == 0) continue;
      while (visits_[w].load() == seen) std::this_thread::yield();
    }
  }

  ~work_crew() {
    retire_helpers();
    if (schedstat_ >= 0) close(schedstat_);
  }

 private:
  work_crew()
      : visits_(std::make_unique<std::atomic<std::uint64_t>[]>(crew_threads())),
        clocks_(std::make_unique<clockid_t[]>(crew_threads())),
        clock_known_(std::make_unique<std::atomic<bool>[]>(crew_threads())),
        starts_(std::make_unique<helper_start[]>(crew_threads())) {
    helpers_.reserve(static_cast<std::size_t>(crew_threads()));
    stacks_.reserve(static_cast<std::size_t>(crew_threads()));
  }

  void start_helpers() {
    if (started_) return;
    started_ = true;
    const int wanted = crew_threads() - 1;
    if (wanted < 1) return;
    int refused = 0;
    for (int w = 1; w <= wanted && refused == 0; ++w) refused = start_helper(w);
    // The system gives no more threads or memory for their stacks (a limit
    // on threads or on the address space): the crew works with those it
    // has, and the log says so.
    if (refused != 0) {
      note_threads(static_cast<int>(helpers_.size()) + 1,
                   std::string("; the system refused a thread: ") + std::strerror(refused));
    }
    // Should the caller's memory run out while the helpers hold some, they
    // give it back first (give_back_on_shortage).
    if (!helpers_.empty()) std::set_new_handler(&give_back_on_shortage);
  }

  // Starts helper worker on a stack of its own making, so that the stack
  // goes back to the system when the helper ends. Returns 0 or the error.
  int start_helper(int worker) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = page + helper_stack_bytes;
    void* stack = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    // The lowest page guards against a stack that overflows.
    mprotect(stack, page, PROT_NONE);
    pthread_attr_t attr;
    int refused = pthread_attr_init(&attr);
    if (refused == 0) {
      refused = pthread_attr_setstack(&attr, static_cast<char*>(stack) + page, helper_stack_bytes);
      starts_[worker - 1] = {this, worker};
      pthread_t thread;
      if (refused == 0) {
        refused = pthread_create(&thread, &attr, &work_crew::helper_main, &starts_[worker - 1]);
      }
      pthread_attr_destroy(&attr);
      if (refused == 0) {
        helpers_.push_back(thread);
        stacks_.push_back({stack, bytes});
        return 0;
      }
    }
    munmap(stack, bytes);
    return refused;
  }

  // Ends every helper and gives its stack back; the crew's steps are then
  // done by the caller alone. False when there was none.
  bool retire_helpers() {
    if (helpers_.empty()) return false;
    stop_.store(true);
    epoch_.fetch_add(1);
    futex_wake(epoch_, crew_threads());
    allowed_.store(crew_threads() + 1);
    allowed_.notify_all();
    for (pthread_t helper : helpers_) pthread_join(helper, nullptr);
    for (const auto& [stack, bytes] : stacks_) munmap(stack, bytes);
    helpers_.clear();
    stacks_.clear();
    return true;
  }

  // The new-handler while helpers run: an allocation of the caller that
  // the memory cannot serve (under an address-space limit, say) gets the
  // helpers' stacks first, and is tried again; the run goes on on one
  // thread, with the same results, where it would otherwise stop. An
  // allocation of a helper's own arrays (helper_memory_scope) fails as it
  // is: its owner does without that helper.
  static void give_back_on_shortage() {
    if (helper_memory_scope::active()) throw std::bad_alloc();
    std::set_new_handler(nullptr);
    if (!shared().retire_helpers()) throw std::bad_alloc();
    note_threads(1, "; the helpers gave their memory back for an allocation");
  }

  struct helper_start {
    work_crew* crew = nullptr;
    int worker = 0;
  };
  static void* helper_main(void* start) {
    const auto* s = static_cast<const helper_start*>(start);
    s->crew->serve(s->worker);
    return nullptr;
  }

  // A helper's life: look for work, do it, spin a little, sleep; stand down
  // while its number is not below the workers allowed (pace).
  void serve(int worker) {
    std::atomic<std::uint64_t>& visits = visits_[worker - 1];
    if (pthread_getcpuclockid(pthread_self(), &clocks_[worker - 1]) == 0) {
      clock_known_[worker - 1].store(true);
    } else {
      time_tasks.store(true);
    }
    while (!stop_.load()) {
      const int allowed = allowed_.load();
      if (worker >= allowed) {
        allowed_.wait(allowed);
        continue;
      }
      const std::uint32_t seen = epoch_.load();
      visits.fetch_add(1);
      bool did = false;
      // The latest step first: the caller waits for it.
      for (int i = max_posted - 1; i >= 0 && !did; --i) {
        crew_step* step = posted_[i].load();
        if (step != nullptr) did = step->lend_hand(worker);
      }
      visits.fetch_add(1);
      if (!did) idle(seen);
    }
  }

  // An idle helper spins a little while fewer helpers spin than the last
  // release had tasks for, and then sleeps until a release wakes it. So as
  // many helpers stay awake as the work hands over at once: all of them
  // between the layers of the inbreeding walks, one while the search hands
  // over its sets one at a time. It never gives its processor away while it
  // spins: on a busy machine the system would then hand it to another
  // program for a whole time slice, where a sleeping helper that is woken is
  // let back at once.
  void idle(std::uint32_t seen) {
    // Only while every helper takes part: otherwise the machine has no
    // processor to spare for spinning.
    if (allowed_.load() == crew_threads()) {
      const int place = spinners_.fetch_add(1);
      if (place < spin_target_.load(std::memory_order_relaxed)) {
        const std::int64_t until = now_ns() + (place == 0 ? spin_ns : spin_ns / 5);
        while (epoch_.load(std::memory_order_relaxed) == seen && now_ns() < until) {
          for (int i = 0; i < 64 && epoch_.load(std::memory_order_relaxed) == seen; ++i) {
            cpu_relax();
          }
        }
      }
      spinners_.fetch_sub(1);
      if (epoch_.load() != seen) return;
    }
    sleepers_.fetch_add(1);
    futex_wait(epoch_, seen);
    sleepers_.fetch_sub(1);
  }

  // How long the caller has waited for a processor, in nanoseconds, as the
  // system counts it; -1 when it does not say.
  std::int64_t caller_wait_ns() {
    if (schedstat_ == -2) return -1;
    if (schedstat_ == -1) {
      schedstat_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
      if (schedstat_ < 0) {
        schedstat_ = -2;
        return -1;
      }
    }
    char text[128];
    const ssize_t got = pread(schedstat_, text, sizeof(text) - 1, 0);
    if (got <= 0) return -1;
    text[got] = '\0';
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return -1;
    return static_cast<std::int64_t>(waited);
  }

  std::atomic<crew_step*> posted_[max_posted] = {};
  // Workers that take part now, the caller included.
  std::atomic<int> allowed_{crew_threads()};
  // The caller's pacing: when it last looked, and its wait then; its
  // schedstat file (-1 not opened yet, -2 not to be had).
  std::int64_t paced_at_ = 0;
  std::int64_t paced_wait_ = 0;
  int schedstat_ = -1;
  std::atomic<std::uint32_t> epoch_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<int> spinners_{0};
  // The helpers that spin at most when idle: the tasks of the last release.
  std::atomic<int> spin_target_{1};
  std::atomic<bool> stop_{false};
  bool started_ = false;
  std::unique_ptr<std::atomic<std::uint64_t>[]> visits_;
  // Each helper's processor-time clock, for the caller's look at whether it
  // is running.
  std::unique_ptr<clockid_t[]> clocks_;
  std::unique_ptr<std::atomic<bool>[]> clock_known_;
  std::vector<pthread_t> helpers_;
  std::vector<std::pair<void*, std::size_t>> stacks_;  // each helper's stack
  std::unique_ptr<helper_start[]> starts_;
};

namespace crew_testing {
void feed_pace(std::int64_t (*now)(), std::int64_t (*caller_wait)()) {
  fed_clock = now;
  fed_caller_wait = caller_wait;
  work_crew::shared().restart_pacing();
}
int allowed_workers() { return work_crew::shared().allowed(); }
void hide_helper_clocks(bool hidden) {
  clocks_hidden = hidden;
  if (hidden) time_tasks.store(true);
}
}  // namespace crew_testing

struct crew_step::task_slot {
  std::atomic<std::uint64_t> state{0};
  std::atomic<std::int64_t> claimed_at{0};
  // The caller's last look at the helper that holds the task: when, and
  // the processor time the helper had used by then (caller's own fields).
  std::int64_t seen_at = 0;
  std::int64_t seen_cpu = 0;
};

crew_step::crew_step(crew_work& work, std::int64_t max_tasks, options how)
    : work_(work),
      max_tasks_(std::max<std::int64_t>(max_tasks, 0)),
      workers_(how.max_workers > 0 ? std::min(how.max_workers, crew_threads()) : crew_threads()),
      paced_(how.paced),
      slots_(std::make_unique<task_slot[]>(static_cast<std::size_t>(max_tasks_))),
      inside_(std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(workers_))) {
  for (int w = 0; w < workers_; ++w) inside_[w].store(-1);
}

crew_step::~crew_step() {
  // Left in the middle of a run (the run is ending on an error): no more
  // claims.
  current_.store(pack(run_ + 1, 0));
  if (posted_) work_crew::shared().unpost(this);
  if (workers_ > 1) {
    work_crew::shared().wait_until_left();
    for (int w = 1; w < workers_; ++w) {
      while (inside_[w].load() >= 0) std::this_thread::yield();
    }
  }
}

int crew_step::free_slot() const {
  // A helper still computing an earlier run holds one slot; the current run
  // holds one: with a slot more than the workers, one is always free.
  for (int i = 1; i <= input_slots(); ++i) {
    const int slot = (slot_ + i) % input_slots();
    bool held = run_ >= 0 && slot == slot_;
    for (int w = 1; w < workers_ && !held; ++w) {
      const std::int64_t in = inside_[w].load();
      held = in >= 0 && slot_in(in) == slot;
    }
    if (!held) return slot;
  }
  return -1;
}

int crew_step::begin(std::int64_t count) {
  if (workers_ > 1) work_crew::shared().pace(paced_);
  int slot = free_slot();
  while (slot < 0) {
    std::this_thread::yield();
    slot = free_slot();
  }
  ++run_;
  slot_ = slot;
  count_ = std::clamp<std::int64_t>(count, 0, max_tasks_);
  for (std::int64_t i = 0; i < count_; ++i) {
    slots_[i].claimed_at.store(not_timed);
    slots_[i].seen_at = 0;
    slots_[i].state.store(tag(run_, 0, open));
  }
  next_.store(0);
  ready_.store(0);
  current_.store(pack(run_, slot_));
  return slot_;
}

void crew_step::release(std::int64_t ready) {
  const std::int64_t before = ready_.load(std::memory_order_relaxed);
  ready = std::min(ready, count_);
  ready_.store(ready);
  if (workers_ <= 1 || ready <= before) return;
  // The caller takes a task too when it finishes, so a run of tasks wakes
  // no more helpers than it has tasks for them. A helper still at a task of
  // this run looks for the next when it is done: waking another for the
  // new tasks would cost the caller a call into the system, and the sleeper
  // would come too late to find any.
  const std::int64_t tasks = std::min<std::int64_t>(ready - before, workers_ - 1);
  const std::int64_t mine = pack(run_, slot_);
  std::int64_t busy = 0;
  for (int w = 1; w < workers_; ++w) busy += inside_[w].load() == mine;
  if (!posted_) {
    posted_ = true;
    work_crew::shared().post(this, tasks, busy);
  } else {
    work_crew::shared().wake(tasks, busy);
  }
}

bool crew_step::claim_and_do(std::int64_t run, int slot_of_run, std::int64_t task, int worker) {
  task_slot& slot = slots_[task];
  std::uint64_t expected = tag(run, 0, open);
  if (!slot.state.compare_exchange_strong(expected, tag(run, worker, claimed))) return false;
  if (workers_ > 1) slot.claimed_at.store(now_ns());
  if (workers_ <= 1 || !time_tasks.load(std::memory_order_relaxed)) {
    // No helper to wait for, or every helper's clock tells whether it runs:
    // nothing to time.
    work_.compute(task, slot_of_run, worker);
  } else {
    const std::int64_t start = thread_cpu_ns();
    work_.compute(task, slot_of_run, worker);
    // The longest task of late, in processor time, forgotten slowly: tasks
    // of one step differ in length (walks through more or fewer ancestors),
    // and on a busy machine their wall time says more of the machine than of
    // the task.
    const std::int64_t took = thread_cpu_ns() - start;
    const std::int64_t longest = typical_ns_.load(std::memory_order_relaxed);
    typical_ns_.store(std::max(took, longest - longest / 16), std::memory_order_relaxed);
  }
  expected = tag(run, worker, claimed);
  // Taken back by the caller meanwhile: the caller's result counts.
  if (!slot.state.compare_exchange_strong(expected, tag(run, worker, publishing))) return true;
  work_.publish(task, slot_of_run, worker);
  slot.state.store(tag(run, worker, done));
  return true;
}

std::int64_t crew_step::claim_next(std::int64_t run) {
  const std::int64_t ready = ready_.load();
  while (true) {
    std::int64_t task = next_.load();
    if (task >= ready || run_in(current_.load()) != run) return -1;
    if (next_.compare_exchange_weak(task, task + 1)) return task;
  }
}

bool crew_step::lend_hand(int worker) {
  if (worker >= workers_) return false;
  const std::int64_t current = current_.load();
  if (current < 0) return false;
  std::atomic<std::int64_t>& inside = inside_[worker];
  inside.store(current);
  // The caller may have begun another run meanwhile, and may be writing its
  // inputs: leave it alone.
  if (current_.load() != current) {
    inside.store(-1);
    return false;
  }
  const std::int64_t run = run_in(current);
  const int slot = slot_in(current);
  bool did = false;
  while (current_.load() == current) {
    const std::int64_t task = claim_next(run);
    if (task < 0) break;
    did |= claim_and_do(run, slot, task, worker);
  }
  inside.store(-1);
  return did;
}

void crew_step::take_back(std::int64_t task) {
  task_slot& slot = slots_[task];
  std::uint64_t state = slot.state.load();
  const phase p = phase_of(state);
  if (run_of(state) != run_ || (p != open && p != claimed)) return;
  if (!slot.state.compare_exchange_strong(state, tag(run_, 0, taken_back))) return;
  work_.compute(task, slot_, 0);
  work_.publish(task, slot_, 0);
  slot.state.store(tag(run_, 0, done));
}

void crew_step::finish() {
  release(count_);
  // Every task nobody has claimed.
  for (std::int64_t task = claim_next(run_); task >= 0; task = claim_next(run_)) {
    claim_and_do(run_, slot_, task, 0);
  }
  // The helpers' tasks: waited for while their helpers run, taken back from
  // a helper that is not running.
  std::int64_t first = 0;
  while (first < count_) {
    const std::int64_t now = now_ns();
    for (std::int64_t task = first; task < count_; ++task) {
      const std::uint64_t state = slots_[task].state.load();
      const phase p = phase_of(state);
      if (p == done) {
        if (task == first) ++first;
        continue;
      }
      // A task whose index was claimed but not yet its slot is in a
      // helper's hands for a few instructions.
      if (p == open || (p == claimed && helper_stalled(task, state, now))) take_back(task);
    }
    // The caller keeps its processor while it waits: given away, it would
    // come back only after another program's time slice. A helper it waits
    // for that does not run is seen and its task taken back.
    if (first < count_) cpu_relax();
  }
  if (posted_) {
    posted_ = false;
    work_crew::shared().unpost(this);
  }
}

bool crew_step::helper_stalled(std::int64_t task, std::uint64_t state, std::int64_t now) {
  task_slot& slot = slots_[task];
  // A claim whose time its helper has not noted yet is timed from now.
  std::int64_t at = slot.claimed_at.load();
  if (at == not_timed) {
    slot.claimed_at.compare_exchange_strong(at, now);
    return false;
  }
  const int worker = worker_of(state);
  if (slot.seen_at != 0 && now - slot.seen_at < look_window) return false;
  const std::int64_t cpu = work_crew::shared().helper_cpu_ns(worker);
  if (cpu < 0) {
    // Without the helper's clock: stalled once it has held the task well
    // past what a task takes on a processor.
    const std::int64_t typical = typical_ns_.load(std::memory_order_relaxed);
    return now - at > typical + typical / 4 + 20'000;
  }
  // Running less than half of the time since the last look: the system has
  // given its processor to another program, for milliseconds as a rule.
  const bool stalled = slot.seen_at != 0 && 2 * (cpu - slot.seen_cpu) < now - slot.seen_at;
  slot.seen_at = now;
  slot.seen_cpu = cpu;
  return stalled;
}

void crew_step::abandon() {
  for (std::int64_t task = 0; task < count_; ++task) {
    std::atomic<std::uint64_t>& state = slots_[task].state;
    while (true) {
      std::uint64_t now = state.load();
      const phase p = phase_of(now);
      if (run_of(now) != run_ || p == done || p == taken_back) break;
      if (p == publishing) {
        cpu_relax();
        continue;
      }
      if (state.compare_exchange_strong(now, tag(run_, 0, taken_back))) break;
    }
  }
  if (posted_) {
    posted_ = false;
    work_crew::shared().unpost(this);
  }
}

void crew_step::finish_alone() {
  for (std::int64_t task = 0; task < count_; ++task) {
    work_.compute(task, slot_, 0);
    work_.publish(task, slot_, 0);
  }
}

}  // namespace tuk
