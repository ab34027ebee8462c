#pragma once
// Measuring helpers shared by the benchmark drivers: resident memory of this
// process and running a case in a child process of its own, so that each
// case's peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "../tests/tools/pedigree_generator.hpp"

namespace tuk::bench {

// Peak resident memory of this process so far, in KiB.
inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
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

// A generated pedigree of the given size in folder work (seed 7), written
// once and reused by later runs; returns its path.
inline std::string generated_pedigree(const std::filesystem::path& work, std::int64_t animals,
                                      int years, std::int64_t candidates) {
  const std::filesystem::path file =
      work / ("ped_" + std::to_string(animals) + "_" + std::to_string(years) + "_" +
              std::to_string(candidates) + ".dat");
  if (!std::filesystem::exists(file)) {
    test::pedigree_options o;
    o.animals = animals;
    o.birth_years = years;
    o.candidates = candidates;
    o.seed = 7;
    std::ofstream out(file, std::ios::binary);
    test::write_pedigree(out, o);
  }
  return file.string();
}

}  // namespace tuk::bench
