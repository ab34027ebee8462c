/*
 * Keeps a pool of stopwatches addressed by handles that carry a generation, each watch holding up
 * to four clocks (cpu, user, sys and wall) that can be started, stopped, paused, resumed, reset,
 * read, printed, destroyed and collected into groups. Each public operation first turns the
 * caller's clock names, or the default clocks, into the shared flags array through select_clocks,
 * then walks its handles and applies the step to every selected clock of each live watch. Readings
 * come from a replaceable clock_source, by default the process CPU time and a steady clock counted
 * in ticks of 1/10000 s. Module-wide settings hold the default clocks, print form, output and
 * error units and error switches. err_handler_watch ORs every error code into the caller's err,
 * may print a block and may stop the run.
 */
#include "timing/stopwatch.hpp"

#include <time.h>

#include <chrono>
#include <cmath>
#include <new>
#include <utility>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk::timing {
namespace {

// ---------------------------------------------------------------------------
// Clock sources.

class platform_clock final : public clock_source {
 public:
  // Only the cpu field is filled from the system; user and sys keep whatever cpu_times gives them
  // by default. If clock_gettime fails, cpu keeps its default too.
  cpu_times cpu_second() override {
    cpu_times t;
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0) {
      // Seconds plus nanoseconds are summed in double and then narrowed to float. For example, 3 s
      // and 250000000 ns become 3.25f.
      t.cpu = static_cast<float>(static_cast<double>(ts.tv_sec) +
                                 static_cast<double>(ts.tv_nsec) * 1e-9);
    }
    return t;
  }
  // Counts steady_clock time in ticks of 1/10000 s. Because it is monotonic, wall_elapsed never
  // sees a platform reading go backwards.
  std::int64_t tick_count() override {
    using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000>>;
    return std::chrono::duration_cast<ticks>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // Must agree with the tick duration above. Wall totals are divided by this to give seconds, so
  // 25000 ticks read as 2.5 s.
  std::int64_t tick_rate() override { return 10000; }
};

platform_clock platform;
// Every reading in this file goes through this pointer. use_clock_source swaps it, and a null
// argument restores the platform clocks.
clock_source* source = &platform;

// ---------------------------------------------------------------------------
// Module state.

constexpr std::size_t form_length = 12;
constexpr std::string_view unnamed_watch = "unnamed watch";
constexpr std::string_view default_title = "  Times printed by TUK Timer:";
// Indexed by clock number in print_body, so the order must match the clock constants. Each label
// is six characters wide, matching the A6 field of the time layouts.
constexpr std::array<std::string_view, 4> print_labels = {"  cpu=", " user=", "  sys=", " wall="};

struct settings {
  // Becomes true once set_default_clocks accepts at least one clock. Until then, creating a watch
  // or asking for the defaults first offers all four clocks.
  bool defaults_set = false;
  std::vector<std::string> default_clocks;  // 4 characters each, 1 to 4 of them when set
  // Stored blank-padded to form_length. Readers trim it before comparing it with the form names.
  std::string default_form = fixed_text("sec", form_length);
  // Where print_watch writes its title and values. This is also the fallback for error output when
  // errunit cannot be written.
  int iounit = screen_unit;
  int errunit = screen_unit;
  // Together with errabort, decides whether err_handler_watch prints a block and whether it stops
  // the run. The err argument is updated either way.
  bool errprint = true;
  bool errabort = false;
};

settings opts;
// The current clock selection, one entry per clock. Every select_clocks call overwrites it, and
// the step, read, print, create and destroy bodies consult it afterwards, so it holds only the
// latest call's choice.
std::array<bool, 4> flags{};

// The watch pool. A slot's generation changes whenever its watch is freed,
// so a handle that outlived its watch no longer matches and refers to no
// watch. Generation 0 is never used: a default handle matches nothing.
struct pool_slot {
  watch w;
  // Starts at 1 so a default handle, which carries generation 0, never matches a slot.
  std::uint32_t generation = 1;
  // A slot on free_slots is always not live, so find_watch refuses it even if a handle still has
  // the old generation.
  bool live = false;
};
std::vector<pool_slot> pool;
// Indices of released slots, reused last-in first-out before the pool grows.
std::vector<std::int32_t> free_slots;

// A reused slot keeps the generation that release_slot left on it; a new slot starts at 1. Either
// way the returned handle matches only this new occupant. pool.emplace_back may throw
// std::bad_alloc, which create_body catches.
watch_handle allocate_slot() {
  std::int32_t index;
  if (!free_slots.empty()) {
    index = free_slots.back();
    free_slots.pop_back();
  } else {
    pool.emplace_back();
    index = static_cast<std::int32_t>(pool.size() - 1);
  }
  pool_slot& s = pool[static_cast<std::size_t>(index)];
  s.live = true;
  // Clears the name, states and totals left by any earlier occupant.
  s.w = watch{};
  return watch_handle{index, s.generation};
}

// Reaching past the pool's end is undefined, so callers must pass an index that find_watch has
// already accepted.
void release_slot(std::int32_t index) {
  pool_slot& s = pool[static_cast<std::size_t>(index)];
  s.live = false;
  s.w = watch{};
  // Bumping the generation invalidates every outstanding handle to this slot. On wraparound it
  // skips 0 so a default handle still matches nothing: 0xFFFFFFFF becomes 1, not 0.
  if (++s.generation == 0) s.generation = 1;
  free_slots.push_back(index);
}

// ---------------------------------------------------------------------------
// Texts.

int clock_of(std::string_view name) {
  // Trailing blanks are ignored, so the padded "cpu " and "cpu" both select the cpu clock. Leading
  // blanks and case are not ignored.
  const std::string n = trim_right(name);
  for (int c = 0; c < 4; ++c) {
    if (n == clock_names[static_cast<std::size_t>(c)]) return c;
  }
  return -1;
}

bool valid_form(std::string_view form) {
  const std::string f = trim_right(form);
  // Only these three forms are accepted, after trailing blanks are removed. option_stopwatch and
  // print_body both use this to reject other forms.
  return f == "sec" || f == "hh:mm:ss" || f == "[[hh:]mm:]ss";
}

std::string clock_message(std::string_view head, int c, std::string_view tail) {
  std::string m(head);
  m += clock_names[static_cast<std::size_t>(c)];
  m += tail;
  return m;
}

// Renders the unit number four columns wide for the error message.
std::string unit_text(int unit) { return fmt_i(unit, 4); }

// A NaN reading is no reading.
bool usable(int c, const cpu_times& now, std::int64_t rate) {
  // A CPU reading is usable when it is non-negative; NaN compares false, so it also fails. The
  // wall clock is usable whenever the source reports a nonzero tick rate.
  switch (c) {
    case cpu_clock: return now.cpu >= 0.0f;
    case user_clock: return now.user >= 0.0f;
    case sys_clock: return now.sys >= 0.0f;
    default: return rate != 0;
  }
}

float cpu_value(const cpu_times& t, int c) {
  // Any clock number other than cpu or user yields sys. Callers pass the wall clock only after
  // branching away from it.
  return c == cpu_clock ? t.cpu : c == user_clock ? t.user : t.sys;
}

// ---------------------------------------------------------------------------
// Clock selection.

// Names come as std::string, std::string_view or const char*. Returns the
// CPU reading it judged the clocks by, which an operation on one watch takes
// as its own "now": reading the process's CPU time is a call into the
// system, and a start or stop surrounds every step of the search.
template <class Names>
cpu_times select_clocks(const Names& names, std::string_view routine, int* err) {
  // Taken once, before the loop, so every name in this call is judged against the same reading and
  // the caller can reuse it.
  const cpu_times now = source->cpu_second();
  const std::int64_t rate = source->tick_rate();
  // Clears the previous selection first, so a call whose names are all rejected leaves no clock
  // selected.
  flags = {};
  for (const auto& item : names) {
    std::string_view name(item);
    int c = clock_of(name);
    if (c < 0) {
      // An unknown name is reported under the name as given. A known but unusable clock is
      // reported under its canonical name.
      err_handler_watch(err_bad_clock, routine, name,
                        "Requested action not performed on this clock.", err);
    } else if (usable(c, now, rate)) {
      flags[static_cast<std::size_t>(c)] = true;
    } else {
      err_handler_watch(err_bad_clock, routine, clock_names[static_cast<std::size_t>(c)],
                        clock_message("Requested action not performed on ", c, " clock."), err);
    }
  }
  return now;
}

// The clock argument of the single-name forms: absent means the defaults.
cpu_times select_clocks(const clock_name& clock, std::string_view routine, int* err) {
  // A present clock name becomes a one-element list. An absent one uses the stored default clocks,
  // which may be empty if none have been set.
  if (clock) {
    const std::array<std::string_view, 1> one{*clock};
    return select_clocks(one, routine, err);
  }
  return select_clocks(opts.default_clocks, routine, err);
}

cpu_times select_clocks(clock_list clocks, std::string_view routine, int* err) {
  return select_clocks<clock_list>(clocks, routine, err);
}

void reset_err(int* err) {
  if (err) *err = 0;
}

// ---------------------------------------------------------------------------
// Options.

void set_default_clocks(const std::vector<std::string>& names, int* err) {
  // Each name is checked against one reading. Names are taken in order, "none" entries are
  // skipped, and a fifth accepted name is refused. Duplicates are not filtered, so "cpu","cpu"
  // gives two entries.
  const cpu_times now = source->cpu_second();
  const std::int64_t rate = source->tick_rate();
  std::vector<std::string> accepted;
  for (const std::string& name : names) {
    if (trim_right(name) == "none") continue;
    int c = clock_of(name);
    if (c < 0 || !usable(c, now, rate)) {
      err_handler_watch(err_bad_clock, "option_stopwatch", name,
                        "That clock not included in the default clocks.", err);
    } else if (accepted.size() == 4) {
      err_handler_watch(err_too_many_clocks, "option_stopwatch", name,
                        "That clock not included in the default clocks.", err);
    } else {
      // Stored as the canonical name padded to four characters, which inquiry_stopwatch hands back
      // as is.
      accepted.push_back(fixed_text(clock_names[static_cast<std::size_t>(c)], 4));
    }
  }
  // A call whose names are all rejected or "none" leaves the previous defaults and defaults_set as
  // they were.
  if (!accepted.empty()) {
    opts.default_clocks = std::move(accepted);
    opts.defaults_set = true;
  }
}

// What a creation does when no default clocks are set yet: offer all four.
void set_all_default_clocks(int* err) {
  // Clears err first, so only errors from this default setup and the rest of the calling operation
  // are reported.
  reset_err(err);
  set_default_clocks({"cpu ", "user", "sys ", "wall"}, err);
}

// ---------------------------------------------------------------------------
// The clock state machine.

enum class step { start, stop, pause, resume, reset };

// The routine name and the two messages a step reports under, looked up once per call.
struct step_words {
  std::string_view routine;
  std::string_view no_watch;     // code 1
  std::string_view clock_tail;   // "Watch's cpu clock" + tail, codes 2 and 4
};

constexpr step_words words_of(step s) {
  switch (s) {
    case step::start: return {"start_watch", "Watch not started.", " clock not started."};
    case step::stop: return {"stop_watch", "Watch not stopped.", " clock not stopped."};
    case step::pause: return {"pause_watch", "Watch not paused.", " clock not paused."};
    case step::resume:
      return {"end_pause_watch", "Watch not end_paused.", " clock remains paused."};
    case step::reset: return {"reset_watch", "Watch not reset.", " clock not reset."};
  }
  // Not reached for any enumerator. It keeps the compiler satisfied that every path returns.
  return {};
}

// A wall interval begins at a tick count; a CPU interval begins at the current reading of that
// clock.
void begin_interval(watch& w, int c, const cpu_times& now) {
  if (c == wall_clock) {
    w.start_wall = source->tick_count();
  } else {
    w.start[static_cast<std::size_t>(c)] = cpu_value(now, c);
  }
}

// Running time of a wall clock since its start. The ticks are 64-bit counts
// of a monotonic clock, so they never wrap; a source that goes back (only a
// fake can) adds nothing.
std::int64_t wall_elapsed(const watch& w) {
  // The tick count is read before the rate check. With a zero rate, elapsed wall time counts as
  // nothing.
  const std::int64_t now = source->tick_count();
  if (source->tick_rate() == 0) return 0;
  const std::int64_t d = now - w.start_wall;
  return d < 0 ? 0 : d;
}

void end_interval(watch& w, int c, const cpu_times& now) {
  if (c == wall_clock) {
    w.total_wall += wall_elapsed(w);
  } else {
    // Summed in single precision in this order: (now + total) - start.
    const auto i = static_cast<std::size_t>(c);
    const float sum = cpu_value(now, c) + w.total[i];
    w.total[i] = sum - w.start[i];
  }
}

// Produces messages such as "Watch's " + clock name + " clock not started.", reported under the
// watch's name.
void clock_fault(int code, const watch& w, int c, const step_words& words, int* err) {
  err_handler_watch(code, words.routine, w.name, clock_message("Watch's ", c, words.clock_tail),
                    err);
}

// Applies one step to every selected clock of one watch. Omitted clocks are passed over silently.
// States outside the stopped..omitted range are reported as unknown and left unchanged, which
// relies on those two constants bounding the valid states.
void apply_step(watch& w, step s, const cpu_times& now, int* err) {
  const step_words words = words_of(s);
  for (int c = 0; c < 4; ++c) {
    if (!flags[static_cast<std::size_t>(c)]) continue;
    std::int32_t& state = w.state[static_cast<std::size_t>(c)];
    if (state == clock_omitted) continue;
    if (state < clock_stopped || state > clock_omitted) {
      clock_fault(err_unknown_state, w, c, words, err);
      continue;
    }
    // Only start, stop and reset on a paused clock report every refusal. Pause on a stopped clock
    // and resume on a stopped clock do nothing without an error; only pausing a paused clock or
    // resuming a running one is reported.
    bool refused = false;
    switch (s) {
      case step::start:
        if (state == clock_stopped) {
          begin_interval(w, c, now);
          state = clock_running;
        } else {
          refused = true;
        }
        break;
      case step::stop:
        if (state == clock_running) {
          end_interval(w, c, now);
          state = clock_stopped;
        } else {
          refused = true;
        }
        break;
      case step::pause:
        if (state == clock_running) {
          end_interval(w, c, now);
          state = clock_paused;
        } else {
          refused = state == clock_paused;
        }
        break;
      case step::resume:
        if (state == clock_paused) {
          begin_interval(w, c, now);
          state = clock_running;
        } else {
          refused = state == clock_running;
        }
        break;
      case step::reset:
        // A paused clock cannot be reset. A stopped clock just loses its total. A running clock
        // loses its total and restarts its interval at now, so it keeps running from zero.
        if (state == clock_paused) {
          refused = true;
        } else {
          if (c == wall_clock) {
            w.total_wall = 0;
          } else {
            w.total[static_cast<std::size_t>(c)] = 0.0f;
          }
          if (state == clock_running) begin_interval(w, c, now);
        }
        break;
    }
    if (refused) clock_fault(err_wrong_state, w, c, words, err);
  }
}

// The body of start, stop, pause, end_pause and reset. Nothing here
// allocates unless an error is reported: starting and stopping one watch
// sits around every evaluation of the selection phase.
template <class Clocks, class Handles>
void step_body(const Handles& handles, const Clocks& clocks, step s, int* err) {
  // Clearing err comes before selection so errors from bad clock names are kept in err.
  reset_err(err);
  const step_words words = words_of(s);
  // The first watch takes the selection's reading, each later one its own.
  cpu_times now = select_clocks(clocks, words.routine, err);
  // Stays true past missing handles, so the first watch that exists uses the selection's reading
  // even if earlier handles were invalid.
  bool read = true;
  for (const watch_handle& h : handles) {
    // A handle whose watch was destroyed or never created is reported with an empty name and
    // skipped. The remaining handles are still processed.
    watch* w = find_watch(h);
    if (!w) {
      err_handler_watch(err_no_watch, words.routine, "", words.no_watch, err);
      continue;
    }
    // Each later watch gets its own fresh CPU reading, so watches further down the list see later
    // times.
    if (!read) now = source->cpu_second();
    read = false;
    apply_step(*w, s, now, err);
  }
}

// Walks a group's list as a range of handles.
struct group_range {
  // Borrows the group; the group must outlive the range and must not change while it is walked.
  const watchgroup& group;
  struct iterator {
    const watch_list_entry* e;
    const watch_handle& operator*() const { return e->watch; }
    iterator& operator++() {
      e = e->next;
      return *this;
    }
    // Comparison is by entry pointer; end is null, which is where the list's last next link
    // points.
    bool operator!=(const iterator& o) const { return e != o.e; }
  };
  iterator begin() const { return {group.first}; }
  iterator end() const { return {nullptr}; }
};

template <class Clocks>
void step_group(const watchgroup& group, const Clocks& clocks, step s, int* err) {
  // An empty group is passed over without selecting any clock.
  if (!group.first) {
    reset_err(err);
    return;
  }
  // A group that holds a handle to a destroyed watch reports it through step_body like any missing
  // handle.
  step_body(group_range{group}, clocks, s, err);
}

// ---------------------------------------------------------------------------
// Reading.

float clock_reading(const watch& w, int c, const cpu_times& now, std::int64_t rate, int* err) {
  const auto i = static_cast<std::size_t>(c);
  // Paused clocks read like stopped ones, giving their frozen total. A running clock adds the time
  // since its interval began without changing the watch. Omitted clocks read 0.
  switch (w.state[i]) {
    case clock_stopped:
    case clock_paused:
      if (c != wall_clock) return w.total[i];
      // The wall total is kept in ticks and converted here. For example, 25000 ticks at rate 10000
      // reads 2.5 seconds.
      return rate == 0 ? 0.0f : static_cast<float>(w.total_wall) / static_cast<float>(rate);
    case clock_running:
      if (c != wall_clock) {
        const float sum = cpu_value(now, c) + w.total[i];
        return sum - w.start[i];
      }
      if (rate == 0) return 0.0f;
      // The elapsed ticks and the stored total are added as integers before the single conversion
      // to seconds.
      return static_cast<float>(wall_elapsed(w) + w.total_wall) / static_cast<float>(rate);
    case clock_omitted: return 0.0f;
    default:
      err_handler_watch(err_unknown_state, "read_watch", w.name,
                        clock_message("Returning 0.0 for value of ", c, " clock."), err);
      return 0.0f;
  }
}

// Fills result (rows: handles, columns: ncols) after selecting from clocks.
template <class Clocks>
watch_values read_body(std::span<const watch_handle> handles, const Clocks& clocks,
                       std::size_t ncols, int* err) {
  watch_values result;
  result.rows = handles.size();
  result.cols = ncols;
  // Zero-filled so missing watches and unused columns read 0.0. Values are row-major: the watch j,
  // clock k entry is at j * ncols + k.
  result.values.assign(result.rows * result.cols, 0.0f);
  // The selection's reading is discarded; each watch reads the CPU clocks afresh just before its
  // own readings.
  select_clocks(clocks, "read_watch", err);
  const std::int64_t rate = source->tick_rate();
  for (std::size_t j = 0; j < handles.size(); ++j) {
    const watch* w = find_watch(handles[j]);
    if (!w) {
      err_handler_watch(err_no_watch, "read_watch", "",
                        "Returning 0.0 for all clocks on this watch.", err);
      continue;
    }
    const cpu_times now = source->cpu_second();
    std::size_t k = 0;
    for (int c = 0; c < 4; ++c) {
      if (!flags[static_cast<std::size_t>(c)]) continue;
      const float v = clock_reading(*w, c, now, rate, err);
      // Selected clocks fill columns in clock order, not the order the names were given. Readings
      // beyond ncols are dropped, and fewer selected clocks leave trailing zeros. For example,
      // {"cpu","cpu"} gives ncols 2 but one flag, so column 1 stays 0.
      if (k < ncols) result.values[j * ncols + k] = v;
      ++k;
    }
  }
  return result;
}

std::size_t count_of(const clock_name& clock) {
  // With no clock named, the column count is the number of default clocks.
  return clock ? 1 : opts.default_clocks.size();
}
std::size_t count_of(clock_list clocks) { return clocks.size(); }

// ---------------------------------------------------------------------------
// Printing.

template <class Clocks>
void print_body(std::span<const watch_handle> handles, const Clocks& clocks, optional_text title,
                optional_text form, int* err) {
  reset_err(err);
  // A form given to the call replaces the default only if valid. An invalid one falls back to sec,
  // not to the default form.
  std::string use_form = trim_right(opts.default_form);
  if (form) {
    if (valid_form(*form)) {
      use_form = *form;
    } else {
      err_handler_watch(err_bad_form, "print_watch", *form, "Using form 'sec'", err);
      use_form = "sec";
    }
  }
  const std::string_view title_line = title ? *title : default_title;
  // An absent title prints the default title line. A given but empty title prints no title. If the
  // title write fails, nothing else is printed and no clock is selected.
  if (!title || !title->empty()) {
    if (write_line(opts.iounit, title_line) != 0) {
      err_handler_watch(err_unit_not_writable, "print_watch", unit_text(opts.iounit),
                        "Watch values not printed.", err);
      return;
    }
  }
  select_clocks(clocks, "print_watch", err);
  for (const watch_handle& h : handles) {
    const watch* w = find_watch(h);
    if (!w) {
      err_handler_watch(err_no_watch, "print_watch", "", "Watch not printed.", err);
      continue;
    }
    const std::string name = trim_right(w->name);
    // A blank name prints no name line prefix; the values still follow after the six-space indent.
    if (!name.empty()) write_text(opts.iounit, format("(A2,A,A1)", {"  ", name, ":"}));
    write_text(opts.iounit, "      ");
    for (int c = 0; c < 4; ++c) {
      const auto i = static_cast<std::size_t>(c);
      // Omitted clocks of this watch are skipped, so a watch created with fewer clocks prints only
      // those it has.
      if (!flags[i] || find_watch(h)->state[i] == clock_omitted) continue;
      // The read selects its one clock, so the call's selection is made
      // again afterwards (and reports a bad name again).
      const std::array<std::string_view, 1> one{clock_names[i]};
      const watch_handle single[1] = {h};
      // read_body overwrites flags with this one clock. The select_clocks call after print_time
      // restores the call's selection before the next loop step tests flags.
      const float value = read_body(std::span<const watch_handle>(single), one, 1, err).values[0];
      print_time(print_labels[i], value, use_form);
      select_clocks(clocks, "print_watch", err);
    }
    write_text(opts.iounit, "\n");
  }
}

// ---------------------------------------------------------------------------
// Creation and destruction.

template <class Clocks, class NameOf>
void create_body(std::span<watch_handle> handles, const Clocks& clocks, NameOf name_of,
                 int* err) {
  // Runs before selection so that a create with no clock named has default clocks to select from.
  if (!opts.defaults_set) set_all_default_clocks(err);
  select_clocks(clocks, "create_watch", err);
  for (std::size_t j = 0; j < handles.size(); ++j) {
    watch_handle made;
    try {
      // Only a std::bad_alloc from growing the pool is caught. That handle is left untouched and
      // creation goes on with the next one.
      made = allocate_slot();
    } catch (const std::bad_alloc&) {
      err_handler_watch(err_allocate, "create_watch", "", "Watch not created.", err);
      continue;
    }
    watch& w = *find_watch(made);
    const std::string_view name = name_of(j);
    // Only the length after trailing blanks decides whether an error is reported. Both branches
    // store the name padded or cut to watch_name_length.
    if (trim_right(name).size() > watch_name_length) {
      w.name = fixed_text(name, watch_name_length);
      err_handler_watch(err_name_too_long, "create_watch", name,
                        "Name shortened to 132 characters.", err);
    } else {
      w.name = fixed_text(name, watch_name_length);
    }
    // Clocks not selected by this call stay omitted for the watch's whole life. If no clock was
    // selected, the watch is still created with every clock omitted.
    w.state.fill(clock_omitted);
    for (int c = 0; c < 4; ++c) {
      if (flags[static_cast<std::size_t>(c)]) w.state[static_cast<std::size_t>(c)] = clock_stopped;
    }
    // The handle is written only on success, so a failed allocation leaves the caller's handle as
    // it was.
    handles[j] = made;
  }
}

template <class Clocks>
void create_list(std::span<watch_handle> handles, const Clocks& clocks, name_list names,
                 int* err) {
  // With a name list, its length must equal the number of handles. On a mismatch no watch is
  // created and no handle changes.
  if (names && names->size() != handles.size()) {
    err_handler_watch(err_name_count, "create_watch", "", "Watches not created.", err);
    return;
  }
  create_body(handles, clocks,
              [&](std::size_t j) -> std::string_view {
                // Without names, every watch is called "unnamed watch".
                return names ? std::string_view((*names)[j]) : unnamed_watch;
              },
              err);
}

template <class Clocks>
void destroy_body(std::span<watch_handle> handles, const Clocks& clocks, int* err) {
  reset_err(err);
  // Selection comes first so that the named clocks are the ones removed from each watch.
  select_clocks(clocks, "destroy_watch", err);
  for (watch_handle& h : handles) {
    watch* w = find_watch(h);
    if (!w) {
      err_handler_watch(err_no_watch, "destroy_watch", "", "Watch not destroyed.", err);
      continue;
    }
    bool all_omitted = true;
    for (std::size_t c = 0; c < 4; ++c) {
      // Only the selected clocks are removed. The slot is freed, and the caller's handle reset to
      // the default, only once all four are omitted. A watch with cpu and wall destroyed for cpu
      // keeps its wall clock until a later destroy names wall.
      if (flags[c]) w->state[c] = clock_omitted;
      all_omitted = all_omitted && w->state[c] == clock_omitted;
    }
    if (all_omitted) {
      release_slot(h.slot);
      h = watch_handle{};
    }
  }
}

// ---------------------------------------------------------------------------
// Group lists.

void release_list(watch_list_entry* e) {
  // Frees only the list entries; the watches they name are not touched.
  while (e) {
    watch_list_entry* next = e->next;
    delete e;
    e = next;
  }
}

bool same_watch(const watch_handle& a, const watch_handle& b) {
  // Requires the handle to still name a live watch, so a stale handle matches no entry even if its
  // slot and generation match.
  return a.slot == b.slot && a.generation == b.generation && find_watch(a) != nullptr;
}

}  // namespace

