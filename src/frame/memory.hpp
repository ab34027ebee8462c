#pragma once
// The one allocation path for arrays whose size comes from a parameter or an
// input file. The size is checked against the memory the machine can still
// give before anything is asked for, so an impossible size ends the run with
// the program's message instead of getting the process killed halfway.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tuk {

// Memory the system can still give this process without swapping: the
// kernel's estimate of available memory, or the free pages where that is not
// known (the largest value when neither is known).
std::uint64_t memory_available();

// Status handed to the error exit for an allocation that cannot be made.
inline constexpr std::int32_t allocation_failed_status = 12;  // ENOMEM

// The part of the available memory a run leaves alone: its arrays are not all
// made through this check (file buffers, report texts, the sort's stack), and
// the system with its other processes needs room too; a run that took all
// that was available would be killed by the kernel without a word. An eighth
// of what is available, and never less than 256 MB.
std::uint64_t memory_margin(std::uint64_t available);

// True when bytes more fit into available with the margin kept free.
bool memory_allows(std::uint64_t bytes, std::uint64_t available);

// The room an address-space limit (ulimit -v) leaves the process: the limit
// less all it has mapped; the largest value when there is no limit.
std::uint64_t address_space_left();

// True when bytes more can be allocated now, with the margin kept free, and
// fit under the address-space limit. No margin is kept there: nothing but
// this process counts against it, and an allocation that fits would succeed.
bool memory_allows(std::uint64_t bytes);

// Memory the program holds and can do without: the stacks of the helper
// threads (frame/work_crew). While helpers run, the program's new-handler
// gives it back (the helpers end) when an allocation fails, and operator new
// tries again; the run goes on on one thread, where it would otherwise stop.
// give_back_memory() does the same for what does not pass through operator
// new (calloc, the checks before large arrays): true when memory was given
// back, false when there was none to give.
bool give_back_memory();

// memory_allows, asked again once the helpers' memory is given back where
// that alone stands in the way: for the program's own arrays.
bool memory_for(std::uint64_t bytes);

// While one lives, no memory is given back: for memory that only helpers
// need, which is done without when it cannot be had.
class no_give_back {
 public:
  no_give_back() : kept_(std::set_new_handler(nullptr)) {}
  ~no_give_back() { std::set_new_handler(kept_); }
  no_give_back(const no_give_back&) = delete;
  no_give_back& operator=(const no_give_back&) = delete;

 private:
  std::new_handler kept_;
};

// The memory of several arrays that are made together, counted before the
// first of them is made: a run that cannot hold them all stops before it
// makes any, and no array passes on its own what the arrays together would
// not. Products and sums saturate, so a size beyond any machine stays beyond
// it however large the counts.
class memory_total {
 public:
  // count x times elements of T.
  template <class T>
  memory_total& add(std::uint64_t count, std::uint64_t times = 1) {
    return add_bytes(saturating_product(saturating_product(count, times), sizeof(T)));
  }
  memory_total& add_bytes(std::uint64_t bytes) {
    bytes_ = bytes > max_bytes - bytes_ ? max_bytes : bytes_ + bytes;
    return *this;
  }
  std::uint64_t bytes() const { return bytes_; }
  bool allowed() const { return memory_for(bytes_); }

 private:
  static constexpr std::uint64_t max_bytes = static_cast<std::uint64_t>(-1);
  static std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > max_bytes / b ? max_bytes : a * b;
  }
  std::uint64_t bytes_ = 0;
};

// Ends the run through the error exit with message (a whole free-format line)
// and allocation_failed_status.
[[noreturn]] void allocation_failed(std::string_view message);

// Runs make(), which allocates about bytes, when the machine can offer them;
// when it cannot, or an allocation of make() fails, on_failure() is called
// instead. on_failure must end the run (handle_error or allocation_failed).
// For what is built in one go but is no single vector (a record pool, a
// work structure with several arrays).
template <std::invocable Make, std::invocable Failure>
void make_or_stop(std::uint64_t bytes, Make&& make, Failure&& on_failure) {
  if (!memory_for(bytes)) on_failure();
  try {
    make();
  } catch (const std::bad_alloc&) {
    on_failure();
  } catch (const std::length_error&) {
    on_failure();
  }
}

// Sizes v to n value-initialised elements (replacing what it held). When the
// machine cannot offer the memory, or the allocation fails, on_failure() is
// called; it must end the run (handle_error or allocation_failed).
template <class T, std::invocable Failure>
void allocate_or_stop(std::vector<T>& v, std::size_t n, Failure&& on_failure) {
  if (n > v.max_size()) on_failure();
  make_or_stop(
      static_cast<std::uint64_t>(n) * sizeof(T),
      [&] {
        std::vector<T>().swap(v);
        v.resize(n);
      },
      on_failure);
}

// The common case: the failure is message with allocation_failed_status.
template <class T>
void allocate_or_stop(std::vector<T>& v, std::size_t n, std::string_view message) {
  allocate_or_stop(v, n, [message] { allocation_failed(message); });
}

// Sizes each of the arrays to n value-initialised elements, as
// allocate_or_stop does, with one message: arrays of one size made together
// (one per candidate, say).
template <class... Vectors>
void allocate_all_or_stop(std::size_t n, std::string_view message, Vectors&... arrays) {
  (allocate_or_stop(arrays, n, message), ...);
}

// Makes v hold n elements, keeping what it holds (new elements are
// value-initialised), for arrays that grow as a file is read. Capacity grows
// by doubling, so the memory is checked once per doubling, not per element.
template <class T, std::invocable Failure>
void grow_or_stop(std::vector<T>& v, std::size_t n, Failure&& on_failure) {
  if (n > v.capacity()) {
    if (n > v.max_size()) on_failure();
    const std::size_t wanted = std::min(v.max_size(), std::max(n, 2 * v.capacity()));
    make_or_stop(static_cast<std::uint64_t>(wanted) * sizeof(T), [&] { v.reserve(wanted); },
                 on_failure);
  }
  v.resize(n);
}

// Gives the memory of v back (a cleared vector keeps its capacity).
template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

}  // namespace tuk
