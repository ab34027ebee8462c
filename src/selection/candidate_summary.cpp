#include "selection/candidate_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk {
namespace {

// Counts and products of counts enter the statistics rounded to single
// precision (exact below 2^24); the last digits of the summary of a large
// candidate set depend on that rounding. The products themselves are formed
// exactly before they are rounded: two sums of matings offered (each up to
// 2^31 - 1 per candidate) can pass 2^63 together, so their product is taken
// in 128 bits.
double count_real(std::int64_t count) { return static_cast<double>(static_cast<float>(count)); }
double count_product(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<float>(static_cast<__int128>(a) * b));
}

// 1e-8 in single precision, widened: below it a spread of merit is no scale.
const double scale_threshold = static_cast<double>(1.0e-8f);

constexpr std::string_view dashes70 = dashes(70);
constexpr std::string_view dashes75 = dashes(75);

// Sex index of candidate k: 0 male, 1 female.
int sex_of(const candidates& cand, std::int32_t k) { return k <= cand.nmcands ? 0 : 1; }

// Lowers NMATINGS to what the males can fill and the females offer, in whole
// male slots, with the warning block. "Male matings available" shows the
// matings the males can fill, not the sum of their limits: that sum may
// exceed the request while no legal set of that size exists.
void lower_nmatings(selection_settings& settings, std::int64_t male_fillable,
                    std::int64_t female_offered) {
  const std::int32_t requested = settings.nmatings;
  if (male_fillable >= requested && female_offered >= requested) return;
  log_line({" "});
  log_line({" WARNING : More matings attempted than possible"});
  log_line({" Matings requested        : ", requested});
  log_line({" Male matings available   : ", fmt_i(male_fillable, 12)});
  log_line({" Female matings available : ", fmt_i(female_offered, 12)});
  const std::int64_t limit = settings.limitmalematings;
  const auto lowered = static_cast<std::int32_t>(std::min(male_fillable, female_offered) / limit * limit);
  settings.nmatings = lowered;
  log_line({" Matings selected         : ", lowered});
}

// Breeding values so large that their sums overflow leave merit without a
// scale: every fitness would be infinite or no number, and a search that
// compares those never improves. The run ends, naming the sex whose values
// are too large.
void check_merit_scale(const candidate_statistics& stats, const merit_scaling& scale) {
  for (int x = 0; x < 2; ++x) {
    if (std::isfinite(stats.mean_merit[x]) && std::isfinite(stats.sd_merit[x]) &&
        std::isfinite(scale.k_factor[x])) {
      continue;
    }
    handle_error(free_format({"ERROR Breeding values of the ", x == 0 ? "male" : "female",
                              " candidates too large: their mean or spread is not a finite number"}));
  }
  if (!std::isfinite(scale.expmerit)) {
    handle_error(free_format(
        {"ERROR Breeding values of the candidates too large: the merit expected under random "
         "mating is not a finite number"}));
  }
}

void check_male_capacity(const candidates& cand, std::int32_t limitmalematings) {
  for (std::int32_t k = 1; k <= cand.nmcands; ++k) {
    if (cand.max_matings[k] >= limitmalematings) return;
  }
  handle_error(free_format(
      {"ERROR: Male candidates should have at least LimitMaleMatings matings in dataset"}));
}

// The sums over the pairs of candidates: average relationships by sex (rel,
// index 2 for all), weighted by the matings offered (wrel), and each
// candidate's summed relationship to the males, the females and all others
// (contrib[3k + t]).
struct pair_sums {
  double (&rel)[3][3];
  double (&wrel)[2][2];
  std::vector<double>& contrib;
};

