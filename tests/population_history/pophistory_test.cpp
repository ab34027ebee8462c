// The population-history phase run through the program on small pedigrees:
// the files as written, line by line, with the edge cases that matter, the
// contribution requests, and bad parameter input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "population_history/small_pedigrees.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

const std::string herd_file = std::string(TUK_TEST_DATA) + "/population_history/small_herd.dat";

struct run_output {
  run_result result;
  std::vector<std::string> f_coeff, f_summary, gencont, max_gc, log;
};

// Runs the program in a fresh folder on a data file with the given groups
// after DataParameters (PopulationHistory included by the caller) and a
// RelationshipMatrix group that ends the run after this phase.
run_output run_history(const std::string& data, const std::string& groups,
                       bool ignore_parent_errors = true) {
  temp_dir dir;
  dir.write("herd.dat", data);
  dir.write("tuk.par", std::string("&DataParameters DATAFILE = 'herd.dat' RESULTSDIRECTORY = 'r_'") +
                           (ignore_parent_errors ? " IGNOREPARENTALPEDIGREEERRORS = T" : "") +
                           " /\n&RelationshipMatrix TIMESTEPS = -1 /\n" + groups);
  run_output out;
  out.result = run_tuk(dir.path(), {"tuk.par"});
  out.f_coeff = read_lines(dir / "r_f_coeff.txt");
  out.f_summary = read_lines(dir / "r_F_summary.txt");
  out.gencont = read_lines(dir / "r_gencont.txt");
  out.max_gc = read_lines(dir / "r_max_gc.txt");
  out.log = read_lines(dir / "tuk.log");
  return out;
}

std::string herd() { return read_file(herd_file); }

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines from the first one equal to `from`, `count` of them.
std::vector<std::string> block(const std::vector<std::string>& lines, const std::string& from,
                               std::size_t count) {
  auto it = std::find(lines.begin(), lines.end(), from);
  if (it == lines.end()) return {};
  auto end = static_cast<std::size_t>(lines.end() - it) < count ? lines.end() : it + count;
  return {it, end};
}

const std::string blank80(80 - 11, ' ');  // "gencont.txt" as an 80-character field

const std::vector<std::string> founders_2004 = {
    "          10           0        2004       2  0.625000  0.625000 A               founder",
    "          20           0        2004       2  0.375000  0.375000 B               founder",
    "          60           0        2004       2  0.312500  0.000000 G               1/2 founder",
    "          99           0        2004       2  0.000000  0.000000 ID_Inserted     founder",
    "  ",
};

const std::vector<std::string> largest_2004 = {
    "          10        2004       2  0.625000  0.625000 A              ",
    "          30        2004       2  0.750000  0.500000 C              ",
    "          50        2004       2  0.937500  0.500000 E              ",
    "          80        2004       2  0.937500  0.500000 I              ",
    "          20        2004       2  0.375000  0.375000 B              ",
    "          40        2004       2  0.625000  0.250000 D              ",
    "          60        2004       2  0.312500  0.000000 G              ",
    "          90        2004       2  0.625000  0.000000 J              ",
    "          99        2004       2  0.000000  0.000000 ID_Inserted    ",
    "         100        2004       2  0.187500  0.000000 K              ",
};

