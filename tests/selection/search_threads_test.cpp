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
  std::map<std::string, std::string> files;  // every file the run wrote, by name
  std::vector<std::string> log, log_copy, screen;
};

run_output run_with(const std::string& data, const std::string& parameters, int threads) {
  temp_dir dir;
  dir.write("herd.dat", data);
  dir.write("tuk.par", parameters);
  const run_result result = run_tuk_with_threads(dir.path(), {"tuk.par"}, threads);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  run_output out;
  out.screen = without_times(result.out);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "herd.dat" || name == "tuk.par") continue;
    if (name == "tuk.log") {
      out.log = without_times(read_file(entry.path()));
    } else if (name == "r_tuk.log") {
      out.log_copy = without_times(read_file(entry.path()));
    } else {
      out.files[name] = read_file(entry.path());
    }
  }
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
  pedigree_options o;
  o.animals = 8000;
  o.birth_years = 8;
  o.candidates = 800;
  o.seed = 3;
  std::ostringstream data;
  write_pedigree(data, o);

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
    const run_output one = run_with(data.str(), parameters, 1);
    EXPECT_GT(count_lines(one.log, c.logged), 0);
    for (const char* name : {"r_tuk_MatingList.txt", "r_male_list.txt", "r_Candidates.txt",
                             "r_F_summary.txt", "tuk_best.txt", "tuk_conv.txt"}) {
      EXPECT_TRUE(one.files.count(name)) << name;
    }
    for (int threads : {2, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const run_output more = run_with(data.str(), parameters, threads);
      ASSERT_EQ(more.files.size(), one.files.size());
      for (const auto& [name, text] : one.files) {
        ASSERT_TRUE(more.files.count(name)) << name;
        EXPECT_TRUE(more.files.at(name) == text) << name << " differs";
      }
      EXPECT_EQ(more.log, one.log);
      EXPECT_EQ(more.log_copy, one.log_copy);
      EXPECT_EQ(more.screen, one.screen);
    }
  }
}

}  // namespace
}  // namespace tuk::test
