#include "frame/run_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/tuktypestools.hpp"

namespace tuk {
namespace fs = std::filesystem;

std::string result_path(const std::string& prefix, const std::string& name) {
  return trim(prefix) + trim(name);
}

void openresultsfile(const std::string& prefix, const std::string& name, int unit) {
  const std::string path = result_path(prefix, name);
  const int status = open_unit(unit, path);
  if (status != 0) {
    // The composed path keeps the blank that its own free-format text starts
    // with, so two blanks stand between "file" and the path.
    handle_error(with_cause(free_format({"ERROR in opening file ", free_format({path})}), status),
                 status);
  }
}

void closeresultsfile(int unit) {
  const std::string path = unit_path(unit);
  const int status = close_unit(unit);
  if (status == 0) return;
  // Nearly always a write that failed on the way (a full disk, say): the
  // message names the file and the cause.
  if (!path.empty()) file_write_failed(path, status);
  handle_error(with_cause(free_format({"ERROR in closing unit ", unit}), status), status);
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

// Whether the word ends in a backslash that nothing escapes: put before
// another backslash, it escapes that one instead of the character after it.
bool ends_in_escape(std::string_view word) {
  bool escaped = false;
  for (char c : word) escaped = !escaped && c == '\\';
  return escaped;
}

// Whether a character of the word that no backslash escapes means something
// to the shell: a blank splits the word, a quote, "$" or "`" starts syntax of
// its own, "*", "?" and "[" are patterns, and so on.
bool has_shell_syntax(std::string_view word) {
  constexpr std::string_view special = " \t\n\"#$&'()*;<>?[`{|}~";
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\') ++i;
    else if (special.find(word[i]) != std::string_view::npos) return true;
  }
  return false;
}

// The folder a name stands in ("." for a bare name).
fs::path folder_of(const fs::path& name) {
  return name.has_parent_path() ? name.parent_path() : fs::path(".");
}

// Whether two names are one entry of one folder: what rm removes and mv
// moves is the name, not the file behind it.
bool same_entry(const fs::path& a, const fs::path& b) {
  return a.filename() == b.filename() && same_file(folder_of(a), folder_of(b));
}

// The names in dir that start with prefix and end in suffix, folders and
// links included, sorted as the shell lists them; a name that starts with a
// dot only where the prefix spells the dot. Names in left_out are not there.
std::vector<fs::path> matching_files(const fs::path& dir, std::string_view prefix,
                                     std::string_view suffix,
                                     const std::vector<fs::path>& left_out = {}) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return found;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix) && (!prefix.empty() || !name.starts_with('.')) &&
        std::ranges::none_of(left_out,
                             [&](const fs::path& gone) { return same_entry(gone, entry.path()); })) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The names the shell makes of the word "dir/*suffix" once the names in
// left_out are gone: the files that match, or the word itself when none
// does (a name that then leads to no file).
std::vector<fs::path> expansion(const fs::path& dir, std::string_view suffix,
                                const std::vector<fs::path>& left_out) {
  std::vector<fs::path> names = matching_files(dir, "", suffix, left_out);
  if (names.empty()) names.push_back(dir / ("*" + std::string(suffix)));
  return names;
}

// The names the shell hands to rm for the word "P\*.txt.prev". As a rule
// the backslash makes the asterisk literal: one name. A prefix that ends in a
// backslash of its own escapes that backslash instead, and the asterisk is a
// pattern (the prefix "out\" removes every name that starts with "out\" and
// ends in ".txt.prev"); where the prefix holds
// more that the shell would read (a blank, a quote, a pattern), this reading
// is not reproduced and nothing is named, so that no file the shell would
// keep is removed. Elsewhere such a prefix is taken literally, as for the
// result files.
std::vector<fs::path> removed_names(const std::string& p) {
  // Each name of the word then starts with "-": rm reads them all as
  // options, is left with no name and fails.
  if (shell_word(p).starts_with('-')) return {};
  if (!ends_in_escape(p)) return {shell_word(p) + "*.txt.prev"};
  if (has_shell_syntax(p)) return {};
  // The asterisk never starts a name here: a backslash stands before it.
  const std::string start = shell_word(p) + "\\";
  const std::size_t slash = start.rfind('/');
  const fs::path dir = slash == std::string::npos ? "." : start.substr(0, slash + 1);
  std::vector<fs::path> names = matching_files(dir, start.substr(slash + 1), ".txt.prev");
  if (names.empty()) names.push_back(start + "*.txt.prev");
  return names;
}