// ===========================================================================
// Public interface.

void use_clock_source(clock_source* s) { source = s ? s : &platform; }

// Exposes the source's CPU readings directly, without the usability test select_clocks applies.
void cpu_second(float& cpu, float& user, float& sys) {
  const cpu_times t = source->cpu_second();
  cpu = t.cpu;
  user = t.user;
  sys = t.sys;
}

watch* find_watch(const watch_handle& handle) {
  // Rejects negative and out-of-range slots, then slots that are free or hold a later generation,
  // so any stale or default handle yields null.
  if (handle.slot < 0 || static_cast<std::size_t>(handle.slot) >= pool.size()) return nullptr;
  pool_slot& s = pool[static_cast<std::size_t>(handle.slot)];
  return s.live && s.generation == handle.generation ? &s.w : nullptr;
}

// The moved-from group is left empty, so its destructor frees nothing twice.
watchgroup::watchgroup(watchgroup&& other) noexcept
    : first(std::exchange(other.first, nullptr)), count(std::exchange(other.count, 0)) {}

watchgroup& watchgroup::operator=(watchgroup&& other) noexcept {
  // A self-move would otherwise free this group's own list before taking it back.
  if (this != &other) {
    release_list(first);
    first = std::exchange(other.first, nullptr);
    count = std::exchange(other.count, 0);
  }
  return *this;
}

