// The result files on synthetic candidate sets: the listing order against the
// single-precision key it replaces, a large set where that key ties across
// sires, the text fields, and a list that cannot be written.
#include "mating/result_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "mating/mating_fixture.hpp"
#include "selection/sort_shuffle.hpp"

namespace tuk::test {
namespace {

TEST(ResultFiles, TextFieldsAsStoredAndRightAdjusted) {
  struct text_case {
    std::string text, stored, adjusted;
  };
  const std::vector<text_case> cases = {
      {"", "               ", "               "},
      {"Dam_I", "Dam_I          ", "          Dam_I"},
      {" lead", " lead          ", "           lead"},
      {"fifteen_chars_x", "fifteen_chars_x", "fifteen_chars_x"},
      {"longer than fifteen", "longer than fif", "longer than fif"},
      {"a b  ", "a b            ", "            a b"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(stored_text(c.text), c.stored);
    EXPECT_EQ(right_adjusted(c.text), c.adjusted);
  }
}

// The key the listing was sorted on before: sire + dam / (nfcands + 1) in
// single precision.
double single_precision_key(const mating_pair& p, std::int32_t nfcands) {
  return static_cast<double>(static_cast<float>(p.male) +
                             static_cast<float>(p.female) / static_cast<float>(nfcands + 1));
}

std::vector<std::int32_t> listing_order(const std::vector<mating_pair>& mates,
                                        std::int32_t nfcands, bool single) {
  std::vector<double> key;
  for (const mating_pair& p : mates) {
    key.push_back(single ? single_precision_key(p, nfcands) : mating_sort_key(p, nfcands));
  }
  std::vector<std::int32_t> order(mates.size());
  quick_sort(key, order);
  return order;
}

// Where the single-precision keys of different matings never tie, the same
// sort on the exact key lists every mating, repeated pairs included, in the
// same order: every comparison the sort makes comes out the same.
TEST(ResultFiles, ListingOrderUnchangedWhereTheOldKeysDidNotTie) {
  std::mt19937 gen(11);
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    const std::int32_t nm = 1 + static_cast<std::int32_t>(gen() % 400);
    const std::int32_t nf = 1 + static_cast<std::int32_t>(gen() % 400);
    const std::int32_t nmatings = 1 + static_cast<std::int32_t>(gen() % 300);
    std::vector<mating_pair> mates;
    for (std::int32_t k = 0; k < nmatings; ++k) {
      if (k > 0 && gen() % 5 == 0) {
        mates.push_back(mates[gen() % mates.size()]);  // a repeated pair
      } else {
        mates.push_back({1 + static_cast<std::int32_t>(gen() % nm),
                         nm + 1 + static_cast<std::int32_t>(gen() % nf)});
      }
    }
    std::set<std::pair<std::int32_t, std::int32_t>> pairs;
    std::set<double> keys;
    for (const mating_pair& p : mates) {
      pairs.insert({p.male, p.female});
      keys.insert(single_precision_key(p, nf));
    }
    ASSERT_EQ(keys.size(), pairs.size()) << "the old keys tie in this fixture";
    EXPECT_EQ(listing_order(mates, nf, false), listing_order(mates, nf, true));
  }
}

// A synthetic selection state: nm males and nf females, old ids 1000 + index,
// every relationship 1 (one shared row stands for every row), and a pedigree
// in which candidate c (animal c) has c mod 4 offspring.
struct synthetic_state {
  tuktypestools run;
  selection_state sel;
  std::vector<double> ones;
  relationship_rows rows;

