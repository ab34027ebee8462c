// The three relationship products against the dense tabular method, and the
// threshold and size rules that the later phases rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "frame/units.hpp"
#include "population_history/relationship_products.hpp"
#include "population_history/small_pedigrees.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {
namespace {

struct shape_case {
  const char* name;
  pedigree_shape shape;
};

// Several hundred animals each; among them full-sib chains, animals with one
// parent missing, sire = dam, and founders entering late. The ak columns are
// compared without slack, so the depth keeps every relationship above the
// threshold that ak drops.
const shape_case shapes[] = {
    {"overlapping generations", {10, 10, 40, 3, 0.05, 0.02, 0.3, 0.03, 11}},
    {"many generations, narrow", {6, 24, 16, 2, 0.05, 0.02, 0.3, 0.03, 12}},
    {"long full-sib chains", {12, 8, 50, 2, 0.02, 0.0, 0.8, 0.0, 13}},
    {"selfing and missing parents", {8, 10, 30, 4, 0.3, 0.15, 0.2, 0.05, 14}},
};

double max_abs_diff_column(const std::vector<double>& x, const dense_matrix& a, int j, int n) {
  double worst = 0.0;
  for (int k = 1; k <= n; ++k) worst = std::max(worst, std::fabs(x[k] - a(k, j)));
  return worst;
}

TEST(RelationshipProducts, UnitVectorsGiveColumnsOfTheDenseMatrix) {
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.name);
    const auto ped = random_pedigree(c.shape);
    const auto a = tabular_relationships(ped);
    const auto t = tabular_gene_shares(ped);
    const auto f = tabular_inbreeding(a);
    const int n = a.n;
    ASSERT_GT(n, 200);
    double worst_ak = 0.0, worst_ax = 0.0, worst_gc = 0.0;
    for (int j = 1; j <= n; ++j) {
      std::vector<double> x(n + 1, 0.0);
      x[j] = 1.0;
      auto y = x;
      auto z = x;
      ASSERT_TRUE(ak(ped, f, x, n));
      ASSERT_TRUE(ax(ped, f, y));
      ASSERT_TRUE(gen_cont(ped, z));
      worst_ak = std::max(worst_ak, max_abs_diff_column(x, a, j, n));
      worst_ax = std::max(worst_ax, max_abs_diff_column(y, a, j, n));
      // gen_cont on e(j) gives row j of T: the share of j's genes from each k.
      for (int k = 1; k <= n; ++k) worst_gc = std::max(worst_gc, std::fabs(z[k] - t(j, k)));
    }
    EXPECT_LE(worst_ak, 1e-12);
    EXPECT_LE(worst_ax, 1e-12);
    EXPECT_LE(worst_gc, 1e-12);
  }
}