TEST(PopulationHistory, SmallHerdFilesAsWritten) {
  const auto out = run_history(herd(), "&PopulationHistory /\n");
  ASSERT_EQ(out.result.status, 0) << out.result.err;

  const std::vector<std::string> f_coeff = {
      " # F    : Inbreeding coefficient",
      " # GEN  : Generation coefficient",
      " # PECn : Pedigree Completeness index in n generations",
      "      Animal        Sire         Dam Sex   Group       F     GEN PCI5   ",
      "          10           0           0   1    2000  0.0000  1.0000  0.0000",
      "          20           0           0   2    2000  0.0000  1.0000  0.0000",
      "          30          10          20   1    2002  0.0000  2.0000  0.0000",
      "          40          10          20   2    2002  0.0000  2.0000  0.0000",
      "          50          30          40   1    2004  0.2500  3.0000  0.2000",
      "          60          10           0   2    2003  0.0000  1.5000  0.0000",
      "          80          10          30   1    2004  0.2500  2.5000  0.0000",
      "          90          10          10   2    2001  0.5000  2.0000  0.0000",
      "          99           0           0   0   -9999  0.0000  1.0000  0.0000",
      "         100          99          20   1    2003  0.0000  2.0000  0.0000",
  };
  EXPECT_EQ(out.f_coeff, f_coeff);

  const std::string header =
      "   Group       N N.inbred      avg.F   max.F avg.coa   exp.F   alpha PCI5    Gencoef  GenInt";
  const std::vector<std::string> classes = {
      header,
      // Unrelated founders: avg.coa 1/(2N), exp.F 0.
      "    2000       2       0      0.0000  0.0000  0.2500  0.0000  0.0000  0.0000    1.00    0.00",
      // Full sibs of unrelated founders: avg.coa (1 + (N-1)/2)/(2N), exp.F 0.
      "    2002       2       0      0.0000  0.0000  0.3750  0.0000  0.0000  0.0000    2.00    2.00",
      "    2004       2       2      0.2500  0.2500  0.4688  0.3125 -0.0909  0.1000    2.75    2.50",
      // An inserted parent adds nothing to the generation interval of 100.
      "    2003       2       0      0.0000  0.0000  0.2500  0.0000  0.0000  0.0000    1.75    1.50",
      "    2001       1       1      0.5000  0.5000  0.7500  0.5000  0.0000  0.0000    2.00    1.00",
      // A class of one founder.
      "   -9999       1       0      0.0000  0.0000  0.5000  0.0000  0.0000  0.0000    1.00    0.00",
      "     ALL      10       3      0.1000  0.5000",
  };
  ASSERT_GE(out.f_summary.size(), 8 + classes.size());
  EXPECT_EQ(out.f_summary[0], " # avg.F   : Average inbreeding coefficient");
  EXPECT_EQ(out.f_summary[7], " # GenInt  : Generation Interval");
  EXPECT_EQ(std::vector<std::string>(out.f_summary.begin() + 8,
                                     out.f_summary.begin() + 8 + classes.size()),
            classes);
  // The log has the same lines, the ALL line last.
  EXPECT_EQ(block(out.log, header, classes.size()), classes);

  // Without Contribution groups: the founders of the youngest class (2004),
  // not of the class numbered last (-9999).
  std::vector<std::string> gencont = {
      "# Add.rel  : Additive genetic relationship ",
      "# Gen.cont : Genetic contribution ",
      "    Ancestor  Descendant       Group N.Group   Add.rel  Gen.cont",
  };
  gencont.insert(gencont.end(), founders_2004.begin(), founders_2004.end());
  EXPECT_EQ(out.gencont, gencont);
  std::vector<std::string> max_gc = {
      "# Largest genetic contributions",
      "# Add.rel  : Additive genetic relationship ",
      "# Gen.cont : Genetic contribution ",
      "    Ancestor       Group N.Group   Add.rel  Gen.cont",
  };
  max_gc.insert(max_gc.end(), largest_2004.begin(), largest_2004.end());
  EXPECT_EQ(out.max_gc, max_gc);

  // The note of the founder request in the summary file, which stays open
  // for the later phases.
  const std::vector<std::string> note = {"", "Contribution of founders to timestep written to file ",
                                         "", "gencont.txt" + blank80};
  EXPECT_EQ(std::vector<std::string>(out.f_summary.end() - 4, out.f_summary.end()), note);
  EXPECT_TRUE(contains(out.log, " Genetic contributions written to file gencont.txt" + blank80));
  EXPECT_TRUE(contains(split_lines(out.result.out),
                       "Contribution of founders to last timestep written to file "));
}

