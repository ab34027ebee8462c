// Fuzz harness of the previous-solution reader: the input is the file a search
// starts from, read for a fixed set of candidates (males 1 to 3, females 4 to
// 7); its first byte also chooses the number of matings, 1 to 8. Every input
// must either fill the mating set with a male and a female candidate in each
// row or end the run through the error exit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "fuzz_support.hpp"
#include "selection/base_population.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tuk;
  static const candidates cand = [] {
    candidates c;
    c.nmcands = 3;
    c.nfcands = 4;
    c.ncands = 7;
    return c;
  }();
  const std::size_t rows = size > 0 ? 1 + data[0] % 8 : 1;
  const std::string path = fuzz::write_input("_null_", data, size);
  std::vector<mating_pair> member(rows);
  fuzz::caught_units units;
  try {
    if (read_previous_solution(path, cand, member)) {
      // Every later step of the search indexes the candidates by these.
      for (const mating_pair& row : member) {
        if (!cand.is_male(row.male) || !cand.is_female(row.female)) __builtin_trap();
      }
    }
  } catch (const run_stop&) {
  }
  return 0;
}
