#include "frame/id_tree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tuk {
namespace {

// An independent digital search tree written the plain way (one allocation
// per node, recursion): the shape the pooled tree must have.
struct ref_node {
  std::int32_t id;
  std::int32_t number;
  std::unique_ptr<ref_node> left, right;
};

std::int32_t ref_insert(std::unique_ptr<ref_node>& slot, std::int32_t id, int bitnr,
                        std::int32_t& maxid) {
  if (!slot) {
    slot = std::make_unique<ref_node>(ref_node{id, ++maxid, nullptr, nullptr});
    return slot->number;
  }
  if (slot->id == id) return slot->number;
  const int next = bitnr + 1;
  const bool one = (static_cast<std::uint32_t>(id) >> (next % 32)) & 1u;
  return ref_insert(one ? slot->right : slot->left, id, next, maxid);
}

void ref_children(const ref_node* n, std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>>& out,
                  int depth, int& max_depth) {
  if (!n) return;
  if (depth > max_depth) max_depth = depth;
  const std::int64_t none = INT64_MIN;
  out[n->id] = {n->left ? n->left->id : none, n->right ? n->right->id : none};
  ref_children(n->left.get(), out, depth + 1, max_depth);
  ref_children(n->right.get(), out, depth + 1, max_depth);
}

TEST(IdTree, RootIsIdZeroWithNumberZero) {
  id_tree tree;
  tree.initialise_tree();
  std::int32_t maxid = 0;
  bool in_tree = false;
  EXPECT_EQ(tree.build_tree(0, maxid, in_tree), 0);
  EXPECT_TRUE(in_tree);
  EXPECT_EQ(maxid, 0);
  std::int32_t n = -1;
  EXPECT_TRUE(tree.find(0, n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tree.size(), 1u);
}

TEST(IdTree, NumbersInInsertionOrderAndFindsThemAgain) {
  id_tree tree;
  tree.initialise_tree();
  std::int32_t maxid = 0;
  bool in_tree = true;
  // 2 and 3 differ only in bit 0, which no shallow level tests: keys are
  // compared whole at each node.
  const std::vector<std::int32_t> ids = {1, 2, 3, -1, INT32_MIN, INT32_MAX};
  for (std::size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(tree.build_tree(ids[k], maxid, in_tree), static_cast<std::int32_t>(k + 1));
    EXPECT_FALSE(in_tree);
  }
  for (std::size_t k = 0; k < ids.size(); ++k) {
    EXPECT_EQ(tree.build_tree(ids[k], maxid, in_tree), static_cast<std::int32_t>(k + 1));
    EXPECT_TRUE(in_tree);
    std::int32_t n = 0;
    EXPECT_TRUE(tree.find(ids[k], n));
    EXPECT_EQ(n, static_cast<std::int32_t>(k + 1));
  }
  EXPECT_EQ(maxid, 6);
  // A guessed number is confirmed only when it is the id's own.
  EXPECT_TRUE(tree.confirms(3, 3));
  EXPECT_TRUE(tree.confirms(INT32_MAX, 6));
  EXPECT_FALSE(tree.confirms(3, 2));
  EXPECT_FALSE(tree.confirms(3, 7));
  EXPECT_FALSE(tree.confirms(0, 0));
  EXPECT_FALSE(tree.confirms(3, -1));
}

TEST(IdTree, FindNeverInserts) {
  id_tree tree;
  tree.initialise_tree();
  std::int32_t maxid = 0;
  bool in_tree = false;
  tree.build_tree(10, maxid, in_tree);
  for (int repeat = 0; repeat < 2; ++repeat) {
    std::int32_t n = 99;
    EXPECT_FALSE(tree.find(11, n));
    EXPECT_EQ(n, 99);
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(maxid, 1);
  }
  // A caller's own count of animals is the number the next insertion takes.
  maxid = 41;
  EXPECT_EQ(tree.build_tree(11, maxid, in_tree), 42);
}

TEST(IdTree, ShapeFollowsTheBitsOfTheIdAndDepthStaysBounded) {
  // Random ids, negative and extreme ids, and a chain that agrees on bits
  // 1..31 (2, 6, 14, ..., -2, then -1 at depth 32): the pooled tree must have
  // exactly the shape of the plain one and number the ids alike.
  std::vector<std::int32_t> ids;
  std::uint32_t chain = 0;
  for (int b = 1; b <= 31; ++b) {
    chain |= 1u << b;
    ids.push_back(static_cast<std::int32_t>(chain));
  }
  for (std::int32_t id : {-1, INT32_MIN, INT32_MAX, 0, 1, -2147483647}) ids.push_back(id);
  std::uint64_t state = 12345;
  for (int k = 0; k < 20000; ++k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    ids.push_back(static_cast<std::int32_t>(state >> 33) % 5000 - 1000);  // repeats too
  }

  id_tree tree;
  tree.initialise_tree();
  std::unique_ptr<ref_node> ref = std::make_unique<ref_node>(ref_node{0, 0, nullptr, nullptr});
  std::int32_t maxid = 0, ref_maxid = 0;
  std::unordered_map<std::int32_t, std::int32_t> first_seen{{0, 0}};
  for (std::int32_t id : ids) {
    bool in_tree = false;
    const bool known = first_seen.count(id) > 0;
    const std::int32_t n = tree.build_tree(id, maxid, in_tree);
    EXPECT_EQ(in_tree, known) << id;
    if (!known) first_seen[id] = static_cast<std::int32_t>(first_seen.size());
    EXPECT_EQ(n, first_seen[id]) << id;
    EXPECT_EQ(n, ref_insert(ref, id, 0, ref_maxid)) << id;
  }
  EXPECT_EQ(maxid, ref_maxid);
  EXPECT_EQ(tree.size(), first_seen.size());

  std::map<std::int32_t, std::pair<std::int64_t, std::int64_t>> expected, actual;
  int max_depth = 0;
  ref_children(ref.get(), expected, 0, max_depth);
  EXPECT_EQ(max_depth, 32);
  const auto& pool = tree.nodes();
  for (const tree_node& node : pool) {
    const std::int64_t none = INT64_MIN;
    actual[node.id] = {node.left ? pool[node.left].id : none,
                       node.right ? pool[node.right].id : none};
    EXPECT_EQ(node.newid, first_seen[node.id]);
  }
  EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace tuk