// Whether mv refuses to move source onto target as the same file, where the
// rename would lose it: target, no link itself, is the file that source leads
// to (its links followed), reached under target's own name or having no
// other. The link would take the file's place and lead to itself. A target
// that is a link, or a file that source reaches under another of its names,
// keeps its data, and mv moves those. (Two hard links of one file mv refuses
// too; rename leaves both as they are.)
bool is_its_own_destination(const fs::path& source, const fs::path& target) {
  struct stat from {}, onto {};
  if (::stat(source.c_str(), &from) != 0 || ::lstat(target.c_str(), &onto) != 0) return false;
  if (S_ISLNK(onto.st_mode) || from.st_dev != onto.st_dev || from.st_ino != onto.st_ino) {
    return false;
  }
  if (onto.st_nlink == 1) return true;
  std::error_code ec;
  const fs::path reached = fs::canonical(source, ec);
  return !ec && reached == fs::canonical(target, ec) && !ec;
}

// Ends the run when the log cannot be read back for its copy.
[[noreturn]] void log_read_failed(const std::string& log, int status) {
  if (status == 0) status = EIO;
  handle_error(with_cause(free_format({"ERROR in reading file ", free_format({log})}), status),
               status);
}

}  // namespace

std::string log_copy_path(const std::string& prefix, const std::string& logfile) {
  return shell_word(trim(prefix) + trim(logfile));
}

bool writes_recode_file(const tuktypestools& run) { return trim_right(run.recodefile) != no_file; }

bool relationships_from_pedigree(const tuktypestools& run) {
  return folded_keyword(run.source) == "pedigree";
}

bool writes_relationship_file(const tuktypestools& run) {
  return relationships_from_pedigree(run) && folded_keyword(run.gfile) != no_file;
}

std::vector<run_file> files_of_run(const tuktypestools& run, const file_plan& plan) {
  std::vector<run_file> files;
  auto input = [&](int unit, const char* what, const std::string& path) {
    files.push_back(run_file{unit, what, path, false});
  };
  auto output = [&](int unit, const char* what, const std::string& path) {
    files.push_back(run_file{unit, what, path, true});
  };
  const bool file_mode = !relationships_from_pedigree(run);

  input(parameter_unit, "parameter file", run.tukparmfile);
  if (plan.data_parameters) input(data_unit, "data file", trim_right(run.datafile));
  if (plan.relationship && file_mode) input(gfile_unit, "relationship file", trim(run.gfile));
  // Listed whether or not it exists yet: an output of this run under its
  // name would otherwise be read back as the previous solution.
  if (plan.selection) input(oldsol_unit, "previous-solution file", trim(run.oldsol_file));

  output(log_unit, "log file", run.logfile);
  if (!plan.data_parameters) return files;
  const std::string& p = run.resultsdirectory;
  if (writes_recode_file(run)) {
    output(recode_unit, "recoded-id file", trim_right(run.recodefile));
  }
  output(fcoeff_unit, "result file", result_path(p, run.fcoefffile));
  output(fsummary_unit, "result file", result_path(p, run.fsummaryfile));
  output(gencont_unit, "result file", result_path(p, run.gcfile));
  output(maxgc_unit, "result file", result_path(p, run.maxgcfile));
  if (plan.relationship && writes_relationship_file(run)) output(gfile_unit, "relationship file", trim(run.gfile));
  if (plan.selection) {
    output(best_conv_unit, "convergence file", trim(run.cnv1_file));
    output(pop_conv_unit, "convergence file", trim(run.cnv2_file));
    output(matelist_unit, "result file", result_path(p, run.lst_file));
    output(male_list_unit, "result file", result_path(p, run.male_file));
    output(candidates_unit, "result file", result_path(p, run.candfile));
  }
  // With the working directory as prefix the copy is the log itself, which
  // the copy leaves as it is.
  const std::string copy = log_copy_path(p, run.logfile);
  if (!trim(p).empty() && !same_file(copy, run.logfile)) {
    output(log_copy_unit, "copy of the log", copy);
  }
  return files;
}

