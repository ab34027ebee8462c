/*
 * Tests a reader of grouped name = value parameter text through a file fixture that writes the
 * text and holds an open parameter_file. Each case builds a sample_group, whose members() hands
 * out pointers to its own fields, so read_group assigns straight into the group and the test reads
 * the fields back. The cases cover which group gets opened, the accepted value forms for each
 * member type, where a series of reads resumes with and without a rewind, what open reports for
 * files it cannot read, and how read_group_or_stop echoes to the log or stops the run.
 */
#include "frame/parameter_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <variant>
#include <vector>

#include "frame/error_exit.hpp"
#include "tools/parameter_file_fixture.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk {
namespace {

// A group with one member of each type, starting from known values.
struct sample_group {
  std::int32_t i = 7;
  double r = 0.25;
  bool l = false;
  std::string s = "start";

  // The pointers refer to this object's fields, so the vector is only usable while this group
  // lives. The names are upper case while the case texts use mixed case.
  std::vector<namelist_member> members() {
    return {{"I", &i}, {"R", &r}, {"L", &l}, {"S", &s}};
  }
};

using test::file_fixture;

// status is what read_group returns: 0 for a read group, -1 when the group is absent, or a named
// failure code. The four values are the members after the read.
struct group_case {
  const char* what;
  std::string text;
  int status;
  std::int32_t i;
  double r;
  bool l;
  std::string s;
};

TEST(ParameterFile, ReadsGroupAndAssignsMembersAsRead) {
  const std::vector<group_case> cases = {
      {"all members on one line", "&Sample I=12, R=-1, L=T, S='tuk.dat' /\n", 0, 12, -1.0, true, "tuk.dat"},
      {"names in any case, one item a line",
       "&sAMPLE\n i = -5\n r = 2.5e3\n l = .true.\n s = \"x\"\n/\n", 0, -5, 2500.0, true, "x"},
      {"blanks and line ends as separators, value on the next line",
       "&Sample I\n =\n 3 R=1.5\n\n L=F /", 0, 3, 1.5, false, "start"},
      {"tabs and CRLF line ends", "&Sample\r\n\tI=4\t,R=0.5\r\n/\r\n", 0, 4, 0.5, false, "start"},
      {"empty group leaves every member", "&Sample/\n", 0, 7, 0.25, false, "start"},
      {"members named twice take the last value", "&Sample I=1, I=2 /", 0, 2, 0.25, false, "start"},
      {"comments inside the group", "&Sample ! I=99 is a comment\n I=4 ! here too\n/\n", 0, 4, 0.25, false,
       "start"},
      {"free text, comments and other groups before the group",
       "Parameters of a test run, don't mind the quote\n! comment\n&Other I=1 /\n&Sample I=5 /\n", 0, 5, 0.25,
       false, "start"},
      {"a longer group name does not open the group", "&SampleX I=1 /\n&Sample I=2 /\n", 0, 2, 0.25, false,
       "start"},
      {"a group opens wherever it stands on a line", "see &Sample I=9 /\n", 0, 9, 0.25, false, "start"},
      {"two groups on one line", "&Other I=1 / &Sample I=6 /\n", 0, 6, 0.25, false, "start"},
      {"a byte-order mark before the first group", "\xEF\xBB\xBF&Sample I=8 /\n", 0, 8, 0.25, false,
       "start"},
      {"empty file", "", -1, 7, 0.25, false, "start"},
      {"only other groups", "&Other I=1 /\n&SampleX I=1 /\n", -1, 7, 0.25, false, "start"},
      // Failures: the members before the failing item keep what was read.
      {"misspelt member name", "&Sample I=3, IX=1, R=2 /", group_unknown_member, 3, 0.25, false, "start"},
      {"value of the wrong form", "&Sample I=3, R=oops, L=T /", group_bad_value, 3, 0.25, false, "start"},
      {"missing value", "&Sample I=, R=1 /", group_bad_value, 7, 0.25, false, "start"},
      {"missing value before the close", "&Sample R=1 I= /", group_bad_value, 7, 1.0, false, "start"},
      {"missing equals sign", "&Sample I 1 /", group_bad_item, 7, 0.25, false, "start"},
      {"two values for one member", "&Sample I=1 2 /", group_bad_item, 1, 0.25, false, "start"},
      {"file ends inside the group", "&Sample I=1\n L=T\n", group_not_closed, 1, 0.25, true, "start"},
      {"file ends after the equals sign", "&Sample I=", group_not_closed, 7, 0.25, false, "start"},
      {"next group opens before the close", "&Sample I=1\n&Other J=2 /\n", group_bad_item, 1, 0.25, false,
       "start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture and group for each case, so no read position or value carries over from the
    // case before.
    file_fixture f(c.text);
    sample_group g;
    // Built after g and from g, because the pointers must aim at this case's group.
    auto members = g.members();
    EXPECT_EQ(f.parms.read_group("Sample", members), c.status);
    EXPECT_EQ(g.i, c.i);
    EXPECT_EQ(g.r, c.r);
    EXPECT_EQ(g.l, c.l);
    EXPECT_EQ(g.s, c.s);
  }
}

// Pairs one member with the raw text placed after its equals sign.
struct value_case {
  const char* member;
  std::string value;
  bool accepted;
  std::variant<std::int32_t, double, bool, std::string> expected;  // unused when refused
};

TEST(ParameterFile, ValueFormsByMemberType) {
  // A 300-character value checks that strings are not cut to some fixed length.
  const std::string long_name(300, 'x');
  const std::vector<value_case> cases = {
      {"I", "42", true, 42},
      {"I", "+42", true, 42},
      {"I", "-2147483648", true, std::int32_t{-2147483647 - 1}},
      {"I", "2147483647", true, 2147483647},
      {"I", "2147483648", false, 0},
      {"I", "-2147483649", false, 0},
      {"I", "10.0", false, 0},
      {"I", "1e3", false, 0},
      {"I", "+-1", false, 0},
      {"I", "-", false, 0},
      {"I", "12a", false, 0},
      {"I", "'12'", false, 0},
      {"R", "-1", true, -1.0},
      {"R", "0.05", true, 0.05},
      {"R", ".5", true, 0.5},
      {"R", "5.", true, 5.0},
      {"R", "+1.5E+2", true, 150.0},
      {"R", "1e-7", true, 1e-7},
      {"R", "1.0D-3", true, 1.0e-3},
      {"R", "2.5d0", true, 2.5},
      {"R", "-3.25E2", true, -325.0},
      {"R", ".", false, 0},
      {"R", "e5", false, 0},
      {"R", "1.0E", false, 0},
      {"R", "1.0E+", false, 0},
      {"R", "1.0Q3", false, 0},
      {"R", "1.2.3", false, 0},
      {"R", "1e999", false, 0},
      {"R", "inf", false, 0},
      {"R", "nan", false, 0},
      {"L", "T", true, true},
      {"L", "f", true, false},
      {"L", ".TRUE.", true, true},
      {"L", ".false.", true, false},
      {"L", ".t.", true, true},
      {"L", "True", true, true},
      {"L", "FALSE", true, false},
      {"L", "yes", false, false},
      {"L", "1", false, false},
      {"L", "'T'", false, false},
      {"S", "'tuk.dat'", true, std::string("tuk.dat")},
      {"S", "\"tuk.dat\"", true, std::string("tuk.dat")},
      {"S", "'_NULL_'", true, std::string("_NULL_")},
      {"S", "'it''s'", true, std::string("it's")},
      {"S", "\"say \"\"hi\"\"\"", true, std::string("say \"hi\"")},
      {"S", "'a\"b'", true, std::string("a\"b")},
      {"S", "'a/b!c,d e'", true, std::string("a/b!c,d e")},
      {"S", "'ab  '", true, std::string("ab  ")},
      {"S", "''", true, std::string()},
      {"S", "'" + long_name + "'", true, long_name},
      {"S", "tuk.dat", false, std::string()},
      {"S", "'tuk.dat", false, std::string()},
      {"S", "'a'b", false, std::string()},
      {"S", "12", false, std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + c.value);
    // Each value sits alone in a one-item group, so the status reflects that value only.
    file_fixture f("&Sample " + std::string(c.member) + " = " + c.value + " /\n");
    sample_group g;
    // A default group gives the start values that a refused value must leave untouched on every
    // member, not just on the named one.
    const sample_group start;
    auto members = g.members();
    int status = f.parms.read_group("Sample", members);
    if (!c.accepted) {
      // Every refused form, whatever the member type, must report group_bad_value and not some
      // other failure.
      EXPECT_EQ(status, group_bad_value);
      EXPECT_EQ(g.i, start.i);
      EXPECT_EQ(g.r, start.r);
      EXPECT_EQ(g.l, start.l);
      EXPECT_EQ(g.s, start.s);
      continue;
    }
    EXPECT_EQ(status, 0);
    // Once the status has failed, the value comparison would only repeat that failure, so it is
    // skipped.
    if (status != 0) continue;
    // Dispatch is on the member's first letter. The variant alternative must match that member's
    // type, otherwise std::get throws.
    switch (c.member[0]) {
      case 'I': EXPECT_EQ(g.i, std::get<std::int32_t>(c.expected)); break;
      case 'R': EXPECT_EQ(g.r, std::get<double>(c.expected)); break;
      case 'L': EXPECT_EQ(g.l, std::get<bool>(c.expected)); break;
      case 'S': EXPECT_EQ(g.s, std::get<std::string>(c.expected)); break;
    }
  }
}

// One read in a series on the same open file.
struct read_step {
  bool rewind_first;
  const char* group;
  int status;
  // The value 0 appears when the step found no group, because nothing was assigned.
  std::int32_t i;  // the member I after the read, from a fresh start value of 0
};

TEST(ParameterFile, ReadPositionsForwardAndAfterRewind) {
  struct sequence_case {
    const char* what;
    std::string text;
    // Steps run in order on one open file, so each step's result depends on where the step before
    // left the read position.
    std::vector<read_step> steps;
  };
  const std::vector<sequence_case> cases = {
      {"a group before the one read last is found only after a rewind",
       "&PopulationHistory I=1 /\n&DataParameters I=2 /\n&Contribution I=3 /\n",
       {{false, "DataParameters", 0, 2},
        {false, "PopulationHistory", -1, 0},
        {true, "PopulationHistory", 0, 1},
        {false, "Contribution", 0, 3}}},
      {"repeated groups are read one after the other up to the end",
       "&DataParameters I=1 /\n&Contribution I=10 /\n&Contribution\n I=11\n /\n&Contribution I=12 /\n",
       {{false, "DataParameters", 0, 1},
        {false, "Contribution", 0, 10},
        {false, "Contribution", 0, 11},
        {false, "Contribution", 0, 12},
        {false, "Contribution", -1, 0},
        {false, "Contribution", -1, 0},
        {true, "Contribution", 0, 10}}},
      {"the next read starts on the line after the closing slash",
       "&A I=1\n/ &A I=2 /\n&A I=3 /\n",
       {{false, "A", 0, 1}, {false, "A", 0, 3}, {false, "A", -1, 0}}},
      {"two groups on one line: the second is found from the start only",
       "&A I=1 / &B I=2 /\n&B I=3 /\n",
       {{false, "A", 0, 1}, {false, "B", 0, 3}, {true, "B", 0, 2}, {true, "A", 0, 1}}},
      {"a group that ends on its opening line is followed at once",
       "&A I=1 /\n&B I=2 /\n&A I=3 /\n",
       {{false, "B", 0, 2}, {false, "A", 0, 3}, {true, "A", 0, 1}, {false, "B", 0, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file_fixture f(c.text);
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const read_step& step = c.steps[k];
      SCOPED_TRACE("step " + std::to_string(k + 1) + ": " + step.group);
      // Reset before every step so a step that finds nothing shows 0 and not the value left by the
      // step before.
      std::int32_t i = 0;
      const std::vector<namelist_member> members = {{"I", &i}};
      // Rewinding returns to the first line, which is the only way to reach a group that lies
      // before the current position.
      if (step.rewind_first) f.parms.rewind();
      EXPECT_EQ(f.parms.read_group(step.group, members), step.status);
      EXPECT_EQ(i, step.i);
    }
  }
}

TEST(ParameterFile, FileThatCannotBeReadIsNotOpen) {
  test::temp_dir dir;
  parameter_file parms;
  // open returns the errno value of the failure, here ENOENT for a missing file and EISDIR for a
  // directory, and leaves the parser not open.
  EXPECT_EQ(parms.open((dir / "absent.par").string()), ENOENT);
  EXPECT_FALSE(parms.is_open());
  EXPECT_EQ(parms.open(dir.path().string()), EISDIR);
  EXPECT_FALSE(parms.is_open());
  std::int32_t i = 0;
  const std::vector<namelist_member> members = {{"I", &i}};
  // Not the end-of-file status: there is no file at all.
  EXPECT_GT(parms.read_group("A", members), 0);

  // Opening another file starts again from its first line.
  dir.write("first.par", "&A I=1 /\n");
  dir.write("second.par", "&A I=2 /\n");
  // ASSERT stops the test here, because the reads that follow need an open file.
  ASSERT_EQ(parms.open((dir / "first.par").string()), 0);
  EXPECT_EQ(parms.read_group("A", members), 0);
  // Opening the second file while the first is still open must restart at the second file's first
  // line; I=2 proves its group was the one read.
  ASSERT_EQ(parms.open((dir / "second.par").string()), 0);
  EXPECT_EQ(parms.read_group("A", members), 0);
  EXPECT_EQ(i, 2);
}

// read_group_or_stop: the read, the echo between its framing lines, and the
// failure with its message and status.
TEST(ParameterFile, GroupReadOrStopEchoesOrEndsTheRun) {
  // A non-empty screen marks a row where the run must stop. log lists the captured log lines, each
  // written with a leading blank.
  struct row {
    const char* what;
    std::string text;
    bool end_of_file_allowed;
    int returned;
    std::vector<std::string> log;
    std::string screen;
  };
  const std::vector<row> rows = {
      {"read and echoed", "&Sample I=3 /\n", false, 0,
       {" ---", " Head", " &SAMPLE", " I = 3,", " /", " ==="}, ""},
      {"missing group", "&Other I=3 /\n", false, 0, {" ERROR reading Value of error:    -1"},
       " &SAMPLE\n I = 7,\n /\n ERROR reading Value of error:    -1\n"},
      {"missing group allowed", "", true, group_not_found, {}, ""},
      {"malformed group", "&Sample I=x /\n", true, 0,
       {" ERROR reading Value of error:     2"},
       " &SAMPLE\n I = 7,\n /\n ERROR reading Value of error:     2\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    file_fixture f(r.text);
    test::captured_units out;
    // The start value 7 is what the failure echo shows, because the read never assigned I.
    std::int32_t i = 7;
    const std::vector<namelist_member> members = {{"I", &i}};
    int returned = 0;
    try {
      // log_before and log_after frame the echoed group in the log only when the read succeeds; on
      // failure the group is echoed on the screen before the error line.
      returned = read_group_or_stop(f.parms, {.group = "Sample",
                                              .members = members,
                                              .failure = " ERROR reading",
                                              .end_of_file_allowed = r.end_of_file_allowed,
                                              .echo_on_screen_on_failure = true,
                                              .echo = true,
                                              .log_before = {"---", "Head"},
                                              .log_after = {"==="}});
    } catch (const run_stop&) {
      // -99 cannot be a real status, so it records that run_stop was thrown.
      returned = -99;
    }
    // A row with screen text expects the stop marker; any other row expects the status that
    // read_group_or_stop returned.
    EXPECT_EQ(returned, r.screen.empty() ? r.returned : -99);
    EXPECT_EQ(out.log_lines(), r.log);
    // The screen must stay empty for rows that do not stop, so a successful echo goes to the log
    // alone.
    EXPECT_EQ(out.screen.str(), r.screen);
  }
}

}  // namespace
}  // namespace tuk
