/*
 * These tests check, string by string, a set of fixed-column formatters for integers, fixed and
 * exponent reals, general reals and text. They also check a layout language that lays lists of
 * items out in records, and a free format that writes items without a layout. Each test walks a
 * table of cases through one function and compares the exact output, including padding. A value
 * that does not fit its field comes back as the field filled with asterisks. A malformed layout or
 * an item of the wrong kind throws std::logic_error.
 */
#include "frame/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tuk {
namespace {

// NaN and both infinities never fit any field, so the F, E and G cases expect all asterisks.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// Spells out long runs of padding in the expected strings, so column counts stay readable.
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// The field width is w and the minimum digit count is m; the cases with m = -1 show no zero
// padding.
struct int_case {
  std::int64_t value;
  int w, m;
  const char* expected;
};

// Tracing {-5, 4, 2}: two digits give "05", the sign makes "-05", and right-aligning in 4 columns
// gives " -05". With w = 2 the same value needs 3 columns, so the field is "**". The int64 minimum
// needs 20 columns, so width 21 leaves exactly one blank.
TEST(FormatInteger, WidthMinimumDigitsAndOverflow) {
  const std::vector<int_case> cases = {
      {0, 5, -1, "    0"},
      {-123, 4, -1, "-123"},
      {1234, 4, -1, "1234"},
      {-1234, 4, -1, "****"},
      {12345, 4, -1, "****"},
      {5, 2, 2, "05"},
      {-5, 4, 2, " -05"},
      {-5, 2, 2, "**"},  // the sign needs a column of its own
      {7, 4, 3, " 007"},
      {1234, 4, 2, "1234"},
      {0, 3, 0, "   "},  // I3.0 leaves a zero blank
      {std::numeric_limits<std::int64_t>::min(), 21, -1, " -9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), 19, -1, "9223372036854775807"},
  };
  // The streamed text names the failing case in descriptor form, e.g. "-5 I4.2".
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_i(c.value, c.w, c.m), c.expected) << c.value << " I" << c.w << "." << c.m;
  }
}

struct real_case {
  double value;
  int w, d;
  std::string expected;
};

// The double nearest 0.995 lies just below it and rounds to .99, which fits F3.2 once the leading
// zero is dropped. The float 0.995f widened to double lies just above it and rounds to 1.00, which
// needs 4 columns, so the field is "***". Likewise 0.764 needs 5 columns as "0.764"; in 4 it
// becomes ".764", and in 3 it overflows.
TEST(FormatFixed, RoundingLeadingZeroAndOverflow) {
  const std::vector<real_case> cases = {
      // Exact binary ties round away from zero.
      {0.03125, 8, 4, "  0.0313"},
      {-0.03125, 8, 4, " -0.0313"},
      {0.125, 4, 2, "0.13"},
      {2.5, 4, 0, "  3."},
      {-2.5, 4, 0, " -3."},
      {std::nextafter(0.125, 0.0), 4, 2, "0.12"},
      {std::nextafter(0.125, 1.0), 4, 2, "0.13"},
      // Decimal "ties" that are not ties in binary.
      {0.15, 3, 1, "0.1"},    // 0.1499999...
      {0.45, 4, 1, " 0.5"},   // 0.4500000...1
      {2.675, 5, 2, " 2.67"},  // 2.67499999...
      {0.995, 3, 2, ".99"},
      {static_cast<double>(0.995f), 3, 2, "***"},  // 0.99500000476...
      // The zero before the point is dropped only when it does not fit.
      {0.764, 5, 3, "0.764"},
      {0.764, 4, 3, ".764"},
      {-0.764, 5, 3, "-.764"},
      {0.764, 3, 3, "***"},
      {0.23, 3, 2, ".23"},
      {0.0, 5, 2, " 0.00"},
      {0.0, 3, 2, ".00"},
      {0.4, 3, 0, " 0."},
      {0.5, 2, 0, "1."},
      {0.5, 1, 0, "*"},
      // Rounding up to a new digit.
      {9.9996, 6, 3, "10.000"},
      {9.9996, 5, 3, "*****"},
      {123.456, 8, 2, "  123.46"},
      {1234.5, 6, 1, "1234.5"},
      {-1234.5, 6, 1, "******"},
      {12.0, 10, 0, "       12."},
      // A negative value that rounds to zero keeps its sign.
      {-0.001, 6, 2, " -0.00"},
      {1e300, 10, 2, "**********"},
      {1e-300, 6, 2, "  0.00"},
      {1e23, 30, 1, "     99999999999999991611392.0"},  // the exact binary value
      {nan_value, 5, 2, "*****"},
      {inf_value, 5, 2, "*****"},
      {-inf_value, 5, 2, "*****"},
  };
  // Each failure message shows the value with its F descriptor.
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_f(c.value, c.w, c.d), c.expected) << c.value << " F" << c.w << "." << c.d;
  }
}

