#pragma once
// Named watches that time the phases of a run.
//
// A watch carries up to four clocks, "cpu", "user", "sys" and "wall", each
// with a state of its own (stopped, running, paused, omitted). Every
// operation comes as one overloaded name taking one watch, a list of watches
// or a watch group, with either one optional clock name (absent: the default
// clocks) or a list of clock names, and ends with an optional error code:
// set to 0 on entry, it holds on return the OR of the bit codes raised.
// Errors never stop the run unless abort on errors is switched on; they are
// written as warning blocks to the error unit.
//
// Output goes to units of the frame's unit registry (6 the screen, 11 the
// log); the module never opens a file of its own.
//
// The module keeps process-wide state (the options, the watch pool, the
// clock selection); one thread uses it. reset_stopwatch() restores the
// initial state for tests.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/watch_handle.hpp"

namespace tuk::timing {

// ---------------------------------------------------------------------------
// Error codes (bit flags ORed into err).
inline constexpr int err_no_watch = 1;
inline constexpr int err_wrong_state = 2;
inline constexpr int err_unknown_state = 4;
inline constexpr int err_bad_clock = 8;
inline constexpr int err_too_many_clocks = 16;
inline constexpr int err_name_count = 32;
inline constexpr int err_name_too_long = 64;
inline constexpr int err_not_in_group = 128;
inline constexpr int err_unit_not_writable = 256;
inline constexpr int err_allocate = 512;
inline constexpr int err_release = 1024;
inline constexpr int err_bad_form = 2048;

// ---------------------------------------------------------------------------
// Clocks.

// The clocks in their fixed order; every operation works through them so.
enum clock_index { cpu_clock = 0, user_clock = 1, sys_clock = 2, wall_clock = 3 };
inline constexpr std::array<std::string_view, 4> clock_names = {"cpu", "user", "sys", "wall"};

inline constexpr std::int32_t clock_stopped = 1;
inline constexpr std::int32_t clock_running = 2;
inline constexpr std::int32_t clock_paused = 3;
inline constexpr std::int32_t clock_omitted = 4;

// CPU times of the process in seconds; a negative value means the platform
// offers no such clock (user and sys are never offered).
struct cpu_times {
  float cpu = 0.0f;
  float user = -1.0f;
  float sys = -1.0f;
};

// Where the readings come from. The platform source reads the process's CPU
// time and a monotonic wall clock in 64-bit ticks of 1/10000 s, so intervals
// neither wrap nor jump when the system clock is set. Tests install a fake.
class clock_source {
 public:
  virtual ~clock_source() = default;
  virtual cpu_times cpu_second() = 0;
  virtual std::int64_t tick_count() = 0;
  // Ticks per second; 0 means there is no wall clock.
  virtual std::int64_t tick_rate() = 0;
};

// Installs a clock source (not owned); nullptr restores the platform clocks.
void use_clock_source(clock_source* source);

// The current CPU readings: cpu is the user plus system time of the process
// (0 when the platform gives no reading); user and sys are -1.
void cpu_second(float& cpu, float& user, float& sys);

// ---------------------------------------------------------------------------
// The watch record.

inline constexpr std::size_t watch_name_length = 132;

struct watch {
  std::string name;                     // 132 characters, blank-padded
  std::array<std::int32_t, 4> state{};  // cpu, user, sys, wall
  std::array<float, 3> start{};         // cpu, user, sys readings (seconds)
  std::int64_t start_wall = 0;          // wall ticks
  std::array<float, 3> total{};         // accumulated cpu, user, sys seconds
  std::int64_t total_wall = 0;          // accumulated wall ticks
};

// The record a handle refers to, or nullptr when it refers to no watch. For
// tests and tools; the operations below are the way to change a watch.
watch* find_watch(const watch_handle& handle);

// A watch group: a singly linked list of watch references, owned by the
// group, and the number of entries. The group never owns a watch. Moving a
// group hands its list over; the list is released (iteratively, so a long
// group cannot overflow the stack) by destroy_watchgroup or the destructor.
struct watch_list_entry {
  watch_handle watch;
  watch_list_entry* next = nullptr;
};

struct watchgroup {
  watch_list_entry* first = nullptr;
  std::int32_t count = 0;

