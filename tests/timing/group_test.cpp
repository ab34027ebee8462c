// Watch groups: their list order, joining, leaving and release.
#include "timing_fixture.hpp"

namespace tuk::timing::test {
namespace {

class group_test : public timing_test {
 protected:
  std::vector<watch_handle> w;
  // The four watches are created in one call, so indices 0..3 of w name w1..w4 in the cases below.
  void SetUp() override {
    timing_test::SetUp();
    run_defaults();
    w.resize(4);
    const std::vector<std::string> names = {"w1", "w2", "w3", "w4"};
    create_watch(std::span<watch_handle>(w), std::nullopt, std::span<const std::string>(names));
  }
  // The names of a group's watches in list order.
  static std::vector<std::string> names_of(const watchgroup& g) {
    std::vector<std::string> out;
    for (const watch_handle& h : group_watches(g)) {
      const watch* x = find_watch(h);
      // A handle that finds no watch shows as "--". Only the first two characters of a name are
      // kept.
      out.push_back(x ? x->name.substr(0, 2) : "--");
    }
    // The stored count must match the number of entries walked, so a broken count shows up on
    // every listing.
    EXPECT_EQ(static_cast<std::size_t>(g.count), out.size());
    return out;
  }
  std::vector<watch_handle> pick(std::initializer_list<int> which) const {
    std::vector<watch_handle> out;
    // -1 gives a default handle, which refers to no watch and is used to trigger the warnings.
    for (int i : which) out.push_back(i < 0 ? watch_handle{} : w[static_cast<std::size_t>(i)]);
    return out;
  }
};

TEST_F(group_test, CreateAndJoinKeepTheirOrders) {
  struct group_case {
    std::string name;
    std::vector<int> created;  // empty: created without watches
    std::vector<int> joined;
    std::vector<std::string> list;
    int err;
    std::string message;  // of the warning, when err is not 0
  };
  // Creating keeps the list order, while each joiner is put in front, so joining 0, 1, 2 gives w3,
  // w2, w1. The same watch may be listed twice. A handle to no watch sets err to 1 and is skipped,
  // while the valid handles on either side of it are still joined.
  const group_case cases[] = {
      {"created from a list", {0, 1, 2}, {}, {"w1", "w2", "w3"}, 0, ""},
      {"joined to an empty group", {}, {0, 1, 2}, {"w3", "w2", "w1"}, 0, ""},
      {"joined in front of a group", {2, 3}, {0, 1}, {"w2", "w1", "w3", "w4"}, 0, ""},
      {"a watch twice", {0}, {0}, {"w1", "w1"}, 0, ""},
      {"first joiner refers to no watch", {}, {-1, 1}, {}, 1, "No watches added to group."},
      {"later joiner refers to no watch", {}, {0, -1, 1}, {"w2", "w1"}, 1,
       "Watch not added to group."},
  };
  for (const group_case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.str("");
    watchgroup g;
    std::vector<watch_handle> created, joined;
    for (int i : c.created) created.push_back(pick({i})[0]);
    for (int i : c.joined) joined.push_back(pick({i})[0]);
    create_watchgroup(std::span<const watch_handle>(created), &g);
    // err starts at -1 so the test can tell that the call wrote it.
    int err = -1;
    join_watchgroup(std::span<const watch_handle>(joined), g, &err);
    EXPECT_EQ(names_of(g), c.list);
    EXPECT_EQ(err, c.err);
    const auto expected = c.err == 0 ? std::vector<std::string>{}
                                     : warning("join_watchgroup", "     Watch needs to be created.",
                                               c.message);
    EXPECT_EQ(screen_lines(), expected);
  }
}

TEST_F(group_test, CreatingWithAHandleToNoWatchGivesAnEmptyGroup) {
  watchgroup g;
  create_watchgroup(std::span<const watch_handle>(pick({0, 1})), &g);
  int err = -1;
  create_watchgroup(std::span<const watch_handle>(pick({0, -1, 1})), &g, &err);
  EXPECT_EQ(err, 1);
  // The group that held w1 and w2 is emptied, not kept, when the new list holds a bad handle.
  EXPECT_EQ(g.first, nullptr);
  EXPECT_EQ(g.count, 0);
  EXPECT_EQ(screen_lines(),
            warning("create_watchgroup", "     Watch needs to be created.", "Group not created."));
  create_watchgroup(w[3], &g, &err);
  EXPECT_EQ(names_of(g), std::vector<std::string>{"w4"});
  create_watchgroup(&g, &err);
  EXPECT_EQ(g.count, 0);
}

TEST_F(group_test, Leaving) {
  watchgroup g;
  create_watchgroup(std::span<const watch_handle>(pick({0, 1, 0, 2})), &g);
  int err = -1;
  // Only the first of the two w1 entries is removed.
  leave_watchgroup(w[0], g, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(names_of(g), (std::vector<std::string>{"w2", "w1", "w3"}));

  // After the first leave the watch is still in the group and printed.
  clock.now.cpu = 0.0f;
  print_watch(g, "cpu", "", "sec");
  EXPECT_EQ(screen_lines(), (std::vector<std::string>{"  w2:", "        cpu=    0.00", "  w1:",
                                                      "        cpu=    0.00", "  w3:",
                                                      "        cpu=    0.00"}));
  screen.str("");
  leave_watchgroup(std::span<const watch_handle>(pick({0, 2})), g, &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(names_of(g), std::vector<std::string>{"w2"});

  leave_watchgroup(std::span<const watch_handle>(pick({3, -1})), g, &err);
  // The missing w4 and the bad handle each give err 128 and their own warning. The bad handle
  // prints an empty name.
  EXPECT_EQ(err, 128);
  EXPECT_EQ(names_of(g), std::vector<std::string>{"w2"});
  EXPECT_EQ(screen_lines(),
            joined({warning("leave_watchgroup", "     Watch named w4 not found in given group.",
                            "Watch not removed from group."),
                    warning("leave_watchgroup", "     Watch named  not found in given group.",
                            "Watch not removed from group.")}));

  leave_watchgroup(w[1], g, &err);
  // Removing the last entry leaves the list head null and the count zero.
  EXPECT_EQ(g.first, nullptr);
  EXPECT_EQ(g.count, 0);
}

// An entry whose watch was destroyed does not match a new watch that took
// its slot, and the group still walks safely past it.
TEST_F(group_test, DestroyedWatchInAGroup) {
  watchgroup g;
  create_watchgroup(std::span<const watch_handle>(pick({0, 1})), &g);
  destroy_watch(w[0]);
  watch_handle fresh;
  create_watch(fresh, "fr");
  int err = -1;
  leave_watchgroup(fresh, g, &err);
  EXPECT_EQ(err, 128);
  screen.str("");
  // err 1 comes from the destroyed entry, but the walk goes on and starts w2. The fresh watch was
  // never in the group, so it stays stopped.
  start_watch(g, std::nullopt, &err);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(find_watch(fresh)->state[cpu_clock], clock_stopped);
  EXPECT_EQ(find_watch(w[1])->state[cpu_clock], clock_running);
}

TEST_F(group_test, DestroyingGroups) {
  watchgroup g;
  int err = -1;
  destroy_watchgroup(g, &err);  // an empty group: nothing to do
  EXPECT_EQ(err, 0);
  create_watchgroup(w[0], &g);
  destroy_watchgroup(g, &err);
  EXPECT_EQ(g.first, nullptr);
  EXPECT_EQ(g.count, 0);
  ASSERT_NE(find_watch(w[0]), nullptr);  // the watches stay

  // A long list is released without recursion.
  const std::vector<watch_handle> many(1000000, w[1]);
  join_watchgroup(std::span<const watch_handle>(many), g);
  EXPECT_EQ(g.count, 1000000);
  destroy_watchgroup(g, &err);
  EXPECT_EQ(g.count, 0);
  join_watchgroup(std::span<const watch_handle>(many), g);
  {
    watchgroup moved = std::move(g);
    // Moving hands the whole list to the new group and leaves the source empty.
    EXPECT_EQ(g.first, nullptr);
    EXPECT_EQ(moved.count, 1000000);
  }  // the destructor releases the list
  EXPECT_EQ(screen.str(), "");
}

}  // namespace
}  // namespace tuk::timing::test