watchgroup::~watchgroup() { release_list(first); }

// Copies the handles in list order, including handles whose watches have since been destroyed.
std::vector<watch_handle> group_watches(const watchgroup& group) {
  std::vector<watch_handle> out;
  for (const watch_list_entry* e = group.first; e; e = e->next) out.push_back(e->watch);
  return out;
}

// Restores the default settings and selection and frees every live slot, so every handle issued
// before becomes stale. Groups keep their entries, and those entries then name no watch.
void reset_stopwatch() {
  opts = settings{};
  flags = {};
  // Released slots go on free_slots, so later allocations reuse them with their bumped
  // generations.
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (pool[i].live) release_slot(static_cast<std::int32_t>(i));
  }
}

// ---------------------------------------------------------------------------

void option_stopwatch(const stopwatch_options& o, int* err) {
  reset_err(err);
  // Step order matters: errors of the clock and unit steps are reported
  // under the switches and error unit as they were before this call.
  if (o.default_clock) set_default_clocks(*o.default_clock, err);
  // A unit that is not writable keeps the old unit and reports under the current units and
  // switches.
  if (o.io_unit_error) {
    if (unit_writable(*o.io_unit_error)) {
      opts.errunit = *o.io_unit_error;
    } else {
      err_handler_watch(err_unit_not_writable, "option_stopwatch", unit_text(*o.io_unit_error),
                        "I/O unit number for errors not reset as requested.", err);
    }
  }
  if (o.io_unit_print) {
    if (unit_writable(*o.io_unit_print)) {
      opts.iounit = *o.io_unit_print;
    } else {
      err_handler_watch(err_unit_not_writable, "option_stopwatch", unit_text(*o.io_unit_print),
                        "I/O unit number for printing not reset as requested.", err);
    }
  }
  // The error switches change only after the earlier steps, so those steps report under the old
  // switches.
  if (o.print_errors) opts.errprint = *o.print_errors;
  if (o.abort_errors) opts.errabort = *o.abort_errors;
  if (o.print_form) {
    if (valid_form(*o.print_form)) {
      // Stored blank-padded to form_length, as the default was.
      opts.default_form = fixed_text(*o.print_form, form_length);
    } else {
      err_handler_watch(err_bad_form, "option_stopwatch", *o.print_form, "Default not changed.",
                        err);
    }
  }
}

