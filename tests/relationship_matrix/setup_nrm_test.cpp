// The set-up of the relationship-matrix phase: the group, a negative
// TIMESTEPS, the cohorts, the marks, the rows, the sizing and its failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <set>

#include "relationship_matrix/nrm_fixture.hpp"

namespace tuk::test {
namespace {

// A std::string copy, so it can be compared directly with the message carried by a stop.
const std::string terminated(terminated_message);
const std::string group_message = " ERROR in reading TUK Parameter file, Namelist RelationshipMatrix";

// A message as the error exit writes it with a status.
std::string with_status(const std::string& message, int status) {
  // The status is right-aligned to width 5; for example, status 1 gives "Value of error:     1".
  return message + " Value of error: " + fmt_i(status, 5);
}

std::string cohorts_line(std::int32_t maxage) {
  return "Number of cohorts included in computing the numerator relationship : " + fmt_i(maxage, 8);
}

// The ids written to the relationship file, i.e. the marked animals.
std::set<std::int32_t> ids_in_file(const std::filesystem::path& path) {
  // Only the first two integers of each line are read. A line without them adds 0 to the set, so
  // the relationship file must hold no such lines for the comparison to hold.
  std::set<std::int32_t> ids;
  for (const auto& line : read_lines(path)) {
    std::istringstream s(line);
    std::int32_t a = 0, b = 0;
    s >> a >> b;
    ids.insert(a);
    ids.insert(b);
  }
  return ids;
}

TEST(SetupNrm, NegativeTimestepsBuildsNothingAndEndsTheRunAfterThisPhase) {
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  load_pedigree(run, {{1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {3, 1, 2, 2, 1}});
  open_parameters(run, dir, " timesteps = -1");
  // run_setup returning no stop means no error exit. progstatus then carries the request to end
  // after this phase.
  ASSERT_FALSE(run_setup(run));
  EXPECT_FALSE(run.progstatus);
  EXPECT_TRUE(run.nrm.empty());
  EXPECT_TRUE(run.nrm_id.empty());
  EXPECT_EQ(run.nnrm, 0);
  const auto log = out.log_lines();
  ASSERT_GE(log.size(), 6u);
  // The opening rule has 71 dashes and the closing rule before the final two lines has 70; both
  // widths are checked exactly.
  EXPECT_EQ(log[0], " " + std::string(71, '-'));
  EXPECT_EQ(log[1], " Computing/Reading Relationship Matrix  ");
  EXPECT_EQ(log[3], " Parameters ");
  EXPECT_EQ(log[log.size() - 3], " " + std::string(70, '-'));
  EXPECT_EQ(log[log.size() - 2], " Numerator Relationship not computed");
  EXPECT_EQ(log[log.size() - 1], " TUK terminated with parameter TimeSteps<0 in &RelationshipMatrix");
  // Nothing goes to the screen for this path, only to the log.
  EXPECT_TRUE(out.screen.str().empty());
}

TEST(SetupNrm, ZeroAndPositiveTimestepsKeepTheRunGoing) {
  // An empty body leaves TIMESTEPS at its default, which must behave like zero or a positive
  // value.
  for (const char* body : {"TIMESTEPS = 0", "TIMESTEPS = 3", ""}) {
    SCOPED_TRACE(body);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, {{1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}, {3, 1, 2, 2, 1}});
    open_parameters(run, dir, body);
    ASSERT_FALSE(run_setup(run));
    EXPECT_TRUE(run.progstatus);
    // All three animals carry a nonzero fifth field, and all three take rows.
    EXPECT_EQ(run.nnrm, 3);
    // With no SOURCE given, the relationships come from the pedigree.
    EXPECT_TRUE(run.pedsource);
  }
}

// Candidates born at 5..7; the time-7 candidate 31 has a sire born at 2,
// every other parent is born at 3 or later.
const std::vector<record> cohort_pedigree = {
    {1, 0, 0, 2, 0},  {2, 0, 0, 3, 0},   {3, 0, 0, 3, 0},  {4, 0, 0, 4, 0},
    {10, 2, 3, 5, 1}, {20, 3, 4, 6, 1},  {31, 1, 4, 7, 1}, {32, 2, 3, 7, 0},
};

struct cohort_case {
  const char* name;
  std::vector<record> records;
  const char* body;
  std::int32_t maxage;
  std::int32_t candidates;
  // Animals expected in the relationship file, compared through ids_in_file against the GFILE each
  // case writes.
  std::set<std::int32_t> marked;  // by old id
};

TEST(SetupNrm, CohortsCountBackFromTheLastBirthTime) {
  const cohort_case cases[] = {
      // 7 - 5 + 1 = 3 from the candidates, raised to 5 by the sire born at 2.
      {"parents of the last cohort raise the count", cohort_pedigree, "", 5, 3, {1, 2, 3, 4, 10, 20, 31, 32}},
      {"a positive TIMESTEPS replaces the count", cohort_pedigree, "TIMESTEPS=2", 2, 3, {1, 2, 3, 4, 10, 20, 31, 32}},
      // Candidate 10 lies outside one cohort: it keeps its row but its parents
      // come in only as parents of the last cohort (2 and 3 through 32).
      {"a candidate older than the cohorts", cohort_pedigree, "TIMESTEPS=1", 1, 3, {1, 2, 3, 4, 10, 20, 31, 32}},
      {"parents of an old candidate stay out",
       {{1, 0, 0, 2, 0}, {2, 0, 0, 3, 0}, {5, 0, 0, 3, 0}, {10, 1, 2, 5, 1}, {31, 5, 5, 7, 1}},
       "TIMESTEPS=1", 1, 2, {5, 10, 31}},
      // An inserted parent (no record) counts as age 1 and raises nothing.
      {"an inserted parent of a candidate", {{4, 0, 0, 6, 0}, {31, 99, 4, 7, 1}}, "", 1, 1, {99, 4, 31}},
      // No candidates: the count starts from 1 and the parents decide.
      {"no candidates", {{1, 0, 0, 1, 0}, {2, 0, 0, 2, 0}, {3, 1, 2, 4, 0}, {4, 2, 2, 4, 0}}, "", 3, 0, {1, 2, 3, 4}},
      {"no candidates, parents one step back", {{1, 0, 0, 1, 0}, {2, 0, 0, 3, 0}, {3, 2, 2, 4, 0}}, "", 1, 0, {2, 3}},
      // With negative birth times a start from a wrapped difference would be
      // huge and mark animal 1 as well.
      {"no candidates, negative birth times", {{1, 0, 0, -20, 0}, {2, 0, 0, -7, 0}, {3, 2, 2, -5, 0}}, "", 2, 0, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, c.records);
    // Every case writes GFILE, because the set of ids in that file is the only view this test has
    // of which animals were marked.
    open_parameters(run, dir, std::string(c.body) + " GFILE='" + (dir / "rel.txt").string() + "'");
    ASSERT_FALSE(run_setup(run));
    EXPECT_EQ(run.maxage, c.maxage);
    EXPECT_EQ(run.nnrm, c.candidates);
    const auto log = out.log_lines();
    EXPECT_TRUE(contains_line(log, cohorts_line(c.maxage)));
    // The logged count of required individuals must equal the number of distinct ids written to
    // the file.
    EXPECT_TRUE(contains_line(log, "Individuals in Numerator Relationship Matrix required for OCS:" +
                                       fmt_i(static_cast<std::int64_t>(c.marked.size()), 8)));
    EXPECT_EQ(ids_in_file(dir / "rel.txt"), c.marked);
  }
}

TEST(SetupNrm, CandidatesTakeRowsInAnimalOrder) {
  // Candidates are animals 3, 8, 9, 20 and 21.
  std::vector<record> records;
  // All 21 animals share birth time 1, so all fall in the one cohort and are marked, which gives
  // the 21 logged below.
  for (std::int32_t id = 1; id <= 21; ++id) {
    const bool candidate = id == 3 || id == 8 || id == 9 || id == 20 || id == 21;
    records.push_back({id, 0, 0, 1, candidate ? 2 : 0});
  }
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  load_pedigree(run, records);
  open_parameters(run, dir, "");
  ASSERT_FALSE(run_setup(run));
  // nrm_id is indexed by animal number from 1 to maxid, which gives 22 entries. Non-candidates
  // keep 0, and candidates get rows 1 to 5 in ascending animal order.
  std::vector<std::int32_t> expected(22, 0);
  expected[3] = 1;
  expected[8] = 2;
  expected[9] = 3;
  expected[20] = 4;
  expected[21] = 5;
  EXPECT_EQ(run.nrm_id, expected);
  EXPECT_EQ(run.nnrm, 5);
  // Five candidates give 5 x 6 / 2 = 15 elements on the screen, while the stored vector holds 16.
  EXPECT_EQ(run.nrm.size(), 16u);
  const auto screen = out.screen_lines();
  ASSERT_GE(screen.size(), 3u);
  EXPECT_EQ(screen[0], " Allocating memory for relationship matrix with " + fmt_i(15, 21) + " elements");
  EXPECT_EQ(screen[1], "App. memory required for NRM (Gb):    0.00");
  EXPECT_EQ(screen[2], " Computing Numerator Relationship Matrix for " + fmt_i(5, 12) + " individuals");
  const auto log = out.log_lines();
  EXPECT_TRUE(contains_line(log, "Candidates in Numerator Relationship Matrix stored in memeory:       5"));
  EXPECT_TRUE(contains_line(log, "Individuals in Numerator Relationship Matrix required for OCS:      21"));
}

TEST(SetupNrm, SourceIsCaseInsensitive) {
  struct source_case {
    const char* value;
    bool pedigree;
  };
  // Surrounding blanks and any letter case still select pedigree mode. A misspelt value such as
  // "pedigre" falls back to file mode.
  const source_case cases[] = {{"pedigree", true}, {"PEDIGREE", true},  {"Pedigree", true},
                               {"  pedigree  ", true}, {"file", false}, {"pedigre", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, {{1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}});
    // rel.txt exists in every case, so the file-mode cases read it successfully instead of
    // failing.
    dir.write("rel.txt", "1 1 1.0\n2 2 1.0\n");
    open_parameters(run, dir,
                    std::string("SOURCE='") + c.value + "', GFILE='" + (dir / "rel.txt").string() + "'");
    ASSERT_FALSE(run_setup(run));
    EXPECT_EQ(run.pedsource, c.pedigree);
    EXPECT_EQ(contains_line(out.screen_lines(), " Reading relationship matrix from file"), !c.pedigree);
  }
}

struct failure_case {
  const char* name;
  std::vector<record> records;
  std::string parameter_file;  // whole content; empty = the group with GFILE below
  std::vector<std::string> log_tail;
  std::vector<std::string> screen = {};  // whole screen, when checked
};

TEST(SetupNrm, FailuresEndTheRunWithTheirMessagesAndLeaveNoMatrix) {
  // 300000 x 300001 / 2 = 45000150000 elements; at 8 bytes each that is 360001200000 bytes, or
  // 335.28 GiB.
  std::vector<record> many;  // 300,000 candidates: 45 billion elements
  for (std::int32_t id = 1; id <= 300000; ++id) many.push_back({id, 0, 0, 1, 1});
  // The age is the last birth time minus the birth time plus 1: 10 - INT_MIN + 1 = 2147483659 in
  // 64 bits. Subtracting 2^32 gives -2147483637, the value the age takes when it wraps in 32 bits.
  const std::int64_t illegal_age = 10LL - INT_MIN + 1 - (1LL << 32);
  const failure_case cases[] = {
      {"missing group",
       {{1, 0, 0, 1, 1}},
       "&OCSParameters NMATINGS=2 /\n",
       {with_status(group_message, -1)}},
      {"unknown member",
       {{1, 0, 0, 1, 1}},
       "&RelationshipMatrix SORCE='file' /\n",
       {with_status(group_message, group_unknown_member)}},
      {"birth time beyond the 32-bit range of ages",
       {{1, 0, 0, INT_MIN, 0}, {2, 0, 0, 10, 1}},
       "&RelationshipMatrix /\n",
       {free_format({"ERROR in data : Illegal birth_time in record :", 1,
                     static_cast<std::int32_t>(illegal_age), 11, INT_MIN})}},
      {"matrix larger than the memory",
       many,
       "&RelationshipMatrix /\n",
       {"Allocating memory for Relationship file", "Allocation failed ",
        " Size of real array NRM to be allocated :" + fmt_i(45000150000LL, 21),
        with_status(" ERROR in allocating memory NRM in subroutine Relationship", ENOMEM)},
       // The size and its memory (8 bytes an element, in GiB) come before the
       // failure.
       {" Allocating memory for relationship matrix with " + fmt_i(45000150000LL, 21) + " elements",
        "App. memory required for NRM (Gb):  335.28",
        with_status(" ERROR in allocating memory NRM in subroutine Relationship", ENOMEM)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, c.records);
    dir.write("tuk.par", c.parameter_file);
    // The parameter text is written and opened exactly as given, so a case can omit the group or
    // misspell a member.
    run.parms.open((dir / "tuk.par").string());
    const auto stop = run_setup(run);
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, terminated);
    const auto log = out.log_lines();
    ASSERT_GE(log.size(), c.log_tail.size());
    // Only the last lines are compared, as many as the case lists, so earlier header lines in the
    // log do not matter.
    const std::vector<std::string> tail(log.end() - static_cast<std::ptrdiff_t>(c.log_tail.size()), log.end());
    EXPECT_EQ(tail, c.log_tail);
    // The screen is compared whole, and only for cases that list it.
    if (!c.screen.empty()) {
      EXPECT_EQ(out.screen_lines(), c.screen);
    }
    // After every failure, no partly built matrix or row map may remain.
    EXPECT_TRUE(run.nrm.empty());
    EXPECT_TRUE(run.nrm_id.empty());
    EXPECT_EQ(run.nnrm, 0);
  }
}

// The output layer refuses the relationship file when it names a file the
// run reads, however it is spelt.
TEST(SetupNrm, RelationshipFileNeverOverwritesAnInput) {
  for (const char* input : {"data", "parameters"}) {
    SCOPED_TRACE(input);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, {{1, 0, 0, 1, 1}, {2, 0, 0, 1, 1}});
    dir.write("tuk.dat", "1 0 0 1 1 1 0.0\n2 0 0 1 1 1 0.0\n");
    // The data file is held under its plain absolute name.
    run.datafile = (dir / "tuk.dat").string();
    // The same files, spelt differently from the names the run holds.
    const std::string target = std::string(input) == "data" ? (dir / "." / "tuk.dat").string()
                                                            : (dir / "." / "tuk.par").string();
    open_parameters(run, dir, "GFILE='" + target + "'");
    // Registers the data and parameter files with their units, so the output layer knows which
    // files the run reads.
    set_run_files({{data_unit, "data file", run.datafile, false},
                   {parameter_unit, "parameter file", run.tukparmfile, false}});
    const std::string data_before = read_file(dir / "tuk.dat");
    const std::string par_before = read_file(dir / "tuk.par");
    const auto stop = run_setup(run);
    ASSERT_TRUE(stop);
    // The refusal is reported as errno 16 with its system text, after the path exactly as given in
    // GFILE.
    EXPECT_EQ(out.log_lines().back(),
              " ERROR in opening file  " + target +
                  " : Device or resource busy Value of error:    16");
    // Both inputs must be byte-identical after the refused open.
    EXPECT_EQ(read_file(dir / "tuk.dat"), data_before);
    EXPECT_EQ(read_file(dir / "tuk.par"), par_before);
    EXPECT_TRUE(run.nrm.empty());
  }
}

}  // namespace
}  // namespace tuk::test
