#include "frame/run_services.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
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
    handle_error(free_format({"ERROR in opening file ", free_format({path})}), status);
  }
}

void closeresultsfile(int unit) {
  const std::string path = unit_path(unit);
  const int status = close_unit(unit);
  if (status == 0) return;
  // Nearly always a write that failed on the way (a full disk, say): the
  // message names the file and the cause.
  if (!path.empty()) file_write_failed(path, status);
  handle_error(free_format({"ERROR in closing unit ", unit}), status);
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

// The names in dir that end in suffix and do not start with a dot, folders
// and links included, sorted as the shell lists them.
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

// The names the shell makes of the word "dir/*suffix": the files that match,
// or the word itself when none does (a name that then leads to no file).
std::vector<fs::path> expansion(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> names = matching_files(dir, suffix);
  if (names.empty()) names.push_back(dir / ("*" + std::string(suffix)));
  return names;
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

  // "rm P\*.txt.prev": the escaped asterisk names one file literally. rm
  // leaves a folder of that name alone, so only a non-folder is removed.
  const fs::path literal = shell_word(p) + "*.txt.prev";
  if (fs::symlink_status(literal, ec).type() != fs::file_type::directory && !of_run(literal)) {
    fs::remove(literal, ec);
  }

  // "mv P/*.log P/*.prev", with a blank prefix, would reach into the root of
  // the file system, outside the run's own files, so it is left out.
  if (!p.empty()) {
    // What the command means is settled on the whole expansion, before any
    // file of the run is spared: leaving a name out of the list could make
    // another name the destination, or turn a command that fails into one
    // that moves something.
    const fs::path dir = shell_word(p);
    std::vector<fs::path> sources = expansion(dir, ".log");
    std::ranges::copy(expansion(dir, ".prev"), std::back_inserter(sources));
    const fs::path destination = sources.back();
    sources.pop_back();
    if (fs::is_directory(destination, ec)) {
      // Into a folder each source goes on its own, so sparing one keeps the
      // meaning of the others.
      for (const fs::path& source : sources) {
        const fs::path target = destination / source.filename();
        if (!moves_file_of_run(source) && !of_run(target)) fs::rename(source, target, ec);
      }
    } else if (sources.size() == 1) {
      // A rename: sparing either end leaves nothing of it to do.
      if (!moves_file_of_run(sources.front()) && !of_run(destination)) {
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
  const std::string target = log_copy_path(prefix, logfile);
  if (same_file(target, trim(logfile))) return;
  std::error_code ec;
  fs::copy_file(trim(logfile), target, fs::copy_options::overwrite_existing, ec);
  if (ec) file_write_failed(target, ec.value());
}

}  // namespace tuk
