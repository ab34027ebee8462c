/*
 * Measures the memory the machine and the address-space limit still leave the process, from /proc
 * and sysconf, and decides whether a request fits with the margin kept. memory_for tries the plain
 * check first, then calls the installed new-handler to give memory back where only the address
 * space stands in the way, and allocation_failed ends the run with the allocation status.
 */
#include "frame/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <new>
#include <string>

#include "frame/error_exit.hpp"

namespace tuk {

std::uint64_t memory_available() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string unit;
  // Each meminfo line reads as key, number and unit, the number in kilobytes; when the file is
  // missing or no key matches, the free pages are used instead.
  while (meminfo >> key >> kilobytes >> unit) {
    if (key == "MemAvailable:") return kilobytes * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t memory_margin(std::uint64_t available) {
  // Example: with 4 GB available an eighth is 512 MB, above the 256 MB floor; with 1 GB available
  // the floor applies.
  return std::max(available / 8, std::uint64_t{256} << 20);
}

bool memory_allows(std::uint64_t bytes, std::uint64_t available) {
  const std::uint64_t margin = memory_margin(available);
  // Testing available > margin first keeps the subtraction from wrapping below zero.
  return available > margin && bytes <= available - margin;
}

std::uint64_t address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  // The first figure of statm: the pages the process has mapped, its
  // helpers' stacks among them.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (!(statm >> pages) || page_size <= 0) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(page_size);
  // A process already at or past its limit gets 0.
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

bool memory_allows(std::uint64_t bytes) {
  // Small requests never need the look at /proc.
  if (bytes < (std::uint64_t{64} << 20)) return true;
  return memory_allows(bytes, memory_available()) && bytes <= address_space_left();
}

bool give_back_memory() {
  const std::new_handler give_back = std::get_new_handler();
  if (give_back == nullptr) return false;
  try {
    // A handler that throws bad_alloc had nothing to give.
    give_back();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool memory_for(std::uint64_t bytes) {
  if (memory_allows(bytes)) return true;
  // Only the address space is worth the helpers' stacks: they take little
  // of the memory itself.
  if (!memory_allows(bytes, memory_available())) return false;
  return give_back_memory() && bytes <= address_space_left();
}

[[noreturn]] void allocation_failed(std::string_view message) {
  handle_error(message, allocation_failed_status);
}

}  // namespace tuk
