/*
 * Provides the helpers these tests share: temporary folders that remove themselves, reading files
 * whole or as lines, and building parameter-file text. run_command runs the program binary through
 * the shell from inside a given folder, with stdout and stderr captured in files of a second
 * temporary folder. The run_tuk variants differ only in the text put before or after that command:
 * environment settings, ulimit limits or extra redirections. run_in_fresh_folder writes the input
 * files, runs the program and collects every new file. same_files then compares those files
 * against reference texts.
 */
#include "tools/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tuk::test {
namespace fs = std::filesystem;

// The folder name joins the process id with a counter shared by all threads. The loop keeps trying
// new names because create_directory returns false when the name already exists.
temp_dir::temp_dir() {
  static std::atomic<int> counter{0};
  for (;;) {
    path_ = fs::temp_directory_path() /
            ("tuk_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    if (fs::create_directory(path_)) break;
  }
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void temp_dir::write(const std::string& name, const std::string& content) const {
  // Binary mode writes the text byte for byte, with no line-end translation.
  std::ofstream out(path_ / name, std::ios::binary);
  out << content;
}

// A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline drops each '\n'. So "a\n\nb\n" gives "a", "" and "b", with no empty last line, and an
// empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> read_lines(const fs::path& path) { return split_lines(read_file(path)); }

// Each pair becomes one group line: {"A", "X=1"} gives "&A X=1 /\n".
std::string parameter_text(const std::vector<std::pair<std::string, std::string>>& groups) {
  std::string text;
  for (const auto& [name, items] : groups) text += "&" + name + " " + items + " /\n";
  return text;
}

namespace {

// Builds a shell command that changes to dir, applies before, runs the quoted binary with its
// quoted arguments, sends stdout and stderr to files and stdin from /dev/null, then appends after.
run_result run_command(const fs::path& dir, const std::vector<std::string>& args,
                       const std::string& before, const std::string& after = "") {
  temp_dir capture;
  std::string cmd = "cd '" + dir.string() + "' && " + before + "'" TUK_BINARY "'";
  for (const auto& a : args) {
    std::string quoted = "'";
    // Each single quote inside an argument ends the quoted text, adds an escaped quote and reopens
    // it, so it's becomes 'it'\''s'.
    for (char c : a) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    cmd += " " + quoted + "'";
  }
  cmd += " >'" + (capture / "out").string() + "' 2>'" + (capture / "err").string() + "' </dev/null";
  cmd += after;
  int raw = std::system(cmd.c_str());
  run_result r;
  // A run that did not exit normally, such as one ended by a signal, gets status -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(capture / "out");
  r.err = read_file(capture / "err");
#ifdef TUK_TSAN_BUILD
  // A race in the program fails the test that ran it, whatever the test
  // looks at: not every test checks the status, and a test that expects a
  // failure might take the sanitizer's exit for it.
  if (r.err.find("ThreadSanitizer") != std::string::npos) {
    ADD_FAILURE() << "ThreadSanitizer reported on the program:\n" << r.err;
  }
#endif
  return r;
}

}  // namespace

run_result run_tuk(const fs::path& dir, const std::vector<std::string>& args) {
  return run_command(dir, args, "");
}

run_result run_tuk_redirected(const fs::path& dir, const std::vector<std::string>& args,
                              const std::string& redirections) {
  return run_command(dir, args, "", " " + redirections);
}

run_result run_tuk_with_threads(const fs::path& dir, const std::vector<std::string>& args,
                                int threads) {
  return run_command(dir, args, "OMP_NUM_THREADS=" + std::to_string(threads) + " ");
}

run_result run_tuk_within_address_space(const fs::path& dir, const std::vector<std::string>& args,
                                        int threads, std::int64_t kilobytes) {
  return run_command(dir, args,
                     "ulimit -v " + std::to_string(kilobytes) +
                         " && OMP_NUM_THREADS=" + std::to_string(threads) + " ");
}

run_result run_tuk_within_file_size(const fs::path& dir, const std::vector<std::string>& args,
                                    std::int64_t kilobytes) {
  // The POSIX shell counts the limit in blocks of 512 bytes.
  return run_command(dir, args, "ulimit -f " + std::to_string(kilobytes * 2) + " && ");
}

run_result run_tuk_within_processor_time(const fs::path& dir, const std::vector<std::string>& args,
                                         int seconds) {
  // -S sets only the soft limit on processor seconds.
  return run_command(dir, args, "ulimit -S -t " + std::to_string(seconds) + " && ");
}

// Sanitizer builds cap each allocation through the sanitizer options and let oversized requests
// return null. Other builds limit the address space in kilobytes, so 512 MB becomes ulimit -v
// 524288.
run_result run_tuk_with_memory(const fs::path& dir, const std::vector<std::string>& args,
                               int megabytes) {
#if defined(TUK_SANITIZE_BUILD)
  return run_command(dir, args,
                     "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:"
                     "max_allocation_size_mb=" +
                         std::to_string(megabytes) + " ");
#elif defined(TUK_TSAN_BUILD)
  // Added to the options the tests run with, which decide how a report ends
  // the program.
  return run_command(dir, args,
                     "TSAN_OPTIONS=\"$TSAN_OPTIONS allocator_may_return_null=1 "
                     "max_allocation_size_mb=" +
                         std::to_string(megabytes) + "\" ");
#else
  return run_command(dir, args, "ulimit -v " + std::to_string(megabytes * 1024) + " && ");
#endif
}

folder_run run_in_fresh_folder(const file_texts& inputs,
                               const std::function<run_result(const fs::path&)>& run) {
  temp_dir dir;
  for (const auto& [name, text] : inputs) dir.write(name, text);
  folder_run out;
  out.result = run(dir.path());
  // Files named among the inputs are skipped even if the run rewrote them. Files whose names
  // contain "tuk.log" go into logs, and all others into files.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (inputs.count(name)) continue;
    file_texts& kind = name.find("tuk.log") != std::string::npos ? out.logs : out.files;
    kind[name] = read_file(entry.path());
  }
  return out;
}

::testing::AssertionResult same_files(const file_texts& run, const file_texts& reference) {
  // Collects every reference file that is missing or differs, then every file the run made beyond
  // the reference, and reports them all in one failure message.
  std::string wrong;
  for (const auto& [name, text] : reference) {
    const auto found = run.find(name);
    if (found == run.end()) {
      wrong += " " + name + " missing;";
    } else if (found->second != text) {
      wrong += " " + name + " differs;";
    }
  }
  for (const auto& [name, text] : run) {
    if (!reference.count(name)) wrong += " " + name + " added;";
  }
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "files:" << wrong;
}

}  // namespace tuk::test