// Every k / 2^n is exact in binary, so its rounding can be worked out in
// integers: many of these values are exact decimal ties.
TEST(FormatFixed, DyadicValuesMatchIntegerRounding) {
  // The denominators run over 2^0 to 2^8, and k steps by 3 through -700..700, so both odd and even
  // numerators and both signs are covered.
  for (int n = 0; n <= 8; ++n) {
    const std::int64_t den = std::int64_t{1} << n;
    for (std::int64_t k = -700; k <= 700; k += 3) {
      const double value = static_cast<double>(k) / static_cast<double>(den);
      std::int64_t scale = 1;
      // scale is kept equal to 10^d as d runs over 0..5 decimals.
      for (int d = 0; d <= 5; ++d, scale *= 10) {
        // Rounding is done on the magnitude in exact integers, with half or more going up, i.e.
        // ties away from zero. Example: k = 5, n = 2 (1.25), d = 1 gives num = 50 and den = 4, so
        // units = 12 with remainder 2; since 2*2 >= 4, units becomes 13 and the text is "1.3".
        const std::int64_t num = (k < 0 ? -k : k) * scale;
        std::int64_t units = num / den;
        if (2 * (num % den) >= den) ++units;
        std::string digits = std::to_string(units);
        // Zero-padding to d+1 digits keeps one digit before the point. For example, units = 5 with
        // d = 2 becomes "005" and then "0.05". Width 20 always fits, so the expected text keeps
        // the leading zero.
        if (digits.size() < static_cast<std::size_t>(d) + 1) {
          digits.insert(0, static_cast<std::size_t>(d) + 1 - digits.size(), '0');
        }
        std::string text = digits.substr(0, digits.size() - static_cast<std::size_t>(d)) + "." +
                           digits.substr(digits.size() - static_cast<std::size_t>(d));
        // The sign is added even when the magnitude rounds to zero, e.g. -3/256 at d = 0 gives
        // "-0.", matching the " -0.00" rule above.
        if (k < 0) text.insert(0, 1, '-');
        const std::string expected = blanks(20 - text.size()) + text;
        // ASSERT stops at the first mismatch rather than reporting thousands of them.
        ASSERT_EQ(fmt_f(value, 20, d), expected) << k << "/" << den << " F20." << d;
      }
    }
  }
}

// The exponent digit count is e; the cases with e = -1 let the formatter choose its own.
struct exp_case {
  double value;
  int w, d, e;
  std::string expected;
};