// Adds the pairs of candidate i (sex si) with the candidates from..to, all of
// sex t, in that order. The running sums stay in locals through the run, so
// that every sum keeps its order of terms without a store per term; a pair of
// one sex adds its term to one cell twice.
template <bool same_sex>
void add_pairs(const candidates& cand, const candidate_relationships& rel, pair_sums& sums,
               std::int32_t i, int si, std::int32_t from, std::int32_t to, int t) {
  if (from > to) return;
  const double* row = rel.row(i);
  const std::int64_t mi = cand.max_matings[i];
  double* ci = &sums.contrib[3 * static_cast<std::size_t>(i)];
  double rel_st = sums.rel[si][t], rel_ts = sums.rel[t][si], rel_all = sums.rel[2][2];
  double w_st = sums.wrel[si][t], w_ts = sums.wrel[t][si];
  double ci_t = ci[t], ci_all = ci[2];
  for (std::int32_t j = from; j <= to; ++j) {
    const double a = row[j];
    const double w = count_real(mi * cand.max_matings[j]) * a;
    if constexpr (same_sex) {
      rel_st += a;
      rel_st += a;
      w_st += w;
      w_st += w;
    } else {
      rel_st += a;
      rel_ts += a;
      w_st += w;
      w_ts += w;
    }
    rel_all += 2.0 * a;
    double* cj = &sums.contrib[3 * static_cast<std::size_t>(j)];
    ci_t += a;
    cj[si] += a;
    ci_all += a;
    cj[2] += a;
  }
  sums.rel[si][t] = rel_st;
  sums.rel[2][2] = rel_all;
  sums.wrel[si][t] = w_st;
  if constexpr (!same_sex) {
    sums.rel[t][si] = rel_ts;
    sums.wrel[t][si] = w_ts;
  }
  ci[t] = ci_t;
  ci[2] = ci_all;
}

}  // namespace

// Male slots hold LIMITMALEMATINGS matings each, so a male fills only as
// many whole slots as his limit holds: the matings the males can fill are
// the sum of L x floor(max_matings / L). With slots of one this is the sum
// of their limits.
std::int64_t fillable_male_matings(const candidates& cand, std::int32_t limitmalematings) {
  std::int64_t fillable = 0;
  for (std::int32_t k = 1; k <= cand.nmcands; ++k) {
    fillable += cand.max_matings[k] / limitmalematings * static_cast<std::int64_t>(limitmalematings);
  }
  return fillable;
}

void offered_matings(const candidates& cand, std::int64_t offered[2]) {
  offered[0] = 0;
  offered[1] = 0;
  for (std::int32_t k = 1; k <= cand.ncands; ++k) offered[sex_of(cand, k)] += cand.max_matings[k];
}

