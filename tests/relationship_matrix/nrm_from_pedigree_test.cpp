// The matrix from the pedigree: the relationship file's lines, the stored
// candidate elements, and bit-for-bit agreement with the literal
// column-by-column computation over the whole pedigree.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "relationship_matrix/nrm_fixture.hpp"

namespace tuk::test {
namespace {

// Checks the phase when it computes the matrix from the pedigree. Small hand-made pedigrees have
// their relationship-file lines and packed candidate matrix written out in full. Other tests cover
// null file names and progress lines over 2500 animals. Random pedigrees, run with and without a
// file, are compared bit for bit with literal_matrix from the fixture. Each case builds a fresh
// temp folder, captured units and run state, then calls setup_nrm through run_setup.
struct layout_case {
  const char* name;
  std::vector<record> records;
  std::vector<std::string> file;
  std::vector<std::int32_t> candidates;        // old ids, in row order
  std::vector<double> nrm;                     // packed, from position 1
  std::int32_t maxage;
};

// Lines come column by column, with animal j then each marked k <= j. In the first case 50 is 30 x
// 40, two full sibs related by 0.5, so 50 has F 0.25 and diagonal 1.25. Its relationship to each
// of 30 and 40 is 0.75. -60 is unrelated, so its row is 0, 0, 0, 1.
TEST(NrmFromPedigree, WritesEveryMarkedPairAboveTheThresholdAndStoresCandidatePairs) {
  const layout_case cases[] = {
      // 10 and 20 are marked parents but no candidates; -60 is an unrelated
      // candidate with a negative id.
      {"full sibs and their inbred offspring",
       {{10, 0, 0, 1, 0}, {20, 0, 0, 1, 0}, {30, 10, 20, 2, 1}, {40, 10, 20, 2, 1},
        {50, 30, 40, 3, 1}, {-60, 0, 0, 3, 1}},
       {" 10 10 1.00000", " 20 20 1.00000", " 30 10 0.500000", " 30 20 0.500000",
        " 30 30 1.00000", " 40 10 0.500000", " 40 20 0.500000", " 40 30 0.500000",
        " 40 40 1.00000", " 50 10 0.500000", " 50 20 0.500000", " 50 30 0.750000",
        " 50 40 0.750000", " 50 50 1.25000", " -60 -60 1.00000"},
       {30, 40, 50, -60},
       {1.0, 0.5, 1.0, 0.75, 0.75, 1.25, 0.0, 0.0, 0.0, 1.0},
       2},
      // Half first cousins 8 and 9: 1/16, written in exponent form.
      {"half first cousins",
       {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {4, 0, 0, 1, 0}, {5, 0, 0, 1, 0},
        {6, 1, 2, 1, 0}, {7, 1, 3, 1, 0}, {8, 6, 4, 2, 1}, {9, 7, 5, 2, 1}},
       {" 4 4 1.00000", " 5 5 1.00000", " 6 6 1.00000", " 7 6 0.250000", " 7 7 1.00000",
        " 8 4 0.500000", " 8 6 0.500000", " 8 7 0.125000", " 8 8 1.00000", " 9 5 0.500000",
        " 9 6 0.125000", " 9 7 0.500000", " 9 8 0.625000E-01", " 9 9 1.00000"},
       {8, 9},
       {1.0, 0.0625, 1.0},
       1},
      // A candidate that is animal 1 has a column of its diagonal only.
      {"candidate numbered first", {{7, 0, 0, 1, 1}, {8, 7, 0, 2, 1}},
       {" 7 7 1.00000", " 8 7 0.500000", " 8 8 1.00000"}, {7, 8}, {1.0, 0.5, 1.0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, c.records);
    const std::string gfile = (dir / "rel.txt").string();
    open_parameters(run, dir, "GFILE = '" + gfile + "'");
    ASSERT_FALSE(run_setup(run));
    EXPECT_EQ(read_lines(dir / "rel.txt"), c.file);
    // The packed array has nnrm(nnrm+1)/2 elements plus position 0, which is unused.
    ASSERT_EQ(run.nrm.size(), c.nrm.size() + 1);
    EXPECT_EQ(std::vector<double>(run.nrm.begin() + 1, run.nrm.end()), c.nrm);
    for (std::size_t r = 0; r < c.candidates.size(); ++r) {
      std::int32_t animal = 0;
      // Old ids are mapped to pedigree numbers through the tree. Each candidate's row must match
      // its place in the list.
      ASSERT_TRUE(run.tree.find(c.candidates[r], animal));
      EXPECT_EQ(run.nrm_id[animal], static_cast<std::int32_t>(r + 1));
    }
    const auto log = out.log_lines();
    std::string padded = gfile;
    padded.resize(80, ' ');
    EXPECT_TRUE(contains_line(log, " Computing full pedigree for the previous " + fmt_i(c.maxage, 12) +
                                       " periods"));
    EXPECT_TRUE(contains_line(log, "Relationship matrix written to file :" + padded));
    EXPECT_TRUE(contains_line(log, "Number of records written to file   :" +
                                       fmt_i(static_cast<std::int64_t>(c.file.size()), 10)));
  }
}

TEST(NrmFromPedigree, NullFileNameInAnyCaseWritesNoFile) {
  for (const char* name : {"_null_", "_NULL_", "  _Null_"}) {
    SCOPED_TRACE(name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, {{1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {3, 1, 2, 2, 1}});
    open_parameters(run, dir, std::string("GFILE = '") + name + "'");
    // None of the spellings may create a file or log the computing and writing lines. The matrix
    // is still computed: 3 = 1 x 2 gives 0.5 to each parent, and the founders give 0 between them.
    ASSERT_FALSE(run_setup(run));
    EXPECT_FALSE(std::filesystem::exists(name));
    // The name with its leading spaces removed must not exist either. The check is made in the
    // current directory.
    EXPECT_FALSE(std::filesystem::exists(std::string(name).substr(std::string(name).find('_'))));
    for (const auto& line : out.log_lines()) {
      EXPECT_EQ(line.find("Computing full pedigree"), std::string::npos);
      EXPECT_EQ(line.find("Relationship matrix written"), std::string::npos);
    }
    EXPECT_EQ(std::vector<double>(run.nrm.begin() + 1, run.nrm.end()),
              (std::vector<double>{1.0, 0.0, 1.0, 0.5, 0.5, 1.0}));
  }
}

TEST(NrmFromPedigree, ProgressEveryThousandColumns) {
  // 2500 animals of one cohort are all marked, every third a candidate with
  // parents among the founders: the candidates' columns are computed in the
  // runs between the progress lines, and the matrix is the one computed
  // column after column.
  std::vector<record> records;
  for (std::int32_t id = 1; id <= 2500; ++id) {
    // Multiples of 3 from 101 to 2500 number 833 - 33 = 800, which is the nnrm checked below.
    // Their parents come from ids 1..50 and 51..97, which are founders.
    const bool candidate = id > 100 && id % 3 == 0;
    records.push_back({id, candidate ? id % 50 + 1 : 0, candidate ? id % 47 + 51 : 0, 0,
                       candidate ? 1 : 0});
  }
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  load_pedigree(run, records);
  open_parameters(run, dir, "");
  ASSERT_FALSE(run_setup(run));
  std::vector<std::string> progress;
  for (const auto& line : out.screen_lines()) {
    if (line.rfind(" Finished", 0) == 0) progress.push_back(line);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{" Finished " + fmt_i(1000, 12) + " individuals",
                                                " Finished " + fmt_i(2000, 12) + " individuals"}));
  EXPECT_EQ(run.nnrm, 800);
  EXPECT_EQ(run.nrm, literal_matrix(run).nrm);
}

// memcmp also separates -0.0 from 0.0, which == on doubles treats as equal.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(NrmFromPedigree, AgreesBitForBitWithTheLiteralComputation) {
  struct random_case {
    std::uint32_t seed;
    int per_time;
    int times;
    const char* body;
  };
  // Four random pedigrees of different sizes and depths, some with a TIMESTEPS setting.
  const random_case cases[] = {
      {1, 40, 12, ""}, {2, 60, 8, "TIMESTEPS=1"}, {3, 25, 20, "TIMESTEPS=4"}, {4, 80, 6, ""},
  };
  for (const auto& c : cases) {
    // Each pedigree runs without a file and then with one, so writing the file is checked not to
    // change the matrix.
    for (bool with_file : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << c.seed << (with_file ? " with file" : ""));
      temp_dir dir;
      captured_units out;
      tuktypestools run;
      load_pedigree(run, random_records(c.seed, c.per_time, c.times));
      std::string body = c.body;
      if (with_file) body += " GFILE='" + (dir / "rel.txt").string() + "'";
      open_parameters(run, dir, body);
      ASSERT_FALSE(run_setup(run));
      // More than 10 rows make sure the comparison covers a matrix of real size.
      ASSERT_GT(run.nnrm, 10);
      const literal_result literal = literal_matrix(run);
      EXPECT_TRUE(same_bits(run.nrm, literal.nrm));
      if (with_file) {
        // The file text must equal the literal lines: only pairs above the threshold, in column
        // order.
        EXPECT_EQ(read_file(dir / "rel.txt"), literal.file);
      }
    }
  }
}

}  // namespace
}  // namespace tuk::test
