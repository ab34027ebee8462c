#include "frame/error_exit.hpp"

#include "frame/format.hpp"
#include "frame/units.hpp"

namespace tuk {

[[noreturn]] void handle_error(std::string_view message, std::optional<std::int32_t> status) {
  std::size_t end = message.find_last_not_of(' ');
  message = end == std::string_view::npos ? std::string_view{} : message.substr(0, end + 1);
  std::string line = status ? format("(2A,I5)", {message, " Value of error: ", *status})
                            : format("(A)", {message});
  // The log first, then the screen; before the log is open only the screen.
  write_text(log_unit, line);
  write_text(screen_unit, line);
  flush_units();
  throw run_stop(std::string(terminated_message));
}

[[noreturn]] void stop_run(std::string_view final_message) {
  flush_units();
  throw run_stop(std::string(final_message));
}

}  // namespace tuk
