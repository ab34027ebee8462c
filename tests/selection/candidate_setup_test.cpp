// The set-up of selection: candidate numbering and arrays, the time frame,
// the age tables, the contributions of past cohorts against a dense-matrix
// oracle in both modes of the relationship matrix, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "frame/record_reader.hpp"
#include "selection/candidate_setup.hpp"
#include "selection/setup_fixture.hpp"

namespace tuk::test {
namespace {

const std::string terminated(terminated_message);

// ---------------------------------------------------------------------------
// The oracle: every quantity formed from its definition, with dense matrices.

struct past_oracle {
  std::int32_t nper = 0;
  std::vector<std::int32_t> cands{0};
  std::vector<double> x2;  // per animal
  double last_genint = 0.0;
  double last_rel = 0.0;
  double vpapv = 0.0;
  std::vector<double> apv2{0.0};
  std::int32_t nlast = 0;
  double last_f = 0.0;
  double last_merit = 0.0;
};

past_oracle oracle_of(const tuktypestools& run) {
  past_oracle o;
  const std::int32_t n = run.maxid;
  for (std::int32_t sex : {1, 2}) {
    for (std::int32_t i = 1; i <= n; ++i) {
      if (run.matings[i] > 0 && run.sex[i] == sex) o.cands.push_back(i);
    }
  }
  std::int64_t last = run.btime[1];
  std::int64_t first = INT64_MAX;
  for (std::int32_t i = 1; i <= n; ++i) {
    last = std::max<std::int64_t>(last, run.btime[i]);
    if (run.matings[i] > 0) first = std::min<std::int64_t>(first, run.btime[i]);
  }
  const std::int64_t birth_time = last + 1;
  // A parent's age is known unless it is missing or inserted.
  auto known = [&](std::int32_t p) { return p > 0 && run.btime[p] > -9999; };
  std::int64_t nper = birth_time - first;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (run.btime[i] != last) continue;
    for (std::int32_t p : {run.newped[i].sire, run.newped[i].dam}) {
      if (known(p)) nper = std::max(nper, last - run.btime[p]);
    }
  }
  o.nper = static_cast<std::int32_t>(nper);

  // C: parent shares of each cohort born a periods back, columns summing to 1.
  std::vector<std::vector<double>> c(n + 1, std::vector<double>(nper + 1, 0.0));
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int64_t age = birth_time - run.btime[i];
    if (age > nper) continue;
    for (std::int32_t p : {run.newped[i].sire, run.newped[i].dam}) {
      if (p > 0) c[p][age] += 1.0;
    }
  }
  for (std::int64_t a = 1; a <= nper; ++a) {
    double column = 0.0;
    for (std::int32_t p = 1; p <= n; ++p) column += c[p][a];
    if (column > 0.0) {
      for (std::int32_t p = 1; p <= n; ++p) c[p][a] /= column;
    }
  }

