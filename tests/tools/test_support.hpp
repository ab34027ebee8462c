#pragma once
// Helpers shared by the tests: temporary working folders, running the built
// program, reading whole files as lines.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tuk::test {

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

// The same with the memory of the program limited to about megabytes: a
// limit of its address space in an optimised build, the largest allocation
// the sanitizer grants in a sanitizer build (which needs its address space).
run_result run_tuk_with_memory(const std::filesystem::path& dir,
                               const std::vector<std::string>& args, int megabytes);

std::string read_file(const std::filesystem::path& path);
std::vector<std::string> read_lines(const std::filesystem::path& path);
std::vector<std::string> split_lines(const std::string& text);

}  // namespace tuk::test
