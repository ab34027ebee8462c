#include "frame/record_reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/test_support.hpp"

namespace tuk {
namespace {

std::vector<std::string> split(std::string_view line) {
  std::vector<std::string_view> views;
  split_values(line, views);
  return {views.begin(), views.end()};
}

TEST(RecordReader, SplitsOnBlanksTabsCommasAndQuotes) {
  struct row {
    std::string line;
    std::vector<std::string> values;
  };
  const std::vector<row> rows = {
      {"1 2 3", {"1", "2", "3"}},
      {"  1\t2 ,  3  ", {"1", "2", "3"}},
      {"1,,2", {"1", "2"}},
      {"1 , , 2,", {"1", "2"}},
      {"", {}},
      {" \t , ", {}},
      {"7 'Red cow, old' \"big bull\" x", {"7", "Red cow, old", "big bull", "x"}},
      {"5 \"it's\" 'say \"hi\"'", {"5", "it's", "say \"hi\""}},
      {"5 'never closed", {"5", "never closed"}},
      {"5 '' 6", {"5", "", "6"}},
      {"it's 1", {"it's", "1"}},
  };
  for (const auto& r : rows) EXPECT_EQ(split(r.line), r.values) << r.line;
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
  std::vector<std::string_view> values;
  split_values("12 x 2.5", values);
  std::int32_t i = -1;
  double r = -1.0;
  EXPECT_EQ(int_field(values, 0, i), field_status::ok);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(int_field(values, 1, i), field_status::not_a_number);
  EXPECT_EQ(int_field(values, 2, i), field_status::not_a_number);
  EXPECT_EQ(real_field(values, 2, r), field_status::ok);
  EXPECT_EQ(r, 2.5);
  EXPECT_EQ(int_field(values, 3, i), field_status::missing);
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

}  // namespace
}  // namespace tuk