  // Age profile of the parents of the last cohort.
  std::vector<double> share(nper + 1, 0.0);
  double parents = 0.0, age_sum = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) {
    if (run.btime[i] != last) continue;
    ++o.nlast;
    o.last_f += run.f[i];
    o.last_merit += run.ebv[i];
    for (std::int32_t p : {run.newped[i].sire, run.newped[i].dam}) {
      if (!known(p)) continue;
      share[last - run.btime[p]] += 1.0;
      parents += 1.0;
      age_sum += static_cast<double>(last - run.btime[p]);
    }
  }
  o.last_f /= o.nlast;
  o.last_merit /= o.nlast;
  o.last_genint = parents > 0.0 ? age_sum / parents : 1.0;
  if (parents > 0.0) {
    for (double& s : share) s /= parents;
  } else {
    share[1] = 1.0;
  }
  std::vector<double> survival(nper + 2, 0.0), weight(nper + 1, 0.0);
  double younger = 0.0;
  for (std::int64_t a = 1; a <= nper; ++a) {
    survival[a] = 1.0 - younger;
    younger += share[a];
  }
  for (std::int64_t a = 1; a < nper; ++a) weight[a] = survival[a + 1];

  const auto A = dense_relationships(run);
  std::vector<double> x1(n + 1, 0.0), ax1(n + 1, 0.0), ax2(n + 1, 0.0);
  o.x2.assign(n + 1, 0.0);
  for (std::int32_t p = 1; p <= n; ++p) {
    for (std::int64_t a = 1; a <= nper; ++a) {
      x1[p] += c[p][a] * survival[a];
      o.x2[p] += c[p][a] * weight[a];
    }
  }
  for (std::int32_t p = 1; p <= n; ++p) {
    for (std::int32_t q = 1; q <= n; ++q) {
      ax1[p] += A[p][q] * x1[q];
      ax2[p] += A[p][q] * o.x2[q];
    }
  }
  for (std::int32_t p = 1; p <= n; ++p) {
    o.last_rel += x1[p] * ax1[p];
    o.vpapv += o.x2[p] * ax2[p];
  }
  o.last_rel /= o.last_genint * o.last_genint;
  for (std::size_t k = 1; k < o.cands.size(); ++k) o.apv2.push_back(2.0 * ax2[o.cands[k]]);
  return o;
}

// ---------------------------------------------------------------------------
// Fixtures: id, sire, dam, sex, birth time, matings, merit.

// Three generations, every parent one period older than its offspring.
const std::vector<animal> discrete = {
    {1, 0, 0, 1, 1, 0, 0.0},  {2, 0, 0, 2, 1, 0, 0.0},  {3, 0, 0, 1, 1, 0, 0.0},
    {4, 0, 0, 2, 1, 0, 0.0},  {5, 1, 2, 1, 2, 0, 1.0},  {6, 3, 4, 2, 2, 0, 2.0},
    {7, 1, 4, 1, 2, 0, 3.0},  {8, 3, 2, 2, 2, 0, 4.0},  {9, 5, 6, 1, 3, 2, 1.5},
    {10, 7, 8, 2, 3, 1, 2.5}, {11, 5, 8, 1, 3, 2, 0.5}, {12, 7, 6, 2, 3, 1, 3.5},
};

// Parents of the last cohort aged 1, 2 and 4; candidates of three cohorts.
const std::vector<animal> overlapping = {
    {1, 0, 0, 1, 1, 0, 0.0},  {2, 0, 0, 2, 1, 0, 0.0},  {3, 0, 0, 1, 2, 0, 0.5},
    {4, 0, 0, 2, 2, 0, 0.2},  {5, 1, 2, 1, 3, 0, 1.0},  {6, 3, 4, 2, 3, 1, 0.8},
    {7, 1, 4, 2, 4, 1, 1.1},  {8, 3, 2, 1, 4, 3, 1.3},  {9, 5, 7, 1, 5, 2, 1.7},
    {10, 8, 6, 2, 5, 1, 1.2}, {11, 1, 7, 1, 5, 1, 0.9}, {12, 5, 2, 2, 5, 1, 1.4},
};

// The animals of the last birth time have no parents at all.
const std::vector<animal> last_cohort_without_parents = {
    {1, 0, 0, 1, 1, 0, 0.0}, {2, 0, 0, 2, 1, 0, 0.0}, {3, 1, 2, 1, 2, 2, 1.0},
    {4, 1, 2, 2, 2, 1, 2.0}, {5, 0, 0, 1, 3, 2, 3.0}, {6, 0, 0, 2, 3, 1, 4.0},
};

// Only sires are known in the last cohort.
const std::vector<animal> sires_only = {
    {1, 0, 0, 1, 1, 0, 0.0}, {2, 0, 0, 2, 1, 0, 0.0}, {5, 0, 0, 1, 1, 0, 0.0},
    {3, 1, 2, 1, 2, 0, 0.0}, {4, 1, 2, 2, 2, 1, 1.0}, {6, 3, 0, 1, 3, 2, 2.0},
    {7, 5, 0, 2, 3, 1, 3.0}, {8, 1, 0, 2, 3, 1, 4.0}, {9, 3, 0, 1, 3, 2, 5.0},
};

