// Starting and stopping a watch runs around every evaluation of the
// selection phase: it must not allocate.
#include <atomic>
#include <cstdlib>
#include <new>

#include "timing_fixture.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Every plain allocation of the test program is counted.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tuk::timing::test {
namespace {

TEST_F(timing_test, StartAndStopDoNotAllocate) {
  run_defaults();
  watch_handle h;
  create_watch(h, "OCS Evaluation");
  const long before = allocations.load();
  for (int i = 0; i < 1000; ++i) {
    start_watch(h);
    clock.advance(0.001f, 0.001);
    stop_watch(h);
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_EQ(find_watch(h)->total_wall, 10000);
  EXPECT_EQ(screen.str(), "");
}

}  // namespace
}  // namespace tuk::timing::test
