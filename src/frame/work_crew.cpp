#include "frame/work_crew.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "frame/format.hpp"
#include "frame/units.hpp"

namespace tuk {

// How the crew's atomics are ordered. Every access names its order. The
// handshakes between the caller and a helper are each a store followed by a
// load of another atomic on both sides (a helper's seat against the posted
// steps and the current run; the counts of sleepers and spinners against the
// epoch), which only sequential consistency keeps. The other accesses are
// sequentially consistent too, so that the crew has one order to reason
// about; the comment at each says what it needs of it. A store pays a fence
// for that (an xchg on x86), little next to the work of a task. The loads of
// a spin, which only decide when to look again, are relaxed.
using std::memory_order_relaxed;
using std::memory_order_seq_cst;

namespace {

// The most threads a crew has, the caller included: a worker number and an
// input slot must fit the fields below.
constexpr int max_threads = 4096;

// A task's state: from the low bits its phase, the worker that holds it and
// its run plus one (48 bits: a step would need years of runs to fill them).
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

// How often the caller looks at whether a helper that holds a task it waits
// for is running: a helper taken off its processor is off it for
// milliseconds, and one that runs is seen to run within this.
constexpr std::int64_t look_window = 30'000;

// An idle helper spins this long before it sleeps (the first spinner; the
// others a fifth of it): long enough to stay awake between the close steps of
// a search, short enough to cost a busy machine little.
constexpr std::int64_t spin_ns = 100'000;

// A helper's stack. Its tasks keep their arrays in the memory of their steps
// and call nothing deep, so a small stack serves; the system's default (often
// 8 MB each) would count against an address-space limit where a run on one
// thread fits. The sanitizers' checks take several times the stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t helper_stack_bytes = std::size_t{4} << 20;
#else
constexpr std::size_t helper_stack_bytes = std::size_t{256} << 10;
#endif

// What an address-space limit must leave beside the helpers' stacks for
// them to start.
constexpr std::uint64_t helpers_reserve = std::uint64_t{64} << 20;

// Room for the steps posted at once: the search posts at most three, its
// batch of evaluations, the aside evaluation of constraint mode and the
// directed mutation's scan. A step that found no room is done by the caller.
constexpr int max_posted = 8;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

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

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// What the crew reads of the system, for every step that is not given
// other clocks.
class system_clocks final : public crew_clocks {};
const system_clocks the_system;

}  // namespace

int thread_cap(const char* text, bool& valid) {
  valid = true;
  if (text == nullptr) return 0;
  const char* at = text;
  while (is_blank(*at)) ++at;
  const char* digits = at;
  long cap = 0;
  for (; *at >= '0' && *at <= '9'; ++at) cap = std::min<long>(10 * cap + (*at - '0'), max_threads);
  const bool number = at != digits && cap > 0;
  while (is_blank(*at)) ++at;
  // Only the first place of a list (one count for each level of nesting)
  // counts here.
  valid = number && (*at == '\0' || *at == ',');
  return valid ? static_cast<int>(cap) : 0;
}

int crew_threads() {
  static const int threads = [] {
    bool valid = true;
    const int cap = thread_cap(std::getenv("OMP_NUM_THREADS"), valid);
    const int procs = std::min(processors(), max_threads);
    return cap > 0 ? std::min(cap, procs) : procs;
  }();
  return threads;
}

void warn_of_thread_setting() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  bool valid = true;
  thread_cap(text, valid);
  if (valid) return;
  screen_and_log({"WARNING : OMP_NUM_THREADS = '" + std::string(text) +
                  "' is no number of threads; the default threads are used"});
}

void note_threads(int used, std::string_view why) {
  std::string text = " Threads: " + std::to_string(used) + " of " +
                     std::to_string(crew_threads());
  text += why;
  log_line({text});
}

// The helpers and the steps posted to them. Only the caller posts and
// unposts, starts and ends helpers; helpers read.
class work_crew {
 public:
  static work_crew& shared() {
    static work_crew crew;
    return crew;
  }

  // A helper's seat (see the header): the step it is inside and the run and
  // input slot it computes in.
  struct seat {
    std::atomic<crew_step*> step{nullptr};
    std::atomic<std::int64_t> run{-1};
  };

