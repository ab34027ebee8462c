#pragma once
// The free-format record reader shared by every reader of data files (the
// pedigree data file, the relationship file, the previous-solution file,
// the parameter file's lines), and the one way a run opens an input.
//
// A record is one whole line. A line ends at a line feed, a carriage return
// followed by a line feed, or a lone carriage return (files saved with old
// line ends), and a last line without a line end is still a line.
//
// Values are separated by blanks, tabs or commas. A run of blanks counts as
// one separator, and a comma with blanks around it is one separator too; two
// commas with nothing but blanks between them mark a null value (an empty
// field, as exported spreadsheets write a missing cell), and so does a comma
// that is the first thing on the line: "3,1,,2" holds four values, the third
// of them null. A comma at the end of the line adds no value. A text that
// contains separators stands between apostrophes or quotation marks; the
// value is then the text between the quotes, where a doubled quote stands
// for one ('O''Brien' is O'Brien) and a quote of the other kind is an
// ordinary character.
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
// when reading failed (ENOMEM for a line too long for the memory there is),
// -2 when the file holds more than the size it was limited to.
inline constexpr int record_read_ok = 0;
inline constexpr int record_end_of_file = -1;
inline constexpr int record_past_size_limit = -2;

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

  // Reads the next line, without its line end. The view stays valid until
  // the next read, rewind or close. Returns record_read_ok,
  // record_end_of_file, or an error number: a line that cannot be read is
  // never taken for the end of the data.
  int read_line(std::string_view& line);

  // The same, with the line copied into line.
  int read_line(std::string& line);

  // Reading past the first bytes of the file fails with
  // record_past_size_limit: an input that may never end (a device, a pipe)
  // is read within a bound, and so is the memory its lines take.
  void limit_size(std::uint64_t bytes) { size_limit_ = bytes; }

  // Number of lines read since the file was opened or rewound.
  std::int64_t line_number() const { return line_number_; }

  // True when the line last read ended at the end of the file without a line
  // end: the last line of a file that may have been cut short.
  bool line_unterminated() const { return unterminated_; }

  // Goes back to the start of the file; the line counter starts again at 0.
  void rewind();

  // Closes the file; returns 0 or the system's error number.
  int close();

 private:
  int refill();                                 // 0, record_end_of_file or an error
  int append(const char* text, std::size_t n);  // 0 or ENOMEM

  std::FILE* file_ = nullptr;
  char* chunk_ = nullptr;  // what was last read from the file
  std::size_t chunk_begin_ = 0;
  std::size_t chunk_end_ = 0;
  bool after_return_ = false;  // the last line ended in a carriage return
  // A line that runs over the end of a chunk is gathered here (malloc'd, so
  // that a line too long for the memory is a failed read, not an abort).
  char* line_ = nullptr;
  std::size_t line_size_ = 0;
  std::size_t line_capacity_ = 0;
  std::int64_t line_number_ = 0;
  bool unterminated_ = false;
  std::uint64_t bytes_read_ = 0;  // since the open or the rewind
  std::uint64_t size_limit_ = static_cast<std::uint64_t>(-1);
};

// The values of one line, as split_values found them. The views point into
// the line, or into the values' own storage for a quoted text that held a
// doubled quote; the line must outlive them.
class record_values {
 public:
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  std::string_view operator[](std::size_t i) const { return values_[i]; }
  // True when value i is null: an empty field between two commas.
  bool is_null(std::size_t i) const { return null_[i] != 0; }

 private:
  friend void split_values(std::string_view line, record_values& values,
                           std::size_t max_values);
  struct text_place {
    std::size_t value, offset, length;
  };
  std::vector<std::string_view> values_;
  std::vector<unsigned char> null_;
  std::string texts_;
  std::vector<text_place> gathered_;
};

// Splits a line into its values (see the rules above), at most max_values of
// them: a reader that needs the first few fields of a record leaves the rest
// of a long line unsplit. values is cleared first; reusing one record_values
// for every line keeps the reading free of allocations.
void split_values(std::string_view line, record_values& values,
                  std::size_t max_values = static_cast<std::size_t>(-1));

// True when the line holds nothing but blanks, tabs and commas: no record,
// however many null values its commas would mark.
bool blank_record(std::string_view line);

// Strict number parsing of one value.
// An integer: optional sign, then decimal digits only, within -2^31..2^31-1.
bool parse_int32(std::string_view text, std::int32_t& value);
// A real: optional sign, digits with an optional point, an optional exponent
// (E or D, either case); an integer is accepted. Infinities, NaN, and values
// beyond the 64-bit range are not numbers.
bool parse_real(std::string_view text, double& value);

// Outcome of taking field i of a split record as a number.
enum class field_status { ok, missing, not_a_number };

// Field i (0-based) as a 32-bit integer / a 64-bit real. A field beyond the
// end of the record, or a null value, is missing and leaves value unchanged.
field_status int_field(const record_values& values, std::size_t i, std::int32_t& value);
field_status real_field(const record_values& values, std::size_t i, double& value);

// ---------------------------------------------------------------------------
// Opening an input of the run.

// How an input of the run is reported when it cannot be had. Both messages
// are whole lines for the error exit, composed by the caller.
struct input_messages {
  std::string not_found;     // no file of the name: the run ends without a status
                             // (empty: a missing file is an open failure)
  std::string open_failed;   // the file is there but cannot be opened ...
  bool with_status = true;   // ... with the system's error number as status
};

// True when a file (or folder) of that name exists.
bool input_exists(const std::string& path);

// Opens an input the run cannot do without, or ends the run with the
// messages given.
void open_input_or_stop(record_file& file, const std::string& path,
                        const input_messages& messages);

// Ends the run for an input that could not be had, status being the error
// of its open or its reading: messages.not_found when no file of that name
// exists, else messages.open_failed with the cause. For an input read
// before its failure can be told (the parameter file, read before the log
// is open).
[[noreturn]] void input_failed(const std::string& path, int status,
                               const input_messages& messages);

// Opens an input that the run reads only when it is there: false when no file
// of that name exists; otherwise the file is open, or the run has ended with
// messages.open_failed.
bool open_optional_input_or_stop(record_file& file, const std::string& path,
                                 const input_messages& messages);

}  // namespace tuk
