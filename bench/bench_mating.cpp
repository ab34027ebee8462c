// Times the mating phase (re-pairing, summary and the three result files) on
// synthetic selection states and reports the peak memory.
//
//   bench_mating [CANDIDATES:MATINGS ...]
//
// Default cases 2000:500, 2000:2000, 10000:500 and 10000:2000, each with the
// strategies random, mai and mai without repeated matings, every run in a
// child process of its own. The state: the candidates (half of them males)
// descend from one another (a tenth are founders, later ones have parents
// among earlier candidates), their relationships come from that pedigree by
// the tabular method, 1,000,000 younger animals that are not candidates are
// offspring of random candidates (so the offspring counts pass over a large
// pedigree), merits are random normal, and the mating set is random.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "mating/mating.hpp"
#include "random/ziggurat.hpp"
#include "selection/selection_state.hpp"

namespace fs = std::filesystem;

namespace {

using tuk::bench::current_rss_kib;
using tuk::bench::in_child;
using tuk::bench::mib;
using tuk::bench::seconds_since;
using tuk::bench::peak_rss_kib;

constexpr std::int32_t younger_animals = 1000000;

struct bench_case {
  std::int32_t candidates = 0;
  std::int32_t matings = 0;
};

struct strategy_run {
  const char* name;
  const char* matingstrategy;
  bool repeatedmatings;
};

// Animals 1..n are the candidates: odd animals males, even ones females, so
// male animal a is candidate (a + 1) / 2 and female animal a is nm + a / 2.
void build_state(tuk::tuktypestools& run, tuk::selection_state& sel, const bench_case& c) {
  std::mt19937_64 gen(20240611);
  const std::int32_t n = c.candidates;
  tuk::candidates& cand = sel.cand;
  cand.nmcands = (n + 1) / 2;
  cand.nfcands = n / 2;
  cand.ncands = n;
  const auto size = static_cast<std::size_t>(n) + 1;
  cand.cands.resize(size);
  cand.old_id.resize(size);
  cand.merit.resize(size);
  cand.description.resize(size);
  cand.age.assign(size, 1);
  cand.max_matings.assign(size, 0);
  auto candidate_of = [&](std::int32_t animal) {
    return animal % 2 == 1 ? (animal + 1) / 2 : cand.nmcands + animal / 2;
  };
  std::normal_distribution<double> merit(0.0, 1.0);
  for (std::int32_t a = 1; a <= n; ++a) {
    const std::int32_t k = candidate_of(a);
    cand.cands[k] = a;
    cand.old_id[k] = 100000 + a;
    cand.merit[k] = merit(gen);
    cand.description[k] = "animal_" + std::to_string(a);
  }

  run.newped.assign(static_cast<std::size_t>(n) + younger_animals + 1, {});
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // Parents come from the fifth of the candidates born just before, so that
  // relationships build up as in a closed herd.
  for (std::int32_t a = n / 10 + 3; a <= n; ++a) {
    const std::int32_t first_pair = std::max(0, (a - n / 5) / 2);
    std::uniform_int_distribution<std::int32_t> earlier(first_pair, (a - 1) / 2 - 1);
    if (chance(gen) < 0.95) run.newped[a].sire = 2 * earlier(gen) + 1;
    if (chance(gen) < 0.95) run.newped[a].dam = 2 * earlier(gen) + 2;
  }

  // Tabular method: a(a, b) = (a(sire, b) + a(dam, b)) / 2 for b before a,
  // a(a, a) = 1 + a(sire, dam) / 2, an unknown parent counting 0.
  sel.rel.resize(n);
  for (std::int32_t a = 1; a <= n; ++a) {
    const std::int32_t ka = candidate_of(a);
    const std::int32_t s = run.newped[a].sire;
    const std::int32_t d = run.newped[a].dam;
    const std::int32_t ks = s ? candidate_of(s) : 0;
    const std::int32_t kd = d ? candidate_of(d) : 0;
    for (std::int32_t b = 1; b < a; ++b) {
      const std::int32_t kb = candidate_of(b);
      const double from_sire = ks ? sel.rel(ks, kb) : 0.0;
      const double from_dam = kd ? sel.rel(kd, kb) : 0.0;
      sel.rel.set(ka, kb, 0.5 * (from_sire + from_dam));
    }
    sel.rel.set(ka, ka, 1.0 + (ks && kd ? 0.5 * sel.rel(ks, kd) : 0.0));
  }

  std::uniform_int_distribution<std::int32_t> any_male(1, cand.nmcands);
  std::uniform_int_distribution<std::int32_t> any_female(1, cand.nfcands);
  for (std::int32_t i = n + 1; i <= n + younger_animals; ++i) {
    run.newped[i] = {2 * any_male(gen) - 1, 2 * any_female(gen)};
  }
  run.maxid = n + younger_animals;

  sel.settings.nmatings = c.matings;
  sel.best_mating.resize(static_cast<std::size_t>(c.matings));
  double f = 0.0;
  for (tuk::mating_pair& p : sel.best_mating) {
    p = {any_male(gen), cand.nmcands + any_female(gen)};
    ++cand.max_matings[p.male];
    ++cand.max_matings[p.female];
    f += 0.5 * sel.rel(p.male, p.female);
  }
  sel.best_value.avg_inbreeding = f / c.matings;
  sel.best_value.legal = true;
}

int run_case(const bench_case& c, const strategy_run& s, const fs::path& dir) {
  std::ofstream discard("/dev/null");
  tuk::attach_unit(tuk::screen_unit, &discard);
  tuk::attach_unit(tuk::log_unit, &discard);
  tuk::attach_unit(tuk::fsummary_unit, &discard);
  try {
    tuk::tuktypestools run;
    tuk::selection_state sel;
    auto t0 = std::chrono::steady_clock::now();
    build_state(run, sel, c);
    const double setup_s = seconds_since(t0);
    const long rss_before = current_rss_kib();
    run.resultsdirectory = (dir / "r_").string();
    run.matingstrategy = s.matingstrategy;
    run.repeatedmatings = s.repeatedmatings;
    tuk::ziggurat::zigset(12345);
    const std::uint64_t draws_before = tuk::ziggurat::state().draws;
    t0 = std::chrono::steady_clock::now();
    tuk::mating(run, sel);
    const double phase_s = seconds_since(t0);
    const std::uint64_t draws = tuk::ziggurat::state().draws - draws_before;
    const long passes = c.matings >= 4 ? static_cast<long>(draws / (c.matings - 1)) : 0;
    std::printf("%10d %8d  %-14s %7.2f %9.3f %7ld %10.6f %10.1f %10.1f %10.1f\n", c.candidates,
                c.matings, s.name, setup_s, phase_s, passes, sel.best_value.avg_inbreeding,
                mib(rss_before), mib(peak_rss_kib()), mib(peak_rss_kib() - rss_before));
  } catch (const tuk::run_stop& stop) {
    std::cerr << stop.final_message() << "\n";
    return 1;
  }
  tuk::reset_units();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<bench_case> cases;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto colon = a.find(':');
    if (colon == std::string::npos) {
      std::cerr << "usage: bench_mating [CANDIDATES:MATINGS ...]\n";
      return 2;
    }
    cases.push_back({std::atoi(a.c_str()), std::atoi(a.c_str() + colon + 1)});
  }
  if (cases.empty()) cases = {{2000, 500}, {2000, 2000}, {10000, 500}, {10000, 2000}};
  const strategy_run strategies[] = {
      {"random", "random", true}, {"mai", "mai", true}, {"mai, no repeat", "mai", false}};

  const fs::path dir = fs::temp_directory_path() / ("tuk_bench_mating_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("%10s %8s  %-14s %7s %9s %7s %10s %10s %10s %10s\n", "candidates", "matings",
              "strategy", "set-up s", "phase s", "passes", "mean F", "state MB", "peak MB",
              "phase MB");
  for (const bench_case& c : cases) {
    for (const strategy_run& s : strategies) {
      if (in_child([&] { return run_case(c, s, dir); }) != 0) {
        std::cerr << c.candidates << ":" << c.matings << " " << s.name << " failed\n";
      }
    }
  }
  fs::remove_all(dir);
  return 0;
}
