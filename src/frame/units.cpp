#include "frame/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <filesystem>
#include <ostream>
#include <map>
#include <system_error>

namespace tuk {
namespace fs = std::filesystem;
namespace {

struct unit_slot {
  std::FILE* file = nullptr;       // opened through the registry, or standard output
  std::ostream* stream = nullptr;  // attached, not owned
  std::string path;                // the name the file was opened under
  file_identity identity;          // of the opened file
  int error = 0;                   // first failed write, kept until the close
  bool owned = true;               // false for standard output, which is never closed
};

std::map<int, unit_slot>& table() {
  static std::map<int, unit_slot> units;
  return units;
}

std::vector<run_file>& file_table() {
  static std::vector<run_file> files;
  return files;
}

// The files the run has opened for writing.
std::vector<file_identity>& written_files() {
  static std::vector<file_identity> files;
  return files;
}

unit_slot* find_unit(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it != t.end() && (it->second.file || it->second.stream)) return &it->second;
  if (unit == screen_unit) {
    // The screen is always there, even before anything is attached. A new
    // record of its failures starts clean: an error flag left on standard
    // output belongs to a record already closed.
    unit_slot& s = t[screen_unit];
    s.file = stdout;
    s.owned = false;
    std::clearerr(stdout);
    return &s;
  }
  return nullptr;
}

int error_number() { return errno != 0 ? errno : EIO; }

constinit write_failure_action failure_action = nullptr;

// Keeps the first failure of a unit; later writes may fail for the same
// cause, but the first one tells what happened.
int failed(unit_slot& s, int status) {
  if (s.error == 0) s.error = status;
  return status;
}

// Writes text, and a line end after it when asked; returns 0 or the unit's
// first failure, which is this write's unless an earlier one failed.
int put(unit_slot& s, std::string_view text, bool line_end) {
  if (s.stream) {
    s.stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    if (line_end) s.stream->put('\n');
    return s.stream->good() ? 0 : failed(s, EIO);
  }
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), s.file) == text.size() &&
                       (!line_end || std::fputc('\n', s.file) != EOF);
  // A line-buffered stream (the screen on a terminal) takes the text and
  // then fails to pass it on: only its error flag tells. A stream that
  // failed before keeps its flag, and a write that only fills its buffer
  // sets no errno: the cause is that of the first failure.
  if (!written || std::ferror(s.file)) {
    failed(s, error_number());
    return s.error;
  }
  return 0;
}

// Hands a failure of a file to the run's action; the screen and attached
// streams only keep theirs. So does a write made while a stop is already
// unwinding the run (a destructor writing out the lines it held): a second
// exception there would end the process without a word.
int answer(int unit, const unit_slot& s, int status) {
  if (status != 0 && failure_action != nullptr && s.file != nullptr && s.owned &&
      std::uncaught_exceptions() == 0) {
    failure_action(unit, status);
  }
  return status;
}

// Passes what the unit holds back to the system; returns the unit's first
// failure, this flush included (0: none).
int flush(unit_slot& s) {
  if (s.file) {
    errno = 0;
    if (std::fflush(s.file) != 0) failed(s, error_number());
  } else if (s.stream) {
    s.stream->flush();
    if (!s.stream->good()) failed(s, EIO);
  }
  return s.error;
}

file_identity identity_of(const struct stat& st) {
  file_identity id;
  id.exists = true;
  id.special = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
               S_ISSOCK(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

}  // namespace

file_identity identify(const std::string& path) {
  file_identity id;
  if (path.empty()) return id;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return identity_of(st);
  std::error_code ec;
  fs::path p = path;
  for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path absolute = fs::absolute(p, ec);
  id.name = fs::weakly_canonical(ec ? p : absolute, ec).string();
  if (ec) id.name = absolute.lexically_normal().string();
  return id;
}

bool same_identity(const file_identity& a, const file_identity& b) {
  if (a.exists != b.exists || a.special || b.special) return false;
  // Inode numbers are unique only within one file system: the roots of two
  // mounted file systems often share one.
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return !a.name.empty() && a.name == b.name;
}

bool same_file(const std::string& a, const std::string& b) {
  return same_identity(identify(a), identify(b));
}

std::optional<std::pair<run_file, run_file>> first_clash(const std::vector<run_file>& files) {
  std::vector<file_identity> ids;
  ids.reserve(files.size());
  for (const run_file& f : files) ids.push_back(identify(f.path));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].output) continue;
    for (std::size_t j = 0; j < files.size(); ++j) {
      // Inputs wherever they are listed; outputs only when written earlier.
      if (j == i || (files[j].output && j > i)) continue;
      if (same_identity(ids[i], ids[j])) return std::pair{files[i], files[j]};
    }
  }
  return std::nullopt;
}

std::string clash_message(const run_file& output, const run_file& replaced) {
  return free_format({"ERROR The ", output.what, " ", output.path, " would replace the ",
                      replaced.what, " ", replaced.path});
}

void set_run_files(std::vector<run_file> files) { file_table() = std::move(files); }

