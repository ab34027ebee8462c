// Whole runs through the relationship-matrix phase: the bundled examples in
// both modes, a negative TIMESTEPS, and bad relationship files ending the
// run with exit status 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "relationship_matrix/nrm_fixture.hpp"

namespace tuk::test {
namespace {

namespace fs = std::filesystem;

const fs::path examples = fs::path(TUK_SOURCE_DIR) / "examples";

// Prefix test: rfind with position 0 can only match at the start of the line, so this counts lines
// that begin with start. An empty start counts every line.
std::size_t count_lines_starting(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

// The two runs share one directory and must run in this order, because the file-mode run reads
// atlas_relationships.txt, which only the first run writes.
TEST(RelationshipMatrixRun, ExampleWritesTheFileThatTheFileModeExampleReads) {
  temp_dir dir;
  fs::copy_file(examples / "atlas.dat", dir / "atlas.dat");
  fs::copy_file(examples / "example_file_mode.par", dir / "example_file_mode.par");
  // The bundled example writes its relationship file to atlas_relationships.txt.
  fs::copy_file(examples / "example.par", dir / "example.par");

  const auto first = run_tuk(dir.path(), {"example.par"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "TUK ended successfully\n");
  const auto written = read_lines(dir / "atlas_relationships.txt");
  // 176 candidates give 176 x 177 / 2 = 15576 pairs with the diagonal. The strict bound requires
  // the written file to hold lines beyond those pairs.
  ASSERT_GT(written.size(), 15576u);  // at least every pair of the 176 candidates
  const auto log1 = read_lines(dir / "tuk.log");
  // The logged record count must equal the number of lines actually in the file, formatted with
  // fmt_i at width 10.
  EXPECT_TRUE(contains_line(log1, "Number of records written to file   :" +
                                      fmt_i(static_cast<std::int64_t>(written.size()), 10)));

  const auto second = run_tuk(dir.path(), {"example_file_mode.par"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.err, "TUK ended successfully\n");
  const auto log2 = read_lines(dir / "tuk.log");
  // All 15576 candidate pairs are read back. With 100.0% and no ignored individual, every
  // candidate of the second run found its relationships in the file.
  EXPECT_TRUE(contains_line(log2, " Read " + fmt_i(15576, 12) + " elements of relationship matrix for candidates"));
  EXPECT_TRUE(contains_line(log2, "       100.0% of all elements"));
  EXPECT_EQ(count_lines_starting(log2, " Individual ignored as candidate"), 0u);
  const auto summary = read_lines(dir / "results_file_F_summary.txt");
  EXPECT_TRUE(contains_line(summary, "-------------- Summary of relationships read from file -----------------"));
}

// A small herd: 1 and 2 founders, 3 and 4 their offspring; 2, 3, 4 candidates.
const char* herd =
    "1 0 0 1 1 0 0.0\n"
    "2 0 0 2 1 1 0.0\n"
    "3 1 2 1 2 10 0.5\n"
    "4 1 2 2 2 1 0.1\n";

// Builds a whole parameter file whose RelationshipMatrix group body is the argument. The remaining
// groups are fixed, so only the relationship settings differ between cases.
std::string parameters(const std::string& relationship_group) {
  return parameter_text({{"DataParameters", "DATAFILE='tuk.dat' RESULTSDIRECTORY=''"},
                         {"PopulationHistory", ""},
                         {"RelationshipMatrix", relationship_group},
                         {"OCSParameters", "NMATINGS=-1"}});
}

TEST(RelationshipMatrixRun, NegativeTimestepsEndsTheRunNormallyWithoutAMatrix) {
  temp_dir dir;
  dir.write("tuk.dat", herd);
  // Without OCSParameters: the run must not even look for it.
  dir.write("tuk.par", "&DataParameters DATAFILE='tuk.dat' RESULTSDIRECTORY='' /\n&PopulationHistory /\n"
                       "&RelationshipMatrix TIMESTEPS=-1 /\n");
  const auto r = run_tuk(dir.path(), {"tuk.par"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "TUK ended successfully\n");
  const auto log = read_lines(dir / "tuk.log");
  EXPECT_TRUE(contains_line(log, " TUK terminated with parameter TimeSteps<0 in &RelationshipMatrix"));
  // No cohort count is logged, so the run ended before the cohorts were computed.
  EXPECT_EQ(count_lines_starting(log, "Number of cohorts"), 0u);
}

struct bad_run_case {
  const char* name;
  // Cases given nullptr get no rel.txt, which the missing-file case depends on.
  const char* relationship_file;  // nullptr: none
  std::string group;
  std::string log_error;
};

TEST(RelationshipMatrixRun, BadRelationshipInputEndsWithStatusOne) {
  const bad_run_case cases[] = {
      {"missing file", nullptr, "SOURCE='file' GFILE='rel.txt'", " ERROR Relationship File not found : rel.txt"},
      {"id absent from the pedigree", "3 3 1.0\n4 4 1.0\n4 9 0.5\n", "SOURCE='file' GFILE='rel.txt'",
       " ERROR Individual " + fmt_i(9, 12) + " not found in pedigree"},
      {"incomplete line", "3 3 1.0\n4 4\n", "SOURCE='file' GFILE='rel.txt'",
       " ERROR in reading external relationship file Value of error:     1"},
      {"relationship file over the data file", nullptr, "GFILE='tuk.dat'",
       " ERROR The relationship file tuk.dat would replace the data file tuk.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    dir.write("tuk.dat", herd);
    dir.write("tuk.par", parameters(c.group));
    // Each case gets a fresh directory, so a relationship file written for one case cannot leak
    // into the next.
    if (c.relationship_file) dir.write("rel.txt", c.relationship_file);
    const auto r = run_tuk(dir.path(), {"tuk.par"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, std::string(terminated_message) + "\n");
    // The error must be the last log line: nothing is logged after it before the exit.
    EXPECT_EQ(read_lines(dir / "tuk.log").back(), c.log_error);
    // The data file must be byte-identical afterwards; for the case with GFILE='tuk.dat', this
    // shows the refusal came before any write.
    EXPECT_EQ(read_file(dir / "tuk.dat"), herd);
  }
}

}  // namespace
}  // namespace tuk::test
