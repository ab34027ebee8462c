// A whole run of selection and mating on generated pedigrees, with the
// default algorithm parameters, and how close the best set comes to the best
// any legal set could reach.
//
//   bench_ocs_run [--work DIR] [--only NAME] [--generations G] [--bounds no]
//
// Cases: about 200 candidates (NMATINGS 50) on a pedigree of 100,000 animals
// and about 2,000 candidates (NMATINGS 500) on 1,000,000 animals, and, only
// when --only names it, 10,000 candidates (NMATINGS 2000) on 1,000,000
// animals; the candidates are the first records of the last birth year,
// males offering 10 matings and females 1. Penalty mode with the default
// weights (W_MERIT 0, W_RELATIONSHIP -1: the average relationship is
// minimised), GENERATIONS 10000, POPSIZE 100, N_OFFSPRING 10, the default
// probabilities and intervals, SEED_RNG 20240611, mating strategy "random".
// --generations changes GENERATIONS for a quick look (the search line then
// also gives the wall time per generation); --bounds no skips the bounds.
//
// The search runs on the crew's threads; compare OMP_NUM_THREADS=1
// with the default (all processors). The results are the same bits.
//
// Each case runs in a child process of its own, in its own folder, through
// the phase functions in the order of a run: pedigree input, population
// history and relationship matrix ("pedigree"), the start of selection, the
// candidates and their summary ("set-up"), the evolutionary algorithm with
// its base population and report ("search"), and the mating phase
// ("mating"). The peak resident memory is reset before each of them, so each
// line's peak is that of the process while the step ran (the arrays it starts
// with included); the largest of them is the run's peak.
//
// Quality: the best fitness against two upper bounds on the fitness of every
// legal set, both computed with the candidates' limits and their
// relationships to past cohorts as the search saw them (copied before the
// search frees the relationships to the past):
// - "relaxed": penalty_upper_bound, 1000 Frank-Wolfe steps from the best
//   set, over the region where contributions may take any fraction;
// - "whole matings": the same bound for the matrix A - mu I, plus the term
//   that mu I is sure to add for any set of whole matings (see
//   whole_matings_bound). The relaxed region lets every candidate take a
//   fraction of a mating, which no mating set can, so its gap overstates how
//   far the search is from the best set.
// Gaps are in per cent of the bound's magnitude.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "frame/work_crew.hpp"
#include "mating/mating.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/pophistory.hpp"
#include "relationship_matrix/setup_nrm.hpp"
#include "selection/candidate_setup.hpp"
#include "selection/candidate_summary.hpp"
#include "selection/evaluation.hpp"
#include "selection/evolutionary_algorithm.hpp"
#include "selection/selection_state.hpp"
#include "selection/start_selection.hpp"
#include "support/quality_bound.hpp"
#include "timing/stopwatch.hpp"

namespace fs = std::filesystem;

