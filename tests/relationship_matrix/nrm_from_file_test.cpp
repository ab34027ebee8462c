// The matrix read from a relationship file: values taken as given, the
// inbreeding and candidacy it implies, its summary block, and every way the
// file can be wrong.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include "frame/record_reader.hpp"
#include "relationship_matrix/nrm_fixture.hpp"

namespace tuk::test {
namespace {

// Checks the phase when it reads the matrix from a relationship file. Each test builds its own
// temp folder, captured output units and run state from a hand-made pedigree, writes a parameter
// file with SOURCE file, runs setup_nrm, and compares the packed matrix, F, matings, summary
// block, log and screen lines with text built by the helpers below. The error cases check that the
// run stops with the terminated message and leaves nrm, nrm_id, f and matings as they were. The
// last test writes a file from a pedigree run and reads it back into a second run.
const std::string terminated(terminated_message);

// Paths and echoed records appear in log and screen lines at a fixed width. A 20-character path,
// for example, gets 60 trailing spaces to reach width 80. Text longer than the width is cut.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// Animals 1, 2, 3 born at 1 (1 and 2 candidates), 4 = 1 x 2 born at 2 (a
// candidate and a class of its own).
const std::vector<record> small_herd = {
    {1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {3, 0, 0, 1, 0}, {4, 1, 2, 2, 1}};

// The expected block is a blank line, a heading, six legend lines, a 66-dash rule and the column
// header, then the class rows, a closing rule and a blank line. The first class row is therefore
// at index 10, which the tests below index directly.
std::vector<std::string> summary_block(const std::vector<std::string>& class_lines) {
  std::vector<std::string> lines = {
      "",
      "-------------- Summary of relationships read from file -----------------",
      " # N.ped   : Number in group read from data file",
      " # N.file  : Number read from relationship file",
      " # N.exp   : Number expected to be read (candidates)",
      " # avg.f   : Average inbreeding (read from file)",
      " # %.coa   : Percent of relationships read from file, others assumed to be 0.0",
      " # avg.rel : Average relationship (read from file)",
      std::string(66, '-'),
      "   Group   N.ped  N.file   N.exp   avg.F      %.coa avg.rel"};
  lines.insert(lines.end(), class_lines.begin(), class_lines.end());
  lines.push_back(std::string(66, '-'));
  lines.push_back("");
  return lines;
}

// Birth time and the three counts are each right-aligned in 8 columns, followed by three spaces.
// avg.F, %.coa and avg.rel are appended exactly as given, so the caller supplies their padding.
std::string class_line(int btime, int n_ped, int n_file, int n_exp, const char* avg_f, const char* coa,
                       const char* rel) {
  return fmt_i(btime, 8) + fmt_i(n_ped, 8) + fmt_i(n_file, 8) + fmt_i(n_exp, 8) + "   " + avg_f + coa + rel;
}

TEST(NrmFromFile, ReadsValuesAsGivenAndSummarisesThemPerBirthTime) {
  // The pair 1-4 is given in either order; 2's diagonal twice (the later
  // value counts); 2-4 is negative and 2's diagonal is not 1 + F of the
  // pedigree, as in a genomic matrix; blank lines carry no record.
  for (const char* pair_14 : {"4 1 0.5", "1,4,0.5"}) {
    SCOPED_TRACE(pair_14);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, small_herd);
    const std::string gfile = (dir / "genomic.txt").string();
    // Seven non-blank records: 1 1, 2 2 twice, 1 2, the 1-4 pair, 4 4 and 2 4. Lines holding only
    // spaces are skipped.
    dir.write("genomic.txt", std::string("1 1 1.0\n2 2 1.1\n\n2 2 1.2\n1 2 0.25\n") + pair_14 +
                                 "\n   \n4 4 1.05\n2 4 -0.03\n");
    open_parameters(run, dir, "SOURCE = 'file', GFILE = '" + gfile + "'");
    ASSERT_FALSE(run_setup(run));

    EXPECT_FALSE(run.pedsource);
    // Animals 1, 2 and 4 are the candidates, so they take rows 1 to 3 and animal 3 has no row. The
    // packed order is (1,1), (2,1), (2,2), (3,1), (3,2), (3,3), with the second 2 2 record, 1.2,
    // replacing 1.1.
    EXPECT_EQ(std::vector<double>(run.nrm.begin() + 1, run.nrm.end()),
              (std::vector<double>{1.0, 0.25, 1.2, 0.5, -0.03, 1.05}));
    // F is the diagonal read minus 1: animal 2 gives 1.2 - 1 and animal 4 gives 1.05 - 1. Animal 3
    // has no diagonal and keeps 0.
    EXPECT_EQ(run.f, (std::vector<double>{0.0, 0.0, 1.2 - 1.0, 0.0, 1.05 - 1.0}));
    EXPECT_EQ(run.matings, (std::vector<std::int32_t>{0, 1, 1, 0, 1}));
    // The last class has a single animal and thus no pairs.
    EXPECT_EQ(run.cohortrel, 0.0);

    // avg.F of the first class is 0.2 over the two animals read, although
    // three diagonal records were read for it.
    EXPECT_EQ(out.summary_lines(),
              summary_block({class_line(1, 3, 3, 2, "  0.1000", "   33.33", "  0.0833"),
                             class_line(2, 1, 1, 1, "  0.0500", "    0.00", "  0.0000")}));
    const auto log = out.log_lines();
    EXPECT_TRUE(contains_line(log, " Reading Relationship from file :" + padded(gfile, 80)));
    EXPECT_TRUE(contains_line(log, "Read " + fmt_i(7, 8) + " records from file : " + padded(gfile, 80)));
    // Records of the same pair count again.
    EXPECT_TRUE(contains_line(log, " Read " + fmt_i(7, 12) + " elements of relationship matrix for candidates"));
    // Seven records against the 6 packed elements of the three candidates is 116.7%.
    EXPECT_TRUE(contains_line(log, "       116.7% of all elements"));
    EXPECT_TRUE(contains_line(out.screen_lines(), " Reading relationship matrix from file"));
  }
}

TEST(NrmFromFile, AverageRelationshipOfTheLastClassIsKept) {
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  // Classes in order of first occurrence: 5 (animals 1, 3, 4), then 2.
  load_pedigree(run, {{1, 0, 0, 5, 1}, {2, 0, 0, 2, 0}, {3, 0, 0, 5, 1}, {4, 0, 0, 2, 1}, {5, 0, 0, 2, 1}});
  dir.write("rel.txt", "1 1 1\n3 3 1\n4 4 1\n5 5 1\n5 4 0.3\n2 4 0.1\n1 3 0.2\n");
  open_parameters(run, dir, "SOURCE='FILE' GFILE='" + (dir / "rel.txt").string() + "'");
  ASSERT_FALSE(run_setup(run));
  // Class 2 holds animals 2, 4 and 5: two pairs of three, sum 0.4.
  EXPECT_EQ(run.cohortrel, static_cast<double>(static_cast<float>(0.4 / 3)));
  // Class 5 holds animals 1 and 3, both candidates with a diagonal. Their one pair, 1-3, is read,
  // so %.coa is 100 and avg.rel is 0.2.
  EXPECT_EQ(out.summary_lines()[10], class_line(5, 2, 2, 2, "  0.0000", "  100.00", "  0.2000"));
  // Class 2 has 3 animals, but only 4 and 5 have a diagonal and are candidates. The pairs 5-4 and
  // 2-4 are read, 2 of 3 pairs, even though 2 is no candidate.
  EXPECT_EQ(out.summary_lines()[11], class_line(2, 3, 2, 2, "  0.0000", "   66.67", "  0.1333"));
}

TEST(NrmFromFile, CandidateWithoutDiagonalStopsBeingACandidate) {
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  load_pedigree(run, small_herd);
  // Candidate 2 has no 2 2 record in the file.
  dir.write("rel.txt", "1 1 1.0\n4 4 1.0\n4 2 0.5\n");
  open_parameters(run, dir, "SOURCE='file' GFILE='" + (dir / "rel.txt").string() + "'");
  ASSERT_FALSE(run_setup(run));
  // Animal 2 loses its matings while 1 and 4 keep theirs.
  EXPECT_EQ(run.matings, (std::vector<std::int32_t>{0, 1, 0, 0, 1}));
  EXPECT_EQ(run.nnrm, 3);
  // Rows were numbered from the original candidates 1, 2 and 4, so animal 2 keeps row 2. The 4 2
  // record then lands at ute(3, 2).
  EXPECT_EQ(run.nrm_id[2], 2);
  EXPECT_EQ(run.nrm[ute(3, 2)], 0.5);
  const auto log = out.log_lines();
  const std::vector<std::string> expected = {
      "  ", " Individual marked as candidate was not in pedigree file :" + fmt_i(2, 12) + fmt_i(2, 12) + " F",
      " Individual ignored as candidate"};
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()), expected);
}

