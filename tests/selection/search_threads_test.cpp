// The search's results do not depend on the number of threads: whole runs in
// each criterion write the same bytes with OMP_NUM_THREADS 1, 2 and 8, and
// the same log and screen lines in the same order, the printed times and the
// start stamp aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pedigree_generator.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

// The lines of a log or of the screen without those that differ from run to
// run: the times of the timing report and the start stamp.
std::vector<std::string> without_times(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  std::erase_if(lines, [](const std::string& line) {
    return line.find("cpu=") != std::string::npos || line.starts_with(" TUK started");
  });
  return lines;
}

struct run_output {
  file_texts files;  // every file the run wrote but the logs, by name
  std::map<std::string, std::vector<std::string>> logs;  // by name, without times
  std::vector<std::string> screen;                       // without times
};

run_output run_with(const std::string& data, const std::string& parameters, int threads) {
  const folder_run run = run_in_fresh_folder(
      {{"herd.dat", data}, {"tuk.par", parameters}}, [&](const std::filesystem::path& dir) {
        return run_tuk_with_threads(dir, {"tuk.par"}, threads);
      });
  EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  run_output out;
  out.files = run.files;
  for (const auto& [name, text] : run.logs) out.logs[name] = without_times(text);
  out.screen = without_times(run.result.out);
  return out;
}

long count_lines(const std::vector<std::string>& lines, const std::string& text) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(SearchThreads, ResultFilesAndLogLinesTheSameWithAnyThreadCount) {
  // About 400 male and 400 female candidates and 150 matings: enough work
  // for the evaluations of a batch and for every scan of the directed
  // mutation to run on several threads. Restarts and exchanges come often,
  // and with slots of two, penalty mode logs its illegal sets.
  const std::string data =
      pedigree_text({.animals = 8000, .birth_years = 8, .candidates = 800, .seed = 3});

  const struct {
    const char* name;
    std::string ocs;
    const char* logged;  // a line the run must log, so that its order is checked
  } cases[] = {
      {"penalty", "OPTIMISE='penalty' W_MERIT=0.5 LIMITMALEMATINGS=2", "evaluation not legal"},
      {"constraint", "OPTIMISE='constraint' DFCONSTRAINT=0.01 LIMITMALEMATINGS=2",
       "Mutating solutions"},
      {"merit", "OPTIMISE='merit'", "Mutating solutions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string parameters = parameter_text({
        {"DataParameters", "DATAFILE='herd.dat' RESULTSDIRECTORY='r_'"},
        {"PopulationHistory", ""},
        {"RelationshipMatrix", ""},
        {"OCSParameters", "NMATINGS=150 " + c.ocs},
        {"AlgorithmParameters",
         "GENERATIONS=60 POPSIZE=20 N_OFFSPRING=10 RESTART_INTERVAL=10 EXCHANGE_ALGORITHM=25 "
         "DIRECTED_MUTATION_PROBABILITY=0.02 SEED_RNG=17"},
        {"MatingOptions", "MATINGSTRATEGY='mai'"},
    });
    const run_output one = run_with(data, parameters, 1);
    ASSERT_TRUE(one.logs.count("tuk.log"));
    EXPECT_GT(count_lines(one.logs.at("tuk.log"), c.logged), 0);
    for (const char* name : {"r_tuk_MatingList.txt", "r_male_list.txt", "r_Candidates.txt",
                             "r_F_summary.txt", "tuk_best.txt", "tuk_conv.txt"}) {
      EXPECT_TRUE(one.files.count(name)) << name;
    }
    for (int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const run_output more = run_with(data, parameters, threads);
      EXPECT_TRUE(same_files(more.files, one.files));
      EXPECT_EQ(more.logs, one.logs);
      EXPECT_EQ(more.screen, one.screen);
    }
  }
}

}  // namespace
}  // namespace tuk::test