namespace {
void fit_text(std::string& out, std::string_view text) {
  // An empty output string receives the whole text. A non-empty one keeps its length, with the
  // text padded or cut to fit, so "1.0" into a five-character string becomes "1.0  ".
  out = out.empty() ? std::string(text) : fixed_text(text, out.size());
}
}  // namespace

void inquiry_stopwatch(const stopwatch_inquiry& q, int* err) {
  reset_err(err);
  if (q.default_clocks) {
    // Asking for the defaults settles them first, so an inquiry before any option call reports all
    // usable clocks.
    if (!opts.defaults_set) set_all_default_clocks(err);
    std::span<std::string> list = *q.default_clocks;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Entries past the accepted defaults are filled with four blanks. Only as many entries as
      // the caller's span holds are written.
      list[i] = i < opts.default_clocks.size() ? opts.default_clocks[i] : std::string(4, ' ');
    }
  }
  if (q.io_unit_print) *q.io_unit_print = opts.iounit;
  if (q.io_unit_error) *q.io_unit_error = opts.errunit;
  if (q.print_errors) *q.print_errors = opts.errprint;
  if (q.abort_errors) *q.abort_errors = opts.errabort;
  if (q.print_form) fit_text(*q.print_form, opts.default_form);

  const cpu_times now = source->cpu_second();
  const std::int64_t rate = source->tick_rate();
  // Availability uses the same test as selection, judged against one reading.
  if (q.cpu_avail) *q.cpu_avail = usable(cpu_clock, now, rate);
  if (q.user_avail) *q.user_avail = usable(user_clock, now, rate);
  if (q.sys_avail) *q.sys_avail = usable(sys_clock, now, rate);
  if (q.wall_avail) *q.wall_avail = usable(wall_clock, now, rate);
  if (q.cpu_prec) {
    // The smallest step of the cpu reading. A reading that does not move
    // within about a second (a platform without a running cpu clock) gives
    // 0 rather than a wait without end.
    float prec = 0.0f;
    if (now.cpu >= 0.0f) {
      // Busy-waits until the CPU reading changes and reports the step between two consecutive
      // readings. For example, readings 1.000 then 1.010 give 0.010.
      const float first = source->cpu_second().cpu;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      for (;;) {
        const float next = source->cpu_second().cpu;
        if (next != first) {
          prec = next - first;
          break;
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
      }
    }
    *q.cpu_prec = prec;
  }
  // One tick in seconds. The platform's rate of 10000 gives 0.0001.
  if (q.wall_prec) *q.wall_prec = rate == 0 ? 0.0f : 1.0f / static_cast<float>(rate);
  if (q.version) fit_text(*q.version, "1.0");
}