  synthetic_state(std::int32_t nm, std::int32_t nf) {
    candidates& c = sel.cand;
    c.nmcands = nm;
    c.nfcands = nf;
    c.ncands = nm + nf;
    const auto n = static_cast<std::size_t>(c.ncands) + 1;
    c.cands.resize(n);
    c.old_id.resize(n);
    c.merit.assign(n, 0.5);
    c.description.assign(n, "");
    run.newped.assign(n, {});
    for (std::int32_t k = 1; k <= c.ncands; ++k) {
      c.cands[k] = k;
      c.old_id[k] = 1000 + k;
      for (std::int32_t o = 0; o < k % 4; ++o) {
        run.newped.push_back(k <= nm ? parent_pair{k, 0} : parent_pair{0, k});
      }
    }
    run.maxid = static_cast<std::int32_t>(run.newped.size()) - 1;
    ones.assign(n, 1.0);
    rows.row.assign(n, ones.data());
  }
};

// About 9,000 candidates per sex, every sire with the lowest-numbered and the
// highest-numbered dams, the rows in random order: the single-precision key
// of a sire's last dam ties with the key of the next sire's first dam and
// splits sires over several male-list lines. The exact key lists each sire's
// matings together: one male-list line per sire.
TEST(ResultFiles, LargeSetGivesOneMaleListLinePerSire) {
  const std::int32_t nm = 9000;
  const std::int32_t nf = 9000;
  synthetic_state s(nm, nf);
  std::vector<mating_pair>& mates = s.sel.best_mating;
  for (std::int32_t sire = 1; sire <= nm; ++sire) {
    mates.push_back({sire, nm + 1 + sire % 3});
    mates.push_back({sire, nm + nf - sire % 3});
  }
  std::shuffle(mates.begin(), mates.end(), std::mt19937(3));
  s.sel.settings.nmatings = static_cast<std::int32_t>(mates.size());

  // The fixture does show the fault of the old key.
  std::int32_t old_lines = 0;
  const std::vector<std::int32_t> old_order = listing_order(mates, nf, true);
  for (std::size_t i = 0; i < old_order.size(); ++i) {
    if (i + 1 == old_order.size() || mates[old_order[i] - 1].male != mates[old_order[i + 1] - 1].male) {
      ++old_lines;
    }
  }
  ASSERT_GT(old_lines, nm);

  captured_run out;
  s.run.resultsdirectory = out.prefix();
  write_mating_lists(s.run, s.sel, s.rows);

  const std::vector<std::string> male_list = out.lines("male_list.txt");
  ASSERT_EQ(male_list.size(), 6u + nm);
  for (std::int32_t sire = 1; sire <= nm; ++sire) {
    std::istringstream line(male_list[5 + sire]);
    std::int32_t id = 0, matings = 0, offspring = 0;
    line >> id >> matings >> offspring;
    ASSERT_EQ(id, 1000 + sire);
    ASSERT_EQ(matings, 2) << "sire " << id;
    ASSERT_EQ(offspring, sire % 4) << "sire " << id;
  }

  const std::vector<std::string> mating_list = out.lines("tuk_MatingList.txt");
  ASSERT_EQ(mating_list.size(), 1u + mates.size());
  std::pair<std::int32_t, std::int32_t> previous{0, 0};
  for (std::size_t i = 1; i < mating_list.size(); ++i) {
    std::istringstream line(mating_list[i]);
    std::pair<std::int32_t, std::int32_t> pair;
    line >> pair.first >> pair.second;
    ASSERT_LT(previous, pair) << "line " << i;
    previous = pair;
  }
  EXPECT_EQ(out.lines("Candidates.txt").size(), 7u + nm + nf);
}

// A list larger than the file's own buffer fails while it is written, not
// only when it is closed: the run ends naming the file, with the file still
// open, so the stop came from the write and not from the close.
TEST(ResultFiles, AFailedWriteNamesTheFile) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  synthetic_state s(300, 300);
  for (std::int32_t sire = 1; sire <= 300; ++sire) s.sel.best_mating.push_back({sire, 300 + sire});
  s.sel.settings.nmatings = 300;
  captured_run out;
  s.run.resultsdirectory = out.prefix();
  std::filesystem::create_symlink("/dev/full", out.dir / "r_Candidates.txt");
  EXPECT_THROW(write_mating_lists(s.run, s.sel, s.rows), run_stop);
  const std::vector<std::string> log = split_lines(out.log.str());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), " ERROR in writing file  " + out.prefix() +
                            "Candidates.txt : No space left on device Value of error:    28");
  // A close takes the file off its unit; a stop in the write leaves it there.
  EXPECT_EQ(unit_path(candidates_unit), out.prefix() + "Candidates.txt");
}

}  // namespace
}  // namespace tuk::test
