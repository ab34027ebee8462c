#include "frame/record_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk {
namespace {

// The values of a line, a null value shown as <null>.
std::vector<std::string> split(std::string_view line) {
  record_values values;
  split_values(line, values);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out.push_back(values.is_null(i) ? "<null>" : std::string(values[i]));
  }
  return out;
}

TEST(RecordReader, SplitsOnBlanksTabsCommasAndQuotes) {
  struct row {
    std::string line;
    std::vector<std::string> values;
  };
  const std::vector<row> rows = {
      {"1 2 3", {"1", "2", "3"}},
      {"  1\t2 ,  3  ", {"1", "2", "3"}},
      {"", {}},
      {" \t  ", {}},
      // Two commas with nothing between are a null value; so is a comma
      // before anything else; a comma at the end adds none.
      {"1,,2", {"1", "<null>", "2"}},
      {"1 , , 2,", {"1", "<null>", "2"}},
      {"3,1,,2,5,1,7,0.5", {"3", "1", "<null>", "2", "5", "1", "7", "0.5"}},
      {",5", {"<null>", "5"}},
      {" \t , ", {"<null>"}},
      {",,", {"<null>", "<null>"}},
      {"7 'Red cow, old' \"big bull\" x", {"7", "Red cow, old", "big bull", "x"}},
      {"5 \"it's\" 'say \"hi\"'", {"5", "it's", "say \"hi\""}},
      {"5 'never closed", {"5", "never closed"}},
      // An empty text is a value, not a null one.
      {"5 '' 6", {"5", "", "6"}},
      {"5,'',6", {"5", "", "6"}},
      {"it's 1", {"it's", "1"}},
      // A doubled quote inside a quoted text is one quote.
      {"'O''Brien' x", {"O'Brien", "x"}},
      {"'it''s', \"say \"\"hi\"\"\", 'a''''b'", {"it's", "say \"hi\"", "a''b"}},
      {"'open''", {"open'"}},
  };
  for (const auto& r : rows) EXPECT_EQ(split(r.line), r.values) << r.line;
  // Nothing but separators is no record, whatever null values it marks.
  for (const char* line : {"", " \t ", ",,,,", " , ,\t,"}) EXPECT_TRUE(blank_record(line)) << line;
  for (const char* line : {"0", ",,x", "''"}) EXPECT_FALSE(blank_record(line)) << line;
}

TEST(RecordReader, ParsesIntegersStrictlyWithin32Bits) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> rows = {
      {"0", 0},
      {"-17", -17},
      {"+42", 42},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    std::int32_t v = 12345;
    const bool ok = parse_int32(text, v);
    EXPECT_EQ(ok, expected.has_value()) << text;
    EXPECT_EQ(v, expected.value_or(12345)) << text;  // unchanged on failure
  }
}

TEST(RecordReader, ParsesRealsInDecimalAndExponentForm) {
  const std::vector<std::pair<std::string, std::optional<double>>> rows = {
      {"1", 1.0},
      {"-0.5", -0.5},
      {".25", 0.25},
      {"5.", 5.0},
      {"+2.5E+1", 25.0},
      {"1.5d-2", 0.015},
      {"-3D2", -300.0},
      {"1e308", 1e308},
      {"1e999", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+-5", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1,5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : rows) {
    double v = -7.0;
    const bool ok = parse_real(text, v);
    EXPECT_EQ(ok, expected.has_value()) << text;
    EXPECT_EQ(v, expected.value_or(-7.0)) << text;
  }
}

TEST(RecordReader, TellsMissingFieldsFromValuesThatAreNotNumbers) {
  record_values values;
  split_values("12 x 2.5,,", values);
  std::int32_t i = -1;
  double r = -1.0;
  EXPECT_EQ(int_field(values, 0, i), field_status::ok);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(int_field(values, 1, i), field_status::not_a_number);
  EXPECT_EQ(int_field(values, 2, i), field_status::not_a_number);
  EXPECT_EQ(real_field(values, 2, r), field_status::ok);
  EXPECT_EQ(r, 2.5);
  EXPECT_EQ(int_field(values, 3, i), field_status::missing);  // the null value
  EXPECT_EQ(real_field(values, 3, r), field_status::missing);
  EXPECT_EQ(int_field(values, 4, i), field_status::missing);
  EXPECT_EQ(real_field(values, 9, r), field_status::missing);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(r, 2.5);
}

TEST(RecordReader, ReadsWholeLinesCountsThemAndRewinds) {
  test::temp_dir dir;
  const std::string long_line(10000, '7');
  std::string content = "1 2\r\n\r\n";
  content += long_line + "\n";
  content += std::string("a\0b", 3) + "\n";
  content += "last without line end";
  dir.write("f.txt", content);

  record_file f;
  ASSERT_EQ(f.open((dir / "f.txt").string()), 0);
  const std::vector<std::string> expected = {"1 2", "", long_line, std::string("a\0b", 3),
                                             "last without line end"};
  for (int pass = 0; pass < 2; ++pass) {
    std::string line;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      ASSERT_EQ(f.read_line(line), record_read_ok);
      EXPECT_EQ(line, expected[k]);
      EXPECT_EQ(f.line_number(), static_cast<std::int64_t>(k + 1));
    }
    EXPECT_EQ(f.read_line(line), record_end_of_file);
    EXPECT_EQ(f.read_line(line), record_end_of_file);
    f.rewind();
    EXPECT_EQ(f.line_number(), 0);
  }
  EXPECT_EQ(f.close(), 0);
}