  watchgroup() = default;
  watchgroup(const watchgroup&) = delete;
  watchgroup& operator=(const watchgroup&) = delete;
  watchgroup(watchgroup&& other) noexcept;
  watchgroup& operator=(watchgroup&& other) noexcept;
  ~watchgroup();
};

// The watches of a group in list order (for tests and tools).
std::vector<watch_handle> group_watches(const watchgroup& group);

// A list of clock names. Names are compared exactly except for trailing
// blanks: "wall " is wall, "Wall" and " wall" are no clock.
using clock_list = std::span<const std::string>;
// An optional single clock name; absent means the default clocks.
using clock_name = std::optional<std::string_view>;
// An optional list of watch names for the list form of create_watch.
using name_list = std::optional<std::span<const std::string>>;

// ---------------------------------------------------------------------------
// Options.

struct stopwatch_options {
  std::optional<std::vector<std::string>> default_clock = {};  // "none" is passed over
  std::optional<int> io_unit_print = {};
  std::optional<int> io_unit_error = {};
  std::optional<bool> print_errors = {};
  std::optional<bool> abort_errors = {};
  std::optional<std::string> print_form = {};  // "sec", "hh:mm:ss" or "[[hh:]mm:]ss"
};

// Changes the given settings; absent ones stay as they are.
void option_stopwatch(const stopwatch_options& options, int* err = nullptr);

// Everything inquiry_stopwatch can hand back; each field is filled when it
// is given. The default-clock list gets the 4-character clock names in their
// order and 4 blanks in the entries after them, never more entries than it
// holds (asking for it sets the default clocks when none are set).
// print_form and version are cut or blank-filled to the length they have;
// an empty string receives the whole text.
struct stopwatch_inquiry {
  std::optional<std::span<std::string>> default_clocks = {};
  int* io_unit_print = nullptr;
  int* io_unit_error = nullptr;
  bool* print_errors = nullptr;
  bool* abort_errors = nullptr;
  std::string* print_form = nullptr;
  bool* cpu_avail = nullptr;
  bool* user_avail = nullptr;
  bool* sys_avail = nullptr;
  bool* wall_avail = nullptr;
  float* cpu_prec = nullptr;
  float* wall_prec = nullptr;
  std::string* version = nullptr;
};
void inquiry_stopwatch(const stopwatch_inquiry& request, int* err = nullptr);

// Restores the initial settings and frees every watch (handles to them then
// refer to no watch). The clock source is left as it is.
void reset_stopwatch();

// ---------------------------------------------------------------------------
// Clock selection and error reporting.

// Turns clock names into the four selection flags, reporting under routine.
void which_clocks(std::string_view name, std::string_view routine, int* err = nullptr);
void which_clocks(clock_list names, std::string_view routine, int* err = nullptr);
// The flags as the last selection left them (cpu, user, sys, wall).
std::array<bool, 4> selected_clocks();

// Records code in err and writes the warning block to the error unit.
void err_handler_watch(int code, std::string_view routine, std::string_view string1,
                       std::string_view message, int* err = nullptr);

// ---------------------------------------------------------------------------
// Watch lifecycle.

// create_watch(handle, name) is the common form: the default clocks and a
// name. The full forms take the clock argument first, then the name.
void create_watch(watch_handle& handle, int* err = nullptr);
void create_watch(watch_handle& handle, std::string_view name, int* err = nullptr);
void create_watch(watch_handle& handle, clock_name clock, std::optional<std::string_view> name,
                  int* err = nullptr);
void create_watch(watch_handle& handle, clock_list clocks,
                  std::optional<std::string_view> name = std::nullopt, int* err = nullptr);
void create_watch(std::span<watch_handle> handles, clock_name clock = std::nullopt,
                  name_list names = std::nullopt, int* err = nullptr);
void create_watch(std::span<watch_handle> handles, clock_list clocks,
                  name_list names = std::nullopt, int* err = nullptr);

void destroy_watch(watch_handle& handle, clock_name clock = std::nullopt, int* err = nullptr);
void destroy_watch(watch_handle& handle, clock_list clocks, int* err = nullptr);
void destroy_watch(std::span<watch_handle> handles, clock_name clock = std::nullopt,
                   int* err = nullptr);
void destroy_watch(std::span<watch_handle> handles, clock_list clocks, int* err = nullptr);

// start, stop, pause, end_pause and reset share one shape.
#define TUK_TIMING_STEP_FAMILY(op)                                                         \
  void op(const watch_handle& handle, clock_name clock = std::nullopt, int* err = nullptr); \
  void op(const watch_handle& handle, clock_list clocks, int* err = nullptr);              \
  void op(std::span<const watch_handle> handles, clock_name clock = std::nullopt,          \
          int* err = nullptr);                                                             \
  void op(std::span<const watch_handle> handles, clock_list clocks, int* err = nullptr);   \
  void op(const watchgroup& group, clock_name clock = std::nullopt, int* err = nullptr);   \
  void op(const watchgroup& group, clock_list clocks, int* err = nullptr);
TUK_TIMING_STEP_FAMILY(start_watch)
TUK_TIMING_STEP_FAMILY(stop_watch)
TUK_TIMING_STEP_FAMILY(pause_watch)
TUK_TIMING_STEP_FAMILY(end_pause_watch)
TUK_TIMING_STEP_FAMILY(reset_watch)
#undef TUK_TIMING_STEP_FAMILY

// ---------------------------------------------------------------------------
// Reading and printing.

// Values of watches by clocks: one row per watch, one column per clock name
// given (or per default clock). The selected clocks fill the columns from
// the first on in the order cpu, user, sys, wall; the rest stay 0.
struct watch_values {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> values;  // row-major
  float operator()(std::size_t row, std::size_t col) const { return values[row * cols + col]; }
};

float read_watch(const watch_handle& handle, std::string_view clock, int* err = nullptr);
std::vector<float> read_watch(const watch_handle& handle, int* err = nullptr);
std::vector<float> read_watch(const watch_handle& handle, clock_list clocks, int* err = nullptr);
std::vector<float> read_watch(std::span<const watch_handle> handles, std::string_view clock,
                              int* err = nullptr);
watch_values read_watch(std::span<const watch_handle> handles, int* err = nullptr);
watch_values read_watch(std::span<const watch_handle> handles, clock_list clocks,
                        int* err = nullptr);

// Writes the title line (absent: "  Times printed by TUK Timer:"; empty: no
// line), then per watch its name line and a line of clock values, to the
// print unit. Absent form: the default form.
using optional_text = std::optional<std::string_view>;
void print_watch(const watch_handle& handle, clock_name clock = std::nullopt,
                 optional_text title = std::nullopt, optional_text form = std::nullopt,
                 int* err = nullptr);
void print_watch(const watch_handle& handle, clock_list clocks, optional_text title = std::nullopt,
                 optional_text form = std::nullopt, int* err = nullptr);
void print_watch(std::span<const watch_handle> handles, clock_name clock = std::nullopt,
                 optional_text title = std::nullopt, optional_text form = std::nullopt,
                 int* err = nullptr);
void print_watch(std::span<const watch_handle> handles, clock_list clocks,
                 optional_text title = std::nullopt, optional_text form = std::nullopt,
                 int* err = nullptr);
void print_watch(const watchgroup& group, clock_name clock = std::nullopt,
                 optional_text title = std::nullopt, optional_text form = std::nullopt,
                 int* err = nullptr);
void print_watch(const watchgroup& group, clock_list clocks, optional_text title = std::nullopt,
                 optional_text form = std::nullopt, int* err = nullptr);

// A labelled time in one of the three print forms (label in 6 columns, the
// time in 13); an unknown form gives an empty text.
std::string time_text(std::string_view label, float seconds, std::string_view form);
// Writes time_text to the print unit without ending the line.
void print_time(std::string_view label, float seconds, std::string_view form);

// ---------------------------------------------------------------------------
// Watch groups.

// Without a group (nullptr) nothing is done. The group's earlier list is
// released and replaced.
void create_watchgroup(watchgroup* group, int* err = nullptr);
void create_watchgroup(const watch_handle& handle, watchgroup* group, int* err = nullptr);
void create_watchgroup(std::span<const watch_handle> handles, watchgroup* group,
                       int* err = nullptr);
// Joining puts each watch in front of the list.
void join_watchgroup(const watch_handle& handle, watchgroup& group, int* err = nullptr);
void join_watchgroup(std::span<const watch_handle> handles, watchgroup& group,
                     int* err = nullptr);
// Each handle removes the first entry of its watch.
void leave_watchgroup(const watch_handle& handle, watchgroup& group, int* err = nullptr);
void leave_watchgroup(std::span<const watch_handle> handles, watchgroup& group,
                      int* err = nullptr);
void destroy_watchgroup(watchgroup& group, int* err = nullptr);

}  // namespace tuk::timing