TEST(NrmFromFile, ProgressEveryMillionRecords) {
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  load_pedigree(run, small_herd);
  std::string content;
  // 2.5 million copies of one record cross the million mark twice. They give exactly two progress
  // lines, with none for the remaining half million.
  for (int r = 0; r < 2500000; ++r) content += "4 1 0.5\n";
  dir.write("rel.txt", content);
  open_parameters(run, dir, "SOURCE='file' GFILE='" + (dir / "rel.txt").string() + "'");
  ASSERT_FALSE(run_setup(run));
  std::vector<std::string> progress;
  for (const auto& line : out.screen_lines()) {
    if (line.rfind(" Finished", 0) == 0) progress.push_back(line);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{" Finished " + fmt_i(1000000, 12) + " records",
                                                " Finished " + fmt_i(2000000, 12) + " records"}));
}

// gfile selects how GFILE is set. nullptr gives rel.txt in the temp folder. An empty string leaves
// GFILE out of the parameters, so the default name is used. "." stands for the temp folder itself.
struct bad_file_case {
  const char* name;
  const char* content;  // nullptr: no file at all
  const char* gfile;    // nullptr: the file in the test folder; "" the default
  std::vector<std::string> screen_tail;
  // The first {} in log_last is replaced by the path actually given as GFILE.
  std::string log_last;  // with the path of the file where {} stands
};