// Every form of line end, including a lone carriage return and a carriage
// return and line feed split over two reads of the file. A last line without
// an end is marked "<no end>" (a file that may have been cut short).
TEST(RecordReader, EndsLinesAtFeedsReturnsAndBoth) {
  struct row {
    const char* what;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::string wide(65535, 'w');  // its line end straddles the first 64 KiB
  const std::string cut = "<no end>";
  const std::vector<row> rows = {
      {"old line ends", "1 2\r3 4\r5 6", {"1 2", "3 4", "5 6" + cut}},
      {"mixed", "a\rb\r\nc\n\rd\n", {"a", "b", "c", "", "d"}},
      {"empty lines", "\r\r\n\n", {"", "", ""}},
      {"return and feed across two reads", wide + "\r\nx", {wide, "x" + cut}},
      {"lone return at the end of a read", wide + "\ry\r", {wide, "y"}},
      {"long line over several reads", std::string(200000, 'z') + "\r\n", {std::string(200000, 'z')}},
      {"long last line without an end", std::string(200000, 'z'), {std::string(200000, 'z') + cut}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    test::temp_dir dir;
    dir.write("f.txt", r.content);
    record_file f;
    ASSERT_EQ(f.open((dir / "f.txt").string()), 0);
    std::vector<std::string> lines;
    std::string_view line;
    int status = 0;
    while ((status = f.read_line(line)) == record_read_ok) {
      lines.push_back(std::string(line) + (f.line_unterminated() ? cut : ""));
    }
    EXPECT_EQ(status, record_end_of_file);
    EXPECT_EQ(lines, r.lines);
  }
}

TEST(RecordReader, OpenReportsMissingFilesAndDirectories) {
  test::temp_dir dir;
  record_file f;
  EXPECT_EQ(f.open((dir / "absent.txt").string()), ENOENT);
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.open(dir.path().string()), EISDIR);
  EXPECT_FALSE(f.is_open());
  std::string line;
  EXPECT_NE(f.read_line(line), record_read_ok);
}

// The one way an input is opened: a missing file and a file that cannot be
// opened end the run with the caller's messages; an optional input that is
// not there is simply not read.
TEST(RecordReader, InputsAreOpenedOrTheRunEnds) {
  test::temp_dir dir;
  dir.write("there.txt", "1\n");
  const input_messages messages{.not_found = " not found", .open_failed = " cannot open"};
  struct row {
    std::string path;
    bool optional;
    std::string screen;  // empty: opened (or, optional, passed over)
  };
  const std::vector<row> rows = {
      {"there.txt", false, ""},
      {"absent.txt", false, " not found\n"},
      {".", false, " cannot open : Is a directory Value of error:    21\n"},
      {"there.txt", true, ""},
      {"absent.txt", true, ""},
      {".", true, " cannot open : Is a directory Value of error:    21\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path + (r.optional ? " (optional)" : ""));
    test::captured_units out;
    record_file f;
    const std::string path = (dir / r.path).string();
    bool stopped = false;
    bool opened = false;
    try {
      if (r.optional) {
        opened = open_optional_input_or_stop(f, path, messages);
      } else {
        open_input_or_stop(f, path, messages);
        opened = true;
      }
    } catch (const run_stop&) {
      stopped = true;
    }
    EXPECT_EQ(out.screen.str(), r.screen);
    EXPECT_EQ(stopped, !r.screen.empty());
    EXPECT_EQ(opened, f.is_open());
    EXPECT_EQ(opened, r.screen.empty() && r.path == "there.txt");
  }
}

}  // namespace
}  // namespace tuk