  // Starts the helpers, once; returns the helpers running.
  int start() {
    if (crew_threads() == 1) return 0;
    if (!started_) start_helpers();
    return helpers_running();
  }
  int helpers_running() const { return static_cast<int>(helpers_.size()); }
  // True once the helpers are to end: they take no more tasks. Needs no
  // order: the stop guards no data.
  bool stopping() const { return stop_.load(memory_order_seq_cst); }
  seat& seat_of(int worker) { return seats_[worker - 1]; }

  // Helpers inside step at its run (packed with its slot). A count for the
  // wake only: its loads need no order.
  std::int64_t helpers_at(const crew_step* step, std::int64_t run) const {
    std::int64_t busy = 0;
    for (int w = 0; w < helpers_running(); ++w) {
      busy += seats_[w].step.load(memory_order_seq_cst) == step &&
              seats_[w].run.load(memory_order_seq_cst) == run;
    }
    return busy;
  }
  // True when a helper inside step computes in input slot slot. The loads
  // are begin's half of the handshake with lend_hand (see there): begin has
  // stored that no run is current before it reads the seats. A seat read
  // free is acquired: the helper's reads of the slot come before the
  // caller's writes of a new run into it.
  bool slot_in_use(const crew_step* step, int slot) const {
    for (int w = 0; w < helpers_running(); ++w) {
      if (seats_[w].step.load(memory_order_seq_cst) != step) continue;
      const std::int64_t run = seats_[w].run.load(memory_order_seq_cst);
      if (run >= 0 && slot_in(run) == slot) return true;
    }
    return false;
  }
  // Waits until no helper is inside step. The step's end's half of the
  // handshake with serve: step unposted before the seats are read. A seat
  // read empty is acquired: what the helper did in the step comes before
  // the step goes.
  void wait_until_left(const crew_step* step) const {
    for (int w = 0; w < helpers_running(); ++w) {
      while (seats_[w].step.load(memory_order_seq_cst) == step) std::this_thread::yield();
    }
  }

  // False when there is no room: the caller then does the step alone.
  // Released: a helper that finds the step sees it whole.
  bool post(crew_step* step) {
    for (auto& slot : posted_) {
      crew_step* empty = nullptr;
      if (slot.compare_exchange_strong(empty, step, memory_order_seq_cst)) return true;
    }
    return false;
  }
  // The step's end's half of the handshake with serve: unposted before the
  // seats are read (wait_until_left).
  void unpost(crew_step* step) {
    for (auto& slot : posted_) {
      crew_step* mine = step;
      slot.compare_exchange_strong(mine, nullptr, memory_order_seq_cst);
    }
  }

  // tasks more may be claimed, busy helpers are still at a task of the
  // same run: wakes as many sleepers as the tasks, less the busy and the
  // spinning helpers. A helper about to sleep sees the new epoch and does
  // not; one woken that finds nothing sleeps again.
  //
  // The spin target is a hint for idle: its store needs no order. The
  // epoch's change is released (the ready count stored before it is what a
  // helper that sees the change reads), and it is the caller's half of the
  // handshake with idle: changed before the spinners and sleepers are
  // counted, so that a helper counted as spinning, or not yet as sleeping,
  // sees the change.
  void wake(std::int64_t tasks, std::int64_t busy) {
    spin_target_.store(static_cast<int>(std::clamp<std::int64_t>(tasks, 1, max_threads)),
                       memory_order_seq_cst);
    epoch_.fetch_add(1, memory_order_seq_cst);
    const std::int64_t wanted = tasks - busy - spinners_.load(memory_order_seq_cst);
    if (wanted > 0 && sleepers_.load(memory_order_seq_cst) > 0) {
      futex_wake(epoch_, static_cast<int>(std::min<std::int64_t>(wanted, helpers_running())));
    }
  }