// ---------------------------------------------------------------------------

void which_clocks(std::string_view name, std::string_view routine, int* err) {
  // Runs a selection only for its effect on flags, which selected_clocks then returns.
  reset_err(err);
  const std::array<std::string_view, 1> one{name};
  select_clocks(one, routine, err);
}

void which_clocks(clock_list names, std::string_view routine, int* err) {
  reset_err(err);
  select_clocks(names, routine, err);
}

// Returns a copy of the latest selection made by any call, not only by which_clocks.
std::array<bool, 4> selected_clocks() { return flags; }

namespace {
// The second line of an error block, naming the watch, clock, unit or form text passed as s1.
std::string code_line(int code, std::string_view s1) {
  switch (code) {
    case err_no_watch: return free_format({"     Watch needs to be created."});
    case err_wrong_state:
      return free_format({"     Watch named ", s1, " is in the wrong state for this operation."});
    case err_unknown_state:
      return free_format({"     Watch named ", s1, " is in an unknown state."});
    case err_bad_clock: return free_format({"     Invalid clock type ", s1, "."});
    case err_too_many_clocks:
      return free_format({"     Too many clocks specified at clock type ", s1});
    case err_name_count:
      return free_format({"     Number of names is not equal to number of watches."});
    case err_name_too_long: return free_format({"     Character string '", s1, "' too long."});
    case err_not_in_group:
      return free_format({"     Watch named ", s1, " not found in given group."});
    case err_unit_not_writable:
      return free_format({"     I/O unit number ", s1, " is not open for writing."});
    case err_allocate: return free_format({"     Failed to allocate required memory."});
    case err_release: return free_format({"     Error occurred while deallocating memory."});
    case err_bad_form: return free_format({"     Illegal output form ", s1, "."});
    default: return free_format({"     Error handler called with invalid error code."});
  }
}
}  // namespace