// Parents 900 and 901 have no record: inserted parents of candidates and of
// the last cohort, with unknown ages.
const std::vector<animal> inserted_parents = {
    {1, 0, 0, 1, 1, 0, 0.0},   {2, 0, 0, 2, 1, 0, 0.0},   {3, 1, 2, 1, 2, 0, 0.0},
    {4, 1, 2, 2, 2, 0, 0.0},   {5, 3, 900, 1, 3, 2, 1.0}, {6, 901, 4, 2, 3, 1, 2.0},
    {7, 3, 4, 2, 3, 1, 3.0},   {8, 1, 2, 1, 3, 2, 4.0},   {10, 901, 900, 2, 3, 1, 0.5},
};

// A random pedigree of overlapping generations with inserted parents, a
// sire that is also the dam, and full-sib runs; sexes by parity of the id.
std::vector<animal> random_pedigree() {
  std::vector<animal> animals;
  for (const record& r : random_records(11, 5, 4)) {
    animals.push_back({r.id, r.sire, r.dam, r.id % 2 == 0 ? 1 : 2, r.btime, r.matings,
                       0.01 * static_cast<double>(r.id % 17)});
  }
  return animals;
}

struct oracle_case {
  const char* name;
  std::vector<animal> animals;
};

const std::vector<oracle_case> oracle_cases = {
    {"discrete generations", discrete},
    {"overlapping ages", overlapping},
    {"last cohort without parents", last_cohort_without_parents},
    {"sires only", sires_only},
    {"inserted parents", inserted_parents},
    {"random pedigree", random_pedigree()},
};

// Runs the set-up on a prepared run state.
selection_state set_up(tuktypestools& run) {
  selection_state sel;
  setup_watch watch;
  setup_cnrm_ped(run, sel, watch.handle);
  return sel;
}

void expect_terms(const past_contributions& got, const past_oracle& want, double tolerance) {
  EXPECT_EQ(got.last_genint, want.last_genint);
  EXPECT_NEAR(got.last_rel, want.last_rel, tolerance);
  EXPECT_NEAR(got.vpapv, want.vpapv, tolerance);
  ASSERT_EQ(got.apv2.size(), want.apv2.size());
  for (std::size_t k = 1; k < got.apv2.size(); ++k) EXPECT_NEAR(got.apv2[k], want.apv2[k], tolerance) << k;
  EXPECT_EQ(got.nlast, want.nlast);
  EXPECT_NEAR(got.last_merit, want.last_merit, 1e-14);
}

TEST(PastContributions, TermsAgreeWithADenseMatrix) {
  for (const auto& c : oracle_cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, c.animals);
    const past_oracle want = oracle_of(run);
    const selection_state sel = set_up(run);
    EXPECT_EQ(sel.cand.nper, want.nper);
    EXPECT_EQ(sel.cand.cands, want.cands);
    expect_terms(sel.past, want, 1e-12);
    EXPECT_NEAR(sel.past.last_f, want.last_f, 1e-14);
  }
}

TEST(PastContributions, SpecialShapesOfTheLastGeneration) {
  temp_dir dir;
  {
    // Discrete generations: nothing survives one generation.
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, discrete);
    const selection_state sel = set_up(run);
    EXPECT_EQ(sel.past.last_genint, 1.0);
    EXPECT_EQ(sel.past.vpapv, 0.0);
    EXPECT_EQ(sel.past.apv2, std::vector<double>(sel.cand.ncands + 1, 0.0));
    EXPECT_GT(sel.past.last_rel, 0.0);
  }
  {
    // Inserted parents count in the contributions but raise neither the
    // periods nor the generation interval: the known parents of the last
    // cohort are 3 and 4 (age 1) and 1 and 2 (age 2).
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, inserted_parents);
    const selection_state sel = set_up(run);
    EXPECT_EQ(sel.cand.nper, 2);
    EXPECT_EQ(sel.past.last_genint, 8.0 / 6.0);
    EXPECT_TRUE(contains_line(out.screen_lines(),
                              " Computing realised contributions for the previous " + fmt_i(2, 12) + " periods"));
  }
}

