#include "frame/error_exit.hpp"

#include <cstring>

#include "frame/format.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk {

std::string stop_message() {
  if (!unit_open(log_unit)) return " Program terminated.";
  if (const int failed = flush_unit(log_unit); failed != 0) {
    return free_format({"Program terminated. Writing file tuk.log failed : ",
                        std::strerror(failed)});
  }
  return std::string(terminated_message);
}

[[noreturn]] void handle_error(std::string_view message, std::optional<std::int32_t> status) {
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

}  // namespace tuk