void err_handler_watch(int code, std::string_view routine, std::string_view string1,
                       std::string_view message, int* err) {
  // Codes are ORed into err, so a call that raises several errors returns their union. Callers
  // clear err at the start of an operation.
  if (err) *err |= code;
  if (opts.errprint) {
    const std::string probe = free_format({" "});
    // A blank probe line tests the error unit. Zero means it can be written. A positive status
    // switches error output to the print unit permanently. A negative status prints nothing and
    // keeps the unit.
    const int status = write_line(opts.errunit, probe);
    bool block = status == 0;
    if (status > 0) {
      // The error unit cannot be written: fall back to the print unit for good.
      const int old_unit = opts.errunit;
      block = write_line(opts.iounit, probe) == 0;
      if (block) {
        write_line(opts.iounit, free_format({"     ***** WARNING from TUK Timer error handler *****"}));
        write_line(opts.iounit,
                   free_format({"     Unable to write to error I/O unit ", std::int32_t{old_unit}}));
        write_line(opts.iounit, free_format({"     Switching error output to printed output unit ",
                                             std::int32_t{opts.iounit}}));
        write_line(opts.iounit, free_format({"     " + std::string(48, '*')}));
        write_line(opts.iounit, "");
      }
      // The switch happens even when the print unit also fails, so later errors go to the print
      // unit.
      opts.errunit = opts.iounit;
    }
    if (block) {
      const int u = opts.errunit;
      write_line(u, free_format({"     ***** WARNING from TUK Timer routine ", routine, " *****"}));
      write_line(u, code_line(code, trim_right(string1)));
      write_line(u, free_format({"     ", message}));
      write_line(u, free_format({"     " + std::string(54, '*')}));
      write_line(u, "");
    }
  }
  // Abort stops the run after the block is printed and err is updated, whether or not anything
  // could be printed.
  if (opts.errabort) {
    if (opts.errprint) {
      write_line(opts.errunit,
                 free_format({"Program aborting: user request to abort on errors in TUK Timer."}));
    }
    stop_run("");
  }
}

// ---------------------------------------------------------------------------

void create_watch(watch_handle& handle, int* err) {
  // Creates one watch with the default clocks and the unnamed watch name.
  create_watch(handle, std::nullopt, std::nullopt, err);
}

void create_watch(watch_handle& handle, std::string_view name, int* err) {
  create_watch(handle, std::nullopt, name, err);
}

void create_watch(watch_handle& handle, clock_name clock, std::optional<std::string_view> name,
                  int* err) {
  reset_err(err);
  const std::string_view n = name ? *name : unnamed_watch;
  // One handle is created. The lambda gives the same name for every index, since there is only
  // index 0.
  create_body(std::span<watch_handle>(&handle, 1), clock, [n](std::size_t) { return n; }, err);
}

void create_watch(watch_handle& handle, clock_list clocks, std::optional<std::string_view> name,
                  int* err) {
  reset_err(err);
  const std::string_view n = name ? *name : unnamed_watch;
  create_body(std::span<watch_handle>(&handle, 1), clocks, [n](std::size_t) { return n; }, err);
}

void create_watch(std::span<watch_handle> handles, clock_name clock, name_list names, int* err) {
  reset_err(err);
  // Without a clock the default clocks are settled before the names are
  // counted, as the single-clock list form hands on to the general one.
  if (!clock && !opts.defaults_set) set_all_default_clocks(err);
  // A missing clock name with no defaults set fills the defaults here; create_body then sees them
  // set and does not repeat it.
  create_list(handles, clock, names, err);
}

void create_watch(std::span<watch_handle> handles, clock_list clocks, name_list names, int* err) {
  reset_err(err);
  // Names are checked against the handle count before any clock is selected.
  create_list(handles, clocks, names, err);
}

void destroy_watch(watch_handle& handle, clock_name clock, int* err) {
  // destroy_body clears err itself, so these overloads only adapt their arguments.
  destroy_body(std::span<watch_handle>(&handle, 1), clock, err);
}
void destroy_watch(watch_handle& handle, clock_list clocks, int* err) {
  destroy_body(std::span<watch_handle>(&handle, 1), clocks, err);
}
void destroy_watch(std::span<watch_handle> handles, clock_name clock, int* err) {
  destroy_body(handles, clock, err);
}
void destroy_watch(std::span<watch_handle> handles, clock_list clocks, int* err) {
  destroy_body(handles, clocks, err);
}

