// Speed of the evaluation of a mating set, and quality of the sets the
// evolutionary algorithm finds.
//
//   bench_evaluation [--speed] [--quality]      (both when neither is given)
//
// Speed: evaluations per second of the fast evaluation and of the literal
// one (all candidates scanned, work arrays per call) at 200, 2,000 and 10,000
// candidates with 100, 500 and 2,000 matings, on a synthetic state: random
// merits, ages and limits, a random symmetric relationship matrix with 1 + F
// on its diagonal. Each case evaluates a rotation of random sets and checks
// that both versions agree bit for bit.
//
// Quality: the algorithm with its default parameters on 200 candidates whose
// relationships come from a random pedigree, in penalty mode; the best
// fitness is compared with an upper bound on the fitness of every legal set
// (a Frank-Wolfe bound over the region of contributions) and the gap is
// printed in per cent of the bound's magnitude.
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/selection/selection_fixture.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/units.hpp"
#include "random/ziggurat.hpp"
#include "selection/evaluation.hpp"
#include "selection/evolutionary_algorithm.hpp"
#include "support/quality_bound.hpp"

namespace fs = std::filesystem;
using namespace tuk;
using clock_type = std::chrono::steady_clock;
using tuk::bench::seconds_since;

namespace {

// ncands candidates, half of each sex, limits large enough for nmatings, and
// a random relationship matrix (small positive relationships, 1 + F with F
// up to 0.1 on the diagonal).
selection_state synthetic_state(std::int32_t ncands, std::int32_t nmatings, unsigned seed) {
  const std::int32_t per_sex = ncands / 2;
  const std::int32_t limit = std::max(1, (2 * nmatings + per_sex - 1) / per_sex);
  std::mt19937 rng(seed);
  std::normal_distribution<double> merit(0.0, 1.0);
  auto group = [&] {
    std::vector<test::candidate_entry> g(static_cast<std::size_t>(per_sex));
    for (auto& c : g) {
      c.merit = merit(rng);
      c.max_matings = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(limit));
      c.age = 1 + static_cast<std::int32_t>(rng() % 5);
    }
    return g;
  };
  const auto males = group();
  const auto females = group();
  selection_state sel = test::make_state(males, females, nmatings, 1, criterion::penalty, 0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::int32_t k = 1; k <= ncands; ++k) {
    sel.rel.set(k, k, 1.0 + 0.1 * unit(rng));
    for (std::int32_t l = 1; l < k; ++l) sel.rel.set(k, l, 0.05 * unit(rng));
  }
  return sel;
}

template <class Evaluate>
double evaluations_per_second(const std::vector<mateset>& sets, double budget, int minimum,
                              Evaluate evaluate) {
  const auto start = clock_type::now();
  long calls = 0;
  while (calls < minimum || seconds_since(start) < budget) {
    evaluate(sets[static_cast<std::size_t>(calls) % sets.size()]);
    ++calls;
  }
  return static_cast<double>(calls) / seconds_since(start);
}

void speed() {
  std::printf("Evaluation speed (evaluations per second)\n");
  std::printf("%10s %9s %9s %14s %14s %8s %6s\n", "candidates", "matings", "used", "fast",
              "literal", "ratio", "equal");
  for (std::int32_t ncands : {200, 2000, 10000}) {
    for (std::int32_t nmatings : {100, 500, 2000}) {
      selection_state sel = synthetic_state(ncands, nmatings, static_cast<unsigned>(ncands + nmatings));
      std::mt19937 rng(7);
      std::vector<mateset> sets;
      for (int i = 0; i < 16; ++i) sets.push_back(test::random_set(sel, rng));
      double used = 0.0;
      for (const mateset& set : sets) {
        std::vector<char> seen(static_cast<std::size_t>(ncands) + 1, 0);
        for (const mating_pair& row : set) {
          used += !seen[row.male]++;
          used += !seen[row.female]++;
        }
      }
      used /= static_cast<double>(sets.size());

      evaluator eval(view_of(sel), sel.best_value, sel.igeneration);
      bool equal = true;
      for (const mateset& set : sets) {
        mateset_value fast;
        eval.evaluate(set, fast);
        const mateset_value literal = test::literal_evaluation(sel, set, sel.best_value.fitness);
        equal = equal && std::bit_cast<std::uint64_t>(fast.fitness) ==
                             std::bit_cast<std::uint64_t>(literal.fitness) &&
                std::bit_cast<std::uint64_t>(fast.avg_relationship) ==
                    std::bit_cast<std::uint64_t>(literal.avg_relationship) &&
                fast.legal == literal.legal;
      }
      mateset_value sink;
      const double fast_rate = evaluations_per_second(
          sets, 0.5, 20, [&](const mateset& set) { eval.evaluate(set, sink); });
      const double literal_rate = evaluations_per_second(sets, 0.5, 3, [&](const mateset& set) {
        sink = test::literal_evaluation(sel, set, sel.best_value.fitness);
      });
      std::printf("%10d %9d %9.0f %14.0f %14.0f %8.1f %6s\n", ncands, nmatings, used, fast_rate,
                  literal_rate, fast_rate / literal_rate, equal ? "yes" : "NO");
      std::fflush(stdout);
    }
  }
}

