#include "frame/units.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>

namespace tuk {
namespace {

struct unit_slot {
  std::FILE* file = nullptr;         // owned, when opened through the registry
  std::ostream* stream = nullptr;    // attached, not owned
  dev_t device = 0;                  // identity of the opened file
  ino_t inode = 0;
};

std::map<int, unit_slot>& table() {
  static std::map<int, unit_slot> units;
  return units;
}

unit_slot* find_unit(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it != t.end() && (it->second.file || it->second.stream)) return &it->second;
  if (unit == screen_unit) {
    // The screen is always there, even before anything is attached.
    unit_slot& s = t[screen_unit];
    s.stream = &std::cout;
    return &s;
  }
  return nullptr;
}

int open_with_mode(int unit, const std::string& path, const char* mode) {
  close_unit(unit);
  // A file that another unit is writing (the log, say) is not opened again:
  // replacing it would cut off what that unit has written.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    for (const auto& [other, slot] : table()) {
      if (slot.file && slot.device == existing.st_dev && slot.inode == existing.st_ino) return EBUSY;
    }
  }
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return errno != 0 ? errno : EIO;
  struct stat opened {};
  ::fstat(::fileno(f), &opened);
  table()[unit] = unit_slot{f, nullptr, opened.st_dev, opened.st_ino};
  return 0;
}

}  // namespace

int open_unit(int unit, const std::string& path) { return open_with_mode(unit, path, "w"); }

int open_unit_append(int unit, const std::string& path) {
  return open_with_mode(unit, path, "a");
}

void attach_unit(int unit, std::ostream* stream) {
  close_unit(unit);
  table()[unit] = unit_slot{nullptr, stream};
}

int close_unit(int unit) {
  auto& t = table();
  auto it = t.find(unit);
  if (it == t.end()) return 0;
  int status = 0;
  if (it->second.file) {
    errno = 0;
    if (std::fclose(it->second.file) != 0) status = errno != 0 ? errno : EIO;
  } else if (it->second.stream) {
    it->second.stream->flush();
  }
  t.erase(it);
  return status;
}

bool unit_writable(int unit) {
  unit_slot* s = find_unit(unit);
  if (!s) return false;
  if (s->stream) return s->stream->good();
  return std::ferror(s->file) == 0;
}

int write_text(int unit, std::string_view text) {
  unit_slot* s = find_unit(unit);
  if (!s) return EBADF;
  if (s->stream) {
    s->stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    return s->stream->good() ? 0 : EIO;
  }
  if (std::fwrite(text.data(), 1, text.size(), s->file) != text.size()) return EIO;
  return 0;
}

int write_line(int unit, std::string_view text) {
  unit_slot* s = find_unit(unit);
  if (!s) return EBADF;
  if (s->stream) {
    s->stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    s->stream->put('\n');
    return s->stream->good() ? 0 : EIO;
  }
  if (std::fwrite(text.data(), 1, text.size(), s->file) != text.size()) return EIO;
  if (std::fputc('\n', s->file) == EOF) return EIO;
  return 0;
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

void flush_units() {
  for (auto& [unit, slot] : table()) {
    if (slot.file) std::fflush(slot.file);
    if (slot.stream) slot.stream->flush();
  }
  std::cout.flush();
}

void reset_units() {
  auto& t = table();
  while (!t.empty()) close_unit(t.begin()->first);
}

}  // namespace tuk
