#include "frame/id_tree.hpp"

#include <limits>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"

namespace tuk {

namespace {

// The allocation message goes to the unit of the recoded-id file as well when
// it happens to be open.
[[noreturn]] void tree_allocation_failed() {
  const std::string message = free_format({"Error in allocating memory for tree"});
  if (unit_writable(recode_unit)) write_line(recode_unit, message);
  // The lookup cannot complete without its node: end the run (log and screen).
  handle_error(message);
}

// The bit that chooses the way down below a node at depth bitnr - 1: bit
// (bitnr mod 32) of the id's 32-bit two's-complement form, so the root's
// children are chosen by bit 1 and depth 32 by bit 0.
inline std::uint32_t branch_bit(std::int32_t id, std::uint32_t bitnr) {
  return (static_cast<std::uint32_t>(id) >> (bitnr & 31u)) & 1u;
}

}  // namespace

void id_tree::initialise_tree() {
  nodes_.clear();
  nodes_.push_back(tree_node{});  // id 0, number 0, no children
}

std::int32_t id_tree::build_tree(std::int32_t id, std::int32_t& maxid, bool& in_tree) {
  if (nodes_.empty()) initialise_tree();
  std::uint32_t node = 0;
  std::uint32_t bitnr = 0;
  for (;;) {
    const tree_node& current = nodes_[node];
    if (current.id == id) {
      in_tree = true;
      return current.newid;
    }
    ++bitnr;
    const std::uint32_t next = branch_bit(id, bitnr) ? current.right : current.left;
    if (next == 0) break;  // 0 is the root, never a child: the slot is empty
    node = next;
  }

  // Insert into the empty slot below node. The pool index must stay a 32-bit
  // link and the number a 32-bit animal number.
  if (nodes_.size() >= std::numeric_limits<std::uint32_t>::max() ||
      maxid == std::numeric_limits<std::int32_t>::max()) {
    tree_allocation_failed();
  }
  const auto index = static_cast<std::uint32_t>(nodes_.size());
  grow_or_stop(nodes_, nodes_.size() + 1, tree_allocation_failed);
  nodes_.back() = tree_node{id, maxid + 1, 0, 0};
  // Growing may have moved the pool: reach the parent again by index.
  tree_node& parent = nodes_[node];
  (branch_bit(id, bitnr) ? parent.right : parent.left) = index;
  maxid += 1;
  in_tree = false;
  return maxid;
}

bool id_tree::find(std::int32_t id, std::int32_t& newid) const {
  if (nodes_.empty()) return false;
  std::uint32_t node = 0;
  std::uint32_t bitnr = 0;
  for (;;) {
    const tree_node& current = nodes_[node];
    if (current.id == id) {
      newid = current.newid;
      return true;
    }
    ++bitnr;
    node = branch_bit(id, bitnr) ? current.right : current.left;
    if (node == 0) return false;
  }
}

}  // namespace tuk
