// Seconds and peak memory of the set-up of selection (the start, the
// candidates, the contributions of past cohorts and the copy of the
// candidates' relationships) and of the candidate summary, separately, on
// generated pedigrees of 1,000,000 animals with 2,000, 8,000 and 10,000
// candidates, relationship matrix from the pedigree.
//
//   bench_ocs_setup [--work DIR] [--only NAME]
//
// Each case runs in a child process: the pedigree is read, its inbreeding
// computed and the relationship matrix built first; then the peak resident
// memory is reset before each timed step, so "peak MB" is the peak of the
// process while that step ran (the arrays it starts with included).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/inbreeding.hpp"
#include "relationship_matrix/setup_nrm.hpp"
#include "selection/candidate_setup.hpp"
#include "selection/candidate_summary.hpp"
#include "selection/selection_state.hpp"
#include "selection/start_selection.hpp"
#include "timing/stopwatch.hpp"

namespace fs = std::filesystem;

namespace {

struct bench_case {
  std::string name;
  std::int64_t candidates;
};

void print(const std::string& name, const char* step, std::int32_t animals, std::int32_t candidates,
           const tuk::bench::measured& m) {
  std::printf("%-34s %-9s %9d %8d %8.2f %8.2f %10.1f %10.1f\n", name.c_str(), step, animals, candidates,
              m.wall, m.cpu, m.start_kib / 1024.0, m.peak_kib / 1024.0);
}

int run_case(const bench_case& c, const std::string& datafile, const fs::path& work) {
  std::ofstream null_out("/dev/null");
  std::ostringstream log;
  tuk::attach_unit(tuk::screen_unit, &null_out);
  tuk::attach_unit(tuk::log_unit, &log);
  tuk::attach_unit(tuk::fsummary_unit, &null_out);
  tuk::tuktypestools run;
  run.datafile = datafile;
  const fs::path par = work / "bench_ocs_setup.par";
  std::ofstream(par) << "&RelationshipMatrix /\n";
  run.tukparmfile = par.string();
  run.nmatings = 200;
  run.seed_rng = 11;
  try {
    tuk::readrecode(run);
    run.f.assign(static_cast<std::size_t>(run.maxid) + 1, 0.0);
    run.f[0] = -1.0;
    tuk::inbreeding_coefficients(run.newped, run.f, 0, "allocation failed");
    if (!run.parms.open(run.tukparmfile)) return 3;
    tuk::setup_nrm(run);
    tuk::timing::create_watch(run.w_nrm, "OCS NRM");

    tuk::selection_state sel;
    const std::int32_t animals = run.maxid;
    const tuk::bench::measured setup = tuk::bench::measure([&] {
      tuk::start_selection(run, sel.settings);
      tuk::setup_cnrm_ped(run, sel, run.w_nrm);
    });
    print(c.name, "set-up", animals, sel.cand.ncands, setup);
    const tuk::bench::measured summary = tuk::bench::measure([&] { tuk::candidate_summary(sel); });
    print(c.name, "summary", animals, sel.cand.ncands, summary);
    std::printf("%-34s nper %d, last_genint %.4f, last_rel %.6f, vpapv %.6f\n", c.name.c_str(),
                sel.cand.nper, sel.past.last_genint, sel.past.last_rel, sel.past.vpapv);
  } catch (const tuk::run_stop&) {
    std::printf("%-34s stopped: %s\n", c.name.c_str(), log.str().c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "tuk_bench_ocs_setup";
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--work") work = argv[i + 1];
    else if (a == "--only") only = argv[i + 1];
  }
  fs::create_directories(work);
  const std::vector<bench_case> cases = {
      {"1M/20 classes, 2000 candidates", 2000},
      {"1M/20 classes, 8000 candidates", 8000},
      {"1M/20 classes, 10000 candidates", 10000},
  };
  std::printf("%-34s %-9s %9s %8s %8s %8s %10s %10s\n", "case", "step", "animals", "cand.", "wall s",
              "cpu s", "start MB", "peak MB");
  for (const auto& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    const std::string data = tuk::bench::generated_pedigree(work, 1000000, 20, c.candidates);
    const int status = tuk::bench::in_child([&] { return run_case(c, data, work); });
    if (status != 0) std::printf("%-34s failed (status %d)\n", c.name.c_str(), status);
  }
  return 0;
}