TEST(PopulationHistory, ContributionRequests) {
  const auto out = run_history(herd(),
                               "&PopulationHistory PCI_NGEN = 5 /\n"
                               "&Contribution ANCESTOR = 50, DESCENDANT = 10 /\n"  // reversed
                               "&Contribution ANCESTOR = 10 /\n"                   // alone
                               "&Contribution ANCESTOR = 12345 GROUP = 2004 /\n"   // not in pedigree
                               "&Contribution ANCESTOR = 12345 /\n"                // again
                               "&Contribution ANCESTOR = 10 GROUP = 2002 /\n"
                               "&Contribution ANCESTOR = 10 GROUP = 1999 /\n"  // no such class
                               "&Contribution /\n"                             // pass 7: nothing
                               "&Contribution GROUP = 2001 /\n"
                               "&Contribution ANCESTOR = 80 DESCENDANT = 80 /\n"
                               "&Contribution DESCENDANT = 777 /\n");  // not in pedigree
  ASSERT_EQ(out.result.status, 0) << out.result.err;
  std::vector<std::string> gencont(out.gencont.begin() + 3, out.gencont.end());
  std::vector<std::string> expected = founders_2004;
  for (const char* line : {
           "          10          50           0       0  0.500000  0.500000 A              E              ",
           "          10           0        2002       2  0.500000  0.500000 A              ",
           // Founders of the class of the selfed animal 90 (sire = dam = 10).
           "          10           0        2001       1  1.000000  1.000000 A               founder",
           "          20           0        2001       1  0.000000  0.000000 B               founder",
           "          60           0        2001       1  0.500000  0.000000 G               1/2 founder",
           "          99           0        2001       1  0.000000  0.000000 ID_Inserted     founder",
           "  ",
           // An animal with itself: 1 + F and the whole of its genes.
           "          80          80           0       0  1.250000  1.000000 I              I              ",
       }) {
    expected.push_back(line);
  }
  EXPECT_EQ(gencont, expected);

  // Two founder blocks of ten lines each; in the second, 10 and 90 tie and
  // the lower animal number comes first; no animal twice.
  ASSERT_EQ(out.max_gc.size(), 4u + 20u);
  EXPECT_EQ(std::vector<std::string>(out.max_gc.begin() + 4, out.max_gc.begin() + 14),
            largest_2004);
  EXPECT_EQ(out.max_gc[14], "          10        2001       1  1.000000  1.000000 A              ");
  EXPECT_EQ(out.max_gc[15], "          90        2001       1  1.500000  1.000000 J              ");
  EXPECT_EQ(out.max_gc[16], "          20        2001       1  0.000000  0.000000 B              ");

  const std::string absent = "  ERROR in namelist Contrib. Animal not in pedigree :         12345";
  EXPECT_EQ(std::count(out.log.begin(), out.log.end(), absent), 2);
  EXPECT_TRUE(
      contains(out.log, "  ERROR in namelist Contrib. Animal not in pedigree :           777"));
  EXPECT_EQ(std::count(out.log.begin(), out.log.end(), "  Request ignored"), 4);
  EXPECT_TRUE(contains(out.log, "  ERROR in namelist Contrib. No animal born at Group :          1999"));
  const std::string alone =
      "  Ancestor=          10 Descendant=           0 Group=           0 Namelist Contrib ignored";
  EXPECT_TRUE(contains(out.log, alone));
  const auto screen = split_lines(out.result.out);
  EXPECT_TRUE(contains(screen, alone));
  EXPECT_EQ(std::count(screen.begin(), screen.end(), " GC from ancestor :          10"), 4);

  // Notes in the summary file after the class lines.
  const std::vector<std::string> notes = {
      "", "Contribution of founders to timestep written to file ", "", "gencont.txt" + blank80,
      "", "Contribution of Ancestor       10 to descendant       50 written to file gencont.txt" + blank80,
      "", "Contribution of Ancestor       10 to group     2002 written to file gencont.txt" + blank80,
      "", "Contribution of founders to timestep written to file ", "", "gencont.txt" + blank80,
      "", "Contribution of Ancestor       80 to descendant       80 written to file gencont.txt" + blank80,
  };
  ASSERT_GE(out.f_summary.size(), notes.size());
  EXPECT_EQ(std::vector<std::string>(out.f_summary.end() - notes.size(), out.f_summary.end()), notes);
}

TEST(PopulationHistory, FirstEmptyGroupRepeatsTheFounderAnalysis) {
  const auto out = run_history(herd(), "&PopulationHistory /\n&Contribution /\n&Contribution /\n");
  ASSERT_EQ(out.result.status, 0) << out.result.err;
  std::vector<std::string> expected = founders_2004;
  expected.insert(expected.end(), founders_2004.begin(), founders_2004.end());
  EXPECT_EQ(std::vector<std::string>(out.gencont.begin() + 3, out.gencont.end()), expected);
  EXPECT_EQ(out.max_gc.size(), 4u + 2 * largest_2004.size());
}

