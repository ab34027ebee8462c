// Starting and stopping a watch runs around every evaluation of the
// selection phase: it must not allocate.
#include "timing_fixture.hpp"
#include "tools/allocation_counter.hpp"

namespace tuk::timing::test {
namespace {

TEST_F(timing_test, StartAndStopDoNotAllocate) {
  run_defaults();
  watch_handle h;
  create_watch(h, "OCS Evaluation");
  const long before = tuk::test::allocation_count();
  for (int i = 0; i < 1000; ++i) {
    start_watch(h);
    clock.advance(0.001f, 0.001);
    stop_watch(h);
  }
  EXPECT_EQ(tuk::test::allocation_count() - before, 0);
  EXPECT_EQ(find_watch(h)->total_wall, 10000);
  EXPECT_EQ(screen.str(), "");
}

}  // namespace
}  // namespace tuk::timing::test
