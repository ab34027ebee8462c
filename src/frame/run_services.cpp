#include "frame/run_services.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/units.hpp"

namespace tuk {
namespace fs = std::filesystem;

std::string trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string folded_keyword(std::string_view text) { return trim(lowercase(text)); }

void openresultsfile(const std::string& prefix, const std::string& name, int unit) {
  std::string path = trim(prefix) + trim(name);
  int status = open_unit(unit, path);
  if (status != 0) {
    // The composed path keeps the blank that its own free-format text starts
    // with, so two blanks stand between "file" and the path.
    handle_error(free_format({"ERROR in opening file ", free_format({path})}), status);
  }
}

void closeresultsfile(int unit) {
  int status = close_unit(unit);
  if (status != 0) handle_error(free_format({"ERROR in closing unit ", unit}), status);
}

std::string time_stamp_line(std::string_view label, int day, int month, int year, int hour,
                            int minute, int second) {
  static const layout stamp("(A,T61,2(I2.2,A1),I4,TR1,2(I2.2,A1),I2.2)");
  std::string line = stamp({label, day, "-", month, "-", year, hour, ":", minute, ":", second});
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

void print_time(std::string_view label) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = time_stamp_line(label, local.tm_mday, local.tm_mon + 1,
                                     local.tm_year + 1900, local.tm_hour, local.tm_min,
                                     local.tm_sec);
  write_line(screen_unit, line);
  write_line(log_unit, line);
}

namespace {

// The text a shell makes of an unquoted word with no pattern characters in
// it: a backslash makes the next character literal and disappears. The
// housekeeping below works on files directly, so nothing a user wrote is ever
// run as a command; this keeps the names the shell commands would use for
// ordinary prefixes (the default ".\TUK_" names ".TUK_...").
std::string shell_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) ++i;
    else if (word[i] == '\\') continue;
    out += word[i];
  }
  return out;
}

// Files in dir whose names end in suffix, sorted as the shell lists them.
std::vector<fs::path> matching_files(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return found;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() >= suffix.size() && name.front() != '.' &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

void renameoldresultfiles(const std::string& prefix, const std::string& logfile) {
  write_line(screen_unit, free_format({" "}));
  const std::string p = trim(prefix);
  std::error_code ec;

  // "rm P\*.txt.prev": the escaped asterisk names one file literally. rm
  // leaves a folder of that name alone, so only a non-folder is removed.
  const fs::path literal = shell_word(p) + "*.txt.prev";
  if (fs::symlink_status(literal, ec).type() != fs::file_type::directory) fs::remove(literal, ec);

  // "mv P/*.log P/*.prev": the logs of the folder P go to the name the second
  // pattern gives. With a blank prefix this would reach into the root of the
  // file system, outside the run's own files, so it is left out.
  if (!p.empty()) {
    const fs::path dir = shell_word(p);
    std::vector<fs::path> logs = matching_files(dir, ".log");
    // The prefix may name the working directory itself ("./"): the log this
    // run is writing is not an earlier result, and moving it away would lose
    // the log's name and its copy at the end.
    std::erase_if(logs, [&](const fs::path& log) {
      std::error_code same_ec;
      return fs::equivalent(log, trim(logfile), same_ec);
    });
    if (!logs.empty()) {
      std::vector<fs::path> prevs = matching_files(dir, ".prev");
      std::vector<fs::path> args = logs;
      if (prevs.empty()) args.push_back(dir / "*.prev");
      else args.insert(args.end(), prevs.begin(), prevs.end());
      const fs::path target = args.back();
      args.pop_back();
      if (fs::is_directory(target, ec)) {
        for (const auto& source : args) fs::rename(source, target / source.filename(), ec);
      } else if (args.size() == 1) {
        fs::rename(args.front(), target, ec);
      }
    }
  }
  write_line(screen_unit, free_format({" "}));
}

void copylogfile(const std::string& prefix, const std::string& logfile) {
  const std::string p = trim(prefix);
  if (p.empty()) return;
  // "cp -f tuk.log P+tuk.log", the target read by the shell's rules.
  std::error_code ec;
  fs::copy_file(trim(logfile), shell_word(p + trim(logfile)),
                fs::copy_options::overwrite_existing, ec);
}

}  // namespace tuk