bool is_run_input(const std::string& path) {
  const file_identity id = identify(path);
  for (const run_file& f : file_table()) {
    if (!f.output && same_identity(id, identify(f.path))) return true;
  }
  return false;
}

bool written_by_run(const std::string& path) {
  const file_identity id = identify(path);
  for (const file_identity& written : written_files()) {
    if (same_identity(written, id)) return true;
  }
  return false;
}

int open_unit(int unit, const std::string& path) {
  close_unit(unit);
  const file_identity target = identify(path);
  // A file that another unit is writing (the log, say) is not opened again:
  // replacing it would cut off what that unit has written.
  for (const auto& [other, slot] : table()) {
    if (slot.file && same_identity(slot.identity, target)) return EBUSY;
  }
  // Nor is a file the run reads, or another output of the run.
  for (const run_file& f : file_table()) {
    if (f.output && f.unit == unit) continue;
    if (same_identity(target, identify(f.path))) return EBUSY;
  }
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return error_number();
  struct stat opened {};
  ::fstat(::fileno(f), &opened);
  table()[unit] = unit_slot{f, nullptr, path, identity_of(opened), 0};
  written_files().push_back(identity_of(opened));
  return 0;
}

void attach_unit(int unit, std::ostream* stream) {
  close_unit(unit);
  unit_slot slot;
  slot.stream = stream;
  table()[unit] = slot;
}

int close_unit(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end()) return 0;
  unit_slot& s = it->second;
  int status = s.error;
  if (s.file && !s.owned) {
    status = flush(s);
  } else if (s.file) {
    // stdio keeps an error of an earlier buffer flush only as a flag: the
    // flag, the last flush and the close are each a failed write.
    errno = 0;
    if (std::fflush(s.file) != 0 && status == 0) status = error_number();
    if (std::ferror(s.file) && status == 0) status = EIO;
    errno = 0;
    if (std::fclose(s.file) != 0 && status == 0) status = error_number();
  } else if (s.stream) {
    s.stream->flush();
    if (!s.stream->good() && status == 0) status = EIO;
  }
  t.erase(it);
  return status;
}

int discard_unit(int unit) {
  const std::string path = unit_path(unit);
  close_unit(unit);
  if (path.empty()) return 0;
  std::error_code ec;
  fs::remove(path, ec);
  return ec ? ec.value() : 0;
}

std::string unit_path(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  return it != t.end() && it->second.file ? it->second.path : std::string();
}

bool unit_writable(int unit) {
  unit_slot* s = find_unit(unit);
  if (!s) return false;
  if (s->stream) return s->stream->good();
  return std::ferror(s->file) == 0;
}

on_write_failure::on_write_failure(write_failure_action action) : previous_(failure_action) {
  failure_action = action;
}

on_write_failure::~on_write_failure() { failure_action = previous_; }

int write_text(int unit, std::string_view text) {
  unit_slot* s = find_unit(unit);
  return s ? answer(unit, *s, put(*s, text, false)) : EBADF;
}

int write_line(int unit, std::string_view text) {
  unit_slot* s = find_unit(unit);
  return s ? answer(unit, *s, put(*s, text, true)) : EBADF;
}

void log_line(std::initializer_list<fmt_item> items) { write_line(log_unit, free_format(items)); }

void screen_line(std::initializer_list<fmt_item> items) {
  write_line(screen_unit, free_format(items));
}

void log_and_screen(std::initializer_list<fmt_item> items) {
  const std::string line = free_format(items);
  write_line(log_unit, line);
  write_line(screen_unit, line);
}

void screen_and_log(std::initializer_list<fmt_item> items) {
  const std::string line = free_format(items);
  write_line(screen_unit, line);
  write_line(log_unit, line);
}

bool unit_open(int unit) { return find_unit(unit) != nullptr; }

int flush_unit(int unit) {
  unit_slot* s = find_unit(unit);
  return s ? answer(unit, *s, flush(*s)) : EBADF;
}

void flush_units() {
  for (auto& [unit, slot] : table()) flush(slot);
}

std::vector<int> open_file_units() {
  std::vector<int> units;
  for (const auto& [unit, slot] : table()) {
    if (slot.file && slot.owned) units.push_back(unit);
  }
  return units;
}

int unit_failure(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end()) return 0;
  unit_slot& s = it->second;
  if (s.error == 0 && s.file && std::ferror(s.file)) s.error = EIO;
  return s.error;
}

void hold_standard_streams() {
  // The reader of the screen gone (a pipe into a program that has ended)
  // is a failed write to the screen like any other, not the end of the run.
  std::signal(SIGPIPE, SIG_IGN);
  // So is a write past the file-size limit (ulimit -f): it fails with
  // EFBIG, and its file and cause are told, where the signal would end the
  // process without a word and leave the file cut short.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int closed = errno;
    // The lowest free number, which is fd: the ones below it are open.
    ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (fd == 1) failed(*find_unit(screen_unit), closed);
  }
}

void reset_units() {
  auto& t = table();
  while (!t.empty()) close_unit(t.begin()->first);
  file_table().clear();
  written_files().clear();
}

}  // namespace tuk
