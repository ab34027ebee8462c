// Writes a generated pedigree data file, for benchmarks and trials of the
// later phases.
//
//   make_pedigree [--deep] [--animals N] [--years Y] [--candidates C]
//                 [--seed S] [--unknown P] [--first-year T] FILE
//
// N records over Y birth-time classes; C candidates in the last class (males
// get 10 matings, females 1); P the chance that a parent is unknown. --deep
// (before the other options) makes a deep breeding programme: parents one or
// two years old, thousands of distinct ancestors per animal in large
// pedigrees.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "../tests/tools/pedigree_generator.hpp"

int main(int argc, char** argv) {
  tuk::test::pedigree_options o;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "make_pedigree: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    try {
      if (a == "--deep") o = tuk::test::deep_pedigree_options();
      else if (a == "--animals") o.animals = std::stoll(value());
      else if (a == "--years") o.birth_years = std::stoi(value());
      else if (a == "--candidates") o.candidates = std::stoll(value());
      else if (a == "--seed") o.seed = std::stoull(value());
      else if (a == "--unknown") o.unknown_parent = std::stod(value());
      else if (a == "--first-year") o.first_year = std::stoi(value());
      else if (!a.empty() && a[0] != '-' && file.empty()) file = a;
      else {
        std::cerr << "make_pedigree: unknown argument " << a << "\n";
        return 2;
      }
    } catch (const std::exception&) {
      std::cerr << "make_pedigree: bad value for " << a << "\n";
      return 2;
    }
  }
  if (file.empty()) {
    std::cerr << "usage: make_pedigree [--deep] [--animals N] [--years Y] [--candidates C]"
                 " [--seed S] [--unknown P] [--first-year T] FILE\n";
    return 2;
  }
  std::ofstream out(file, std::ios::binary);
  if (!out) {
    std::cerr << "make_pedigree: cannot write " << file << "\n";
    return 1;
  }
  try {
    tuk::test::write_pedigree(out, o);
  } catch (const std::exception& e) {
    std::cerr << "make_pedigree: " << e.what() << "\n";
    return 1;
  }
  out.close();
  if (!out) {
    std::cerr << "make_pedigree: writing " << file << " failed\n";
    return 1;
  }
  std::cout << "wrote " << o.animals << " records over " << o.birth_years
            << " birth-time classes to " << file << "\n";
  return 0;
}