// Rounding 9.9996 to three digits gives 10.00, so the mantissa becomes .100 and the exponent rises
// from 01 to 02. An exponent of 100 or more needs three digits, which take the column of E, as in
// "0.1000+100". With e = 2, exponent 101 cannot be written, so the whole field overflows.
TEST(FormatExponent, DigitsExponentAndWidth) {
  const std::vector<exp_case> cases = {
      {1234.5, 12, 4, -1, "  0.1235E+04"},  // tie away from zero
      {12.5, 8, 2, -1, "0.13E+02"},
      {0.125, 8, 2, -1, "0.13E+00"},
      {0.15, 7, 1, -1, "0.1E+00"},  // 0.1499999... in binary
      {-0.0972222, 12, 6, -1, "-.972222E-01"},
      {-0.0972222, 13, 6, -1, "-0.972222E-01"},
      {0.0, 12, 4, -1, "  0.0000E+00"},
      {9.9996, 10, 3, -1, " 0.100E+02"},  // rounding carries into the exponent
      {123.456, 16, 8, -1, "  0.12345600E+03"},
      {0.5, 6, 1, -1, ".5E+00"},
      {0.5, 5, 1, -1, "*****"},
      // Three exponent digits take the place of the letter E, from 100 on.
      {1e98, 10, 4, -1, "0.1000E+99"},
      {1e99, 10, 4, -1, "0.1000+100"},
      {1e-100, 10, 4, -1, "0.1000E-99"},
      {1e-101, 10, 4, -1, "0.1000-100"},
      {1.234e100, 10, 4, -1, "0.1234+101"},
      {1e-300, 11, 4, -1, " 0.1000-299"},
      // A given exponent width.
      {1.234e100, 12, 4, 3, " 0.1234E+101"},
      {1.234e100, 12, 4, 2, "************"},
      {-2.5e-10, 24, 15, 3, " -0.250000000000000E-009"},
      {std::numeric_limits<double>::denorm_min(), 12, 5, -1, " 0.49407-323"},
      {nan_value, 10, 3, -1, "**********"},
      {-inf_value, 10, 3, -1, "**********"},
  };
  // The failure message rebuilds the E descriptor, including its exponent width.
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_e(c.value, c.w, c.d, c.e), c.expected)
        << c.value << " E" << c.w << "." << c.d << "E" << c.e;
  }
}

// d counts significant digits, and the choice of form rests on the value after rounding. For
// example, 999999.5 rounds to 10^6 at six digits, so it takes exponent form. 0.09999996 rounds to
// 0.100000, so it stays fixed. In fixed form, trailing blanks fill the exponent's place: 4 with
// the default, or e + 2 when e is given (5 for e = 3, 4 for e = 2).
TEST(FormatGeneral, FixedOrExponentByRoundedMagnitude) {
  const std::vector<exp_case> cases = {
      {0.5, 12, 6, -1, "0.500000    "},
      {1.0, 12, 6, -1, " 1.00000    "},
      {1.0625, 12, 6, -1, " 1.06250    "},
      {0.0625, 12, 6, -1, "0.625000E-01"},
      {0.0, 12, 6, -1, " 0.00000    "},
      {0.0, 12, 4, -1, "   0.000    "},
      {-0.5, 12, 6, -1, "-.500000    "},
      {123456.0, 12, 6, -1, " 123456.    "},
      {999999.4, 12, 6, -1, " 999999.    "},
      {999999.5, 12, 6, -1, "0.100000E+07"},  // rounds to 10^6: exponent form
      {0.09999996, 12, 6, -1, "0.100000    "},  // rounds up to 0.1: fixed form
      {0.0999999, 12, 6, -1, "0.999999E-01"},
      {12.345, 8, 3, -1, "12.3    "},
      {1234.0, 8, 3, -1, ".123E+04"},
      {1.0, 24, 15, 3, "   1.00000000000000     "},
      {1e100, 24, 15, 3, "  0.100000000000000E+101"},
      {100.0, 15, 7, 2, "   100.0000    "},
      {nan_value, 12, 6, -1, "************"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_g(c.value, c.w, c.d, c.e), c.expected)
        << c.value << " G" << c.w << "." << c.d << "E" << c.e;
  }
}

// Text shorter than the width is right-aligned; longer text keeps only its first w characters.
TEST(FormatText, ShortTextRightAlignedLongTextCut) {
  struct text_case {
    const char* text;
    int w;
    const char* expected;
  };
  const std::vector<text_case> cases = {
      {"abc", 5, "  abc"}, {"abcdef", 3, "abc"}, {"", 2, "  "}, {"abc", 3, "abc"}};
  for (const auto& c : cases) EXPECT_EQ(fmt_a(c.text, c.w), c.expected) << c.text;
}

// Each case pairs a layout text with its items (strings, integers, reals, logicals or spans) and
// the exact output, newlines included.
struct layout_case {
  const char* text;
  std::vector<fmt_item> items;
  std::string expected;
};

