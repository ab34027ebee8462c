// Times the inbreeding walks and the whole population-history run on deep
// pedigrees, with one thread and with all of them.
//
//   bench_pophistory [--threads N,...] [--shared FOLDER] [ANIMALS[:YEARS] ...]
//
// Cases: the public big_family pedigree (a large shallow one, from the
// shared data folder beside the repository or FOLDER) and generated deep breeding programmes, by
// default 1000000 and 2000000 animals over 20 years of selection (the
// generator's deep kind: thousands of distinct ancestors per animal).
// Thread counts: by default 1 and all the machine offers (0 = all).
//
// Each case and thread count runs in a child process of its own: the
// pedigree is read, the coefficients alone are computed and timed (walks,
// ancestors visited, nanoseconds per visit), then the whole phase
// (coefficients, f_coeff.txt, the class summary, the automatic founder
// analysis) from a fresh copy of the arrays. "whole" is reading plus the
// phase: the pedigree-analysis run without the relationship matrix.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "frame/work_crew.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/inbreeding.hpp"
#include "population_history/pophistory.hpp"

namespace fs = std::filesystem;

namespace {

using tuk::bench::in_child;
using tuk::bench::mib;
using tuk::bench::seconds_since;
using tuk::bench::peak_rss_kib;

int bench_case(const std::string& name, const fs::path& dir, const std::string& datafile,
               int threads) {
  // Each case runs in a child of its own, whose crew is made after this.
  if (threads > 0) setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  const int used = tuk::crew_threads();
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

    // The coefficients alone, on an array of their own.
    std::vector<double> f(static_cast<std::size_t>(run.maxid) + 1, 0.0);
    f[0] = -1.0;
    t0 = std::chrono::steady_clock::now();
    const tuk::inbreeding_counts counts =
        tuk::inbreeding_coefficients(run.newped, f, used, "allocation failed");
    const double walk_s = seconds_since(t0);
    std::vector<double>().swap(f);

    if (!run.parms.open("bench.par")) return 1;
    t0 = std::chrono::steady_clock::now();
    tuk::pophistory(run);
    const double phase_s = seconds_since(t0);
    tuk::flush_units();
    const double per_walk =
        counts.walks > 0 ? static_cast<double>(counts.visits) / static_cast<double>(counts.walks) : 0.0;
    const double ns_per_visit =
        counts.visits > 0 ? 1e9 * walk_s / static_cast<double>(counts.visits) : 0.0;
    std::printf("%-26s %9d %3d %9lld %7.0f %13lld %8.2f %6.1f %7.2f %8.2f %8.2f %8.1f\n",
                name.c_str(), run.maxid, used, static_cast<long long>(counts.walks), per_walk,
                static_cast<long long>(counts.visits), walk_s, ns_per_visit, read_s, phase_s,
                read_s + phase_s, mib(peak_rss_kib()));
    std::fflush(stdout);
  } catch (const tuk::run_stop& stop) {
    std::cerr << name << ": " << stop.final_message() << "\n";
    return 1;
  }
  tuk::reset_units();
  return 0;
}

std::vector<int> thread_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(item == "all" ? 0 : std::stoi(item));
  return out;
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
  std::vector<int> threads = {1, 0};
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--shared" && i + 1 < argc) {
        shared = argv[++i];
      } else if (a == "--threads" && i + 1 < argc) {
        threads = thread_list(argv[++i]);
      } else if (!a.empty() && a[0] != '-') {
        const auto colon = a.find(':');
        cases.push_back({std::stoll(a), colon == std::string::npos ? 20 : std::stoi(a.substr(colon + 1))});
      } else {
        throw std::invalid_argument(a);
      }
    }
  } catch (const std::exception&) {
    std::cerr << "usage: bench_pophistory [--threads N,...] [--shared FOLDER] [ANIMALS[:YEARS] ...]\n";
    return 2;
  }
  if (cases.empty()) cases = {{1000000, 20}, {2000000, 20}};
  const fs::path dir =
      fs::temp_directory_path() / ("tuk_bench_pophistory_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%-26s %9s %3s %9s %7s %13s %8s %6s %7s %8s %8s %8s\n", "pedigree", "animals", "thr",
              "walks", "anc.", "visits", "F s", "ns/vis", "read s", "phase s", "whole s", "peak MB");
  std::printf("%-26s %9s %3s %9s %7s %13s %8s %6s %7s %8s %8s %8s\n", "", "", "", "", "/walk", "",
              "(alone)", "", "", "", "", "");

  const fs::path big = shared / "big_family" / "big_family.dat";
  if (fs::exists(big)) {
    fs::copy_file(big, dir / "big_family.dat", fs::copy_options::overwrite_existing);
    for (int t : threads) in_child([&] { return bench_case("big_family", dir, "big_family.dat", t); });
  } else {
    std::printf("big_family not found under %s\n", shared.string().c_str());
  }

  for (const generated& g : cases) {
    const std::string name =
        "deep " + std::to_string(g.animals) + ", " + std::to_string(g.years) + " years";
    if (in_child([&] {
          tuk::test::pedigree_options o = tuk::test::deep_pedigree_options();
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
    for (int t : threads) in_child([&] { return bench_case(name, dir, "generated.dat", t); });
  }
  fs::remove_all(dir);
  return 0;
}