  // Sets how many workers take part in paced steps (next_pace), as the
  // caller begins a run of a step. A run that is not paced forgets the last
  // look: the next paced run's look only takes note. The loads read the
  // caller's own stores: no order needed.
  void pace(bool paced, const crew_clocks& clocks) {
    const int all = helpers_running() + 1;
    if (!paced) {
      if (allowed_.load(memory_order_seq_cst) != all) set_allowed(all);
      paced_at_ = 0;
      return;
    }
    const int before = allowed_.load(memory_order_seq_cst);
    const crew_pace after = next_pace(crew_pace{before, paced_at_, paced_wait_}, all,
                                      clocks.now(), [&] { return clocks.caller_wait(); });
    if (after.allowed != before) set_allowed(after.allowed);
    paced_at_ = after.looked_at;
    paced_wait_ = after.waited;
  }
  int allowed() const { return std::min(allowed_.load(memory_order_seq_cst), helpers_running() + 1); }
  // True when helper worker may take part in a run it has found: read after
  // the run (lend_hand), whose store in begin follows pace's, so that the
  // number is the run's own or later. Needs no order beyond that.
  bool takes_part(int worker) const { return worker < allowed_.load(memory_order_seq_cst); }

  std::int64_t helper_cpu_ns(int worker) const {
    if (worker < 1 || worker > helpers_running()) return -1;
    timespec now{};
    if (clock_gettime(helpers_[worker - 1].clock, &now) != 0) return -1;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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

  ~work_crew() {
    retire();
    if (schedstat_ >= 0) close(schedstat_);
  }

 private:
  struct helper {
    pthread_t thread{};
    void* stack = nullptr;
    std::size_t bytes = 0;
    clockid_t clock{};
  };

  work_crew() : seats_(std::make_unique<seat[]>(static_cast<std::size_t>(crew_threads()))) {
    helpers_.reserve(static_cast<std::size_t>(crew_threads()));
  }

  // Stored before the run that it paces is (begin's release of the current
  // run carries it to lend_hand's takes_part).
  void set_allowed(int allowed) {
    allowed_.store(allowed, memory_order_seq_cst);
    allowed_.notify_all();
  }

  void start_helpers() {
    started_ = true;
    std::string refused;
    const int wanted = std::min(crew_threads() - 1, helpers_room());
    if (wanted < crew_threads() - 1) {
      refused = "; an address-space limit leaves too little room for more";
    }
    for (int w = 1; w <= wanted && refused.empty(); ++w) refused = start_helper(w);
    if (!refused.empty()) note_threads(helpers_running() + 1, refused);
    // A hint for idle: needs no order.
    threads_.store(helpers_running() + 1, memory_order_seq_cst);
    set_allowed(helpers_running() + 1);
    if (helpers_.empty()) return;
    // Made now, as the log line may be wanted where memory is short.
    gave_back_line_ = free_format(
        {" Threads: 1 of " + std::to_string(crew_threads()) +
         "; the helpers gave their memory back for an allocation"});
    std::set_new_handler(&give_back_on_shortage);
  }

  // The helpers an address-space limit leaves room for: their stacks, and
  // beside them room for what the run may yet need. Where the limit is
  // tight, the caller alone fits where it fits, with nothing to give back.
  static int helpers_room() {
    const std::uint64_t left = address_space_left();
    if (left < helpers_reserve) return 0;
    return static_cast<int>(std::min<std::uint64_t>((left - helpers_reserve) / (helper_stack_bytes + 4096),
                                                    max_threads));
  }

  // Starts helper worker on a stack of the crew's making, so that the stack
  // goes back to the system when the helper ends. Empty, or why it was not
  // started.
  std::string start_helper(int worker) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    helper h;
    h.bytes = page + helper_stack_bytes;
    h.stack = mmap(nullptr, h.bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (h.stack == MAP_FAILED) return refusal(errno);
    // The lowest page guards against a stack that overflows.
    mprotect(h.stack, page, PROT_NONE);
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
      error = pthread_attr_setstack(&attr, static_cast<char*>(h.stack) + page, helper_stack_bytes);
      starts_[worker - 1] = worker;
      if (error == 0) error = pthread_create(&h.thread, &attr, &work_crew::helper_main, &starts_[worker - 1]);
      pthread_attr_destroy(&attr);
    }
    if (error != 0) {
      munmap(h.stack, h.bytes);
      return refusal(error);
    }
    helpers_.push_back(h);
    if (pthread_getcpuclockid(h.thread, &helpers_.back().clock) != 0) {
      // Without their clocks the caller could not tell whether the helpers
      // run: none stays. No step has been posted yet, so none took a task.
      retire();
      return "; a helper's processor time cannot be read";
    }
    return {};
  }
  static std::string refusal(int error) {
    return std::string("; the system refused a thread: ") + std::strerror(error);
  }

