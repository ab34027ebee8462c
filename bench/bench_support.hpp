#pragma once
// Measuring helpers shared by the benchmark drivers: resident memory of this
// process and running a case in a child process of its own, so that each
// case's peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

#include "../tests/tools/pedigree_generator.hpp"

namespace tuk::bench {

// Peak resident memory of this process so far, in KiB.
inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// User and system cpu time of this process, in seconds.
inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

inline double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One measured step: wall and cpu seconds, resident memory at its start and
// the peak reached during it.
struct measured {
  double wall = 0.0, cpu = 0.0;
  long start_kib = 0, peak_kib = 0;
};

template <class Step>
measured measure(Step&& step) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  measured m;
  m.start_kib = status_kib("VmRSS:");
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  step();
  m.wall = seconds_since(wall0);
  m.cpu = cpu_seconds() - cpu0;
  m.peak_kib = status_kib("VmHWM:");
  return m;
}

// Resident memory of this process now, in KiB.
inline long current_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long v = 0;
      status >> v;
      return v;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Runs work in a forked child and returns its exit status (1 when it did not
// exit normally).
inline int in_child(const std::function<int()>& work) {
  std::cout.flush();
  pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Writes the pedigree of o into file unless the file is there already. The
// pedigree goes to a file of its own first and takes the name only once the
// whole of it is written, so that a write that fails (a full disk) leaves no
// cut-off pedigree for later runs to reuse.
inline void write_pedigree_once(const std::filesystem::path& file,
                                const test::pedigree_options& o) {
  if (std::filesystem::exists(file)) return;
  std::filesystem::path part = file;
  part += ".part";
  std::ofstream out(part, std::ios::binary);
  test::write_pedigree(out, o);
  out.close();
  if (!out) throw std::runtime_error("cannot write the pedigree " + part.string());
  std::filesystem::rename(part, file);
}

// A generated pedigree of the given size in folder work (seed 7), written
// once and reused by later runs; returns its path.
inline std::string generated_pedigree(const std::filesystem::path& work, std::int64_t animals,
                                      int years, std::int64_t candidates) {
  const std::filesystem::path file =
      work / ("ped_" + std::to_string(animals) + "_" + std::to_string(years) + "_" +
              std::to_string(candidates) + ".dat");
  test::pedigree_options o;
  o.animals = animals;
  o.birth_years = years;
  o.candidates = candidates;
  o.seed = 7;
  write_pedigree_once(file, o);
  return file.string();
}

}  // namespace tuk::bench
