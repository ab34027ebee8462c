// Real pedigrees with an independently computed relationship matrix of their
// candidates: the stored matrix and the relationship file must hold the same
// pairs, and the optimised columns must equal the literal ones bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "relationship_matrix/nrm_fixture.hpp"

namespace tuk::test {
namespace {

using pair_map = std::map<std::pair<std::int32_t, std::int32_t>, double>;

std::pair<std::int32_t, std::int32_t> unordered(std::int32_t a, std::int32_t b) {
  // Puts the smaller id first, so (a, b) and (b, a) share one key; a diagonal pair stays as it is.
  return a < b ? std::pair{a, b} : std::pair{b, a};
}

pair_map read_pairs(const std::filesystem::path& path) {
  pair_map pairs;
  for (const auto& line : read_lines(path)) {
    std::istringstream s(line);
    std::int32_t a = 0, b = 0;
    double v = 0.0;
    // Lines that do not parse as two integers and a real, such as headers, are skipped. A repeated
    // pair keeps the value read last.
    if (s >> a >> b >> v) pairs[unordered(a, b)] = v;
  }
  return pairs;
}

struct data_case {
  const char* folder;
  bool write_file;
  bool literal;     // the literal oracle costs one pass over all animals per column
  const char* body;  // hinterwald's cohorts reach back 33 years: one keeps its file small
};

TEST(SharedPedigrees, CandidateMatrixAndRelationshipFileMatchTheExpectedMatrix) {
  const data_case cases[] = {{"mrode_2_1", true, true, ""},          {"mrode_3_1", true, true, ""},
                             {"darwin", true, true, ""},             {"atlas", true, true, ""},
                             {"hinterwald", true, true, "TIMESTEPS=1"}};
  // 1e-8 is rounded to float and then widened, so the bound is the float nearest 1e-8, not the
  // double.
  const double threshold = static_cast<double>(1.0e-8f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::filesystem::path folder = std::filesystem::path(TUK_TEST_DATA) / "pedigrees" / c.folder;
    const pair_map expected = read_pairs(folder / "expected_nrm_candidates.txt");
    ASSERT_FALSE(expected.empty());
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    load_pedigree(run, read_data_file((folder / (std::string(c.folder) + ".dat")).string()));
    const auto gfile = dir / "rel.txt";
    open_parameters(run, dir, std::string(c.body) + (c.write_file ? " GFILE='" + gfile.string() + "'" : ""));
    ASSERT_FALSE(run_setup(run));

    std::vector<std::int32_t> candidates;  // animal numbers
    // Candidates are the animals with a row, collected in ascending animal number from 1 to maxid.
    for (std::int32_t i = 1; i <= run.maxid; ++i) {
      if (run.nrm_id[i] > 0) candidates.push_back(i);
    }
    std::size_t found = 0;
    double worst = 0.0;
    for (std::size_t x = 0; x < candidates.size(); ++x) {
      // Lower triangle with the diagonal: each unordered candidate pair is visited once. Pairs
      // missing from the expected file must be near zero in the matrix.
      for (std::size_t y = 0; y <= x; ++y) {
        const std::int32_t a = candidates[x], b = candidates[y];
        const double value = run.nrm[ute(run.nrm_id[a], run.nrm_id[b])];
        // The expected file is keyed by the original ids, so each animal number is mapped back
        // through oldped.
        auto it = expected.find(unordered(run.oldped[a].animal, run.oldped[b].animal));
        if (it == expected.end()) {
          EXPECT_LE(std::fabs(value), threshold) << run.oldped[a].animal << " " << run.oldped[b].animal;
        } else {
          ++found;
          worst = std::max(worst, std::fabs(value - it->second));
        }
      }
    }
    // Each expected pair must have been met among the candidate pairs; otherwise it names an
    // animal without a row.
    EXPECT_EQ(found, expected.size());
    EXPECT_LE(worst, 1e-10);

    if (c.write_file) {
      std::set<std::int32_t> candidate_ids;
      for (std::int32_t a : candidates) candidate_ids.insert(run.oldped[a].animal);
      pair_map written;
      for (const auto& [key, value] : read_pairs(gfile)) {
        // The relationship file also holds pairs involving non-candidates, so only pairs with both
        // ids among the candidates are compared.
        if (candidate_ids.count(key.first) && candidate_ids.count(key.second)) written[key] = value;
      }
      EXPECT_EQ(written.size(), expected.size());
      for (const auto& [key, value] : written) {
        auto it = expected.find(key);
        ASSERT_NE(it, expected.end()) << key.first << " " << key.second;
        // Six significant digits.
        EXPECT_NEAR(value, it->second, 5e-6 * std::fabs(it->second));
      }
    }
    if (c.literal) {
      const literal_result literal = literal_matrix(run);
      ASSERT_EQ(run.nrm.size(), literal.nrm.size());
      // memcmp compares bits, so 0.0 against -0.0, or any difference in the last bit, fails where
      // EXPECT_EQ on values would not.
      EXPECT_EQ(std::memcmp(run.nrm.data(), literal.nrm.data(), run.nrm.size() * sizeof(double)), 0);
      if (c.write_file) {
        EXPECT_EQ(read_file(gfile), literal.file);
      }
    }
  }
}

}  // namespace
}  // namespace tuk::test
