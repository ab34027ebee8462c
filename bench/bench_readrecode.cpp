// Reads generated pedigrees with the pedigree reader and reports the time and
// the peak memory per animal.
//
//   bench_readrecode [N ...]      (default: 1000000 5000000)
//
// Each size is generated and read in child processes of its own, so that the
// peak resident memory of the reading child holds the reader's own memory
// and not that of the generator or of an earlier size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "pedigree_input/readrecode.hpp"

namespace fs = std::filesystem;
using tuk::bench::current_rss_kib;
using tuk::bench::in_child;
using tuk::bench::peak_rss_kib;

int main(int argc, char** argv) {
  std::vector<long long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
  if (sizes.empty()) sizes = {1000000, 5000000};

  const fs::path dir = fs::temp_directory_path() / ("tuk_bench_readrecode_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%12s %10s %10s %12s %14s %14s\n", "animals", "file MB", "seconds", "s/million",
              "peak MB", "bytes/animal");
  for (long long n : sizes) {
    const fs::path file = dir / "bench.dat";
    if (in_child([&] {
          tuk::test::pedigree_options o;
          o.animals = n;
          o.birth_years = 20;
          o.candidates = 2000;
          o.seed = 7;
          std::ofstream out(file, std::ios::binary);
          tuk::test::write_pedigree(out, o);
          return out ? 0 : 1;
        }) != 0) {
      std::cerr << "generating " << n << " animals failed\n";
      return 1;
    }
    const double file_mb = static_cast<double>(fs::file_size(file)) / 1e6;
    in_child([&] {
      fs::current_path(dir);
      tuk::tuktypestools run;
      run.datafile = "bench.dat";
      run.recodefile = "bench_ids.txt";
      std::ostringstream screen, log;
      tuk::attach_unit(tuk::screen_unit, &screen);
      tuk::attach_unit(tuk::log_unit, &log);
      const long base = current_rss_kib();
      const auto t0 = std::chrono::steady_clock::now();
      try {
        tuk::readrecode(run);
      } catch (const tuk::run_stop&) {
        std::cerr << screen.str();
        return 1;
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const long peak = peak_rss_kib() - base;
      std::printf("%12lld %10.1f %10.3f %12.3f %14.1f %14.1f\n", n, file_mb, seconds,
                  seconds * 1e6 / static_cast<double>(run.maxid), peak / 1024.0,
                  peak * 1024.0 / static_cast<double>(run.maxid));
      std::fflush(stdout);
      return 0;
    });
  }
  fs::remove_all(dir);
  return 0;
}