TEST(PopulationHistory, CompletenessGenerations) {
  struct row {
    std::string ngen;
    std::string label;  // header of the index column, 8 characters
    std::string pci50;  // index of animal 50, whose four grandparents are known
  };
  const row rows[] = {
      {"1", " PCI1   ", "  1.0000"},   {"12", " PCI12  ", "  0.0833"},
      {"0", " PCI0   ", "  0.0000"},   {"-3", " PCI-   ", "  0.0000"},
      {"1000", " PCI*** ", "  0.0010"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ngen);
    const auto out = run_history(herd(), "&PopulationHistory PCI_NGEN = " + r.ngen + " /\n");
    ASSERT_EQ(out.result.status, 0) << out.result.err;
    ASSERT_EQ(out.f_coeff.size(), 14u);
    EXPECT_EQ(out.f_coeff[3], "      Animal        Sire         Dam Sex   Group       F     GEN" + r.label);
    EXPECT_EQ(out.f_coeff[8].substr(out.f_coeff[8].size() - 8), r.pci50);
    EXPECT_EQ(out.f_summary[8].substr(68, 8), r.label);
  }
}

// A line deep enough that the parents' completeness reaches into their
// second and third generations (the herd stops at the first): 6 = 1 x 2,
// 7 = 3 x ?, 8 = 6 x 7, 9 = 4 x 5, 10 = 8 x 9, 11 = 8 x ?, 12 = 10 x 11.
// Completeness per generation, worked down from the founders:
//   6 (1, 0, 0)   7 (.5, 0, 0)   8 (1, .75, 0)   9 (1, 0, 0)
//   10 (1, 1, .375)   11 (.5, .5, .375)
// The index is the harmonic mean of the parents' mean over n generations:
// for 12 with n = 2, means 1 and .5 give 2/3; with n = 3, 2.375/3 and
// 1.375/3 give .580556.
TEST(PopulationHistory, CompletenessOverSeveralGenerations) {
  const std::string line_of_descent =
      "1 0 0 1 0 0 0\n2 0 0 2 0 0 0\n3 0 0 1 0 0 0\n4 0 0 1 0 0 0\n5 0 0 2 0 0 0\n"
      "6 1 2 1 1 0 0\n7 3 0 2 1 0 0\n8 6 7 1 2 0 0\n9 4 5 2 1 0 0\n"
      "10 8 9 1 3 0 0\n11 8 0 2 3 0 0\n12 10 11 1 4 0 0\n";
  struct row {
    std::string ngen;
    std::vector<std::string> pci;  // index column of animals 1..12
  };
  const std::string zero = "  0.0000";
  const row rows[] = {
      {"2", {zero, zero, zero, zero, zero, zero, zero, "  0.3333", zero, "  0.6364", zero, "  0.6667"}},
      {"3", {zero, zero, zero, zero, zero, zero, zero, "  0.2222", zero, "  0.4242", zero, "  0.5806"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ngen);
    const auto out = run_history(line_of_descent, "&PopulationHistory PCI_NGEN = " + r.ngen + " /\n");
    ASSERT_EQ(out.result.status, 0) << out.result.err;
    ASSERT_EQ(out.f_coeff.size(), 4u + r.pci.size());
    std::vector<std::string> pci;
    for (std::size_t k = 4; k < out.f_coeff.size(); ++k)
      pci.push_back(out.f_coeff[k].substr(out.f_coeff[k].size() - 8));
    EXPECT_EQ(pci, r.pci);
  }
}

// The generation interval of a class is the mean over the members that have
// a parent age; founders and offspring of inserted parents neither add to it
// nor count. Class 4: 3 = 1 x 2 (ages 3 and 3: term 3), 4 = 1 x ? (1.5),
// 5 a founder (0), 6 = 99 x ? with 99 inserted (0): (3 + 1.5) / 2 = 2.25.
TEST(PopulationHistory, GenerationIntervalOfAClassWithAndWithoutParentAges) {
  const auto out = run_history(
      "1 0 0 1 1 0 0\n2 0 0 2 1 0 0\n3 1 2 1 4 0 0\n4 1 0 2 4 0 0\n5 0 0 1 4 0 0\n6 99 0 2 4 0 0\n",
      "&PopulationHistory /\n");
  ASSERT_EQ(out.result.status, 0) << out.result.err;
  const std::vector<std::string> classes = {
      "       1       2       0      0.0000  0.0000  0.2500  0.0000  0.0000  0.0000    1.00    0.00",
      // avg.coa: the half sibs 3 and 4 are related by 1/4, so (4 + 2/4) / 32.
      "       4       4       0      0.0000  0.0000  0.1406  0.0000  0.0000  0.0000    1.50    2.25",
      "   -9999       1       0      0.0000  0.0000  0.5000  0.0000  0.0000  0.0000    1.00    0.00",
      "     ALL       7       0      0.0000  0.0000",
  };
  ASSERT_GE(out.f_summary.size(), 9 + classes.size());
  EXPECT_EQ(std::vector<std::string>(out.f_summary.begin() + 9,
                                     out.f_summary.begin() + 9 + classes.size()),
            classes);
}

// Sixty founders, mated in pairs, have thirty offspring, the last class:
// ninety animals contribute, and the largest-contributions block stops at
// fifty of them. Each offspring carries 1/30 of the class's genes, each
// founder half as much; equal shares list the lower number first.
TEST(PopulationHistory, LargestContributionsStopAtFifty) {
  std::string data;
  for (int id = 1; id <= 60; ++id)
    data += std::to_string(id) + " 0 0 " + (id % 2 ? "1" : "2") + " 1 0 0 F\n";
  for (int k = 1; k <= 30; ++k)
    data += std::to_string(60 + k) + " " + std::to_string(2 * k - 1) + " " + std::to_string(2 * k) +
            " 1 2 0 0 O\n";
  const auto out = run_history(data, "&PopulationHistory /\n");
  ASSERT_EQ(out.result.status, 0) << out.result.err;
  auto id_field = [](int id) {
    const std::string digits = std::to_string(id);
    return std::string(12 - digits.size(), ' ') + digits;
  };
  std::vector<std::string> expected;
  for (int id = 61; id <= 90; ++id)
    expected.push_back(id_field(id) + "           2      30  0.033333  0.033333 O              ");
  for (int id = 1; id <= 20; ++id)
    expected.push_back(id_field(id) + "           2      30  0.016667  0.016667 F              ");
  ASSERT_EQ(out.max_gc.size(), 4u + 50u);
  EXPECT_EQ(std::vector<std::string>(out.max_gc.begin() + 4, out.max_gc.end()), expected);
}

TEST(PopulationHistory, DegenerateInputsPrintNoNonsense) {
  // An empty pedigree.
  {
    const auto out = run_history("", "&PopulationHistory /\n");
    ASSERT_EQ(out.result.status, 0) << out.result.err;
    EXPECT_EQ(out.f_coeff.size(), 4u);
    EXPECT_EQ(out.f_summary[9], "     ALL       0       0      0.0000  0.0000");
    EXPECT_EQ(out.gencont.size(), 4u);  // header lines and the block's closing blank line
    EXPECT_EQ(out.max_gc.size(), 4u);
  }
  // Birth times far apart: the parent's age passes 32 bits; half of it is
  // too wide for the column, not a wrapped-around negative age that would
  // drop out of the mean.
  // And a class of 40000 selfed offspring of one founder, whose 2·N·N
  // passes 32 bits: exp.F = a(s,s)/2 = 0.5.
  {
    std::string data = "1 0 0 1 -9998 0 0 .\n2 1 0 2 2147483647 0 0 .\n";
    data += "3 0 0 1 5 0 0 .\n";
    for (int k = 0; k < 40000; ++k) data += std::to_string(4 + k) + " 3 3 2 6 0 0 .\n";
    const auto out = run_history(data, "&PopulationHistory /\n", false);
    ASSERT_EQ(out.result.status, 0) << out.result.err;
    EXPECT_EQ(out.f_summary[10],
              "********       1       0      0.0000  0.0000  0.5000  0.0000  0.0000  0.0000    1.50********");
    EXPECT_EQ(out.f_summary[12].substr(0, 68),
              "       6   40000   40000      0.5000  0.5000  0.5000  0.5000  0.0000");
    const auto screen = split_lines(out.result.out);
    EXPECT_TRUE(contains(screen, " Finished        40000 animals"));
    for (const auto& lines : {out.f_coeff, out.f_summary, out.gencont, out.max_gc})
      for (const auto& line : lines) EXPECT_EQ(line.find("NaN"), std::string::npos) << line;
  }
}

// The groups of the phase are checked when the run starts: a faulty one ends
// the run with its message before the pedigree is read, so nothing of the
// phase is written.
TEST(PopulationHistory, BadParameterGroupEndsTheRunBeforeThePedigreeIsRead) {
  struct row {
    const char* what;
    std::string groups;
    std::string message;  // the log line before " Value of error:"
  };
  const row rows[] = {
      {"unknown member", "&PopulationHistory /\n&Contribution ANCESTOR = 10 COLOUR = 3 /\n",
       " Error in reading parameter file, namelist Contrib"},
      {"value of the wrong form", "&PopulationHistory /\n&Contribution ANCESTOR = 'ten' /\n",
       " Error in reading parameter file, namelist Contrib"},
      {"last group unterminated",
       "&PopulationHistory /\n&Contribution ANCESTOR = 10 GROUP = 2002 /\n&Contribution ANCESTOR = 10\n",
       " Error in reading parameter file, namelist Contrib"},
      {"no PopulationHistory", "&Contribution ANCESTOR = 10 /\n",
       " ERROR in reading TUK Parameter file, Namelist PopulationHistory"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const auto out = run_history(herd(), r.groups);
    EXPECT_EQ(out.result.status, 1);
    EXPECT_EQ(out.result.err, " Program terminated. Check file tuk.log\n");
    ASSERT_FALSE(out.log.empty());
    EXPECT_EQ(out.log.back().substr(0, out.log.back().find(" Value of error:")), r.message);
    EXPECT_EQ(out.result.out.find("Reading datafile"), std::string::npos);
    EXPECT_TRUE(out.f_coeff.empty());
    EXPECT_TRUE(out.gencont.empty());
  }
}

// Class summary and founder contributions against the dense matrices on a
// random pedigree: every printed figure agrees with the oracle to its last
// printed digit.
TEST(PopulationHistory, SummaryAgreesWithDenseMatrices) {
  const auto ped = random_pedigree({12, 9, 40, 3, 0.05, 0.02, 0.3, 0.03, 41});
  const int n = static_cast<int>(ped.size()) - 1;
  std::vector<int> btime(n + 1, 0);
  std::string data;
  for (int i = 1; i <= n; ++i) {
    btime[i] = 1 + std::max(ped[i].sire ? btime[ped[i].sire] : -1, ped[i].dam ? btime[ped[i].dam] : -1);
    data += std::to_string(i) + " " + std::to_string(ped[i].sire) + " " + std::to_string(ped[i].dam) +
            " 1 " + std::to_string(btime[i]) + " 0 0 .\n";
  }
  const auto out = run_history(data, "&PopulationHistory /\n", false);
  ASSERT_EQ(out.result.status, 0) << out.result.err;
  const auto a = tabular_relationships(ped);
  const auto t = tabular_gene_shares(ped);

  int checked = 0;
  for (std::size_t k = 9; k < out.f_summary.size() && out.f_summary[k].substr(0, 8) != "     ALL"; ++k) {
    const std::string& line = out.f_summary[k];
    const int time = std::stoi(line.substr(0, 8));
    std::vector<int> members;
    for (int i = 1; i <= n; ++i)
      if (btime[i] == time) members.push_back(i);
    ASSERT_EQ(std::stoi(line.substr(8, 8)), static_cast<int>(members.size()));
    double coa = 0.0, expf = 0.0;
    for (int i : members)
      for (int j : members) {
        coa += a(i, j);
        if (ped[i].sire && ped[j].dam) expf += a(ped[i].sire, ped[j].dam);
      }
    const double m = static_cast<double>(members.size());
    EXPECT_NEAR(std::stod(line.substr(44, 8)), coa / (2 * m * m), 0.5e-4 + 1e-7) << line;
    EXPECT_NEAR(std::stod(line.substr(52, 8)), expf / (2 * m * m), 0.5e-4 + 1e-7) << line;
    ++checked;
  }
  EXPECT_GT(checked, 5);

  // Founder lines of the youngest class.
  int youngest = *std::max_element(btime.begin() + 1, btime.end());
  std::vector<int> members;
  for (int i = 1; i <= n; ++i)
    if (btime[i] == youngest) members.push_back(i);
  int founders = 0;
  for (std::size_t k = 3; k < out.gencont.size() && out.gencont[k] != "  "; ++k) {
    const std::string& line = out.gencont[k];
    const int i = std::stoi(line.substr(0, 12));
    double rel = 0.0, share = 0.0;
    for (int m : members) {
      rel += a(i, m);
      share += t(m, i);
    }
    const double weight = ped[i].sire || ped[i].dam ? 0.5 : 1.0;
    EXPECT_NEAR(std::stod(line.substr(44, 10)), rel / members.size(), 0.5e-6 + 2e-7) << line;
    EXPECT_NEAR(std::stod(line.substr(54, 10)), weight * share / members.size(), 0.5e-6 + 2e-7)
        << line;
    ++founders;
  }
  EXPECT_GT(founders, 12);
}

}  // namespace
}  // namespace tuk::test
