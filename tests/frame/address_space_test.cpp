// Whole runs within an address-space limit (ulimit -v, as batch schedulers
// set it): at the smallest limit a run on one thread fits, the run with the
// default threads finishes too and writes the same bytes, whether its
// helpers give their memory back or are not started for want of room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/work_crew.hpp"
#include "tools/pedigree_generator.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

struct run_case {
  const char* what;
  pedigree_options pedigree;
  std::string parameters;
};

// A deep breeding programme, through the relationship matrix: the helpers
// walk the layers of the inbreeding coefficients.
run_case walks_case() {
  pedigree_options o = deep_pedigree_options();
  o.animals = 3000;
  o.candidates = 50;
  o.seed = 9;
  return {"the inbreeding walks", o,
          parameter_text({{"DataParameters", "DATAFILE='herd.dat' RESULTSDIRECTORY='r_'"},
                          {"PopulationHistory", ""},
                          {"Contribution", "GROUP=2010"},
                          {"RelationshipMatrix", "GFILE='relationships.txt' TIMESTEPS=1"},
                          {"OCSParameters", "NMATINGS=-1"}})};
}

// A short search in constraint mode: the helpers evaluate the sets of each
// batch, one aside, and scan for the directed mutation.
run_case search_case() {
  pedigree_options o;
  o.animals = 8000;
  o.birth_years = 8;
  o.candidates = 800;
  o.seed = 3;
  return {"the search", o,
          parameter_text(
              {{"DataParameters", "DATAFILE='herd.dat' RESULTSDIRECTORY='r_'"},
               {"PopulationHistory", ""},
               {"RelationshipMatrix", ""},
               {"OCSParameters",
                "NMATINGS=150 OPTIMISE='constraint' DFCONSTRAINT=0.01 LIMITMALEMATINGS=2"},
               {"AlgorithmParameters",
                "GENERATIONS=20 POPSIZE=20 N_OFFSPRING=10 RESTART_INTERVAL=10 "
                "EXCHANGE_ALGORITHM=25 DIRECTED_MUTATION_PROBABILITY=0.02 SEED_RNG=17"},
               {"MatingOptions", "MATINGSTRATEGY='mai'"}})};
}

// A relationship matrix of the candidates above 64 MB: the memory check
// weighs it against the room the limit leaves before it is made.
run_case large_matrix_case() {
  pedigree_options o;
  o.animals = 30000;
  o.birth_years = 8;
  o.candidates = 3500;
  o.seed = 5;
  return {"a checked matrix", o,
          parameter_text(
              {{"DataParameters", "DATAFILE='herd.dat' RESULTSDIRECTORY='r_'"},
               {"PopulationHistory", ""},
               {"RelationshipMatrix", ""},
               {"OCSParameters", "NMATINGS=100 OPTIMISE='constraint' DFCONSTRAINT=0.01"},
               {"AlgorithmParameters", "GENERATIONS=2 POPSIZE=10 N_OFFSPRING=4 SEED_RNG=17"},
               {"MatingOptions", ""}})};
}

struct run_output {
  int status = -1;
  file_texts files;                       // every file written but the logs, by name
  std::vector<std::string> thread_lines;  // the log's lines on the threads used
};

constexpr std::int64_t no_limit = 0;

run_output run_within(const run_case& c, int threads, std::int64_t kilobytes) {
  folder_run run = run_in_fresh_folder(
      {{"herd.dat", pedigree_text(c.pedigree)}, {"tuk.par", c.parameters}}, [&](const std::filesystem::path& dir) {
        return kilobytes == no_limit
                   ? run_tuk_with_threads(dir, {"tuk.par"}, threads)
                   : run_tuk_within_address_space(dir, {"tuk.par"}, threads, kilobytes);
      });
  run_output out;
  out.status = run.result.status;
  out.files = std::move(run.files);
  for (const std::string& line : split_lines(run.logs["tuk.log"])) {
    if (line.find(" Threads: ") != std::string::npos) out.thread_lines.push_back(line);
  }
  return out;
}

// The smallest limit, to within step kilobytes, at which the run on one
// thread finishes: between a limit no run fits (1 MB) and one every run
// fits (1 GB).
std::int64_t smallest_limit_for_one_thread(const run_case& c, std::int64_t step) {
  std::int64_t too_small = 1024;
  std::int64_t fits = 1024 * 1024;
  EXPECT_EQ(run_within(c, 1, fits).status, 0) << "the run does not fit 1 GB";
  while (fits - too_small > step) {
    const std::int64_t limit = too_small + (fits - too_small) / 2;
    (run_within(c, 1, limit).status == 0 ? fits : too_small) = limit;
  }
  return fits;
}

void expect_same_files(const run_output& run, const run_output& reference) {
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(same_files(run.files, reference.files));
}