candidate_statistics candidate_statistics_of(const candidates& cand,
                                             const candidate_relationships& rel,
                                             const past_contributions& past) {
  candidate_statistics s;
  const std::int64_t nm = cand.nmcands;
  const std::int64_t nf = cand.nfcands;
  const std::int64_t n = cand.ncands;
  const std::int64_t size[2] = {nm, nf};
  offered_matings(cand, s.offered);
  const std::int64_t* offered = s.offered;  // N1, N2

  // Divisors of the weighted variances, wholly in single precision.
  const float variance_divisor[2] = {
      nm == 1 ? 1.0f : static_cast<float>(count_product(nm - 1, offered[0])) / static_cast<float>(nm),
      nf == 1 ? 1.0f : static_cast<float>(nf - 1) * static_cast<float>(offered[1]) / static_cast<float>(nf)};
  // The other candidates of a candidate's sex (1 for a sex of one).
  const std::int64_t others_of_sex[2] = {nm == 1 ? 1 : nm - 1, nf == 1 ? 1 : nf - 1};

  // Merit weighted by the matings offered.
  double weighted_sum[2] = {0.0, 0.0};
  double weighted_squares[2] = {0.0, 0.0};
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    const int x = sex_of(cand, k);
    const double m = count_real(cand.max_matings[k]);
    weighted_sum[x] += m * cand.merit[k];
    weighted_squares[x] += cand.merit[k] * cand.merit[k] * m;
  }
  for (int x = 0; x < 2; ++x) {
    const double matings = count_real(offered[x]);
    s.mean_merit[x] = weighted_sum[x] / matings;
    const double variance = (weighted_squares[x] - matings * s.mean_merit[x] * s.mean_merit[x]) /
                            static_cast<double>(variance_divisor[x]);
    // Equal merits that are not exactly representable can leave a variance
    // a rounding below 0: that is no spread at all. A variance that is no
    // number (sums of squares that overflowed) stays so, for the check of
    // the merit scale.
    s.sd_merit[x] = variance > 0.0 ? std::sqrt(variance) : std::isnan(variance) ? variance : 0.0;
  }

  // One pass over the candidate pairs. contrib[3k + t]: candidate k's summed
  // relationship to the males (t 0), the females (1) and all others (2);
  // share[k]: its share of the genes under random use of all candidates.
  std::vector<double> contrib;
  std::vector<double> share;
  const std::string work_message = free_format({"ERROR in allocating memory in subroutine OCS (contrib) "});
  allocate_or_stop(contrib, 3 * (static_cast<std::size_t>(n) + 1), work_message);
  allocate_or_stop(share, static_cast<std::size_t>(n) + 1, work_message);
  double own_weighted[2][2] = {};
  double ff[2] = {0.0, 0.0};
  for (std::int32_t i = 1; i <= cand.ncands; ++i) {
    const int si = sex_of(cand, i);
    const std::int64_t mi = cand.max_matings[i];
    share[i] = count_real(mi) / count_product(2, offered[si]);
    const double own = rel(i, i);
    ff[si] += own;
    s.rel[si][si] += own;
    s.wrel[si][si] += own * count_real(mi * mi);
    own_weighted[si][si] += own * count_real(mi * mi);
    pair_sums sums{s.rel, s.wrel, contrib};
    if (si == 0) {
      add_pairs<true>(cand, rel, sums, i, si, i + 1, cand.nmcands, 0);
      add_pairs<false>(cand, rel, sums, i, si, cand.nmcands + 1, cand.ncands, 1);
    } else {
      add_pairs<true>(cand, rel, sums, i, si, i + 1, cand.ncands, 1);
    }
  }

  // Averages; the diagonal sums carry 1 + F.
  for (int x = 0; x < 2; ++x) {
    for (int y = 0; y < 2; ++y) s.wrele[x][y] = s.wrel[x][y] - own_weighted[x][y];
  }
  const double raw_rel[2] = {s.rel[0][0], s.rel[1][1]};
  for (int x = 0; x < 2; ++x) s.inbreeding[x] = ff[x] / count_real(size[x]) - 1.0;
  s.rel[0][0] = s.rel[0][0] / count_real(nm * nm);
  s.rel[1][1] = s.rel[1][1] / count_real(nf * nf);
  s.rel[0][1] = s.rel[0][1] / count_real(nm * nf);
  s.rel[1][0] = s.rel[0][1];
  for (int x = 0; x < 2; ++x) {
    s.rele[x][x] = (raw_rel[x] - ff[x]) / count_real(others_of_sex[x] * size[x]);
  }
  s.rele[0][1] = s.rel[0][1];
  s.rele[1][0] = s.rel[0][1];
  s.rele[2][2] = s.rel[2][2] / count_real(n * (n - 1));
  s.wrel[0][0] = s.wrel[0][0] / count_real(offered[0]) / count_real(offered[0]);
  s.wrel[1][1] = s.wrel[1][1] / count_real(offered[1]) / count_real(offered[1]);
  s.wrel[0][1] = s.wrel[0][1] / count_real(offered[0]) / count_real(offered[1]);
  s.wrel[1][0] = s.wrel[0][1];
  for (int x = 0; x < 2; ++x) {
    s.wrele[x][x] /= count_real(offered[x]) * static_cast<double>(variance_divisor[x]);
  }
  s.wrele[0][1] = s.wrele[0][1] / count_product(offered[0], offered[1]);
  s.wrele[1][0] = s.wrele[0][1];
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    double* ck = &contrib[3 * static_cast<std::size_t>(k)];
    const int x = sex_of(cand, k);
    ck[2] /= count_real(n - 1);
    ck[0] /= count_real(x == 0 ? nm - 1 : nm);
    ck[1] /= count_real(x == 1 ? nf - 1 : nf);
  }

  // Spread of the average relationships and their correlation with merit,
  // over the males (candidates 1..nm), the females and all.
  struct moments {
    double merit = 0.0, merit2 = 0.0;
    double c2[3] = {0.0, 0.0, 0.0};      // sums of contrib^2
    double mc[3] = {0.0, 0.0, 0.0};      // sums of merit x contrib
  };
  auto moments_of = [&](std::int32_t first, std::int32_t last) {
    moments m;
    for (std::int32_t k = first; k <= last; ++k) {
      const double* ck = &contrib[3 * static_cast<std::size_t>(k)];
      const double merit = cand.merit[k];
      m.merit += merit;
      m.merit2 += merit * merit;
      for (int t = 0; t < 3; ++t) {
        m.c2[t] += ck[t] * ck[t];
        m.mc[t] += merit * ck[t];
      }
    }
    return m;
  };
  const moments males = moments_of(1, cand.nmcands);
  const moments females = moments_of(cand.nmcands + 1, cand.ncands);
  const moments all = moments_of(1, cand.ncands);
  const double rnm = count_real(nm), rnf = count_real(nf), rn = count_real(n);
  s.stdavgrel[0][0] = std::sqrt(males.c2[0] / rnm - s.rele[0][0] * s.rele[0][0]);
  s.stdavgrel[0][1] = std::sqrt(males.c2[1] / rnm - s.rel[0][1] * s.rel[0][1]);
  s.stdavgrel[1][0] = std::sqrt(females.c2[0] / rnf - s.rel[0][1] * s.rel[0][1]);
  s.stdavgrel[1][1] = std::sqrt(females.c2[1] / rnf - s.rele[1][1] * s.rele[1][1]);
  s.stdavgrel[2][2] = std::sqrt(all.c2[2] / rn - s.rele[2][2] * s.rele[2][2]);
  const double mean_m = males.merit / rnm;
  const double sd_m = std::sqrt(males.merit2 / rnm - mean_m * mean_m);
  const double mean_f = females.merit / rnf;
  const double sd_f = std::sqrt(females.merit2 / rnf - mean_f * mean_f);
  const double mean_a = all.merit / rn;
  const double sd_a = std::sqrt(all.merit2 / rn - mean_a * mean_a);
  s.rg[0][0] = (males.mc[0] / rnm - s.rele[0][0] * mean_m) / (s.stdavgrel[0][0] * sd_m);
  s.rg[0][1] = (males.mc[1] / rnm - mean_m * s.rel[0][1]) / (sd_m * s.stdavgrel[0][1]);
  s.rg[1][0] = (females.mc[0] / rnf - mean_f * s.rel[0][1]) / (sd_f * s.stdavgrel[1][0]);
  s.rg[1][1] = (females.mc[1] / rnf - s.rele[1][1] * mean_f) / (sd_f * s.stdavgrel[1][1]);
  s.rg[2][2] = (all.mc[2] / rn - s.rele[2][2] * mean_a) / (sd_a * s.stdavgrel[2][2]);

  // Expected under random mating. The double sum runs over every ordered
  // pair, the diagonal included, in row order.
  s.random_merit = 0.5 * (s.mean_merit[0] + s.mean_merit[1]);
  s.random_inbreeding = 0.5 * s.rel[0][1];
  double pairs = 0.0;
  for (std::int32_t i = 1; i <= cand.ncands; ++i) {
    const double* row = rel.row(i);
    const double ci = share[i];
    for (std::int32_t j = 1; j <= cand.ncands; ++j) pairs += (row[j] * ci) * share[j];
  }
  double past_pairs = 0.0;
  for (std::int32_t k = 1; k <= cand.ncands; ++k) past_pairs += past.apv2[k] * share[k];
  s.random_relationship = (pairs + past.vpapv + past_pairs) / (past.last_genint * past.last_genint);
  return s;
}