  // Ends every helper and gives its stack back; steps are then done by the
  // caller alone. False when there was none.
  bool retire() {
    if (helpers_.empty()) return false;
    // Stored before the epoch changes: a helper that sees the change sees
    // the stop too (serve reads it after the epoch), and one that does not
    // is woken by the change.
    stop_.store(true, memory_order_seq_cst);
    epoch_.fetch_add(1, memory_order_seq_cst);
    futex_wake(epoch_, max_threads);
    set_allowed(max_threads + 1);
    for (const helper& h : helpers_) pthread_join(h.thread, nullptr);
    for (const helper& h : helpers_) munmap(h.stack, h.bytes);
    helpers_.clear();
    return true;
  }

  // The program's new-handler while helpers run (memory.hpp).
  static void give_back_on_shortage() {
    std::set_new_handler(nullptr);
    work_crew& crew = shared();
    if (!crew.retire()) throw std::bad_alloc();
    write_line(log_unit, crew.gave_back_line_);
  }

  static void* helper_main(void* start) {
    shared().serve(*static_cast<const int*>(start));
    return nullptr;
  }

  // A helper's life: look for work, do it, spin a little, sleep; stand down
  // while its number is not below the workers allowed.
  void serve(int worker) {
    seat& me = seat_of(worker);
    // Named, so that a look at the program's threads (top -H, ps -L) tells
    // them apart.
    char name[16];
    std::snprintf(name, sizeof(name), "tuk helper %d", worker);
    pthread_setname_np(pthread_self(), name);
    while (true) {
      // Needs no order: lend_hand checks the number again after the run.
      const int allowed = allowed_.load(memory_order_seq_cst);
      if (worker >= allowed) {
        allowed_.wait(allowed, memory_order_seq_cst);
        continue;
      }
      // Acquired: a release that changed the epoch stored its ready count
      // before.
      const std::uint32_t seen = epoch_.load(memory_order_seq_cst);
      // Read after the epoch: a retire that changed it stored the stop
      // before, and one that comes later changes the epoch idle sleeps on.
      // Read before it, a stop could come between the two reads and leave
      // the helper asleep on the new epoch for good.
      if (stop_.load(memory_order_seq_cst)) return;
      bool did = false;
      // The latest step first: the caller waits for it.
      for (int i = max_posted - 1; i >= 0 && !did; --i) {
        // Acquired: the step was whole when posted.
        crew_step* step = posted_[i].load(memory_order_seq_cst);
        if (step == nullptr) continue;
        // The helper's half of the handshake with the step's end: the seat
        // stored before the list is read again, so that either the end's
        // wait sees the seat or the helper sees the step gone.
        me.step.store(step, memory_order_seq_cst);
        if (posted_[i].load(memory_order_seq_cst) == step) did = step->lend_hand(worker);
        // Released: what the helper did in the step comes before its end.
        me.step.store(nullptr, memory_order_seq_cst);
      }
      if (!did) idle(seen);
    }
  }

  // An idle helper spins while fewer helpers spin than the last release had
  // tasks for, then sleeps until a release changes the epoch.
  //
  // The counts are the helper's half of the handshake with wake: counted as
  // spinning before it reads the epoch, counted out of the spinners before
  // it reads the epoch again, and counted as sleeping before the futex reads
  // it, so that a wake that counted it as spinning, or not as sleeping, has
  // changed the epoch before and the helper sees the change. The number
  // allowed, the threads and the spin target are hints: their loads need no
  // order.
  void idle(std::uint32_t seen) {
    if (allowed_.load(memory_order_seq_cst) >= threads_.load(memory_order_seq_cst)) {
      const int place = spinners_.fetch_add(1, memory_order_seq_cst);
      if (place < spin_target_.load(memory_order_seq_cst)) {
        const std::int64_t until = steady_ns() + (place == 0 ? spin_ns : spin_ns / 5);
        while (epoch_.load(memory_order_relaxed) == seen && steady_ns() < until) {
          for (int i = 0; i < 64 && epoch_.load(memory_order_relaxed) == seen; ++i) {
            cpu_relax();
          }
        }
      }
      spinners_.fetch_sub(1, memory_order_seq_cst);
      // Acquired, as serve's read.
      if (epoch_.load(memory_order_seq_cst) != seen) return;
    }
    sleepers_.fetch_add(1, memory_order_seq_cst);
    futex_wait(epoch_, seen);
    // A count: needs no order.
    sleepers_.fetch_sub(1, memory_order_seq_cst);
  }

