#pragma once
// The free-format record reader shared by every reader of data files (the
// pedigree data file, the relationship file, the previous-solution file).
//
// A record is one whole line. Its values are separated by blanks, tabs or
// commas; a run of separators counts as one, so "1, 2" and "1 ,, 2" both hold
// two values. A text that contains separators stands between apostrophes or
// quotation marks; the value is then the text between the quotes (a quote of
// the other kind inside it is an ordinary character). A carriage return
// before the line end (Windows line ends) is removed.
//
// Numbers are parsed strictly: a value that is not wholly a number of the
// wanted kind, or an integer outside the 32-bit range, is "not a number", an
// outcome that callers tell apart from a line that merely ends early.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tuk {

// Statuses of record_file::read_line, in the convention of the other readers:
// 0 a line was read, -1 the end of the file, a positive system error number
// when reading failed.
inline constexpr int record_read_ok = 0;
inline constexpr int record_end_of_file = -1;

// Status handed to the error exit when a value cannot be read as the number
// its field needs.
inline constexpr int record_bad_value_status = 1;

class record_file {
 public:
  record_file() = default;
  ~record_file() { close(); }
  record_file(const record_file&) = delete;
  record_file& operator=(const record_file&) = delete;

  // Opens an existing file for reading. Returns 0, or the system's error
  // number (a directory is refused with EISDIR).
  int open(const std::string& path);
  bool is_open() const { return file_ != nullptr; }

  // Reads the next whole line, without its line end, into line. Returns
  // record_read_ok, record_end_of_file, or an error number. A last line
  // without a line end is still a line.
  int read_line(std::string& line);

  // Number of lines read since the file was opened or rewound.
  std::int64_t line_number() const { return line_number_; }

  // Goes back to the start of the file; the line counter starts again at 0.
  void rewind();

  // Closes the file; returns 0 or the system's error number.
  int close();

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;  // getline's buffer, reused for every line
  std::size_t capacity_ = 0;
  std::int64_t line_number_ = 0;
};

// Splits a line into its values (see the rules above). The views point into
// line, so line must outlive them. values is cleared first; reusing one vector
// for every line keeps the reading free of allocations.
void split_values(std::string_view line, std::vector<std::string_view>& values);

// Strict number parsing of one value.
// An integer: optional sign, then decimal digits only, within -2^31..2^31-1.
bool parse_int32(std::string_view text, std::int32_t& value);
// A real: optional sign, digits with an optional point, an optional exponent
// (E or D, either case); an integer is accepted. Infinities, NaN, and values
// beyond the 64-bit range are not numbers.
bool parse_real(std::string_view text, double& value);

// Outcome of taking field i of a split record as a number.
enum class field_status { ok, missing, not_a_number };

// Field i (0-based) of values as a 32-bit integer / a 64-bit real. A field
// beyond the end of the record is missing and leaves value unchanged.
field_status int_field(const std::vector<std::string_view>& values, std::size_t i,
                       std::int32_t& value);
field_status real_field(const std::vector<std::string_view>& values, std::size_t i,
                        double& value);

}  // namespace tuk