// ---------------------------------------------------------------------------
// File mode: the same terms from a relationship file written by pedigree mode.

// A pedigree-mode run writing the relationship file, then a file-mode run of
// the same pedigree reading it back; returns the file-mode selection state.
struct two_modes {
  past_oracle oracle;
  selection_state from_pedigree;
  selection_state from_file;
  std::vector<std::string> file_log, file_screen, file_summary;
};

two_modes run_both_modes(const temp_dir& dir, const std::vector<animal>& animals,
                         const std::function<void(const std::filesystem::path&)>& edit_file = {}) {
  two_modes r;
  const std::filesystem::path gfile = dir / "rel.txt";
  {
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, animals, "GFILE='" + gfile.string() + "'", "write.par");
    r.oracle = oracle_of(run);
    r.from_pedigree = set_up(run);
  }
  if (edit_file) edit_file(gfile);
  captured_units out;
  tuktypestools run;
  prepare_run(run, dir, animals, "SOURCE='file' GFILE='" + gfile.string() + "'", "read.par");
  r.from_file = set_up(run);
  r.file_log = out.log_lines();
  r.file_screen = out.screen_lines();
  r.file_summary = out.summary_lines();
  return r;
}

TEST(PastContributions, RelationshipFileWrittenByPedigreeModeGivesTheSameTerms) {
  for (const auto& c : oracle_cases) {
    if (std::string(c.name) == "discrete generations" || std::string(c.name) == "last cohort without parents") {
      continue;  // no surviving contributions: file mode takes the cohort's relationship instead
    }
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const two_modes r = run_both_modes(dir, c.animals);
    const past_contributions& ped = r.from_pedigree.past;
    const past_contributions& file = r.from_file.past;
    // The file holds six significant digits.
    EXPECT_EQ(file.last_genint, ped.last_genint);
    EXPECT_NEAR(file.last_rel, ped.last_rel, 1e-5 * std::max(1.0, ped.last_rel));
    EXPECT_NEAR(file.vpapv, ped.vpapv, 1e-5 * std::max(1.0, ped.vpapv));
    ASSERT_EQ(file.apv2.size(), ped.apv2.size());
    for (std::size_t k = 1; k < ped.apv2.size(); ++k) EXPECT_NEAR(file.apv2[k], ped.apv2[k], 1e-5) << k;
    EXPECT_NEAR(file.last_f, ped.last_f, 1e-5);
    EXPECT_FALSE(contains_line(r.file_screen, " Not all required individuals found in relationship file read"));
  }
}

// Lines of the relationship file without the one for the pair (a, b).
void drop_pair(const std::filesystem::path& file, std::int32_t a, std::int32_t b) {
  std::string kept;
  for (const std::string& line : read_lines(file)) {
    std::istringstream s(line);
    std::int32_t x = 0, y = 0;
    s >> x >> y;
    if ((x == a && y == b) || (x == b && y == a)) continue;
    kept += line + "\n";
  }
  std::ofstream(file) << kept;
}

