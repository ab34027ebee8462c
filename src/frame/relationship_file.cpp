/*
 * Reads the relationship file one pair at a time for its callers. next skips blank lines, keeps
 * the first 120 characters of a line, and splits out its first three values: two ids and a real.
 * It maps both ids to animal numbers through the id tree. Every read, parse or lookup failure ends
 * the run through handle_error. The counting mode decides whether progress lines and read errors
 * count file lines or pairs.
 */
#include "frame/relationship_file.hpp"

#include <string_view>
#include <utility>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk {
namespace {
constexpr std::size_t record_length = 120;
constexpr std::int64_t progress_every = 1000000;
}  // namespace

relationship_pair_reader::relationship_pair_reader(const std::string& path, const id_tree& tree,
                                                   const input_messages& messages,
                                                   std::string read_error, pair_counting counting)
    : tree_(tree), read_error_(std::move(read_error)), counting_(counting) {
  open_input_or_stop(file_, path, messages);
}

void relationship_pair_reader::read_failed(int status) const {
  // Counting lines, the message names the line number; otherwise only the plain text goes out.
  if (counting_ == pair_counting::lines) {
    handle_error(free_format({read_error_, ", line ", fmt_i(file_.line_number(), 12)}), status);
  }
  handle_error(free_format({read_error_}), status);
}

bool relationship_pair_reader::next(relationship_pair& pair) {
  const bool by_line = counting_ == pair_counting::lines;
  std::string_view line;
  for (;;) {
    const int status = file_.read_line(line);
    if (status == record_end_of_file) return false;
    if (status != record_read_ok) read_failed(status);
    // The cut comes before the blank test and the split, so anything past column 120 is never
    // read.
    line = line.substr(0, record_length);
    if (by_line && file_.line_number() % progress_every == 0) {
      screen_line({"Finished ", fmt_i(file_.line_number(), 12), " records"});
    }
    if (!blank_record(line)) break;
  }

  // At most three values are split: fields after the relationship are ignored.
  split_values(line, values_, 3);
  std::int32_t ids[2] = {0, 0};
  double value = 0.0;
  if (int_field(values_, 0, ids[0]) != field_status::ok ||
      int_field(values_, 1, ids[1]) != field_status::ok ||
      real_field(values_, 2, value) != field_status::ok) {
    screen_line({"Record read ", fixed_text(line, record_length)});
    read_failed(record_bad_value_status);
  }
  ++records_;
  if (!by_line && records_ % progress_every == 0) {
    screen_line({"Finished ", fmt_i(records_, 12), " records"});
  }

  std::int32_t animal[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (ids[k] == 0) handle_error(free_format({"ERROR Reading id 0 from Relationship file"}));
    if (!tree_.find(ids[k], animal[k])) {
      // Shown with the same number that the progress lines use.
      const std::int64_t number = by_line ? file_.line_number() : records_;
      screen_line({"Record : ", fixed_text(line, record_length)});
      screen_line({"Record ", fmt_i(number, 12), " : ", ids[0], ids[1], value});
      handle_error(free_format({"ERROR Individual ", ids[k], " not found in pedigree"}));
    }
  }
  pair = relationship_pair{animal[0], animal[1], value};
  return true;
}

}  // namespace tuk
