#pragma once
// The relationship file as every reader of it sees it: one pair per line,
// two old ids and their relationship. A blank line carries no pair; any other
// line must hold two ids and a value (reading it as the previous pair again
// would count that pair twice), and both ids must be animals of the pedigree.
// Only the first 120 characters of a line are read, and they are what the
// messages show.
#include <cstdint>
#include <string>

#include "frame/id_tree.hpp"
#include "frame/record_reader.hpp"

namespace tuk {

// One pair: the animal numbers of the two ids in the file's order, and the
// relationship.
struct relationship_pair {
  std::int32_t a = 0;
  std::int32_t b = 0;
  double value = 0.0;
};

// What a reader counts in its progress lines and names in its messages: the
// pairs read (the matrix), or the lines of the file (the second reading,
// whose read errors name the line).
enum class pair_counting { records, lines };

class relationship_pair_reader {
 public:
  // Opens path; a missing or unreadable file ends the run with messages.
  // read_error is the text of a read error, to which ", line " and the line
  // number are added when counting lines.
  relationship_pair_reader(const std::string& path, const id_tree& tree,
                           const input_messages& messages, std::string read_error,
                           pair_counting counting);

  // The next pair; false at the end of the file. A line that cannot be read,
  // a line without two ids and a value, an id 0 and an id the pedigree lacks
  // end the run with their messages.
  bool next(relationship_pair& pair);

  std::int64_t records() const { return records_; }
  int close() { return file_.close(); }

 private:
  [[noreturn]] void read_failed(int status) const;

  const id_tree& tree_;
  std::string read_error_;
  pair_counting counting_;
  record_file file_;
  record_values values_;
  std::int64_t records_ = 0;
};

}  // namespace tuk
