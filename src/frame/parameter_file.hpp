#pragma once
// The parameter file: keyword groups "&Name ITEM = value, ... /", read group
// by group from its text, which is read whole into memory once: a pipe or a
// FIFO, which can be read only once, serves as well as a regular file.
//
// A group opens wherever "&" and the group name (any case) stand on a line,
// the name not running on into further letters; everything on earlier lines
// is passed over. Items are separated by blanks, commas or line ends; "!"
// starts a comment that runs to the line end. Values: integers with an
// optional sign; reals in decimal or exponent notation (E or D); logicals T,
// F, .TRUE., .FALSE. in any case; texts between apostrophes or quotation
// marks on one line, a doubled quote standing for one, kept at their full
// length. The read ends on the line of the closing "/"; the next read that
// goes on from there starts on the line after it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tuk {

// The most a parameter file may hold. A few hundred bytes are usual; the
// bound keeps an input that never ends (/dev/zero, a device, a stream
// written without end) from taking the machine's memory.
inline constexpr std::uint64_t parameter_file_bound = std::uint64_t{4} << 20;

// Status of parameter_file::open for a file that holds more.
inline constexpr int parameter_file_too_long = -2;

// One member of a group: its name as documented (upper case; matched without
// regard to case) and the run-state field it sets.
struct namelist_member {
  std::string name;
  std::variant<std::int32_t*, double*, bool*, std::string*> target;
};

// Statuses of parameter_file::read_group. Only 0 and -1 have a meaning that
// callers act on; the positive ones tell a reader of the log what went wrong.
inline constexpr int group_read_ok = 0;
inline constexpr int group_not_found = -1;        // the file ends before the group opens
inline constexpr int group_unknown_member = 1;    // a name that is not a member of the group
inline constexpr int group_bad_value = 2;         // a value of the wrong form for its member
inline constexpr int group_not_closed = 3;        // the file ends inside the group
inline constexpr int group_bad_item = 4;          // not of the form NAME = value
inline constexpr int group_file_not_open = 5;

class parameter_file {
 public:
  // Reads the whole file at path. Returns 0; the system's error number when
  // it cannot be opened or read; parameter_file_too_long when it holds more
  // than parameter_file_bound bytes (line_past_bound() then names the line
  // that ran past it). Copies share the text and keep their own position.
  int open(const std::string& path);
  bool is_open() const { return text_ != nullptr; }
  // The line being read when the bound was passed.
  std::int64_t line_past_bound() const { return line_past_bound_; }
  // Goes back to the start of the file.
  void rewind() { next_ = 0; }

  // Reads the next group of that name from the current position and assigns
  // every member it names, as it is read. Returns 0 on success, -1 when the
  // file ends before the group opens, a positive status on any other failure
  // (an unknown member, a value of the wrong form, the file ending inside the
  // group). Members read before a failure keep the values read. On success
  // the position is the line after the one holding the closing "/".
  int read_group(std::string_view group, std::span<const namelist_member> members);

 private:
  // The whole file, each line ended by '\n' whatever its line end was.
  std::shared_ptr<const std::string> text_;
  std::size_t next_ = 0;  // where the next read starts: the start of a line
  std::int64_t line_past_bound_ = 0;
};

// The group's name and each member with its current value, as lines ending in
// '\n', for the log or the screen.
std::string echo_group(std::string_view group, std::span<const namelist_member> members);

// How one group is read by the phase that needs it: where the read starts,
// what a failure says, and the lines around the group's echo in the log.
struct group_read {
  std::string_view group;
  std::span<const namelist_member> members;
  std::string failure;                     // whole line for the error exit; the status follows
  bool from_start = true;                  // go back to the start of the file first
  bool end_of_file_allowed = false;        // the file ending before the group is no failure
  bool echo_on_screen_on_failure = false;  // the group's values go to the screen before the stop
  bool echo = false;                       // echo the group to the log after a good read
  std::vector<std::string> log_before = {};  // free-format lines before the echo
  std::vector<std::string> log_after = {};   // and after it
};

// Reads the group; any failure ends the run through the error exit with
// read.failure and the read status. Returns 0, or group_not_found when the
// file ends before the group and read.end_of_file_allowed is set.
int read_group_or_stop(parameter_file& parms, const group_read& read);

}  // namespace tuk
