#pragma once
// Selection states built by hand for the mating phase: a small herd with its
// pedigree, candidates and relationship matrix, captured output units, and a
// results folder of its own.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "random/ziggurat.hpp"
#include "selection/selection_state.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {

// The screen, the log and the summary file captured; the result files go to
// a fresh folder under the prefix "r_". The generator starts from its
// initial state, so draws can be counted from 0.
struct captured_run : captured_units {
  temp_dir dir;
  captured_run() { ziggurat::state() = ziggurat::generator_state{}; }

  std::string prefix() const { return (dir.path() / "r_").string(); }
  std::vector<std::string> lines(const std::string& name) const {
    return read_lines(dir / ("r_" + name));
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(dir / ("r_" + name));
  }
};

// The herd: animals 1..11, old id 100 + animal number. Parents (animal
// numbers): 5 and 6 of 1 x 2, 7 and 8 of 3 x 4, 9 of 1 x 6 (inbred, F =
// 0.25), 10 of 3 x 2, 11 of 5 x 8.
//
// Candidates: males 1 = 101, 2 = 105, 3 = 107; females 4 = 102, 5 = 104,
// 6 = 106, 7 = 108, 8 = 109. Offspring in the pedigree: 101 sires 3, 105
// sires 1, 107 none; 102 and 104 are dams of 3 and 2, 106 and 108 of 1 each,
// 109 of none. The relationships are the numerator relationships of this
// pedigree.
inline void load_herd(tuktypestools& run, selection_state& sel,
                      const std::vector<mating_pair>& mates) {
  run.maxid = 11;
  run.newped = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 2},
                {1, 2}, {3, 4}, {3, 4}, {1, 6}, {3, 2}, {5, 8}};

  candidates& c = sel.cand;
  c.nmcands = 3;
  c.nfcands = 5;
  c.ncands = 8;
  c.cands = {0, 1, 5, 7, 2, 4, 6, 8, 9};
  c.old_id = {0, 101, 105, 107, 102, 104, 106, 108, 109};
  c.merit = {0.0, 1.5, 2.25, -0.5, 1.0, 0.0, 0.75, 12345.6, -0.05};
  c.description = {"",      "Sire_A", "",  "fifteen_chars_x", "Dam B",
                    " lead", "D",      "longer than fifteen", "Dam_I"};
  c.age = {0, 3, 2, 2, 3, 3, 2, 2, 1};
  c.max_matings = {0, 3, 2, 1, 1, 0, 1, 2, 2};

  // Lower triangle by candidate index, diagonal last in each row.
  const std::vector<std::vector<double>> a = {
      {1.0},
      {0.5, 1.0},
      {0.0, 0.0, 1.0},
      {0.0, 0.5, 0.0, 1.0},
      {0.0, 0.0, 0.5, 0.0, 1.0},
      {0.5, 0.5, 0.0, 0.5, 0.0, 1.0},
      {0.0, 0.0, 0.5, 0.0, 0.5, 0.0, 1.0},
      {0.75, 0.5, 0.0, 0.25, 0.0, 0.75, 0.0, 1.25},
  };
  sel.rel.resize(8);
  for (std::int32_t k = 1; k <= 8; ++k) {
    for (std::int32_t l = 1; l <= k; ++l) sel.rel.set(k, l, a[k - 1][l - 1]);
  }

  sel.settings.nmatings = static_cast<std::int32_t>(mates.size());
  sel.best_mating = mates;
  double f = 0.0;
  for (const mating_pair& p : mates) f += 0.5 * sel.rel(p.male, p.female);
  sel.best_value.avg_inbreeding = f / static_cast<double>(mates.size());
  sel.best_value.legal = true;
  sel.pop.rows = mates;
  sel.pop.value.assign(1, sel.best_value);
}

}  // namespace tuk::test
