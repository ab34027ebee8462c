#pragma once
// The fatal exit of the whole program. A fatal condition writes its lines and
// throws run_stop; main catches it, flushes the units, writes the final
// message to standard error and returns exit status 1. It writes through the
// output units (units.hpp), and holds the checks that end the run when one
// of their writes has failed.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tuk {

class run_stop : public std::runtime_error {
 public:
  explicit run_stop(std::string final_message)
      : std::runtime_error(final_message), final_message_(std::move(final_message)) {}
  const std::string& final_message() const { return final_message_; }

 private:
  std::string final_message_;
};

inline constexpr std::string_view terminated_message = " Program terminated. Check file tuk.log";

// The message (trailing blanks removed) followed by " : " and the system's
// words for the error number ("No such file or directory"): how every
// message of a failed open, read, write or close tells its cause.
std::string with_cause(std::string_view message, int error_number);

// The final message of a stop whose reason was written to the log and the
// screen: terminated_message where the log holds the reason. It points to
// the log only then: before the log is open it says " Program terminated.",
// and where writing the log failed it gives the cause of that failure, so
// that the screen's last lines tell what happened.
std::string stop_message();

// Writes the message (trailing blanks removed) to the log and then the screen,
// with " Value of error: " and the status in five columns when a status is
// given, and ends the run with stop_message().
[[noreturn]] void handle_error(std::string_view message,
                               std::optional<std::int32_t> status = std::nullopt);

// Ends the run with a final message of its own and nothing else (the stops
// that happen where the log cannot or need not be written).
[[noreturn]] void stop_run(std::string_view final_message);

// ---------------------------------------------------------------------------
// The processor-time limit.

// From here on the signal of the processor-time limit (SIGXCPU, sent once a
// run passes the soft limit of `ulimit -t`, as batch schedulers set it, and
// every second after) no longer ends the process without a word: it is
// noted, and the run ends at its next check. Called first thing in a run.
void note_processor_time_limit();

// Ends the run through the error exit, naming the limit, once its signal
// has come; else nothing. One relaxed load of a flag: the run checks at the
// end of every phase, at every generation of the search, every thousand
// columns of the relationship matrix and every pass of the re-pairing.
void stop_when_processor_time_is_up();

// ---------------------------------------------------------------------------
// The end of a run that runs out of memory.

// Takes a reserve of address space (no memory: nothing is ever written to
// it) for the last words of a run that runs out of memory. Called first
// thing in main; false when the system has not even that much room, and the
// program cannot start. The C++ runtime takes its emergency store for
// exceptions (some 70 KB) from the heap before main, and the heap asks the
// system for 128 KB more than that; where the room was smaller, the store is
// missing and a failed allocation cannot even be thrown. A reserve larger
// than both, had in main, shows that the store is there.
bool hold_memory_reserve();

// Gives the reserve back, once the run has stopped: the lines that tell why
// then have room. Nothing happens when no reserve is held.
void release_memory_reserve();

// Writes text to the file descriptor with the system call itself, asking for
// no memory: the last resort of a stop that has none left for the units.
// Errors are ignored, as there is nowhere left to tell them.
void write_unbuffered(int fd, std::string_view text);

// ---------------------------------------------------------------------------
// Checks of the output units that end the run.

// Ends the run through the error exit with the message for a failed write of
// a file (" ERROR in writing file  <path> : <cause>") and status.
[[noreturn]] void file_write_failed(const std::string& path, int status);

// The same for the file of a unit. A run sets it as the action of every
// failed write (on_write_failure, units.hpp).
[[noreturn]] void write_failed(int unit, int status);

// Writes text as write_text does; a failed write ends the run as write_failed.
void write_text_or_stop(int unit, std::string_view text);

// Ends the run as write_failed when a write to any open file unit has failed
// (the screen is none).
void check_outputs_or_stop();

// Closes the unit; a failed write, flush or close ends the run as
// write_failed.
void close_unit_or_stop(int unit);

// Closes every open file unit but the log, in unit order, as
// close_unit_or_stop: no output is left unchecked when the run reports
// success.
void close_outputs_or_stop();

}  // namespace tuk