// Expands to six overloads for a step: one handle, a span of handles or a group, each with a
// single optional clock name or a clock list. Group forms go through step_group so that an empty
// group selects no clock.
#define TUK_TIMING_STEP_FAMILY(op, s)                                               \
  void op(const watch_handle& handle, clock_name clock, int* err) {                 \
    step_body(std::span<const watch_handle>(&handle, 1), clock, s, err);            \
  }                                                                                 \
  void op(const watch_handle& handle, clock_list clocks, int* err) {                \
    step_body(std::span<const watch_handle>(&handle, 1), clocks, s, err);           \
  }                                                                                 \
  void op(std::span<const watch_handle> handles, clock_name clock, int* err) {      \
    step_body(handles, clock, s, err);                                              \
  }                                                                                 \
  void op(std::span<const watch_handle> handles, clock_list clocks, int* err) {     \
    step_body(handles, clocks, s, err);                                             \
  }                                                                                 \
  void op(const watchgroup& group, clock_name clock, int* err) {                    \
    step_group(group, clock, s, err);                                               \
  }                                                                                 \
  void op(const watchgroup& group, clock_list clocks, int* err) {                   \
    step_group(group, clocks, s, err);                                              \
  }
// The step::resume family is exposed as end_pause_watch, matching its routine name in error
// messages.
TUK_TIMING_STEP_FAMILY(start_watch, step::start)
TUK_TIMING_STEP_FAMILY(stop_watch, step::stop)
TUK_TIMING_STEP_FAMILY(pause_watch, step::pause)
TUK_TIMING_STEP_FAMILY(end_pause_watch, step::resume)
TUK_TIMING_STEP_FAMILY(reset_watch, step::reset)
#undef TUK_TIMING_STEP_FAMILY

// ---------------------------------------------------------------------------

float read_watch(const watch_handle& handle, std::string_view clock, int* err) {
  reset_err(err);
  const std::array<std::string_view, 1> one{clock};
  // The result always has one value, so values[0] exists even when the watch is missing or the
  // clock is bad; it is then 0.
  return read_body(std::span<const watch_handle>(&handle, 1), one, 1, err).values[0];
}

std::vector<float> read_watch(const watch_handle& handle, int* err) {
  reset_err(err);
  // A default-constructed clock_name is absent, so the defaults are selected and their count sets
  // the width.
  const clock_name defaults;
  return read_body(std::span<const watch_handle>(&handle, 1), defaults, count_of(defaults), err)
      .values;
}

std::vector<float> read_watch(const watch_handle& handle, clock_list clocks, int* err) {
  reset_err(err);
  // The width is the number of names given, counting duplicates and bad names.
  return read_body(std::span<const watch_handle>(&handle, 1), clocks, clocks.size(), err).values;
}

std::vector<float> read_watch(std::span<const watch_handle> handles, std::string_view clock,
                              int* err) {
  reset_err(err);
  const std::array<std::string_view, 1> one{clock};
  // Gives one value per handle, in handle order.
  return read_body(handles, one, 1, err).values;
}

watch_values read_watch(std::span<const watch_handle> handles, int* err) {
  reset_err(err);
  const clock_name defaults;
  return read_body(handles, defaults, count_of(defaults), err);
}

watch_values read_watch(std::span<const watch_handle> handles, clock_list clocks, int* err) {
  reset_err(err);
  return read_body(handles, clocks, count_of(clocks), err);
}

// ---------------------------------------------------------------------------

void print_watch(const watch_handle& handle, clock_name clock, optional_text title,
                 optional_text form, int* err) {
  print_body(std::span<const watch_handle>(&handle, 1), clock, title, form, err);
}
void print_watch(const watch_handle& handle, clock_list clocks, optional_text title,
                 optional_text form, int* err) {
  print_body(std::span<const watch_handle>(&handle, 1), clocks, title, form, err);
}
void print_watch(std::span<const watch_handle> handles, clock_name clock, optional_text title,
                 optional_text form, int* err) {
  print_body(handles, clock, title, form, err);
}
void print_watch(std::span<const watch_handle> handles, clock_list clocks, optional_text title,
                 optional_text form, int* err) {
  print_body(handles, clocks, title, form, err);
}
void print_watch(const watchgroup& group, clock_name clock, optional_text title,
                 optional_text form, int* err) {
  reset_err(err);
  // Returns before print_body, so an empty group also selects no clock and writes nothing.
  if (!group.first) return;  // an empty group prints nothing, not even the title
  // print_body takes a span, so the list's handles are copied into a vector first.
  const std::vector<watch_handle> handles = group_watches(group);
  print_body(std::span<const watch_handle>(handles), clock, title, form, err);
}
void print_watch(const watchgroup& group, clock_list clocks, optional_text title,
                 optional_text form, int* err) {
  reset_err(err);
  if (!group.first) return;
  const std::vector<watch_handle> handles = group_watches(group);
  print_body(std::span<const watch_handle>(handles), clocks, title, form, err);
}

namespace {
// Whole seconds of a time, safe for any float.
std::int64_t whole(float t) {
  // NaN fails t == t and yields 0. Other values are clamped to ±1e15 before conversion so the cast
  // to int64 stays in range, including infinities.
  if (!(t == t)) return 0;
  const float limit = 1.0e15f;
  return static_cast<std::int64_t>(std::fmax(-limit, std::fmin(limit, t)));
}
}  // namespace