TEST(PastContributions, RequiredIndividualsMissingFromTheFileAreReportedByBirthTime) {
  temp_dir dir;
  // Founder 1 carries past contributions; candidate 10 loses its candidacy
  // in the matrix phase and is no candidate here.
  const two_modes r = run_both_modes(dir, overlapping, [](const std::filesystem::path& file) {
    drop_pair(file, 1, 1);
    drop_pair(file, 10, 10);
  });
  EXPECT_EQ(r.from_file.cand.ncands, 6);
  EXPECT_TRUE(std::find(r.from_file.cand.cands.begin(), r.from_file.cand.cands.end(), 10) ==
              r.from_file.cand.cands.end());
  EXPECT_TRUE(contains_line(r.file_screen, " Not all required individuals found in relationship file read"));
  EXPECT_TRUE(contains_line(r.file_log, " Number of required individuals NOT found in relationship file read :" +
                                            fmt_i(1, 12)));
  // Required: the parents of the cohorts whose genes survive (X2 > 0).
  std::int32_t required = 0;
  for (double x : r.oracle.x2) required += x > 1e-8;
  ASSERT_EQ(required, 8);
  const std::vector<std::string> block = {
      "",
      "-------------- Summary of individuals not in file -----------------",
      " # N.ped   : Number in group read from data file",
      " # N.req   : Number required for accounting for past contributions",
      " # N.miss  : Number of elements missing. (ASSUMED TO BE UNRELATED BASE ANIMALS)",
      " OBS: off-diagonal elements not in file is assumed to be zero",
      std::string(66, '-'),
      "   Group   N.ped   N.req  N.miss",
      "       1       2       2         1",
      "       2       2       2         0",
      "       3       2       2         0",
      "       4       2       2         0",
      "       5       4       0         0",
      std::string(66, '-'),
  };
  ASSERT_GE(r.file_summary.size(), block.size());
  // The block follows the age tables, before anything of the summary stage.
  const auto at = std::search(r.file_summary.begin(), r.file_summary.end(), block.begin(), block.end());
  EXPECT_TRUE(at != r.file_summary.end());
  EXPECT_EQ(r.file_summary.back(), std::string(66, '-'));
}

TEST(PastContributions, FileModeWithoutSurvivingContributionsTakesTheLastCohortsRelationship) {
  // Discrete generations with an old isolated founder listed last: its birth
  // time is the class numbered last, but the last generation is the cohort
  // of the largest birth time, whose six pairs average the relationship.
  std::vector<animal> animals = discrete;
  animals.push_back({99, 0, 0, 2, 0, 0, 0.0});
  temp_dir dir;
  const two_modes r = run_both_modes(dir, animals);
  const auto A = [&] {
    tuktypestools run;
    captured_units out;
    load_animals(run, animals);
    return std::make_pair(dense_relationships(run), run);
  }();
  double sum = 0.0;
  std::vector<std::int32_t> cohort;
  for (std::int32_t id : {9, 10, 11, 12}) cohort.push_back(animal_number(A.second, id));
  for (std::size_t x = 0; x < cohort.size(); ++x) {
    for (std::size_t y = x + 1; y < cohort.size(); ++y) sum += A.first[cohort[x]][cohort[y]];
  }
  const double expected = static_cast<double>(static_cast<float>(sum / 6.0));
  EXPECT_GT(expected, 0.0);
  EXPECT_NEAR(r.from_file.past.last_rel, expected, 1e-6);
  EXPECT_EQ(r.from_file.past.vpapv, 0.0);
}

TEST(PastContributions, FileModeWithALastCohortOfOneTakesItsParentsRelationship) {
  // One animal born at the last birth time, the female candidates older.
  const std::vector<animal> animals = {
      {1, 0, 0, 1, 1, 0, 0.0}, {2, 0, 0, 2, 1, 0, 0.0}, {3, 0, 0, 1, 1, 0, 0.0}, {4, 0, 0, 2, 1, 0, 0.0},
      {5, 1, 2, 1, 2, 0, 0.0}, {6, 3, 4, 2, 2, 1, 0.0}, {7, 1, 4, 2, 2, 1, 0.0}, {9, 5, 7, 1, 3, 2, 0.0},
  };
  temp_dir dir;
  const two_modes r = run_both_modes(dir, animals);
  EXPECT_EQ(r.from_file.past.nlast, 1);
  EXPECT_NEAR(r.from_file.past.last_rel, r.from_pedigree.past.last_rel, 1e-5);
  EXPECT_GT(r.from_file.past.last_rel, 0.0);
  EXPECT_TRUE(contains_line(r.file_log,
                            " WARNING : Fewer than two animals born at the last birth time; the relationship "
                            "of the last generation is taken from its parents"));
}