  std::atomic<bool> stop_{false};
  std::atomic<crew_step*> posted_[max_posted] = {};
  std::unique_ptr<seat[]> seats_;
  // Workers that take part in paced steps, the caller included, and the
  // threads the crew has (set once its helpers are started), as the helpers
  // read them.
  std::atomic<int> allowed_{max_threads + 1};
  std::atomic<int> threads_{max_threads + 1};
  // The caller's pacing: when it last looked, and its wait then; its
  // schedstat file (-1 not opened yet, -2 not to be had).
  std::int64_t paced_at_ = 0;
  std::int64_t paced_wait_ = 0;
  int schedstat_ = -1;
  std::atomic<std::uint32_t> epoch_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<int> spinners_{0};
  std::atomic<int> spin_target_{1};
  bool started_ = false;
  std::vector<helper> helpers_;
  int starts_[max_threads] = {};
  std::string gave_back_line_;
};

int start_crew() { return work_crew::shared().start() + 1; }

std::int64_t crew_clocks::now() const { return steady_ns(); }
std::int64_t crew_clocks::caller_wait() const { return work_crew::shared().caller_wait_ns(); }
std::int64_t crew_clocks::helper_cpu(int worker) const {
  return work_crew::shared().helper_cpu_ns(worker);
}

namespace crew_testing {
int allowed_workers() { return work_crew::shared().allowed(); }
}  // namespace crew_testing

struct crew_step::task_slot {
  std::atomic<std::uint64_t> state{0};
  // The caller's last look at the helper that holds the task: when, and
  // the processor time the helper had used by then.
  std::int64_t seen_at = 0;
  std::int64_t seen_cpu = 0;
};

crew_step::crew_step(crew_work& work, std::int64_t max_tasks, options how)
    : work_(work),
      max_tasks_(std::max<std::int64_t>(max_tasks, 0)),
      paced_(how.paced),
      clocks_(how.clocks != nullptr ? *how.clocks : the_system),
      workers_(how.max_workers > 0 ? std::min(how.max_workers, crew_threads()) : crew_threads()),
      slots_(std::make_unique<task_slot[]>(static_cast<std::size_t>(max_tasks_))) {
  if (workers_ > 1) workers_ = std::min(workers_, start_crew());
}

crew_step::~crew_step() {
  // Needs no order: helpers inside the step claim no more once they see it,
  // which only hastens their leaving; the unpost and the wait keep the step
  // until they have left.
  current_.store(-1, memory_order_seq_cst);
  unpost();
  if (workers_ > 1) work_crew::shared().wait_until_left(this);
}

void crew_step::unpost() {
  if (!posted_) return;
  posted_ = false;
  work_crew::shared().unpost(this);
}

int crew_step::free_slot() const {
  for (int i = 1; i <= input_slots(); ++i) {
    const int slot = (slot_ + i) % input_slots();
    const bool current = run_ >= 0 && slot == slot_;
    if (!current && (workers_ <= 1 || !work_crew::shared().slot_in_use(this, slot))) return slot;
  }
  return -1;
}

int crew_step::begin(std::int64_t count) {
  assert(count >= 0 && count <= max_tasks_);
  if (workers_ > 1) work_crew::shared().pace(paced_, clocks_);
  // Begin's half of the handshake with lend_hand: no run is current before
  // free_slot reads the seats.
  current_.store(-1, memory_order_seq_cst);
  // A helper still computing an earlier run holds one slot, the last run
  // holds one: with a slot more than the workers, one is always free.
  const int slot = free_slot();
  assert(slot >= 0);
  ++run_;
  slot_ = slot;
  count_ = count;
  // The states and counts of the new run need only reach the helpers that
  // read the run below, which releases them.
  for (std::int64_t i = 0; i < count_; ++i) {
    slots_[i].seen_at = 0;
    slots_[i].state.store(tag(run_, 0, open), memory_order_seq_cst);
  }
  next_.store(0, memory_order_seq_cst);
  ready_.store(0, memory_order_seq_cst);
  current_.store(pack(run_, slot_), memory_order_seq_cst);
  return slot_;
}