TEST(RelationshipProducts, DenseVectorsAndLeadingBlocks) {
  for (const auto& c : shapes) {
    SCOPED_TRACE(c.name);
    const auto ped = random_pedigree(c.shape);
    const auto a = tabular_relationships(ped);
    const auto f = tabular_inbreeding(a);
    const int n = a.n;
    std::mt19937 rng(c.shape.seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x0(n + 1, 0.0);
    for (int k = 1; k <= n; ++k) x0[k] = u(rng);

    // Whole vector with both kernels, and the leading block 1..m with ak,
    // which must leave the elements above m as they were.
    for (int m : {n, n / 2, 1}) {
      SCOPED_TRACE(m);
      auto x = x0;
      ASSERT_TRUE(ak(ped, f, x, m));
      for (int i = 1; i <= m; ++i) {
        double expect = 0.0;
        for (int k = 1; k <= m; ++k) expect += a(i, k) * x0[k];
        ASSERT_NEAR(x[i], expect, 1e-12) << "animal " << i;
      }
      for (int i = m + 1; i <= n; ++i) ASSERT_EQ(x[i], x0[i]) << "animal " << i;
    }
    auto y = x0;
    ASSERT_TRUE(ax(ped, f, y));
    for (int i = 1; i <= n; ++i) {
      double expect = 0.0;
      for (int k = 1; k <= n; ++k) expect += a(i, k) * x0[k];
      ASSERT_NEAR(y[i], expect, 1e-12) << "animal " << i;
    }
  }
}

// Animals 1 and 2 founders (F of 1 is 0.2 to see it in the factors), 3 their
// offspring, 4 a selfed offspring of 1, 5 with the sire 1 only.
const std::vector<parent_pair> tiny_ped = {{}, {0, 0}, {0, 0}, {1, 2}, {1, 1}, {1, 0}};
const std::vector<double> tiny_f = {-1.0, 0.2, 0.0, 0.0, 0.6, 0.0};

TEST(RelationshipProducts, ThresholdsAndDiagonalFactors) {
  struct row {
    const char* what;
    std::vector<double> x;
    int kernel;  // 0 ak, 1 ax, 2 gen_cont
    std::vector<double> expect;
  };
  const row rows[] = {
      // x all zero stays zero.
      {"zero vector ak", {0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0}},
      {"zero vector gen_cont", {0, 0, 0, 0, 0, 0}, 2, {0, 0, 0, 0, 0, 0}},
      // Backward: 9.9e-09 is neither passed on nor scaled; in the forward
      // pass ax passes it to the offspring (it is not zero) but ak does not.
      {"below threshold, ak", {0, 0, 0, 9.9e-09, 0, 0}, 0, {0, 0, 0, 9.9e-09, 0, 0}},
      {"below threshold, ax", {0, 0, 0, 9.9e-09, 0, 0}, 1, {0, 0, 0, 9.9e-09, 0, 0}},
      {"forward 5e-9, ax", {0, 5e-09, 0, 0, 0, 0}, 1,
       {0, 5e-09, 0, 2.5e-09, 5e-09, 2.5e-09}},
      {"forward 5e-9, ak", {0, 5e-09, 0, 0, 0, 0}, 0, {0, 5e-09, 0, 0, 0, 0}},
      // 1e-08 is processed: passed to both parents and scaled by D(3) = 0.45;
      // the parents' halves then stay below the threshold in both passes.
      {"at threshold, ak", {0, 0, 0, 1e-08, 0, 0}, 0, {0, 5e-09, 5e-09, 1e-08 * 0.45, 0, 0}},
      // One parent known: D = 0.75 - 0.25 F(p); the parent gets half.
      // (A founder's own F never enters: its factor is 1.)
      {"one parent", {0, 0, 0, 0, 0, 1}, 1, {0, 0.5, 0, 0.25, 0.5, (0.75 - 0.25 * 0.2) + 0.25}},
      // Sire = dam: the parent receives the half twice, D = 0.5 - 0.5 F(s).
      {"selfed animal", {0, 0, 0, 0, 1, 0}, 1, {0, 1, 0, 0.5, (0.5 - 0.5 * 0.2) + 1.0, 0.5}},
      {"selfed animal gen_cont", {0, 0, 0, 0, 1, 0}, 2, {0, 1, 0, 0, 1, 0}},
      // Offspring of two founders: 0.5 at each parent, 1 at itself.
      {"gene shares of 3", {0, 0, 0, 1, 0, 0}, 2, {0, 0.5, 0.5, 1, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto x = r.x;
    bool ok = r.kernel == 0   ? ak(tiny_ped, tiny_f, x, 5)
              : r.kernel == 1 ? ax(tiny_ped, tiny_f, x)
                              : gen_cont(tiny_ped, x);
    ASSERT_TRUE(ok);
    ASSERT_EQ(x.size(), r.expect.size());
    for (std::size_t i = 1; i < x.size(); ++i) EXPECT_DOUBLE_EQ(x[i], r.expect[i]) << i;
  }
}

TEST(RelationshipProducts, SizeChecksLeaveTheVectorAlone) {
  captured_units out;
  const std::vector<double> start = {0, 1, 2, 3, 4, 5};
  struct row {
    const char* what;
    std::vector<parent_pair> ped;
    std::vector<double> f;
    int n;
    bool ok;
  };
  const std::vector<parent_pair> short_ped(tiny_ped.begin(), tiny_ped.end() - 1);
  std::vector<double> long_f = tiny_f;
  long_f.insert(long_f.begin(), -1.0);  // the whole array with one more element
  const row rows[] = {
      {"matching sizes, n = 0", tiny_ped, tiny_f, 0, true},
      {"parent table shorter than x", short_ped, tiny_f, 5, false},
      {"inbreeding one element longer", tiny_ped, long_f, 5, false},
      {"inbreeding one element shorter", tiny_ped, {-1, 0.2, 0, 0, 0.6}, 5, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto x = start;
    EXPECT_EQ(ak(r.ped, r.f, x, r.n), r.ok);
    EXPECT_EQ(x, start);
  }
  // A longer parent table is accepted by ak.
  auto x = start;
  std::vector<parent_pair> long_ped = tiny_ped;
  long_ped.push_back({5, 4});
  EXPECT_TRUE(ak(long_ped, tiny_f, x, 5));

  x = start;
  EXPECT_FALSE(gen_cont(short_ped, x));
  EXPECT_EQ(x, start);
  EXPECT_EQ(out.log.str(), " Size of F and ped not the same in Gen_Cont\n");
}

}  // namespace
}  // namespace tuk::test
