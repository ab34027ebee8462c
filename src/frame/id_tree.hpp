#pragma once
// Digital search tree from an old id to its animal number. Nodes live in one
// pool and link by 32-bit indices; index 0 is the root (id 0, number 0) and a
// link of 0 means "no child", since the root is never anyone's child.
#include <cstdint>
#include <vector>

namespace tuk {

struct tree_node {
  std::int32_t id = 0;
  std::int32_t newid = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};

class id_tree {
 public:
  // Creates the root: id 0 with number 0 and no children. Drops any old tree.
  void initialise_tree();
  bool initialised() const { return !nodes_.empty(); }

  // Lookup-or-insert. Returns the animal number of id; an absent id is
  // inserted with number maxid + 1 (maxid is counted up). in_tree tells
  // whether the id was present.
  std::int32_t build_tree(std::int32_t id, std::int32_t& maxid, bool& in_tree);

  // Lookup that never inserts: true and the number when present.
  bool find(std::int32_t id, std::int32_t& newid) const;

  // A check for callers that can guess a number: true when the node that was
  // inserted with that number holds id. False means "not confirmed", not
  // "absent" (look the id up then). Costs one node visit instead of a descent.
  bool confirms(std::int32_t id, std::int32_t number) const {
    return number > 0 && static_cast<std::size_t>(number) < nodes_.size() &&
           nodes_[static_cast<std::size_t>(number)].newid == number &&
           nodes_[static_cast<std::size_t>(number)].id == id;
  }

  std::size_t size() const { return nodes_.size(); }
  // The pool in insertion order (element 0 the root), for checks of the
  // tree's shape.
  const std::vector<tree_node>& nodes() const { return nodes_; }
  void reserve(std::size_t n) { nodes_.reserve(n); }

 private:
  std::vector<tree_node> nodes_;
};

}  // namespace tuk
