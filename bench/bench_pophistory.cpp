// Times the population-history phase on large pedigrees and reports the
// peak memory.
//
//   bench_pophistory [--shared FOLDER] [ANIMALS:CLASSES ...]
//
// Cases: the shared big_family pedigree (found next to the repository or in
// FOLDER) and generated pedigrees, by default 1000000:20, 5000000:15 and
// 5000000:30 (animals over birth-time classes). Each
// case runs in a child process of its own: the pedigree is read, then the
// inbreeding coefficients alone are timed (the walk with its full-sib
// shortcut), then the whole phase (coefficients, f_coeff.txt, the class
// summary, the automatic founder analysis) from a fresh copy of the arrays.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/inbreeding.hpp"
#include "population_history/pophistory.hpp"

namespace fs = std::filesystem;

namespace {

using tuk::bench::current_rss_kib;
using tuk::bench::in_child;
using tuk::bench::peak_rss_kib;

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Mean number of ancestors (the animal included) over a sample of the last
// animals: the length of their walks.
double mean_ancestors(const tuk::tuktypestools& run, int sample) {
  std::vector<char> seen(static_cast<std::size_t>(run.maxid) + 1, 0);
  std::vector<std::int32_t> stack;
  long long total = 0;
  int counted = 0;
  for (std::int32_t i = run.maxid; i >= 1 && counted < sample; --i, ++counted) {
    std::fill(seen.begin(), seen.end(), 0);
    stack.assign(1, i);
    seen[i] = 1;
    while (!stack.empty()) {
      const std::int32_t j = stack.back();
      stack.pop_back();
      ++total;
      for (std::int32_t p : {run.newped[j].sire, run.newped[j].dam}) {
        if (p != 0 && !seen[p]) {
          seen[p] = 1;
          stack.push_back(p);
        }
      }
    }
  }
  return counted ? static_cast<double>(total) / counted : 0.0;
}

int bench_case(const std::string& name, const fs::path& dir, const std::string& datafile) {
  fs::current_path(dir);
  {
    std::ofstream par("bench.par");
    par << "&PopulationHistory /\n";
  }
  tuk::tuktypestools run;
  run.datafile = datafile;
  run.resultsdirectory = (dir / "r_").string();
  std::ofstream screen("screen.txt"), log("log.txt");
  tuk::attach_unit(tuk::screen_unit, &screen);
  tuk::attach_unit(tuk::log_unit, &log);
  try {
    auto t0 = std::chrono::steady_clock::now();
    tuk::readrecode(run);
    const double read_s = seconds_since(t0);
    const long rss_read = current_rss_kib();
    const double ancestors = mean_ancestors(run, 200);
    std::fprintf(stderr, "%s: %d animals read, %.0f ancestors on average over the last 200\n",
                 name.c_str(), run.maxid, ancestors);

    // The coefficients alone, on work arrays of their own.
    std::vector<double> f(run.maxid + 1, 0.0);
    f[0] = -1.0;
    t0 = std::chrono::steady_clock::now();
    {
      tuk::inbreeding_walk walk(run.maxid);
      for (std::int32_t i = 1; i <= run.maxid; ++i) walk.next(i, run.newped.data(), f.data());
    }
    const double walk_s = seconds_since(t0);
    std::vector<double>().swap(f);

    if (!run.parms.open("bench.par")) return 1;
    t0 = std::chrono::steady_clock::now();
    tuk::pophistory(run);
    const double phase_s = seconds_since(t0);
    tuk::flush_units();
    std::printf("%-28s %10d %10.0f %9.2f %9.2f %9.2f %10.1f %10.1f\n", name.c_str(), run.maxid,
                ancestors, read_s, walk_s, phase_s, mib(rss_read), mib(peak_rss_kib()));
    std::fflush(stdout);
  } catch (const tuk::run_stop& stop) {
    std::cerr << name << ": " << stop.final_message() << "\n";
    return 1;
  }
  tuk::reset_units();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path shared = fs::path(__FILE__).parent_path() / ".." / ".." / "shared" / "data";
  struct generated {
    long long animals;
    int years;
  };
  std::vector<generated> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--shared" && i + 1 < argc) {
      shared = argv[++i];
    } else if (a.find(':') != std::string::npos) {
      cases.push_back({std::atoll(a.c_str()), std::atoi(a.c_str() + a.find(':') + 1)});
    } else {
      std::cerr << "usage: bench_pophistory [--shared FOLDER] [ANIMALS:CLASSES ...]\n";
      return 2;
    }
  }
  if (cases.empty()) cases = {{1000000, 20}, {5000000, 15}, {5000000, 30}};
  const fs::path dir =
      fs::temp_directory_path() / ("tuk_bench_pophistory_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%-28s %10s %10s %9s %9s %9s %10s %10s\n", "pedigree", "animals", "ancestors",
              "read s", "F s", "phase s", "read MB", "peak MB");
  std::printf("%-28s %10s %10s %9s %9s %9s %10s %10s\n", "", "", "(last 200)", "", "(alone)",
              "(whole)", "(RSS)", "(process)");

  const fs::path big = shared / "big_family" / "big_family.dat";
  if (fs::exists(big)) {
    fs::copy_file(big, dir / "big_family.dat", fs::copy_options::overwrite_existing);
    in_child([&] { return bench_case("big_family", dir, "big_family.dat"); });
  } else {
    std::printf("big_family not found under %s\n", shared.string().c_str());
  }

  for (const generated& g : cases) {
    const std::string name = "generated " + std::to_string(g.animals) + ", " +
                             std::to_string(g.years) + " classes";
    if (in_child([&] {
          tuk::test::pedigree_options o;
          o.animals = g.animals;
          o.birth_years = g.years;
          o.candidates = 2000;
          o.seed = 11;
          std::ofstream out(dir / "generated.dat", std::ios::binary);
          tuk::test::write_pedigree(out, o);
          return out ? 0 : 1;
        }) != 0) {
      std::cerr << "generating " << name << " failed\n";
      continue;
    }
    in_child([&] { return bench_case(name, dir, "generated.dat"); });
  }
  fs::remove_all(dir);
  return 0;
}
