#pragma once
// The output layer. The program addresses its files by number, as its result
// files are documented (6 the screen, 11 the log, 30.. the result files). A
// unit is a file opened through this registry, standard output (the
// screen), or a stream attached to it (a string stream in tests).
//
// Every output of a run goes through here, so the rules that protect a
// breeder's files live here once:
// - no output replaces a file the run reads or another output of the same
//   run (the table of the run's files, compared by the files' identity);
// - every write is checked: the first failure of a unit is kept and
//   returned, and where a run has set its action (on_write_failure), a
//   failed write or flush of a file ends the run there, with the cause of
//   that very write (error_exit.hpp). The screen alone does not end the
//   run: its loss is told at the end.
#include <sys/types.h>

#include <cstdio>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/format.hpp"

namespace tuk {

// The unit table: every output and input of a run by its number.
inline constexpr int screen_unit = 6;
inline constexpr int parameter_unit = 9;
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
// The copy of the log, made at the end while the log is still open.
inline constexpr int log_copy_unit = 0;

// ---------------------------------------------------------------------------
// Files of the run and the guard.

// One file the run reads or writes, with the unit it is opened on and what
// it is called in messages ("data file", "log file", ...).
struct run_file {
  int unit = 0;
  std::string what;
  std::string path;  // as the run opens it
  bool output = false;
};

// What a name leads to: an existing file by its device and inode; a file
// still to be created by the absolute name it will get, the links of its
// folders (and a dangling link in its place) followed. A device or a pipe
// (/dev/null, say) holds nothing that writing to it could destroy, so it is
// the same file as nothing; so is an empty name.
struct file_identity {
  bool exists = false;
  bool special = false;  // a device, a pipe or a socket
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // of a file still to be created
};

file_identity identify(const std::string& path);

// Whether two identities are one file that an output could replace: the
// same device and inode, or the same name of a file still to be created.
bool same_identity(const file_identity& a, const file_identity& b);

// True when the two names lead to the same file (see same_identity).
bool same_file(const std::string& a, const std::string& b);

// The first output in files that would replace a file listed before it (an
// input, or an output written earlier): {that output, the earlier file}.
std::optional<std::pair<run_file, run_file>> first_clash(const std::vector<run_file>& files);

// The message of the error exit for such a clash, naming both files.
std::string clash_message(const run_file& output, const run_file& replaced);

// Makes files the table the guard checks every output against (replacing an
// earlier table). Without a table only the rule on open units applies.
void set_run_files(std::vector<run_file> files);

// True when path is a file the run reads (an input of the table).
bool is_run_input(const std::string& path);

// True when path is a file this run has opened for writing (through
// open_unit or open_unit_append), whatever name it was opened under.
bool written_by_run(const std::string& path);

// ---------------------------------------------------------------------------
// Opening and closing.

// Opens path on unit for writing, replacing an existing file. Returns 0 on
// success, otherwise the system's error number (never 0). A unit already open
// is closed first. Refused with EBUSY: a file that another unit has open, a
// file of the table that the run reads, and an output of the table that
// belongs to another unit.
int open_unit(int unit, const std::string& path);

// Attaches a stream to unit (not owned). Used in tests; the screen is
// standard output until a stream is attached to it.
void attach_unit(int unit, std::ostream* stream);

// Holds a standard stream the program was started without (`tuk p.par >&-`)
// on /dev/null, so that no file the run opens takes its number and receives
// what was meant for the screen; a missing standard output counts as a
// failed write to the screen. A broken pipe on the screen becomes a failed
// write too (the error EPIPE) instead of the end of the process, and so does
// a write past the file-size limit (EFBIG). Called first thing in a run.
void hold_standard_streams();

// Closes the unit; returns 0, or the first error of its writes, its last
// flush or its close. Closing a unit that is not open is not an error.
int close_unit(int unit);

// Closes the unit and removes its file (a partial output that would only
// take disk space). Returns 0 or an error number.
int discard_unit(int unit);

// The path the unit's file was opened under; empty for a stream or no file.
std::string unit_path(int unit);

// True when the unit is connected and allows writing.
bool unit_writable(int unit);

// True when the unit is connected (the screen always is).
bool unit_open(int unit);

// ---------------------------------------------------------------------------
// Writing.

// What a failed write or flush of a file opened through the registry does
// besides keeping and returning its error: the run's stop (error_exit.hpp),
// which never returns, or nothing (nullptr). stdio hands a file's buffer to
// the system inside the write that fills it, so the action sees each
// failure in the write that met it, with that write's cause: a failure
// found only at the close lets a run go on for hours on a file already cut
// short, and stdio keeps no cause for it, only a flag. A write made while an
// exception unwinds the run (a destructor writing out what it held) only
// keeps its failure: a second exception would end the process at once.
using write_failure_action = void (*)(int unit, int status);

// Sets the action for its lifetime and puts back the one before at its end.
// With nullptr, a failure only returns: for the lines that report a stop,
// which may go to the log that failed, and for a writer that answers every
// failure itself.
class on_write_failure {
 public:
  explicit on_write_failure(write_failure_action action);
  ~on_write_failure();
  on_write_failure(const on_write_failure&) = delete;
  on_write_failure& operator=(const on_write_failure&) = delete;

 private:
  write_failure_action previous_;
};

// Writes text followed by a line end. Returns 0, or the system's error number
// when the unit is not open (EBADF) or the write failed: the unit's first
// failure, which later writes into its stream cannot replace. Throws only
// what the action throws. A failure is also kept with the unit (see
// check_outputs_or_stop).
int write_line(int unit, std::string_view text);

// Writes text as it is (it holds its own line ends, as formatted records do).
int write_text(int unit, std::string_view text);

// One free-format line (see free_format) to the log, to the screen, or to
// both in the order the name gives.
void log_line(std::initializer_list<fmt_item> items);
void screen_line(std::initializer_list<fmt_item> items);
void log_and_screen(std::initializer_list<fmt_item> items);
void screen_and_log(std::initializer_list<fmt_item> items);

// Flushes the unit; returns the first failure of its writes, this flush
// included, or 0 when all went through; EBADF when the unit is not open. A
// failure of a file goes to the action, as for a write. The screen is no
// output the run stops for: this is how its loss is found.
int flush_unit(int unit);

// Flushes every open unit; called once a run has stopped and before the
// process ends. Its failures are kept, never handed to the action.
void flush_units();

// The units of the files the run has opened through the registry (neither
// the screen nor an attached stream), in unit order.
std::vector<int> open_file_units();

// The first failure of the unit's writes, without a flush: the failure kept
// with the unit, or EIO where only its stream's error flag tells of one (a
// buffer flush of stdio's own failed), which is then kept too. 0 when none,
// or when the unit is not open.
int unit_failure(int unit);

// Closes every unit and detaches every stream, ignoring errors; the screen
// goes back to standard output; the table of the run's files and the record
// of the files it wrote are emptied. For
// tests and for the end of the process after a stop.
void reset_units();

}  // namespace tuk