void crew_step::release(std::int64_t ready) {
  assert(ready <= count_);
  // The caller's own store: no order.
  const std::int64_t before = ready_.load(memory_order_relaxed);
  if (ready <= before) return;
  // Released: the inputs of the tasks below it, written before, are what a
  // helper that claims one reads (claim_next acquires it).
  ready_.store(ready, memory_order_seq_cst);
  if (workers_ <= 1) return;
  work_crew& crew = work_crew::shared();
  if (!posted_) posted_ = crew.post(this);
  if (!posted_) return;
  // The caller takes a task too when it finishes, so a release wakes no
  // more helpers than the workers less one.
  crew.wake(std::min<std::int64_t>(ready - before, workers_ - 1),
            crew.helpers_at(this, pack(run_, slot_)));
}

void crew_step::claim_and_do(std::int64_t run, int slot_of_run, std::int64_t task, int worker) {
  task_slot& slot = slots_[task];
  // One compare-and-swap against the caller's take back or abandon: one of
  // the two has the task. Needs no order: the inputs came with the ready
  // count.
  std::uint64_t expected = tag(run, 0, open);
  if (!slot.state.compare_exchange_strong(expected, tag(run, worker, claimed),
                                          memory_order_seq_cst)) {
    return;
  }
  work_.compute(task, slot_of_run, worker);
  expected = tag(run, worker, claimed);
  // Taken back by the caller meanwhile: the caller's result counts. One
  // compare-and-swap against the take back decides who publishes.
  if (!slot.state.compare_exchange_strong(expected, tag(run, worker, publishing),
                                          memory_order_seq_cst)) {
    return;
  }
  work_.publish(task, slot_of_run, worker);
  // Released: what publish copied is the caller's once it sees the task
  // done (finish and abandon acquire it).
  slot.state.store(tag(run, worker, done), memory_order_seq_cst);
}

std::int64_t crew_step::claim_next(std::int64_t run) {
  // Acquired: the inputs of the tasks below it (release).
  const std::int64_t ready = ready_.load(memory_order_seq_cst);
  while (true) {
    // Neither the next task nor the current run needs an order: the task's
    // state decides who computes it, and a run that is over only ends the
    // claims sooner. A helper that read them in an older run may still take
    // a number of this one, as the numbers start again at 0; its
    // compare-and-swap, which expects its own run, fails, and finish takes
    // the task as one nobody claimed.
    std::int64_t task = next_.load(memory_order_seq_cst);
    if (task >= ready || run_in(current_.load(memory_order_seq_cst)) != run) return -1;
    if (next_.compare_exchange_weak(task, task + 1, memory_order_seq_cst)) return task;
  }
}

bool crew_step::lend_hand(int worker) {
  if (worker >= workers_) return false;
  // Acquired: the states and counts of the run, stored before it (begin).
  const std::int64_t current = current_.load(memory_order_seq_cst);
  if (current < 0) return false;
  work_crew& crew = work_crew::shared();
  std::atomic<std::int64_t>& inside = crew.seat_of(worker).run;
  // The helper's half of the handshake with begin: the seat stored before
  // the current run is read again, so that either begin sees the seat and
  // gives a new run another slot, or the helper sees the run changed.
  inside.store(current, memory_order_seq_cst);
  // The caller may have begun another run meanwhile, and may be writing its
  // inputs: leave it alone. A helper that stands down in this run's pacing
  // takes no part, though it read the number allowed before the run began.
  bool did = false;
  if (current_.load(memory_order_seq_cst) == current && crew.takes_part(worker)) {
    const std::int64_t run = run_in(current);
    for (std::int64_t task = claim_next(run); task >= 0 && !crew.stopping();
         task = claim_next(run)) {
      claim_and_do(run, slot_in(current), task, worker);
      did = true;
    }
  }
  // Released: the helper's reads of the run's input slot come before a
  // later run's writes into it, once begin sees the seat free.
  inside.store(-1, memory_order_seq_cst);
  return did;
}