// In "(A,2(I3))" with five numbers, the first record takes x, 1 and 2. The remaining items restart
// at the last outer group, 2(I3), giving "  3  4" and then "  5". In "(I2,':',I2)" with one item,
// the ':' is still written, and output stops at the missing second integer.
TEST(FormatLayout, RecordsPositionsAndRepeats) {
  static const std::vector<std::int32_t> five = {1, 2, 3, 4, 5};
  static const std::vector<std::int32_t> none;
  static const std::vector<double> quarters = {0.125, 0.25, 0.5, 1.0};
  const std::vector<layout_case> cases = {
      {"(2A,I5)", {"ERROR in opening file  x", " Value of error: ", 2},
       "ERROR in opening file  x Value of error:     2\n"},
      {"(A,T61,2(I2.2,A1),I4,TR1,2(I2.2,A1),I2.2)",
       {"Run started", 12, "/", 3, "/", 2026, 9, ":", 5, ":", 7},
       "Run started" + blanks(49) + "12/03/2026 09:05:07\n"},
      {"(A6,I4,':',I2.2,':',I2.2,F3.2)", {"  cpu=", 0, 0, 1, 0.23}, "  cpu=   0:00:01.23\n"},
      {"(A7,F5.1,A17)", {"       ", 42.25, "% of all elements"},
       blanks(7) + " 42.3% of all elements\n"},
      {"(A32,G12.6)", {" N animals :", 1234}, blanks(20) + " N animals :" + blanks(8) + "1234\n"},
      {"(F12.10)", {0.1f}, "0.1000000015\n"},  // the single-precision value as stored
      // Empty lines from slashes.
      {"(/,A)", {"x"}, "\nx\n"},
      {"(A,/)", {"x"}, "x\n\n"},
      {"(/,A,/)", {"x"}, "\nx\n\n"},
      {"(A//A)", {"a", "b"}, "a\n\nb\n"},
      {"(A)", {}, "\n"},
      {"(/,A)", {}, "\n\n"},
      // Positions: T may move back and overwrite, or past the end.
      {"(A,T2,A)", {"abc", "X"}, "aXc\n"},
      {"(A,T6,A)", {"ab", "c"}, "ab   c\n"},
      {"(I3,TR2,I3,1X,A)", {1, 2, "z"}, "  1    2 z\n"},
      {"(A,TR5)", {"ab"}, "ab\n"},
      // Literals are written until the next item is missing.
      {"(I2,':',I2)", {5}, " 5:\n"},
      {"('it''s',A)", {"x"}, "it'sx\n"},
      {"(\"a\"\"b\",2X,A)", {"c"}, "a\"b  c\n"},
      {"( a , i3 )", {"v", 7}, "v  7\n"},
      {"(2(I1,2A1))", {1, "a", "b", 2, "c", "d"}, "1ab2cd\n"},
      // Items left at the end start a new record: from the start, or from
      // the last group at the outer level (with its repeat count).
      {"(2A10)", {"a", "b", "c"}, blanks(9) + "a" + blanks(9) + "b\n" + blanks(9) + "c\n"},
      {"(2I10)", {1, 2, 3}, blanks(9) + "1" + blanks(9) + "2\n" + blanks(9) + "3\n"},
      {"(A,2(I3))", {"x", 1, 2, 3, 4, 5}, "x  1  2\n  3  4\n  5\n"},
      {"(I2,(A1,I2))", {1, "a", 2, "b", 3}, " 1a 2\nb 3\n"},
      {"(A,/)", {"a", "b"}, "a\n\nb\n\n"},
      // Arrays give their elements one by one.
      {"(3I4)", {std::span<const std::int32_t>(five)}, "   1   2   3\n   4   5\n"},
      {"(2A)", {"a", std::span<const std::int32_t>(none), "b"}, "ab\n"},
      {"(3F8.4)", {std::span<const double>(quarters)}, "  0.1250  0.2500  0.5000\n  1.0000\n"},
      {"(I21)", {std::int64_t{-5}}, blanks(19) + "-5\n"},
  };
  // The items are passed as a span over the case's vector.
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.text, std::span<const fmt_item>(c.items)), c.expected) << c.text;
  }
}

