#include "timing/stopwatch.hpp"

// Placeholder: the watches do nothing until the timing module is in place.
namespace tuk::timing {
void option_stopwatch(const stopwatch_options&) {}
void create_watch(watch_handle&, const std::string&) {}
void start_watch(const watch_handle&) {}
void stop_watch(const watch_handle&) {}
void print_watch(const watch_handle&) {}
void print_watch(std::span<const watch_handle>) {}
void destroy_watch(watch_handle&) {}
}  // namespace tuk::timing