void crew_step::take_back(std::int64_t task) {
  task_slot& slot = slots_[task];
  // The load only spares a hopeless compare-and-swap: needs no order.
  std::uint64_t state = slot.state.load(memory_order_seq_cst);
  const phase p = phase_of(state);
  if (run_of(state) != run_ || (p != open && p != claimed)) return;
  // One compare-and-swap against the helper's claim or its turn to
  // publish: one of the two has the task.
  if (!slot.state.compare_exchange_strong(state, tag(run_, 0, taken_back), memory_order_seq_cst)) {
    return;
  }
  work_.compute(task, slot_, 0);
  work_.publish(task, slot_, 0);
  // Only the caller reads it: needs no order.
  slot.state.store(tag(run_, 0, done), memory_order_seq_cst);
}

void crew_step::finish() {
  release(count_);
  // Every task nobody has claimed.
  for (std::int64_t task = claim_next(run_); task >= 0; task = claim_next(run_)) {
    claim_and_do(run_, slot_, task, 0);
  }
  // The helpers' tasks: waited for while their helpers run, taken back from
  // a helper that does not.
  std::int64_t first = 0;
  while (first < count_) {
    const std::int64_t now = clocks_.now();
    for (std::int64_t task = first; task < count_; ++task) {
      // Acquired: a helper's result is the caller's once the task is done.
      const std::uint64_t state = slots_[task].state.load(memory_order_seq_cst);
      const phase p = phase_of(state);
      if (p == done) {
        if (task == first) ++first;
        continue;
      }
      // A task whose number a helper has claimed but not yet its state is
      // in the helper's hands for a few instructions: the caller takes it,
      // from the helper too should the helper claim it meanwhile (take_back
      // reads the state again), whose result is then dropped.
      if (p == open || (p == claimed && helper_stalled(task, state, now))) take_back(task);
    }
    if (first < count_) cpu_relax();
  }
  unpost();
}

bool crew_step::helper_stalled(std::int64_t task, std::uint64_t state, std::int64_t now) {
  task_slot& slot = slots_[task];
  if (slot.seen_at != 0 && now - slot.seen_at < look_window) return false;
  const std::int64_t cpu = clocks_.helper_cpu(worker_of(state));
  // Running less than half of the time since the last look: the system has
  // given its processor to another program, for milliseconds as a rule. A
  // clock that cannot be read tells nothing of the helper: the caller does
  // not wait for it.
  const bool stalled =
      slot.seen_at != 0 && (cpu < 0 || 2 * (cpu - slot.seen_cpu) < now - slot.seen_at);
  slot.seen_at = now;
  slot.seen_cpu = cpu;
  return stalled;
}

void crew_step::abandon() {
  // Needs no order: helpers claim no more of the run once they see it; the
  // compare-and-swap below decides each task.
  current_.store(-1, memory_order_seq_cst);
  for (std::int64_t task = 0; task < count_; ++task) {
    std::atomic<std::uint64_t>& state = slots_[task].state;
    while (true) {
      // Acquired: a publish under way is over once the task is done.
      std::uint64_t now = state.load(memory_order_seq_cst);
      const phase p = phase_of(now);
      if (run_of(now) != run_ || p == done || p == taken_back) break;
      if (p == publishing) {
        cpu_relax();
        continue;
      }
      // One compare-and-swap against the helper's claim or its turn to
      // publish.
      if (state.compare_exchange_strong(now, tag(run_, 0, taken_back), memory_order_seq_cst)) break;
    }
  }
  unpost();
}

void crew_step::finish_alone() {
  assert(ready_.load(memory_order_relaxed) == 0);
  for (std::int64_t task = 0; task < count_; ++task) {
    work_.compute(task, slot_, 0);
    work_.publish(task, slot_, 0);
  }
  // Nothing of the run is left for a helper. Needs no order: with nothing
  // released, no helper claims a task of it anyway.
  current_.store(-1, memory_order_seq_cst);
}

}  // namespace tuk