// write appends one record to an existing string. T3 counts columns from the start of that record,
// not from the start of the whole string. A copied layout formats the same way through its call
// operator.
TEST(FormatLayout, ParsedLayoutAppendsRecordsWithColumnsFromRecordStart) {
  static const layout row("(T3,I1,A)");
  std::string out = "head\n";
  for (std::int32_t i = 1; i <= 3; ++i) row.write(out, {i, "."});
  EXPECT_EQ(out, "head\n  1.\n  2.\n  3.\n");
  const layout copy = row;
  EXPECT_EQ(copy({4, "!"}), "  4!\n");
}

// Malformed layout text is rejected when the layout is built, not when it is first used.
TEST(FormatLayout, MalformedLayoutsAndMismatchedItemsAreProgrammingErrors) {
  for (const char* text :
       {"A,I5", "(A,I5", "(A,I5))", "(I)", "(I0)", "(F8)", "(F8.)", "(E10)", "(Q5)", "(2)",
        "('abc)", "(X)", "(T)", "(I5.6)", "(G12.0)", "(A,,I5)", "(A I5)", "(2'x')",
        "(1P,E12.4)"}) {
    EXPECT_THROW(layout{text}, std::logic_error) << text;
  }
  // An item whose kind does not match its descriptor throws while formatting, as does a width of
  // zero.
  EXPECT_THROW(format("(I5)", {1.5}), std::logic_error);
  EXPECT_THROW(format("(F8.2)", {3}), std::logic_error);
  EXPECT_THROW(format("(A)", {3}), std::logic_error);
  EXPECT_THROW(format("(I5)", {"x"}), std::logic_error);
  EXPECT_THROW(format("(E10.3)", {true}), std::logic_error);
  EXPECT_THROW(format("('x')", {1}), std::logic_error);  // nothing could ever write it
  EXPECT_THROW(fmt_f(1.0, 0, 0), std::logic_error);
  EXPECT_THROW(fmt_a("x", 0), std::logic_error);
}

// free_format takes only items; every case expects the leading blank.
struct free_case {
  std::vector<fmt_item> items;
  std::string expected;
};

// Each integer gets a fixed width: 12 columns for int32 and 21 for int64 (the one-item int64 case
// fills 21 columns after the leading blank), so the int32 minimum just fits. A double takes the 24
// columns of the G24.15 form with a 3-digit exponent seen in the G test, and a float takes 15. A
// logical takes 2 columns, and strings add no padding.
TEST(FormatFreeFormat, LeadingBlankAndFixedItemWidths) {
  static const std::vector<std::int32_t> pair = {1, 2};
  const std::vector<free_case> cases = {
      {{}, " "},
      {{"ERROR in closing unit ", 30}, " ERROR in closing unit " + blanks(10) + "30"},
      {{"Finished ", 1000, " animals"}, " Finished " + blanks(8) + "1000 animals"},
      {{std::numeric_limits<std::int32_t>::min()}, "  -2147483648"},
      {{std::int64_t{-5}}, " " + blanks(19) + "-5"},
      {{std::numeric_limits<std::int64_t>::min()}, "  -9223372036854775808"},
      {{1.0}, "    1.00000000000000     "},
      {{0.1}, "   0.100000000000000     "},
      {{-1.5}, "   -1.50000000000000     "},
      {{1.0 / 3.0}, "   0.333333333333333     "},
      {{0.0}, "    0.00000000000000     "},
      {{123456789012345.0}, "    123456789012345.     "},
      {{1e15}, "   0.100000000000000E+016"},
      {{-2.5e-10}, "  -0.250000000000000E-009"},
      {{1e100}, "   0.100000000000000E+101"},
      {{1.0f}, "    1.000000    "},
      {{0.1f}, "   0.1000000    "},
      {{true, false}, "  T F"},
      {{"ab", "cd"}, " abcd"},
      {{std::span<const std::int32_t>(pair)}, " " + blanks(11) + "1" + blanks(11) + "2"},
  };
  // The expected text serves as the failure label, since items have no text form of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(free_format(std::span<const fmt_item>(c.items)), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace tuk
