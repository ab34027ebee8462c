#pragma once
// Output units: the program addresses its outputs by number, as its result
// files are documented (6 the screen, 11 the log, 30.. the result files).
// A unit is either a file opened through this registry or a stream attached
// to it (the screen, or a string stream in tests).
#include <cstdio>
#include <iosfwd>
#include <string>
#include <initializer_list>
#include <string_view>

#include "frame/format.hpp"

namespace tuk {

// The unit table: every output and input of a run by its number.
inline constexpr int screen_unit = 6;
inline constexpr int data_unit = 10;
inline constexpr int log_unit = 11;
inline constexpr int matelist_unit = 12;
inline constexpr int best_conv_unit = 13;
inline constexpr int pop_conv_unit = 14;
inline constexpr int oldsol_unit = 15;
inline constexpr int male_list_unit = 16;
inline constexpr int candidates_unit = 17;
inline constexpr int recode_unit = 21;
inline constexpr int fcoeff_unit = 30;
inline constexpr int fsummary_unit = 31;
inline constexpr int gencont_unit = 32;
inline constexpr int maxgc_unit = 33;
inline constexpr int gfile_unit = 34;

// Opens path on unit for writing, replacing an existing file. Returns 0 on
// success, otherwise the system's error number (never 0). A unit already open
// is closed first. A file that another unit has open is refused (EBUSY).
int open_unit(int unit, const std::string& path);

// Opens path on unit for appending (kept for files that later phases extend).
int open_unit_append(int unit, const std::string& path);

// Attaches a stream to unit (not owned). Used for the screen and in tests.
void attach_unit(int unit, std::ostream* stream);

// Closes the unit; returns 0 or an error number. Closing a unit that is not
// open is not an error.
int close_unit(int unit);

// True when the unit is connected and allows writing.
bool unit_writable(int unit);

// Writes text followed by a line end. Returns 0 or a non-zero status when the
// unit is not open or the write failed; never throws.
int write_line(int unit, std::string_view text);

// Writes text as it is (it holds its own line ends, as formatted records do).
int write_text(int unit, std::string_view text);

// One free-format line (see free_format) to the log, to the screen, or to
// both in the order the name gives. Write failures are the registry's to
// report, as for write_line.
void log_line(std::initializer_list<fmt_item> items);
void screen_line(std::initializer_list<fmt_item> items);
void log_and_screen(std::initializer_list<fmt_item> items);
void screen_and_log(std::initializer_list<fmt_item> items);

// Flushes every open unit; called before the process ends.
void flush_units();

// Closes every unit and detaches every stream; the screen goes back to
// standard output. For tests and for the end of the process.
void reset_units();

}  // namespace tuk