void renameoldresultfiles(const std::string& prefix, const std::string& logfile) {
  write_line(screen_unit, free_format({" "}));
  const std::string p = trim(prefix);
  std::error_code ec;
  // Earlier results only: never the log this run is writing (the prefix may
  // name the working directory itself, "./"), never another file it has
  // written (the recoded-id file) or will read, whatever its name.
  auto of_run = [&](const fs::path& file) {
    return is_run_input(file.string()) || written_by_run(file.string()) ||
           same_file(file.string(), trim(logfile));
  };
  // Moving a folder moves every file under it. A folder that cannot be
  // searched might hold one of the run's files, so it stays too.
  auto moves_file_of_run = [&](const fs::path& source) {
    if (of_run(source)) return true;
    std::error_code walk;
    if (fs::symlink_status(source, walk).type() != fs::file_type::directory) return false;
    for (fs::recursive_directory_iterator it(source, walk), end; !walk && it != end;
         it.increment(walk)) {
      if (of_run(it->path())) return true;
    }
    return static_cast<bool>(walk);
  };

  // "rm P\*.txt.prev". rm leaves a folder alone and removes each other name
  // on its own, so sparing one keeps the meaning of the others.
  std::vector<fs::path> spared;  // removed by the command, kept for the run
  for (const fs::path& name : removed_names(p)) {
    const fs::file_status status = fs::symlink_status(name, ec);
    if (!fs::exists(status) || fs::is_directory(status)) continue;
    if (of_run(name)) spared.push_back(name);
    else fs::remove(name, ec);
  }

  // "mv P/*.log P/*.prev". Where the word before the slash is blank (a blank
  // prefix, or "\" alone, which the shell reads as nothing before the
  // slash), the patterns reach into the root of the file system, outside the
  // run's own files, so it is left out. Where it starts with "-", mv reads
  // every word as options and fails without a file to move.
  const fs::path dir = shell_word(p);
  if (!dir.empty() && !dir.native().starts_with('-')) {
    // The patterns are expanded on the names the rm has left, spared names
    // gone as the command would have them. What the command means is then
    // settled on the whole expansion, before any file of the run is spared:
    // leaving a name out of the list could make another name the
    // destination, or turn a command that fails into one that moves
    // something.
    std::vector<fs::path> sources = expansion(dir, ".log", spared);
    std::ranges::copy(expansion(dir, ".prev", spared), std::back_inserter(sources));
    const fs::path destination = sources.back();
    sources.pop_back();
    if (fs::is_directory(destination, ec)) {
      // mv finds the folder once and moves every source into it, even where
      // the way to it leads through a source moved before (a link).
      const int folder = ::open(destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const fs::path resolved = fs::canonical(destination, ec);
      if (folder >= 0 && !ec) {
        // Into a folder each source goes on its own, so sparing one keeps
        // the meaning of the others.
        for (const fs::path& source : sources) {
          const fs::path name = source.filename();
          if (!moves_file_of_run(source) && !of_run(resolved / name) &&
              !is_its_own_destination(source, resolved / name)) {
            ::renameat(AT_FDCWD, source.c_str(), folder, name.c_str());
          }
        }
      }
      if (folder >= 0) ::close(folder);
    } else if (sources.size() == 1) {
      // A rename: sparing either end leaves nothing of it to do.
      if (!moves_file_of_run(sources.front()) && !of_run(destination) &&
          !is_its_own_destination(sources.front(), destination)) {
        fs::rename(sources.front(), destination, ec);
      }
    }
    // Several sources onto a name that is no folder: mv refuses and moves
    // nothing.
  }
  write_line(screen_unit, free_format({" "}));
}

void copylogfile(const std::string& prefix, const std::string& logfile) {
  if (trim(prefix).empty()) return;
  // "cp -f tuk.log P+tuk.log", the target read by the shell's rules. With the
  // working directory as prefix the copy is the log itself: nothing to do.
  const std::string log = trim(logfile);
  const std::string target = log_copy_path(prefix, logfile);
  if (same_file(target, log)) return;
  // Copied through a unit, so that a failed write names its own cause: a
  // copy that a full device cuts short is "No space left on device".
  struct closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  errno = 0;
  const std::unique_ptr<std::FILE, closer> in(std::fopen(log.c_str(), "rb"));
  if (!in) log_read_failed(log, errno);
  if (const int status = open_unit(log_copy_unit, target); status != 0) {
    file_write_failed(target, status);
  }
  std::array<char, 1 << 16> buffer;
  for (;;) {
    errno = 0;
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0 && std::ferror(in.get())) log_read_failed(log, errno);
    if (n == 0) break;
    write_text_or_stop(log_copy_unit, std::string_view(buffer.data(), n));
  }
  close_unit_or_stop(log_copy_unit);
}

}  // namespace tuk
