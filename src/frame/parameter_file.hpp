#pragma once
// The parameter file: keyword groups "&Name ITEM = value, ... /", read group
// by group from a file that stays open for the whole run.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tuk {

struct tuktypestools;

// One member of a group: its name as documented (upper case; matched without
// regard to case) and the run-state field it sets.
struct namelist_member {
  std::string name;
  std::variant<std::int32_t*, double*, bool*, std::string*> target;
};

class parameter_file {
 public:
  // Opens path for reading; false when it cannot be opened.
  bool open(const std::string& path);
  bool is_open() const { return open_; }
  // Goes back to the start of the file.
  void rewind() { next_line_ = 0; }

  // Reads the next group of that name from the current position and assigns
  // every member it names, as it is read. Returns 0 on success, -1 when the
  // file ends before the group opens, a positive status on any other failure
  // (an unknown member, a value of the wrong form, the file ending inside the
  // group). Members read before a failure keep the values read. On success
  // the position is the line after the one holding the closing "/".
  int read_group(std::string_view group, std::span<const namelist_member> members);

 private:
  std::vector<std::string> lines_;
  std::size_t next_line_ = 0;
  bool open_ = false;
};

// The group's name and each member with its current value, as lines ending in
// '\n', for the log or the screen.
std::string echo_group(std::string_view group, std::span<const namelist_member> members);

// The members of the four groups that the main program reads.
std::vector<namelist_member> data_parameters(tuktypestools& run);
std::vector<namelist_member> ocs_parameters(tuktypestools& run);
std::vector<namelist_member> algorithm_parameters(tuktypestools& run);
std::vector<namelist_member> mating_options(tuktypestools& run);

}  // namespace tuk