std::string time_text(std::string_view label, float seconds, std::string_view form) {
  // The layouts are parsed once on first use and then shared by every call.
  static const layout sec_layout("(A6,F8.2)");
  static const layout hms_layout("(A6,I4,':',I2.2,':',I2.2,F3.2)");
  static const layout ms_layout("(A6,A5,I2,':',I2.2,F3.2)");
  static const layout s_layout("(A6,F13.2)");
  auto record = [](const layout& l, std::initializer_list<fmt_item> items) {
    std::string out = l(items);
    // Drops a trailing newline from the formatted record so the caller decides line ends.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };

  const std::string f = trim_right(form);
  if (f == "sec") return record(sec_layout, {label, seconds});
  // Any other form returns an empty string, so print_time writes nothing.
  if (f != "hh:mm:ss" && f != "[[hh:]mm:]ss") return {};

  // The parts in single precision, each cut to an integer.
  const float t = seconds;
  // Each part is cut toward zero in float. For example, 3725.5 s gives h = 1, r = 125.5, m = 2, s
  // = 5 and fraction 0.5.
  std::int64_t h = whole(t / 3600.0f);
  const float r = t - static_cast<float>(h) * 3600.0f;
  std::int64_t m = whole(r / 60.0f);
  std::int64_t s = whole(r - static_cast<float>(m) * 60.0f);
  float fraction = t - static_cast<float>(whole(t));

  const bool mm_ss = f == "[[hh:]mm:]ss";
  // Under [[hh:]mm:]ss a time under one minute prints as plain seconds in the wide field.
  if (mm_ss && h < 1 && m < 1) return record(s_layout, {label, t});

  // A fraction that rounds up to a whole second is carried into the
  // seconds (and on into minutes and hours) rather than overflowing its
  // three columns. A negative fraction does not fit either, but carrying it
  // would turn a time below 0 into a whole second; it stays asterisks.
  if (fraction > 0.0f && fmt_f(fraction, 3, 2).front() == '*') {
    // For example, 59.996 under hh:mm:ss has fraction 0.996, which prints as asterisks in three
    // columns. It is carried to 60 s, giving 0:01:00 with fraction 0.
    const std::int64_t carried = whole(t) + 1;
    h = carried / 3600;
    m = carried % 3600 / 60;
    s = carried % 60;
    fraction = 0.0f;
  }
  // Hours are capped to fit the int32 the layout takes. Minutes and seconds are below 60 in
  // magnitude, so they fit.
  const auto hi = static_cast<std::int32_t>(std::min<std::int64_t>(h, 2147483647));
  const auto mi = static_cast<std::int32_t>(m);
  const auto si = static_cast<std::int32_t>(s);
  if (!mm_ss || h >= 1) return record(hms_layout, {label, hi, mi, si, fraction});
  // Under one hour the mm:ss form fills the hours field with blanks, keeping the columns aligned
  // with hh:mm:ss output.
  return record(ms_layout, {label, "     ", mi, si, fraction});
}

void print_time(std::string_view label, float seconds, std::string_view form) {
  // Writes no newline; print_body ends each watch's line itself.
  write_text(opts.iounit, time_text(label, seconds, form));
}

// ---------------------------------------------------------------------------

namespace {
// Frees the entries and leaves the group usable as an empty group.
void make_empty(watchgroup& g) {
  release_list(g.first);
  g.first = nullptr;
  g.count = 0;
}

watch_list_entry* new_entry(const watch_handle& h, watch_list_entry* next) {
  // Returns null instead of throwing when allocation fails, so callers can report it.
  return new (std::nothrow) watch_list_entry{h, next};
}

void create_group_body(std::span<const watch_handle> handles, watchgroup* group, int* err) {
  reset_err(err);
  // With a null group there is nothing to fill, so the call only clears err.
  if (!group) return;
  // Any earlier contents are discarded before the new handles are checked.
  make_empty(*group);
  watch_list_entry* last = nullptr;
  for (const watch_handle& h : handles) {
    // One bad handle or failed allocation empties the whole group, so a group is either fully
    // created or empty.
    if (!find_watch(h)) {
      err_handler_watch(err_no_watch, "create_watchgroup", "", "Group not created.", err);
      make_empty(*group);
      return;
    }
    watch_list_entry* e = new_entry(h, nullptr);
    if (!e) {
      err_handler_watch(err_allocate, "create_watchgroup", "", "Group not created.", err);
      make_empty(*group);
      return;
    }
    (last ? last->next : group->first) = e;
    // Appending at the tail keeps the group in the order of the handles given.
    last = e;
    ++group->count;
  }
}

void join_body(std::span<const watch_handle> handles, watchgroup& group, int* err) {
  reset_err(err);
  std::size_t j = 0;
  // An empty group needs a valid first handle. Without one nothing is added, even if later handles
  // are valid.
  if (!group.first) {
    if (handles.empty()) return;
    if (!find_watch(handles[0])) {
      err_handler_watch(err_no_watch, "join_watchgroup", "", "No watches added to group.", err);
      return;
    }
    watch_list_entry* e = new_entry(handles[0], nullptr);
    if (!e) {
      err_handler_watch(err_allocate, "join_watchgroup", "", "Watch(es) not added to group.", err);
      return;
    }
    group.first = e;
    group.count = 1;
    j = 1;
  }
  for (; j < handles.size(); ++j) {
    if (!find_watch(handles[j])) {
      err_handler_watch(err_no_watch, "join_watchgroup", "", "Watch not added to group.", err);
      continue;
    }
    // Later handles are pushed onto the front. Joining A, B and C to an empty group gives C, B, A.
    // Duplicates are not checked, so a watch can appear twice.
    watch_list_entry* e = new_entry(handles[j], group.first);
    if (!e) {
      err_handler_watch(err_allocate, "join_watchgroup", "", "Watch not added to group.", err);
      // An allocation failure stops the join; handles already added stay in the group.
      return;
    }
    group.first = e;
    ++group.count;
  }
}

void leave_body(std::span<const watch_handle> handles, watchgroup& group, int* err) {
  reset_err(err);
  for (const watch_handle& h : handles) {
    // Walks the links by address so the match can be unlinked whether it is the first entry or a
    // later one. Only the first matching entry is removed per handle.
    watch_list_entry** link = &group.first;
    while (*link && !same_watch((*link)->watch, h)) link = &(*link)->next;
    if (*link) {
      watch_list_entry* gone = *link;
      *link = gone->next;
      delete gone;
      --group.count;
    } else {
      // A handle to no watch has no name to report.
      const watch* w = find_watch(h);
      err_handler_watch(err_not_in_group, "leave_watchgroup", w ? std::string_view(w->name) : "",
                        "Watch not removed from group.", err);
    }
  }
}
}  // namespace

void create_watchgroup(watchgroup* group, int* err) {
  // An empty span yields an empty group after any old entries are freed.
  create_group_body(std::span<const watch_handle>(), group, err);
}
void create_watchgroup(const watch_handle& handle, watchgroup* group, int* err) {
  create_group_body(std::span<const watch_handle>(&handle, 1), group, err);
}
void create_watchgroup(std::span<const watch_handle> handles, watchgroup* group, int* err) {
  create_group_body(handles, group, err);
}

void join_watchgroup(const watch_handle& handle, watchgroup& group, int* err) {
  join_body(std::span<const watch_handle>(&handle, 1), group, err);
}
void join_watchgroup(std::span<const watch_handle> handles, watchgroup& group, int* err) {
  join_body(handles, group, err);
}

void leave_watchgroup(const watch_handle& handle, watchgroup& group, int* err) {
  leave_body(std::span<const watch_handle>(&handle, 1), group, err);
}
void leave_watchgroup(std::span<const watch_handle> handles, watchgroup& group, int* err) {
  leave_body(handles, group, err);
}

void destroy_watchgroup(watchgroup& group, int* err) {
  reset_err(err);
  // Frees only the list entries. The watches stay live and their handles stay valid.
  if (!group.first) return;
  make_empty(group);
}

}  // namespace tuk::timing