TEST(PastContributions, BadLinesOfTheSecondReadingNameTheirLine) {
  const std::string bad_value = with_status(" ERROR in reading external relationship file, line " + fmt_i(3, 12),
                                            record_bad_value_status);
  const struct {
    const char* name;
    std::string appended;  // after two good lines
    std::string log_last;
    std::string screen_before;  // the screen line before the error, if any
  } cases[] = {
      {"value not a number", "9 5 x\n", bad_value, " Record read " + std::string("9 5 x") + std::string(115, ' ')},
      {"two values", "9 5\n", bad_value, " Record read " + std::string("9 5") + std::string(117, ' ')},
      {"id 0", "9 0 0.5\n", " ERROR Reading id 0 from Relationship file", ""},
      {"id not in the pedigree", "9 77 0.5\n", " ERROR Individual " + fmt_i(77, 12) + " not found in pedigree",
       " Record " + fmt_i(3, 12) + " : " + fmt_i(9, 12) + fmt_i(77, 12) + free_format({0.5}).substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::filesystem::path gfile = dir / "rel.txt";
    {
      captured_units out;
      tuktypestools run;
      prepare_run(run, dir, overlapping, "GFILE='" + gfile.string() + "'", "write.par");
    }
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, overlapping, "SOURCE='file' GFILE='" + gfile.string() + "'", "read.par");
    // The file changes between the two readings.
    std::ofstream(gfile) << "1 1 1.0\n\n" << c.appended;
    selection_state sel;
    setup_watch watch;
    const auto stop = stop_of([&] { setup_cnrm_ped(run, sel, watch.handle); });
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, terminated);
    EXPECT_EQ(out.log_lines().back(), c.log_last);
    const auto screen = out.screen_lines();
    if (!c.screen_before.empty()) {
      ASSERT_GE(screen.size(), 2u);
      EXPECT_EQ(screen[screen.size() - 2], c.screen_before);
    }
  }
  {
    // A file that has gone between the readings.
    temp_dir dir;
    const std::filesystem::path gfile = dir / "rel.txt";
    {
      captured_units out;
      tuktypestools run;
      prepare_run(run, dir, overlapping, "GFILE='" + gfile.string() + "'", "write.par");
    }
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, overlapping, "SOURCE='file' GFILE='" + gfile.string() + "'", "read.par");
    std::filesystem::remove(gfile);
    selection_state sel;
    setup_watch watch;
    ASSERT_TRUE(stop_of([&] { setup_cnrm_ped(run, sel, watch.handle); }));
    EXPECT_EQ(out.log_lines().back(),
              with_status(" ERROR Could not open relationship file " + gfile.string() +
                              " : No such file or directory",
                          ENOENT));
  }
}

// ---------------------------------------------------------------------------
// Candidates.

TEST(CandidateSetup, MalesFirstEachSexInAnimalOrder) {
  // Animals 1..9 in this order; candidates 3 (female), 5, 8 (males), 9 (female).
  std::vector<animal> animals;
  for (std::int32_t id = 1; id <= 9; ++id) animals.push_back({id, 0, 0, id % 3 == 2 ? 1 : 2, 4, 0, 0.0});
  animals[2].matings = 3;
  animals[4].matings = 5;
  animals[7].matings = 8;
  animals[8].matings = 9;
  for (auto& a : animals) a.ebv = 0.25 * a.id;
  animals[4].btime = 2;  // candidate 5 is three periods old

  temp_dir dir;
  captured_units out;
  tuktypestools run;
  prepare_run(run, dir, animals);
  const tuktypestools before = run;
  const selection_state sel = set_up(run);
  const candidates& c = sel.cand;
  EXPECT_EQ(c.nmcands, 2);
  EXPECT_EQ(c.nfcands, 2);
  EXPECT_EQ(c.ncands, 4);
  EXPECT_EQ(c.cands, (std::vector<std::int32_t>{0, 5, 8, 3, 9}));
  EXPECT_EQ(c.birth_time, 5);
  EXPECT_EQ(c.nper, 3);
  for (std::int32_t k = 1; k <= c.ncands; ++k) {
    const std::int32_t i = c.cands[k];
    EXPECT_EQ(c.merit[k], before.ebv[i]);
    EXPECT_EQ(c.max_matings[k], before.matings[i]);
    EXPECT_EQ(c.old_id[k], before.oldped[i].animal);
    EXPECT_EQ(c.description[k], before.txt[i]);
    EXPECT_EQ(c.age[k], 5 - before.btime[i]);
    for (std::int32_t l = 1; l <= c.ncands; ++l) {
      EXPECT_EQ(sel.rel(k, l), cnrm(before, c.cands, k, l)) << k << "," << l;
    }
  }
  // Nothing later reads the per-animal arrays or the packed matrix.
  EXPECT_TRUE(run.sex.empty() && run.oldped.empty() && run.matings.empty() && run.txt.empty());
  EXPECT_TRUE(run.ebv.empty() && run.btime.empty() && run.nrm.empty() && run.nrm_id.empty());
  EXPECT_FALSE(run.newped.empty());
  EXPECT_FALSE(run.f.empty());
}