void quality() {
  std::printf("\nQuality of the best set, penalty mode, default algorithm parameters\n");
  std::printf("%10s %8s %8s %9s %16s %16s %8s %9s\n", "candidates", "matings", "w_merit",
              "seconds", "best fitness", "upper bound", "gap %", "last impr");
  const fs::path dir = fs::temp_directory_path() / ("tuk_bench_evaluation_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream null_stream;  // never opened: writes go nowhere
  struct quality_case {
    std::int32_t nmatings;
    double w_merit;
  };
  for (const quality_case& c : {quality_case{50, 0.0}, quality_case{50, 1.0},
                                quality_case{100, 0.0}, quality_case{100, 1.0}}) {
    selection_state sel = test::random_state(100, 100, c.nmatings, 1, criterion::penalty, 2025);
    selection_settings& s = sel.settings;
    s.w_merit = c.w_merit;
    // The defaults of the algorithm parameters, with the probabilities the
    // start of selection derives from NMATINGS.
    s.generations = 10000;
    s.popsize = 100;
    s.n_offspring = 10;
    s.restart_interval = 1000;
    s.exchange_algorithm = 1500;
    s.ngenerationsnoimprovement = 10000;
    s.mutate_probability = 1.0 / static_cast<double>(static_cast<float>(4 * c.nmatings));
    s.crossover_probability = static_cast<double>(0.3f);
    s.directed_mutation_probability = s.mutate_probability;
    selection_files files;
    files.cnv1_file = (dir / "tuk_best.txt").string();
    files.cnv2_file = (dir / "tuk_conv.txt").string();
    const selection_state original = sel;

    attach_unit(log_unit, &null_stream);
    attach_unit(screen_unit, &null_stream);
    open_unit(fsummary_unit, (dir / "F_summary.txt").string());
    ziggurat::state() = ziggurat::generator_state{};
    ziggurat::zigset(1234567);
    const auto start = clock_type::now();
    try {
      evolutionary_algorithm(sel, selection_watches{}, files);
    } catch (const run_stop&) {
      reset_units();
      std::printf("%10d %8d %8.1f   the run stopped (no legal set)\n", 200, c.nmatings, c.w_merit);
      continue;
    }
    const double secs = seconds_since(start);
    reset_units();
    const double bound = penalty_upper_bound(view_of(original), sel.best_mating, 100);
    const double best = sel.best_value.fitness;
    std::printf("%10d %8d %8.1f %9.2f %16.8f %16.8f %8.3f %9d\n", 200, c.nmatings, c.w_merit,
                secs, best, bound, 100.0 * (bound - best) / std::abs(bound),
                sel.last_gen_improved);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  bool run_speed = false;
  bool run_quality = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--speed") == 0) run_speed = true;
    if (std::strcmp(argv[i], "--quality") == 0) run_quality = true;
  }
  if (!run_speed && !run_quality) run_speed = run_quality = true;
  if (run_speed) speed();
  if (run_quality) quality();
  return 0;
}
