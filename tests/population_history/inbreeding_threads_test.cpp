// The program's results do not depend on the number of threads of the
// inbreeding walks: a run on a deep generated breeding programme, through the
// relationship matrix, writes the same bytes with OMP_NUM_THREADS 1, 2 and 8.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tools/pedigree_generator.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

// Every file the run wrote but the logs (which hold times), by name.
file_texts run_files(const std::string& data, int threads) {
  const folder_run run = run_in_fresh_folder(
      {{"herd.dat", data},
       {"tuk.par",
        "&DataParameters DATAFILE = 'herd.dat' RESULTSDIRECTORY = 'r_' /\n"
        "&PopulationHistory /\n"
        "&Contribution GROUP = 2010 /\n"
        "&RelationshipMatrix GFILE = 'relationships.txt' TIMESTEPS = 1 /\n"
        "&OCSParameters NMATINGS = -1 /\n"}},
      [&](const std::filesystem::path& dir) {
        return run_tuk_with_threads(dir, {"tuk.par"}, threads);
      });
  EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
  return run.files;
}

// A deep generated pedigree as the data file's text.
std::string deep_data(std::int64_t animals, std::int64_t candidates, std::uint64_t seed) {
  pedigree_options o = deep_pedigree_options();
  o.animals = animals;
  o.candidates = candidates;
  o.first_year = 2000;
  o.seed = seed;
  return pedigree_text(o);
}

TEST(InbreedingThreads, ResultFilesTheSameWithAnyThreadCount) {
  const std::string data = deep_data(10000, 100, 5);
  const auto one = run_files(data, 1);
  for (const char* name : {"r_f_coeff.txt", "r_F_summary.txt", "r_gencont.txt", "r_max_gc.txt",
                           "relationships.txt"}) {
    EXPECT_TRUE(one.count(name)) << name;
  }
  for (int threads : {2, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(same_files(run_files(data, threads), one));
  }
}

}  // namespace
}  // namespace tuk::test
