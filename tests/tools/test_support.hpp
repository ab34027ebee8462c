#pragma once
// Helpers shared by the tests: temporary working folders, running the built
// program and collecting what it wrote, reading whole files as lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tuk::test {

// Built with a sanitizer (TUK_SANITIZE or TUK_TSAN): the sanitizers map
// their shadow memory at fixed places in an address space they need whole,
// and under a limit of it they cannot start.
#if defined(TUK_SANITIZE_BUILD) || defined(TUK_TSAN_BUILD)
inline constexpr bool sanitizer_build = true;
#else
inline constexpr bool sanitizer_build = false;
#endif

// A fresh empty folder under the system's temporary folder, removed on
// destruction. The process's working directory is not changed.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file in the folder.
  void write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The text of a parameter file, one group a line: each {name, items} pair
// becomes "&name items /".
std::string parameter_text(const std::vector<std::pair<std::string, std::string>>& groups);

// Runs the tuk binary with the given arguments in folder dir; returns its exit
// status and fills the screen (standard output) and standard error texts. In
// a ThreadSanitizer build a report of the sanitizer on standard error fails
// the test, as it does by the functions below.
struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};
run_result run_tuk(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The same with the shell's redirections after the capturing ones, which
// they override (">/dev/full" sends standard output to a full device, ">&-"
// closes it; out is then empty).
run_result run_tuk_redirected(const std::filesystem::path& dir,
                              const std::vector<std::string>& args,
                              const std::string& redirections);

// The same with OMP_NUM_THREADS set to threads for the program.
run_result run_tuk_with_threads(const std::filesystem::path& dir,
                                const std::vector<std::string>& args, int threads);

// The same with OMP_NUM_THREADS set to threads and the address space of the
// program limited to kilobytes (ulimit -v). Not for a sanitizer build, which
// needs its address space.
run_result run_tuk_within_address_space(const std::filesystem::path& dir,
                                        const std::vector<std::string>& args, int threads,
                                        std::int64_t kilobytes);

// The same with every file the program writes limited to kilobytes (ulimit
// -f).
run_result run_tuk_within_file_size(const std::filesystem::path& dir,
                                    const std::vector<std::string>& args, std::int64_t kilobytes);

// The same with the program's soft limit of processor time set to seconds
// (ulimit -S -t, as batch schedulers set it); the hard limit stays.
run_result run_tuk_within_processor_time(const std::filesystem::path& dir,
                                         const std::vector<std::string>& args, int seconds);

// The same with the memory of the program limited to about megabytes: a
// limit of its address space in an optimised build, the largest allocation
// the sanitizer grants in a sanitizer build (which needs its address space).
run_result run_tuk_with_memory(const std::filesystem::path& dir,
                               const std::vector<std::string>& args, int megabytes);

// The texts of files, by name.
using file_texts = std::map<std::string, std::string>;

// A run of the program in a fresh folder that holds only its input files,
// and what it wrote there.
struct folder_run {
  run_result result;
  // Every file the run wrote but the logs (which hold times), by name.
  file_texts files;
  // The logs, by name: every file whose name holds "tuk.log" (the log and
  // its copy under the results prefix).
  file_texts logs;
};

// Writes inputs (name, text) in a fresh folder, runs the program there with
// run (one of the run_tuk functions above, given the folder) and reads back
// every other file in the folder. The screen texts are not among them: the
// run_tuk functions capture those elsewhere.
folder_run run_in_fresh_folder(const file_texts& inputs,
                               const std::function<run_result(const std::filesystem::path&)>& run);

// Success when run holds the same files as reference, to the byte; else the
// names of those missing, added or different.
::testing::AssertionResult same_files(const file_texts& run, const file_texts& reference);

std::string read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path);
std::vector<std::string> split_lines(const std::string& text);

}  // namespace tuk::test
