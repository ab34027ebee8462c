#pragma once
// A parameter file holding a given text, in a fresh folder, opened for
// reading groups.
#include <gtest/gtest.h>

#include <string>

#include "frame/parameter_file.hpp"
#include "tools/test_support.hpp"

namespace tuk::test {

struct file_fixture {
  temp_dir dir;
  parameter_file parms;
  explicit file_fixture(const std::string& text) {
    dir.write("tuk.par", text);
    EXPECT_EQ(parms.open((dir / "tuk.par").string()), 0);
  }
};

}  // namespace tuk::test