std::string candidate_summary_block(const candidate_statistics& s, const candidates& cand,
                                    const past_contributions& past) {
  std::string b;
  b += format("(/,A75)", {"---------- Summary of data used for Optimal Contribution Selection -----------"});
  b += format("(2A6,A18,TR5,A8,A12)", {"Sex", "N", "Mean merit", "Matings", "Inbreeding"});
  static const layout sex_row("(A8,I5,F8.3,A5,G8.3,I8,F10.5)");
  sex_row.write(b, {"Males", cand.nmcands, s.mean_merit[0], " +/-", s.sd_merit[0], s.offered[0],
                    s.inbreeding[0]});
  sex_row.write(b, {"Females", cand.nfcands, s.mean_merit[1], " +/-", s.sd_merit[1], s.offered[1],
                    s.inbreeding[1]});

  static const layout pair_row("(A10,2F11.6,TR4,2F11.6)");
  const std::string incl_excl = format("(TR10,A22,TR4,A22)", {"_______Incl. own______", "______Excl. own_______"});
  const std::string sexes = format("(TR10,2A11,TR4,2A11)", {" Males", "Females", " Males", "Females"});
  b += format("(/,TR10,A31)", {" Average Relationships"});
  b += format("(TR12,A)", {"Incl. own includes relationship to itself (1+inbreeding coefficient)"});
  b += incl_excl + sexes;
  pair_row.write(b, {"Males", s.rel[0][0], s.rel[0][1], s.rele[0][0], s.rele[0][1]});
  pair_row.write(b, {"Females", s.rel[1][0], s.rel[1][1], s.rele[1][0], s.rele[1][1]});
  b += format("(/,TR10,A36)", {" Average Weighted Relationships"});
  b += format("(TR12,A)",
              {" Relationships weighted by maximum of matings possible (maxMatings as given in data)"});
  b += incl_excl + sexes;
  pair_row.write(b, {"Males", s.wrel[0][0], s.wrel[0][1], s.wrele[0][0], s.wrele[0][1]});
  pair_row.write(b, {"Females", s.wrel[1][0], s.wrel[1][1], s.wrele[1][0], s.wrele[1][1]});
  b += format("(A)", {dashes70});

  static const layout sex_cells("(A16,2F8.3,A8)");
  static const layout all_cell("(A16,2A8,F8.3)");
  const std::string columns = format("(TR16,3A8)", {"Males", "Females", "All"});
  b += format("(/,A)", {"Standard deviation of average relationships to other candidates"});
  b += columns;
  sex_cells.write(b, {"Males           ", s.stdavgrel[0][0], s.stdavgrel[0][1], "--"});
  sex_cells.write(b, {"Females         ", s.stdavgrel[1][0], s.stdavgrel[1][1], "--"});
  all_cell.write(b, {"All             ", "--", "--", s.stdavgrel[2][2]});
  b += format("(A)", {dashes70});
  b += format("(/,A)", {"Correlation between merit and avg. relationship to other candidates"});
  b += format("(TR16,A24)", {"Average relationship to"});
  b += columns;
  sex_cells.write(b, {"Merit of males  ", s.rg[0][0], s.rg[0][1], "--"});
  sex_cells.write(b, {"Merit of females", s.rg[1][0], s.rg[1][1], "--"});
  all_cell.write(b, {"Merit of all    ", "--", "--", s.rg[2][2]});
  b += format("(A)", {dashes70});

  b += format("(/,A30)", {" Expected under random mating :"});
  b += format("(A32,G12.6)", {" Mean merit :", s.random_merit});
  b += format("(A32,F12.6)", {" Inbreeding :", s.random_inbreeding});
  b += format("(A32,F12.6)", {" Avg. relationship(generation) :", s.random_relationship});
  b += format("(/,A30,I6)", {" Observed last time step :", cand.birth_time - 1});
  b += format("(A32,G12.6)", {" N animals :", past.nlast});
  b += format("(A32,G12.6)", {" Mean merit :", past.last_merit});
  b += format("(A32,F12.6)", {" Inbreeding :", past.last_f});
  b += format("(A32,F12.6)", {" Avg. relationship(generation) :", past.last_rel});
  b += format("(A32,F12.3)", {" Generation interval :", past.last_genint});
  b += format("(/,A75,/)", {dashes75});
  return b;
}

