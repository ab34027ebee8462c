#include "frame/error_exit.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#include "frame/format.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk {

std::string with_cause(std::string_view message, int error_number) {
  std::string text = trim_right(message);
  text += " : ";
  text += std::strerror(error_number);
  return text;
}

std::string stop_message() {
  if (!unit_open(log_unit)) return " Program terminated.";
  if (const int failed = flush_unit(log_unit); failed != 0) {
    return with_cause(free_format({"Program terminated. Writing file tuk.log failed"}), failed);
  }
  return std::string(terminated_message);
}

[[noreturn]] void handle_error(std::string_view message, std::optional<std::int32_t> status) {
  // The log these lines go to may be the file whose write failed: what
  // they meet is kept, and stop_message tells it, but starts no second stop.
  const on_write_failure only_kept(nullptr);
  const std::string text = trim_right(message);
  std::string line = status ? format("(2A,I5)", {text, " Value of error: ", *status})
                            : format("(A)", {text});
  // The log first, then the screen; before the log is open only the screen.
  write_text(log_unit, line);
  write_text(screen_unit, line);
  flush_units();
  throw run_stop(stop_message());
}

[[noreturn]] void stop_run(std::string_view final_message) {
  flush_units();
  throw run_stop(std::string(final_message));
}

namespace {

// Set by the signal handler, on whatever thread the signal finds: a
// lock-free atomic is one of the few things a handler may touch.
std::atomic<bool> processor_time_up{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void note_processor_time_up(int) { processor_time_up.store(true, std::memory_order_relaxed); }

}  // namespace

void note_processor_time_limit() {
  struct sigaction action {};
  action.sa_handler = note_processor_time_up;
  sigemptyset(&action.sa_mask);
  // A read or a write the signal falls into goes on: it is no failure.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGXCPU, &action, nullptr);
}

void stop_when_processor_time_is_up() {
  if (processor_time_up.load(std::memory_order_relaxed)) {
    handle_error(free_format({"ERROR The processor-time limit was reached (ulimit -t)"}));
  }
}

namespace {

constexpr std::size_t reserve_bytes = std::size_t{256} << 10;
constinit void* reserve = nullptr;

}  // namespace

bool hold_memory_reserve() {
  if (reserve != nullptr) return true;
  // Mapped without access, the reserve counts against an address-space limit
  // (ulimit -v) but takes no memory.
  void* taken = ::mmap(nullptr, reserve_bytes, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (taken == MAP_FAILED) return false;
  reserve = taken;
  return true;
}

void release_memory_reserve() {
  if (reserve == nullptr) return;
  ::munmap(reserve, reserve_bytes);
  reserve = nullptr;
}

void write_unbuffered(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The composed path keeps the blank its own free-format text starts with, as
// the message of a failed open has it.
[[noreturn]] void file_write_failed(const std::string& path, int status) {
  handle_error(with_cause(free_format({"ERROR in writing file ", free_format({path})}), status),
               status);
}

[[noreturn]] void write_failed(int unit, int status) {
  std::string path = unit_path(unit);
  if (path.empty()) path = "on unit " + std::to_string(unit);
  file_write_failed(path, status);
}

void write_text_or_stop(int unit, std::string_view text) {
  if (const int status = write_text(unit, text); status != 0) write_failed(unit, status);
}

void check_outputs_or_stop() {
  for (int unit : open_file_units()) {
    if (const int status = unit_failure(unit); status != 0) write_failed(unit, status);
  }
}

void close_unit_or_stop(int unit) {
  // A failure is found while the unit is still open, so that the stop knows
  // which unit failed (where the log itself did, the final message says so).
  if (unit_open(unit)) {
    if (const int status = flush_unit(unit); status != 0) write_failed(unit, status);
  }
  const std::string path = unit_path(unit);
  const int status = close_unit(unit);
  if (status != 0) file_write_failed(path, status);
}

void close_outputs_or_stop() {
  for (int unit : open_file_units()) {
    if (unit != log_unit) close_unit_or_stop(unit);
  }
}

}  // namespace tuk