TEST(NrmFromFile, BadFilesEndTheRunWithTheirMessagesAndChangeNothing) {
  // Read errors end with the record reader's bad-value status in a 5-wide field.
  const std::string record_status = " Value of error: " + fmt_i(record_bad_value_status, 5);
  const std::string read_error = " ERROR in reading external relationship file" + record_status;
  const bad_file_case cases[] = {
      {"missing file", nullptr, nullptr, {}, " ERROR Relationship File not found : {}"},
      {"default name", nullptr, "", {}, " ERROR Relationship File not found : _null_"},
      {"a folder", nullptr, ".", {},
       " ERROR Could not open relationship file {} : Is a directory Value of error: " +
           fmt_i(EISDIR, 5)},
      {"id not in the pedigree",
       "1 1 1.0\n1 77 0.125\n",
       nullptr,
       {" Record : " + padded("1 77 0.125", 120),
        " Record " + fmt_i(2, 12) + " : " + fmt_i(1, 12) + fmt_i(77, 12) + free_format({0.125}).substr(1)},
       " ERROR Individual " + fmt_i(77, 12) + " not found in pedigree"},
      {"id 0", "1 1 1.0\n0 1 0.5\n", nullptr, {}, " ERROR Reading id 0 from Relationship file"},
      {"value not a number", "1 1 1.0\n2 1 abc\n", nullptr, {" Record read " + padded("2 1 abc", 120)}, read_error},
      {"line with two values", "1 1 1.0\n2 2\n", nullptr, {" Record read " + padded("2 2", 120)}, read_error},
      {"id beyond 32 bits", "1 4294967297 1.0\n", nullptr, {" Record read " + padded("1 4294967297 1.0", 120)},
       read_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, small_herd);
    const auto f_before = run.f;
    const auto matings_before = run.matings;
    std::string gfile = (dir / "rel.txt").string();
    // "." is replaced by the temp folder path, which exists but cannot be read as a file.
    if (c.gfile) gfile = std::string(c.gfile) == "." ? dir.path().string() : c.gfile;
    if (c.content) dir.write("rel.txt", c.content);
    // An empty gfile drops the GFILE assignment entirely, so the message shows the default name
    // _null_.
    open_parameters(run, dir, "SOURCE='file'" + (c.gfile && !*c.gfile ? std::string() : " GFILE='" + gfile + "'"));
    const auto stop = run_setup(run);
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, terminated);
    std::string expected_log = c.log_last;
    if (auto at = expected_log.find("{}"); at != std::string::npos) expected_log.replace(at, 2, gfile);
    EXPECT_EQ(out.log_lines().back(), expected_log);
    const auto screen = out.screen_lines();
    ASSERT_GE(screen.size(), c.screen_tail.size() + 1);
    // The screen ends with the tail of the case and then the error line.
    EXPECT_EQ(std::vector<std::string>(screen.end() - 1 - static_cast<std::ptrdiff_t>(c.screen_tail.size()),
                                       screen.end() - 1),
              c.screen_tail);
    // A run stopped by a bad file must leave the matrix unallocated and F and candidacy untouched.
    EXPECT_TRUE(run.nrm.empty());
    EXPECT_TRUE(run.nrm_id.empty());
    EXPECT_EQ(run.f, f_before);
    EXPECT_EQ(run.matings, matings_before);
  }
}