namespace {

struct bench_case {
  std::string name;
  std::int64_t animals;
  std::int64_t candidates;
  std::int32_t nmatings;
  bool on_request = false;  // run only when --only names it
};

constexpr std::int32_t seed = 20240611;
constexpr int frank_wolfe_steps = 1000;

void print_step(const bench_case& c, const char* step, const tuk::bench::measured& m) {
  std::printf("%-22s %-9s %10.2f %10.2f %10.1f\n", c.name.c_str(), step, m.wall, m.cpu,
              static_cast<double>(m.peak_kib) / 1024.0);
  std::fflush(stdout);
}

// The last lines of the log, for a run that stopped.
void print_log_tail(const fs::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::size_t from = lines.size() > 8 ? lines.size() - 8 : 0;
  for (std::size_t i = from; i < lines.size(); ++i) std::printf("    | %s\n", lines[i].c_str());
}

// True when A - mu I is positive definite (its Cholesky factorisation runs
// through), A the candidates' relationships.
bool positive_definite_after_shift(const tuk::candidate_relationships& rel, double mu,
                                   std::vector<double>& lower) {
  const std::int32_t n = rel.size();
  const auto side = static_cast<std::size_t>(n);
  lower.assign(side * side, 0.0);
  for (std::int32_t i = 0; i < n; ++i) {
    const double* row = rel.row(i + 1);
    double* li = &lower[static_cast<std::size_t>(i) * side];
    for (std::int32_t j = 0; j <= i; ++j) li[j] = row[j + 1];
    li[i] -= mu;
  }
  for (std::int32_t j = 0; j < n; ++j) {
    double* lj = &lower[static_cast<std::size_t>(j) * side];
    double d = lj[j];
    for (std::int32_t k = 0; k < j; ++k) d -= lj[k] * lj[k];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    lj[j] = d;
    for (std::int32_t i = j + 1; i < n; ++i) {
      double* li = &lower[static_cast<std::size_t>(i) * side];
      double s = li[j];
      for (std::int32_t k = 0; k < j; ++k) s -= li[k] * lj[k];
      li[j] = s / d;
    }
  }
  return true;
}

// An upper bound on the penalty fitness of every legal set of whole matings.
// A set gives candidate k the share x_k = n_k / 2N with a whole count n_k, and
// n_k^2 >= n_k, so sum_k x_k^2 >= sum_k x_k / 2N = 1 / 2N (the shares add up
// to 1). Hence for any mu with A - mu I positive semi-definite
//   x'Ax = x'(A - mu I)x + mu sum_k x_k^2 >= x'(A - mu I)x + mu / 2N,
// and, W_RELATIONSHIP being at most 0, the fitness is at most the relaxed
// bound of the problem with A - mu I plus W_RELATIONSHIP mu / (2N genint^2).
// mu is the largest value, to 12 halvings of [0, smallest diagonal], for
// which A - mu I is still positive definite.
double whole_matings_bound(const tuk::selection_view& view, std::span<const tuk::mating_pair> start,
                           double& mu) {
  const tuk::candidate_relationships& rel = view.rel;
  double low = 0.0;
  double high = rel(1, 1);
  for (std::int32_t k = 2; k <= rel.size(); ++k) high = std::min(high, rel(k, k));
  std::vector<double> lower;
  for (int halving = 0; halving < 12; ++halving) {
    const double middle = 0.5 * (low + high);
    (positive_definite_after_shift(rel, middle, lower) ? low : high) = middle;
  }
  lower = {};
  mu = low;
  tuk::candidate_relationships shifted = rel;
  for (std::int32_t k = 1; k <= rel.size(); ++k) shifted.set(k, k, rel(k, k) - mu);
  const tuk::selection_view shifted_view{view.cand, shifted, view.past, view.scale, view.settings};
  const double genint2 = view.past.last_genint * view.past.last_genint;
  return tuk::penalty_upper_bound(shifted_view, start, frank_wolfe_steps) +
         view.settings.w_relationship * mu /
             (2.0 * static_cast<double>(view.settings.nmatings) * genint2);
}

double gap_per_cent(double bound, double best) { return 100.0 * (bound - best) / std::abs(bound); }

int run_case(const bench_case& c, const std::string& datafile, const fs::path& folder,
             std::int32_t generations, bool bounds) {
  fs::create_directories(folder);
  fs::current_path(folder);
  std::ofstream null_out("/dev/null");
  tuk::attach_unit(tuk::screen_unit, &null_out);
  if (tuk::open_unit(tuk::log_unit, "tuk.log") != 0) return 3;
  std::ofstream("bench.par") << "&PopulationHistory /\n&RelationshipMatrix /\n";

  tuk::tuktypestools run;
  run.tukparmfile = "bench.par";
  run.datafile = datafile;
  run.resultsdirectory = "";
  run.nmatings = c.nmatings;
  run.generations = generations;
  run.seed_rng = seed;
  if (!run.parms.open(run.tukparmfile)) return 3;

  // The watches of the run, as the program times its steps.
  namespace timing = tuk::timing;
  timing::option_stopwatch({.default_clock = std::vector<std::string>{"cpu ", "wall"},
                            .io_unit_print = tuk::log_unit,
                            .io_unit_error = tuk::log_unit,
                            .print_form = "hh:mm:ss"});
  tuk::timing::watch_handle* const handles[] = {&run.w_nrm,    &run.w_basepop, &run.w_eval,
                                                &run.w_repair, &run.w_mutate,  &run.w_dirmut,
                                                &run.w_recomb, &run.w_matesel};
  const char* const names[] = {"OCS NRM",      "OCS Base population",   "OCS Evaluation",
                               "OCS Repair mateset", "OCS Mutation", "OCS Directed mutation",
                               "OCS Recombination",  "OCS Mating and selection"};
  for (std::size_t i = 0; i < std::size(handles); ++i) timing::create_watch(*handles[i], names[i]);
  const tuk::selection_watches watches{run.w_nrm,    run.w_basepop, run.w_eval,   run.w_repair,
                                       run.w_mutate, run.w_dirmut,  run.w_recomb, run.w_matesel};

  tuk::selection_state sel;
  std::vector<double> apv2;
  try {
    print_step(c, "pedigree", tuk::bench::measure([&] {
                 tuk::readrecode(run);
                 tuk::pophistory(run);
                 tuk::setup_nrm(run);
               }));
    print_step(c, "set-up", tuk::bench::measure([&] {
                 tuk::start_selection(run, sel.settings);
                 tuk::setup_cnrm_ped(run, sel, run.w_nrm);
                 tuk::candidate_summary(sel);
               }));
    // What the bound needs and the search frees.
    apv2 = sel.past.apv2;
    const tuk::bench::measured search =
        tuk::bench::measure([&] { tuk::evolutionary_algorithm(sel, watches, run); });
    print_step(c, "search", search);

    const std::int32_t last = std::min(sel.igeneration, generations);
    std::printf("%-22s %d candidates (%d males), %d matings, generations 0..%d, best found in %d\n",
                c.name.c_str(), sel.cand.ncands, sel.cand.nmcands, sel.settings.nmatings, last,
                sel.last_gen_improved);
    std::printf("%-22s search on %d threads: %.2f ms per generation\n", c.name.c_str(),
                tuk::crew_threads(),
                1000.0 * search.wall / (last + 1));
    const tuk::mateset_value& best = sel.best_value;
    std::printf("%-22s best fitness %.8f, average relationship %.6f, rate of inbreeding %.6f, "
                "legal %s\n",
                c.name.c_str(), best.fitness, best.avg_relationship, best.delta_f,
                best.legal ? "yes" : "no");
    std::printf("%-22s search steps (wall s):", c.name.c_str());
    for (std::size_t i = 1; i < std::size(handles); ++i) {
      std::printf(" %s %.2f;", names[i] + 4, timing::read_watch(*handles[i], "wall"));
    }
    std::printf("\n");

    // The bounds in a process of their own, so that their work arrays leave
    // no trace in the memory of the mating phase. They see the candidates as
    // the search saw them.
    if (bounds) tuk::bench::in_child([&] {
      tuk::past_contributions past = sel.past;
      past.apv2 = apv2;
      const tuk::selection_view view{sel.cand, sel.rel, past, sel.scale, sel.settings};
      const auto start = std::chrono::steady_clock::now();
      const double relaxed = tuk::penalty_upper_bound(view, sel.best_mating, frank_wolfe_steps);
      double mu = 0.0;
      const double whole = whole_matings_bound(view, sel.best_mating, mu);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-22s bounds (%.1f s): relaxed %.8f, gap %.3f %%; whole matings (mu %.4f) "
                  "%.8f, gap %.3f %%\n",
                  c.name.c_str(), seconds, relaxed, gap_per_cent(relaxed, best.fitness), mu, whole,
                  gap_per_cent(whole, best.fitness));
      std::fflush(stdout);
      return 0;
    });

    print_step(c, "mating", tuk::bench::measure([&] { tuk::mating(run, sel); }));
  } catch (const tuk::run_stop& stop) {
    std::printf("%-22s stopped: %s\n", c.name.c_str(), stop.final_message().c_str());
    tuk::reset_units();
    print_log_tail(folder / "tuk.log");
    return 1;
  }
  tuk::reset_units();
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "tuk_bench_ocs_run";
  std::string only;
  std::int32_t generations = 10000;
  bool bounds = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--work") {
      work = argv[i + 1];
    } else if (a == "--only") {
      only = argv[i + 1];
    } else if (a == "--generations") {
      generations = std::atoi(argv[i + 1]);
    } else if (a == "--bounds") {
      bounds = std::string(argv[i + 1]) != "no";
    } else {
      std::cerr << "usage: bench_ocs_run [--work DIR] [--only NAME] [--generations G]"
                   " [--bounds no]\n";
      return 2;
    }
  }
  fs::create_directories(work);
  work = fs::absolute(work);
  const std::vector<bench_case> cases = {
      {"200 candidates", 100000, 200, 50},
      {"2000 candidates", 1000000, 2000, 500},
      {"10000 candidates", 1000000, 10000, 2000, true},
  };
  std::printf("%-22s %-9s %10s %10s %10s\n", "case", "step", "wall s", "cpu s", "peak MB");
  for (const bench_case& c : cases) {
    if (only.empty() ? c.on_request : c.name.find(only) == std::string::npos) continue;
    const std::string data =
        fs::absolute(tuk::bench::generated_pedigree(work, c.animals, 20, c.candidates)).string();
    const fs::path folder = work / ("run_" + std::to_string(c.candidates));
    const int status = tuk::bench::in_child([&] { return run_case(c, data, folder, generations, bounds); });
    if (status != 0) std::printf("%-22s failed (status %d)\n", c.name.c_str(), status);
  }
  return 0;
}
