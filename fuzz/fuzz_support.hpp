#pragma once
// What the fuzz harnesses share: a private folder for the files the readers
// open, and the output units caught in memory so that a run of millions of
// inputs writes nothing to the terminal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/units.hpp"

namespace tuk::fuzz {

// A folder of this process under the temporary folder, made once.
inline const std::filesystem::path& work_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              ("tuk_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return folder;
}

// Writes the input as a file of the folder and returns its path.
inline std::string write_input(const std::string& name, const std::uint8_t* data,
                               std::size_t size) {
  const std::filesystem::path path = work_folder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

// The screen, the log and the summary file caught in memory for one input.
struct caught_units {
  std::ostringstream screen, log, summary;
  caught_units() {
    reset_units();
    attach_unit(screen_unit, &screen);
    attach_unit(log_unit, &log);
    attach_unit(fsummary_unit, &summary);
  }
  ~caught_units() { reset_units(); }
};

}  // namespace tuk::fuzz