merit_scaling merit_scaling_of(const candidate_statistics& stats, const past_contributions& past,
                               double dfconstraint) {
  merit_scaling scale;
  for (int x = 0; x < 2; ++x) {
    // A spread that is no number, or too small to divide by, is no scale.
    scale.k_factor[x] = stats.sd_merit[x] >= scale_threshold ? stats.sd_merit[x] : 1.0;
  }
  scale.expmerit = 0.5 * (stats.mean_merit[0] / scale.k_factor[0] +
                          stats.mean_merit[1] / scale.k_factor[1]);
  // The average relationship at which the predicted rate of inbreeding
  // equals DFCONSTRAINT.
  scale.constraint = ((2.0 - past.last_rel) * dfconstraint) / past.last_genint + past.last_rel;
  return scale;
}

void candidate_summary(selection_state& sel) {
  selection_settings& settings = sel.settings;
  std::int64_t offered[2];
  offered_matings(sel.cand, offered);
  lower_nmatings(settings, fillable_male_matings(sel.cand, settings.limitmalematings), offered[1]);
  // When no male fills a slot that is the reason the matings fell to 0.
  check_male_capacity(sel.cand, settings.limitmalematings);
  if (settings.nmatings == 0) {
    handle_error(free_format({"ERROR: LimitMaleMatings should be 1 <= LimitMaleMatings <= NMatings"}));
  }

  const candidate_statistics stats = candidate_statistics_of(sel.cand, sel.rel, sel.past);
  write_text(fsummary_unit, candidate_summary_block(stats, sel.cand, sel.past));
  sel.scale = merit_scaling_of(stats, sel.past, settings.dfconstraint);
  check_merit_scale(stats, sel.scale);
  screen_line({"TUK initialised: starting Evolutionary Algorithm"});
}

}  // namespace tuk