TEST(AddressSpaceLimit, TheDefaultThreadsFinishWhereOneThreadFits) {
  if (sanitizer_build) {
    GTEST_SKIP() << "the sanitizer needs the address space the limit takes away";
  }
  for (const run_case& c : {walks_case(), search_case(), large_matrix_case()}) {
    SCOPED_TRACE(c.what);
    const run_output reference = run_within(c, 1, no_limit);
    ASSERT_EQ(reference.status, 0);
    const std::int64_t limit = smallest_limit_for_one_thread(c, 1024);
    SCOPED_TRACE(std::to_string(limit) + " KB");
    expect_same_files(run_within(c, 1, limit), reference);
    expect_same_files(run_within(c, 8, limit), reference);
  }
}

TEST(AddressSpaceLimit, WhereTheLimitLeavesNoRoomTheRunKeepsToOneThread) {
  if (sanitizer_build) {
    GTEST_SKIP() << "the sanitizer needs the address space the limit takes away";
  }
  // The run asks for 8 threads and has helpers to leave out only where
  // the processors allow more than one: as this process may (an
  // OMP_NUM_THREADS of 1 given to the tests skips this one too, as it does
  // the crew's own tests).
  if (crew_threads() < 2) GTEST_SKIP() << "no helper threads on this machine";
  // At the smallest limit that fits one thread the helpers' stacks would
  // take what the run needs later: they are not started, and the log says
  // why.
  const run_case c = walks_case();
  const run_output reference = run_within(c, 1, no_limit);
  ASSERT_EQ(reference.status, 0);
  const std::int64_t limit = smallest_limit_for_one_thread(c, 64);
  SCOPED_TRACE(std::to_string(limit) + " KB");
  const run_output run = run_within(c, 8, limit);
  expect_same_files(run, reference);
  EXPECT_TRUE(std::any_of(run.thread_lines.begin(), run.thread_lines.end(), [](const auto& line) {
    return line.find("; an address-space limit leaves too little room for more") !=
           std::string::npos;
  }));
}

// The shell's and the loader's status for a program that could not be run:
// under the smallest limits the loader cannot map the libraries.
constexpr int not_loaded = 127;

// The smallest limits, every 20 KB from just below the limit at which the
// program can be loaded at all up to past the one at which a short run of
// every phase finishes: wherever the program starts, it ends with status 0
// or 1, never by a signal, and a stop names memory. Before, the smallest of
// them aborted before main, and those a little larger ended with a failed
// open of the parameter file that did not say why.
TEST(AddressSpaceLimit, TheSmallestLimitsEndWithAStatusAndAMessage) {
  if (sanitizer_build) {
    GTEST_SKIP() << "the sanitizer needs the address space the limit takes away";
  }
  pedigree_options o;
  o.animals = 400;
  o.birth_years = 6;
  o.candidates = 30;
  o.seed = 11;
  const run_case c{"a short run", o,
                   parameter_text({{"DataParameters", "DATAFILE='herd.dat' RESULTSDIRECTORY='r_'"},
                                   {"PopulationHistory", ""},
                                   {"RelationshipMatrix", ""},
                                   {"OCSParameters", "NMATINGS=10"},
                                   {"AlgorithmParameters",
                                    "GENERATIONS=3 POPSIZE=6 N_OFFSPRING=4 SEED_RNG=5"},
                                   {"MatingOptions", ""}})};
  temp_dir dir;
  dir.write("herd.dat", pedigree_text(c.pedigree));
  dir.write("tuk.par", c.parameters);
  auto run_at = [&](std::int64_t kilobytes) {
    return run_tuk_within_address_space(dir.path(), {"tuk.par"}, 1, kilobytes);
  };

  // The smallest limit at which the program is loaded, between one it is
  // not (1 MB) and one at which it runs (1 GB).
  std::int64_t too_small = 1024;
  std::int64_t loaded = 1024 * 1024;
  ASSERT_EQ(run_at(loaded).status, 0);
  while (loaded - too_small > 1) {
    const std::int64_t limit = too_small + (loaded - too_small) / 2;
    (run_at(limit).status == not_loaded ? too_small : loaded) = limit;
  }

  constexpr std::int64_t step = 20;
  std::int64_t finished_from = 0;  // the first limit of the sweep at which the run finished
  for (std::int64_t limit = loaded - 3 * step; finished_from == 0 || limit < finished_from + 400;
       limit += step) {
    SCOPED_TRACE(std::to_string(limit) + " KB");
    ASSERT_LT(limit, loaded + 64 * 1024) << "the short run never finished";
    const run_result r = run_at(limit);
    if (limit < loaded) {
      EXPECT_EQ(r.status, not_loaded) << r.err;
      continue;
    }
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.out << r.err;
    if (r.status == 1) {
      EXPECT_NE((r.out + r.err).find("memory"), std::string::npos) << r.out << r.err;
    }
    if (r.status == 0 && finished_from == 0) finished_from = limit;
  }
}

}  // namespace
}  // namespace tuk::test