// Forty founders, sixty parents born of them and 180 candidates born of
// those, the candidates' sexes mixed: the copy in candidate order (males
// first) reorders the rows of the matrix and runs over several blocks of them.
std::vector<animal> mixed_herd() {
  std::mt19937 rng(29);
  std::vector<animal> herd;
  auto parents_from = [&](std::int32_t first, std::int32_t count, std::int32_t btime,
                          std::int32_t n, bool candidates) {
    std::vector<std::int32_t> sires, dams;
    for (std::int32_t id = first; id < first + count; ++id) {
      (herd[static_cast<std::size_t>(id - 1)].sex == 1 ? sires : dams).push_back(id);
    }
    for (std::int32_t i = 0; i < n; ++i) {
      const auto id = static_cast<std::int32_t>(herd.size()) + 1;
      herd.push_back({id, sires[rng() % sires.size()], dams[rng() % dams.size()],
                      static_cast<std::int32_t>(1 + rng() % 2), btime,
                      candidates ? static_cast<std::int32_t>(1 + rng() % 3) : 0, 0.0});
    }
  };
  for (std::int32_t id = 1; id <= 40; ++id) herd.push_back({id, 0, 0, 1 + id % 2, 1, 0, 0.0});
  parents_from(1, 40, 2, 60, false);
  parents_from(41, 60, 3, 180, true);
  return herd;
}

