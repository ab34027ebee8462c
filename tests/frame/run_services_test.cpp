#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "frame/error_exit.hpp"
#include "frame/run_services.hpp"
#include "frame/units.hpp"
#include "tools/test_support.hpp"

namespace tuk {
namespace {

// Captures the screen and the log while a test runs.
struct captured_units {
  std::ostringstream screen, log;
  captured_units() {
    attach_unit(screen_unit, &screen);
    attach_unit(log_unit, &log);
  }
  ~captured_units() { reset_units(); }
};

TEST(HandleError, WritesLogThenScreenAndStops) {
  struct row {
    const char* message;
    std::optional<std::int32_t> status;
    const char* line;
  } rows[] = {
      {" ERROR in reading", -1, " ERROR in reading Value of error:    -1\n"},
      {" ERROR trailing   ", std::nullopt, " ERROR trailing\n"},
      {" ERROR wide", 123456, " ERROR wide Value of error: *****\n"},
      {" ERROR wide negative", -10000, " ERROR wide negative Value of error: *****\n"},
      {"   leading kept", 7, "   leading kept Value of error:     7\n"},
      {"", std::nullopt, "\n"},
  };
  for (const auto& r : rows) {
    captured_units io;
    try {
      handle_error(r.message, r.status);
      FAIL() << "handle_error returned";
    } catch (const run_stop& stop) {
      EXPECT_EQ(stop.final_message(), " Program terminated. Check file tuk.log");
    }
    EXPECT_EQ(io.log.str(), r.line) << r.message;
    EXPECT_EQ(io.screen.str(), r.line) << r.message;
  }
}

TEST(HandleError, BeforeTheLogIsOpenWritesTheScreenOnly) {
  std::ostringstream screen;
  attach_unit(screen_unit, &screen);
  EXPECT_THROW(handle_error(" ERROR early", -1), run_stop);
  EXPECT_EQ(screen.str(), " ERROR early Value of error:    -1\n");
  reset_units();
}

TEST(Lowercase, FoldsOnlyTheLettersAToZ) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"PENALTY   ", "penalty   "},
      {"Pedigree", "pedigree"},
      {"A_Z 09-\xC4\xD6", "a_z 09-\xC4\xD6"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(lowercase(r.in), r.out);
  EXPECT_EQ(folded_keyword("  CONSTRAINT  "), "constraint");
  EXPECT_EQ(folded_keyword(" _NULL_"), "_null_");
}

TEST(PrintTime, StampStandsFromColumn61) {
  EXPECT_EQ(time_stamp_line(" TUK started", 9, 11, 2024, 14, 7, 9),
            " TUK started" + std::string(48, ' ') + "09-11-2024 14:07:09");
  // A label longer than 60 columns is overwritten from column 61 on, as the
  // tab in the layout says.
  EXPECT_EQ(time_stamp_line(std::string(65, 'x'), 1, 2, 2026, 0, 0, 0),
            std::string(60, 'x') + "01-02-2026 00:00:00");
}

TEST(ResultFiles, PrefixJoinsDirectlyAndOpenFailureStops) {
  test::temp_dir dir;
  captured_units io;
  const std::string prefix = "  " + (dir.path() / "res_").string() + "  ";
  openresultsfile(prefix, " f_coeff.txt ", 30);
  write_line(30, "first");
  closeresultsfile(30);
  openresultsfile(prefix, "f_coeff.txt", 30);  // replaced, not appended
  write_line(30, "second");
  closeresultsfile(30);
  EXPECT_EQ(test::read_file(dir / "res_f_coeff.txt"), "second\n");

  const std::string missing = (dir.path() / "no_such_dir/").string();
  EXPECT_THROW(openresultsfile(missing, "x.txt", 30), run_stop);
  EXPECT_EQ(io.log.str(), " ERROR in opening file  " + missing + "x.txt Value of error:     2\n");
}

TEST(Housekeeping, WorksOnFilesWithoutAShell) {
  test::temp_dir dir;
  captured_units io;
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("res");
  dir.write("res/old.log", "log");
  dir.write("res*.txt.prev", "literal");
  dir.write("resother.txt.prev", "kept");
  renameoldresultfiles("res");
  // The escaped pattern names one file literally; the only log of the folder
  // takes the literal second pattern as its new name.
  EXPECT_FALSE(std::filesystem::exists("res*.txt.prev"));
  EXPECT_TRUE(std::filesystem::exists("resother.txt.prev"));
  EXPECT_TRUE(std::filesystem::exists("res/*.prev"));
  EXPECT_FALSE(std::filesystem::exists("res/old.log"));

  dir.write("tuk.log", "the log\n");
  copylogfile(".\\TUK_", "tuk.log");
  EXPECT_EQ(test::read_file(dir / ".TUK_tuk.log"), "the log\n");
  copylogfile("   ", "tuk.log");
  copylogfile("x;touch INJECTED;", "tuk.log");
  EXPECT_FALSE(std::filesystem::exists("INJECTED"));
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace tuk