TEST(NrmFromFile, FileWrittenFromThePedigreeGivesTheSameMatrixBack) {
  // The test uses a real pedigree from the test data folder. The first run computes from the
  // pedigree and writes the file.
  const std::filesystem::path data = std::filesystem::path(TUK_TEST_DATA) / "pedigrees" / "atlas" / "atlas.dat";
  temp_dir dir;
  const std::string gfile = (dir / "atlas_rel.txt").string();
  tuktypestools from_pedigree;
  {
    captured_units out;
    load_pedigree(from_pedigree, read_data_file(data.string()));
    open_parameters(from_pedigree, dir, "GFILE='" + gfile + "'", "write.par");
    // The inner block keeps the writing run's captured output apart from that of the reading run.
    ASSERT_FALSE(run_setup(from_pedigree));
  }
  tuktypestools from_file;
  captured_units out;
  load_pedigree(from_file, read_data_file(data.string()));
  open_parameters(from_file, dir, "SOURCE='file' GFILE='" + gfile + "'", "read.par");
  ASSERT_FALSE(run_setup(from_file));

  EXPECT_EQ(from_file.matings, from_pedigree.matings);
  EXPECT_EQ(from_file.nrm_id, from_pedigree.nrm_id);
  ASSERT_EQ(from_file.nrm.size(), from_pedigree.nrm.size());
  ASSERT_GT(from_file.nnrm, 100);
  // Values at or below 1e-8 taken as a float are not written to the file, so they read back as 0.
  const double threshold = static_cast<double>(1.0e-8f);
  for (std::size_t p = 1; p < from_file.nrm.size(); ++p) {
    const double computed = from_pedigree.nrm[p];
    const double expected = computed > threshold ? computed : 0.0;
    // The file carries six significant digits, so agreement is checked relative to the value. A
    // zero expected value must match exactly.
    ASSERT_NEAR(from_file.nrm[p], expected, 5e-6 * std::fabs(expected)) << "position " << p;
  }
  // Every marked animal's diagonal is in the file: its F comes back.
  for (std::int32_t i = 1; i <= from_file.maxid; ++i) {
    if (from_file.nrm_id[i] > 0) {
      // The diagonal read back is 1 + F to six digits, so the tolerance scales with 1 + F.
      EXPECT_NEAR(from_file.f[i], from_pedigree.f[i], 5e-6 * (1.0 + from_pedigree.f[i]));
    }
  }
}

}  // namespace
}  // namespace tuk::test