TEST(CandidateSetup, RelationshipsInCandidateOrderEqualTheMatrixInBothModes) {
  // In file mode one candidate's diagonal is missing from the file: it is no
  // candidate any more, and its row of the matrix belongs to no one.
  const std::vector<animal> herd = mixed_herd();
  const std::int32_t dropped = 190;
  temp_dir dir;
  const std::filesystem::path gfile = dir / "rel.txt";
  const struct {
    const char* name;
    std::string matrix_group;
  } modes[] = {
      {"pedigree", "GFILE='" + gfile.string() + "'"},
      {"file", "SOURCE='file' GFILE='" + gfile.string() + "'"},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    if (std::string(mode.name) == "file") drop_pair(gfile, dropped, dropped);
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, herd, mode.matrix_group, std::string(mode.name) + ".par");
    const tuktypestools before = run;
    const selection_state sel = set_up(run);
    const candidates& c = sel.cand;
    const bool file_mode = std::string(mode.name) == "file";
    EXPECT_EQ(c.ncands, file_mode ? 179 : 180);
    EXPECT_EQ(std::count(c.cands.begin(), c.cands.end(), animal_number(before, dropped)),
              file_mode ? 0 : 1);
    std::int32_t wrong = 0;
    for (std::int32_t k = 0; k <= c.ncands; ++k) {
      for (std::int32_t l = 0; l <= c.ncands; ++l) {
        const double want = k == 0 || l == 0 ? 0.0 : cnrm(before, c.cands, k, l);
        if (sel.rel(k, l) != want && wrong++ == 0) {
          ADD_FAILURE() << "first difference at " << k << "," << l << ": " << sel.rel(k, l)
                        << " instead of " << want;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(CandidateSetup, AgeTablesInTheLogAndTheSummaryFile) {
  temp_dir dir;
  captured_units out;
  tuktypestools run;
  prepare_run(run, dir, overlapping);
  out.log.str("");
  out.summary.str("");
  (void)set_up(run);

  const std::vector<std::string> candidates_table = {
      " Age distribution of candidates",
      "   Age  Year   N males N females   % males % females",
      "     1     5        2.        2.      66.7      50.0",
      "     2     4        1.        1.      33.3      25.0",
      "     3     3        0.        1.       0.0      25.0",
      "     4     2        0.        0.       0.0       0.0",
      "  ",
  };
  const std::vector<std::string> counts = {
      " Age distribution of last generation",
      "   Age   N males N females       All",
      "     1        1.        2.        3.",
      "     2        2.        1.        3.",
      "     3        0.        0.        0.",
      "     4        1.        1.        2.",
  };
  const std::vector<std::string> percents = {
      "   Age   % males % females       All",
      "     1      25.0      50.0      37.5",
      "     2      50.0      25.0      37.5",
      "     3       0.0       0.0       0.0",
      "     4      25.0      25.0      25.0",
      " " + std::string(70, '-'),
      " OBS: This age distribution is used for optimising future contributions",
      " " + std::string(70, '-'),
  };
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<std::string> log_tail = join(
      {{" Computing realised contributions for the previous " + fmt_i(4, 12) + " periods"}, candidates_table,
       {""}, counts, {"", counts[0]}, percents});
  EXPECT_EQ(out.log_lines(), log_tail);
  EXPECT_EQ(out.summary_lines(), join({candidates_table, {" " + std::string(64, '-')}, counts, percents}));
}

TEST(CandidateSetup, BadCandidatesEndTheRun) {
  const struct {
    const char* name;
    std::vector<animal> animals;
    std::string log_last;
  } cases[] = {
      {"no candidates", {{1, 0, 0, 1, 1, 0, 0.0}, {2, 0, 0, 2, 1, 0, 0.0}}, "ERROR: No male candidates"},
      {"females only", {{1, 0, 0, 2, 1, 1, 0.0}, {2, 0, 0, 2, 1, 1, 0.0}}, "ERROR: No male candidates"},
      {"males only", {{1, 0, 0, 1, 1, 1, 0.0}, {2, 0, 0, 1, 1, 1, 0.0}}, "ERROR: No female candidates"},
      // Counted as a female, stopped when it is numbered.
      {"sex code 0", {{1, 0, 0, 1, 1, 1, 0.0}, {2, 0, 0, 0, 1, 1, 0.0}},
       " Error in sex codes. Assumed to be 1 (males) or 2 (females)"},
      {"sex code 3", {{1, 0, 0, 1, 1, 1, 0.0}, {2, 0, 0, 2, 1, 1, 0.0}, {3, 0, 0, 3, 1, 1, 0.0}},
       " Error in sex codes. Assumed to be 1 (males) or 2 (females)"},
      // No birth time of its own: no age, no place among the candidates.
      {"candidate born at -9999", {{1, 0, 0, 1, 3, 1, 0.0}, {2, 0, 0, 2, 3, 1, 0.0}, {3, 0, 0, 2, -9999, 1, 0.0}},
       free_format({"ERROR in data : Illegal birth_time in record :", 3, 10003, 4, -9999})},
      {"candidate born before -9999", {{1, 0, 0, 1, 3, 1, 0.0}, {2, 0, 0, 2, -20000, 1, 0.0}},
       free_format({"ERROR in data : Illegal birth_time in record :", 2, 20004, 4, -20000})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    captured_units out;
    tuktypestools run;
    prepare_run(run, dir, c.animals);
    selection_state sel;
    setup_watch watch;
    const auto stop = stop_of([&] { setup_cnrm_ped(run, sel, watch.handle); });
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, terminated);
    EXPECT_EQ(out.log_lines().back(), c.log_last);
  }
}

}  // namespace
}  // namespace tuk::test
