// The bundled example run whole through the program, from the pedigree to the
// mating lists: a fixed seed repeats the run byte for byte, another seed takes
// another search, each mating strategy ends the run with the three mating
// files in their documented form, file mode selects on the relationships it
// reads, and a previous solution starts the search where it stood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/test_support.hpp"

namespace tuk::test {
namespace {

namespace fs = std::filesystem;

const fs::path examples = fs::path(TUK_SOURCE_DIR) / "examples";

constexpr int example_matings = 40;
constexpr int example_males = 84;
constexpr int example_candidates = 176;

// The example's parameter file with one member set to another value.
std::string with_member(std::string parms, const std::string& name, const std::string& value) {
  const std::regex item("\\b" + name + " *= *[^ !\\n]+");
  EXPECT_TRUE(std::regex_search(parms, item)) << name;
  return std::regex_replace(parms, item, name + " = " + value);
}

std::string example_parameters() { return read_file(examples / "example.par"); }

// Runs a parameter text on the example's studbook in dir; the run must end
// successfully.
run_result run_example(const temp_dir& dir, const std::string& parms,
                       const std::string& name = "example.par") {
  if (!fs::exists(dir / "atlas.dat")) fs::copy_file(examples / "atlas.dat", dir / "atlas.dat");
  dir.write(name, parms);
  run_result r = run_tuk(dir.path(), {name});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "TUK ended successfully\n");
  return r;
}

// The log or the screen with the clock taken out: the start stamp keeps its
// label, a printed time keeps its place.
std::string without_clock(const std::string& text) {
  const std::regex stamp(R"( TUK started +\d\d-\d\d-\d{4} \d\d:\d\d:\d\d)");
  const std::regex times(R"( +cpu= +\d+:\d\d:\d\d\.\d\d wall= +\d+:\d\d:\d\d\.\d\d)");
  std::string kept;
  for (const std::string& line : split_lines(text)) {
    if (std::regex_match(line, stamp)) {
      kept += "(start stamp)\n";
    } else if (std::regex_match(line, times)) {
      kept += "(times)\n";
    } else {
      kept += line + "\n";
    }
  }
  return kept;
}

// "" when two texts are equal, else the first line where they differ.
std::string first_difference(const std::string& a, const std::string& b) {
  const auto la = split_lines(a), lb = split_lines(b);
  for (std::size_t i = 0; i < std::max(la.size(), lb.size()); ++i) {
    const std::string x = i < la.size() ? la[i] : "(end)";
    const std::string y = i < lb.size() ? lb[i] : "(end)";
    if (x != y) return "line " + std::to_string(i + 1) + ":\n" + x + "\n" + y;
  }
  return a == b ? "" : "line ends differ";
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines of a summary block: from the line that holds title to the end.
std::vector<std::string> from_line(const std::vector<std::string>& lines, const std::string& title) {
  const auto at = std::find(lines.begin(), lines.end(), title);
  return {at, lines.end()};
}

// A value printed after a label such as " Average inbreeding      :".
double value_after(const std::vector<std::string>& lines, const std::string& label) {
  for (const std::string& line : lines) {
    if (line.rfind(label, 0) == 0) return std::stod(line.substr(label.size()));
  }
  ADD_FAILURE() << "no line " << label;
  return NAN;
}

// The fitness of the best set after the last reported generation of
// "tuk_best.txt", and after generation 0.
double best_fitness(const std::vector<std::string>& lines, bool last) {
  EXPECT_GE(lines.size(), 2u);
  if (lines.size() < 2) return NAN;
  std::istringstream in(last ? lines.back() : lines[1]);
  int generation = 0;
  double fitness = 0.0;
  in >> generation >> fitness;
  return fitness;
}

const std::vector<std::string> comment_lines = {
    " Prev.offspr     : Number of offspring born in previous timesteps",
    " Rel.males       : Average relationship to all male candidates",
    " Rel.females     : Average relationship to all female candidates",
    " Rel.males.sel   : Average relationship to all selected males",
    " Rel.females.sel : Average relationship to all selected females",
};

const std::string mating_list_header =
    "        Sire        Dam N.mating      Nm    Nf.m      EBV        F       vF"
    "       Sire.txt        Dam.txt";
const std::string male_list_header =
    "           Sire      N.matings     Prev.offspr       Rel.males     Rel.females"
    "   Rel.males.sel Rel.females.sel            Sire.txt";
const std::string candidate_list_header =
    "             ID  Sex   N.matings Prev.offspr       Merit       Rel.males     Rel.females"
    "   Rel.males.sel Rel.females.sel                 txt";

struct mating_line {
  int sire = 0, dam = 0, n = 0, nm = 0, nfm = 0;
  double ebv = 0.0, f = 0.0, vf = 0.0;
};

struct listed_sire {
  int id = 0, matings = 0;
  std::string relationships;  // the four relationship columns as printed
};

struct listed_candidate {
  int id = 0, sex = 0, matings = 0;
  double rel_males = 0.0, rel_females = 0.0;
  std::string relationships;
};

// The three mating files of a run under prefix, checked for their documented
// form: headers, comment lines, one line per mating, per sire and per
// candidate, counts that agree with each other. Returns the mating list.
std::vector<mating_line> check_mating_files(const temp_dir& dir, const std::string& prefix,
                                            std::vector<listed_candidate>* candidates_out = nullptr) {
  const auto list = read_lines(dir / (prefix + "tuk_MatingList.txt"));
  const auto males = read_lines(dir / (prefix + "male_list.txt"));
  const auto cands = read_lines(dir / (prefix + "Candidates.txt"));

  std::vector<mating_line> matings;
  EXPECT_EQ(list.size(), 1u + example_matings);
  if (list.empty()) return matings;
  EXPECT_EQ(list[0], mating_list_header);
  std::map<int, int> count_of;  // matings per candidate, by old id
  for (std::size_t i = 1; i < list.size(); ++i) {
    std::istringstream in(list[i]);
    mating_line m;
    in >> m.sire >> m.dam >> m.n >> m.nm >> m.nfm >> m.ebv >> m.f >> m.vf;
    EXPECT_TRUE(in) << list[i];
    EXPECT_EQ(m.n, static_cast<int>(i));
    const mating_line* before = matings.empty() ? nullptr : &matings.back();
    EXPECT_EQ(m.nm, before && before->sire == m.sire ? before->nm + 1 : 1) << list[i];
    EXPECT_EQ(m.nfm, before && before->dam == m.dam ? before->nfm + 1 : 1) << list[i];
    EXPECT_TRUE(m.f >= 0.0 && m.f <= 1.0) << list[i];
    ++count_of[m.sire];
    ++count_of[m.dam];
    matings.push_back(m);
  }

  // Male list: one line per sire, right after its last mating, in listing
  // order; the sires' lines of the mating list stand together.
  EXPECT_GE(males.size(), comment_lines.size() + 1);
  if (males.size() < comment_lines.size() + 1) return matings;
  EXPECT_EQ(std::vector<std::string>(males.begin(), males.begin() + 5), comment_lines);
  EXPECT_EQ(males[5], male_list_header);
  std::vector<int> sires_in_order;
  for (const mating_line& m : matings) {
    if (sires_in_order.empty() || sires_in_order.back() != m.sire) sires_in_order.push_back(m.sire);
  }
  std::vector<int> distinct = sires_in_order;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_TRUE(std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end())
      << "a sire's matings are split in the mating list";
  std::vector<listed_sire> sires;
  for (std::size_t i = 6; i < males.size(); ++i) {
    std::istringstream in(males[i]);
    listed_sire s;
    int offspring = 0;
    in >> s.id >> s.matings >> offspring;
    EXPECT_TRUE(in) << males[i];
    s.relationships = males[i].substr(46, 64);
    sires.push_back(s);
  }
  EXPECT_EQ(sires.size(), sires_in_order.size());
  for (std::size_t k = 0; k < std::min(sires.size(), sires_in_order.size()); ++k) {
    EXPECT_EQ(sires[k].id, sires_in_order[k]);
    EXPECT_EQ(sires[k].matings, count_of[sires[k].id]);
  }

  // Candidate list: every candidate, males first, with its matings.
  const std::vector<std::string> cand_comments = [] {
    std::vector<std::string> c = {" N.matings       : Number of matings in optimal mateset"};
    c.insert(c.end(), comment_lines.begin(), comment_lines.end());
    return c;
  }();
  EXPECT_EQ(cands.size(), 7u + example_candidates);
  if (cands.size() < 7) return matings;
  EXPECT_EQ(std::vector<std::string>(cands.begin(), cands.begin() + 6), cand_comments);
  EXPECT_EQ(cands[6], candidate_list_header);
  std::vector<listed_candidate> listed;
  int used[3] = {0, 0, 0};
  for (std::size_t i = 7; i < cands.size(); ++i) {
    std::istringstream in(cands[i]);
    listed_candidate c;
    int offspring = 0;
    double merit = 0.0;
    in >> c.id >> c.sex >> c.matings >> offspring >> merit >> c.rel_males >> c.rel_females;
    EXPECT_TRUE(in) << cands[i];
    EXPECT_EQ(c.sex, listed.size() < example_males ? 1 : 2) << cands[i];
    EXPECT_EQ(c.matings, count_of[c.id]) << cands[i];
    if (c.sex == 1 || c.sex == 2) used[c.sex] += c.matings;
    c.relationships = cands[i].substr(56, 64);
    listed.push_back(c);
  }
  EXPECT_EQ(used[1], example_matings);
  EXPECT_EQ(used[2], example_matings);
  // A sire's relationship columns are the same in both lists.
  for (const listed_sire& s : sires) {
    const auto c = std::find_if(listed.begin(), listed.end(),
                                [&](const listed_candidate& l) { return l.id == s.id; });
    EXPECT_TRUE(c != listed.end()) << s.id;
    if (c != listed.end()) {
      EXPECT_EQ(c->relationships, s.relationships) << s.id;
    }
  }
  if (candidates_out) *candidates_out = listed;
  return matings;
}

const char* const result_files[] = {
    "results_tuk_MatingList.txt", "results_male_list.txt", "results_Candidates.txt",
    "results_F_summary.txt",      "results_f_coeff.txt",   "results_gencont.txt",
    "results_max_gc.txt",         "tuk_best.txt",          "tuk_conv.txt",
    "recoded_ids.txt",            "atlas_relationships.txt"};

TEST(WholeRun, ExampleRunTwiceGivesTheSameResults) {
  temp_dir first, second;
  const run_result screen1 = run_example(first, example_parameters());
  const run_result screen2 = run_example(second, example_parameters());
  for (const char* name : result_files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(first / name));
    EXPECT_EQ(first_difference(read_file(first / name), read_file(second / name)), "");
  }
  EXPECT_EQ(first_difference(without_clock(read_file(first / "tuk.log")),
                             without_clock(read_file(second / "tuk.log"))),
            "");
  EXPECT_EQ(first_difference(without_clock(screen1.out), without_clock(screen2.out)), "");
  // The log's copy next to the results is the log.
  EXPECT_EQ(first_difference(read_file(first / "results_tuk.log"), read_file(first / "tuk.log")), "");
  const auto log = read_lines(first / "tuk.log");
  // The search went through its restarts and exchanges, whose draws count too.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind(" Mutating solutions to increase variance in generation", 0) == 0;
  }));
  check_mating_files(first, "results_");
}

TEST(WholeRun, AnotherSeedTakesAnotherSearch) {
  temp_dir example, other;
  run_example(example, example_parameters());
  run_example(other, with_member(example_parameters(), "SEED_RNG", "20240518"));
  EXPECT_NE(read_file(example / "tuk_conv.txt"), read_file(other / "tuk_conv.txt"));
  // The analysis of the pedigree does not depend on the seed.
  EXPECT_EQ(first_difference(read_file(example / "results_f_coeff.txt"),
                             read_file(other / "results_f_coeff.txt")),
            "");
}

// Re-pairing moves dams between the chosen sires only: every strategy keeps
// the contributions that selection chose, which the male list and the
// candidate list show, and "mai" lowers the inbreeding of the offspring.
TEST(WholeRun, EachMatingStrategyEndsTheRunWithItsFiles) {
  const struct {
    std::string strategy;  // as written in the parameter file
    std::string log_line;
  } cases[] = {
      {"random", "MatingStrategy=random is used"},
      {"MCAC", "Option MatingStrategy=MCAC in MAtingOptions not yet implemented. Random assumed"},
      {"mai", "MatingStrategy=MAI maximum avoidance of inbreeding"},
  };
  const std::string mating_done = "-------------------------------- Mating done ------------------------------";
  std::vector<std::vector<mating_line>> lists;
  std::vector<std::string> male_lists, candidate_lists, mating_lists, summaries_before_mating;
  std::vector<double> averages;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    temp_dir dir;
    run_example(dir, with_member(example_parameters(), "MATINGSTRATEGY", "'" + c.strategy + "'"));
    EXPECT_TRUE(has_line(read_lines(dir / "tuk.log"), c.log_line));
    lists.push_back(check_mating_files(dir, "results_"));

    const auto summary = read_lines(dir / "results_F_summary.txt");
    const auto block = from_line(summary, mating_done);
    ASSERT_EQ(block.size(), 6u);
    std::string shown = c.strategy;
    shown.resize(6, ' ');
    EXPECT_EQ(block[1], " Mating Strategy         :" + shown);
    averages.push_back(value_after(block, " Average inbreeding      :"));
    // The average printed is that of the offspring in the mating list.
    double sum = 0.0;
    for (const mating_line& m : lists.back()) sum += m.f;
    EXPECT_NEAR(sum / example_matings, averages.back(), 1e-5);
    if (c.strategy != "mai") {
      // Without re-pairing it is the average of the best set selection found.
      const auto best = from_line(summary, "------------------------ Best mating set found ----------------------------");
      EXPECT_NEAR(value_after(best, " Average inbreeding      :"), averages.back(), 6e-6);
    }

    summaries_before_mating.emplace_back();
    for (const std::string& line : summary) {
      if (line == mating_done) break;
      summaries_before_mating.back() += line + "\n";
    }
    mating_lists.push_back(read_file(dir / "results_tuk_MatingList.txt"));
    male_lists.push_back(read_file(dir / "results_male_list.txt"));
    candidate_lists.push_back(read_file(dir / "results_Candidates.txt"));
  }
  ASSERT_EQ(lists.size(), 3u);
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(first_difference(summaries_before_mating[k], summaries_before_mating[0]), "");
    EXPECT_EQ(first_difference(male_lists[k], male_lists[0]), "");
    EXPECT_EQ(first_difference(candidate_lists[k], candidate_lists[0]), "");
  }
  EXPECT_EQ(first_difference(mating_lists[1], mating_lists[0]), "");  // "mcac" is "random"
  // "mai": the same sires in the same rows, the same dams, other pairs.
  const auto& random = lists[0];
  const auto& mai = lists[2];
  ASSERT_EQ(random.size(), mai.size());
  std::vector<int> dams_random, dams_mai;
  for (std::size_t i = 0; i < random.size(); ++i) {
    EXPECT_EQ(mai[i].sire, random[i].sire);
    dams_random.push_back(random[i].dam);
    dams_mai.push_back(mai[i].dam);
  }
  std::sort(dams_random.begin(), dams_random.end());
  std::sort(dams_mai.begin(), dams_mai.end());
  EXPECT_EQ(dams_mai, dams_random);
  EXPECT_NE(mating_lists[2], mating_lists[0]);
  EXPECT_LT(averages[2], averages[0]);
}

// File mode selects on the relationships it reads: the same candidates in
// the same order, their relationships to all candidates as in pedigree mode
// within the printed digits, and the mating files in their form; the
// re-pairing converges.
TEST(WholeRun, FileModeSelectsOnTheRelationshipsItReads) {
  temp_dir dir;
  run_example(dir, example_parameters());
  std::vector<listed_candidate> from_pedigree, from_file;
  check_mating_files(dir, "results_", &from_pedigree);
  run_example(dir, read_file(examples / "example_file_mode.par"), "example_file_mode.par");
  check_mating_files(dir, "results_file_", &from_file);
  // Relationships of six digits tie often; the re-pairing still settles.
  EXPECT_FALSE(has_line(read_lines(dir / "tuk.log"),
                        " WARNING : Optimisation of matings stopped before convergence"));
  ASSERT_EQ(from_file.size(), from_pedigree.size());
  for (std::size_t i = 0; i < from_file.size(); ++i) {
    EXPECT_EQ(from_file[i].id, from_pedigree[i].id);
    EXPECT_NEAR(from_file[i].rel_males, from_pedigree[i].rel_males, 1.01e-4);
    EXPECT_NEAR(from_file[i].rel_females, from_pedigree[i].rel_females, 1.01e-4);
  }
}

// The previous-solution file "_null_" in the working folder becomes the
// first member of the population: the search starts at least as good as the
// set it holds. Candidate numbers are the lines of the candidate list.
TEST(WholeRun, PreviousSolutionStartsTheSearch) {
  temp_dir dir;
  const std::string parms = example_parameters();
  run_example(dir, parms);
  EXPECT_TRUE(has_line(read_lines(dir / "tuk.log"), " !!!! No file with previous solution was found !!!!!!"));
  const double found = best_fitness(read_lines(dir / "tuk_best.txt"), true);

  std::vector<listed_candidate> cands;
  const auto matings = check_mating_files(dir, "results_", &cands);
  std::map<int, std::size_t> number_of;
  for (std::size_t i = 0; i < cands.size(); ++i) number_of[cands[i].id] = i + 1;
  std::string previous = "Sire Dam\n";
  for (const mating_line& m : matings) {
    previous += std::to_string(number_of[m.sire]) + " " + std::to_string(number_of[m.dam]) + "\n";
  }
  dir.write("_null_", previous);

  // A search of one generation keeps what the file gave it.
  run_example(dir, with_member(parms, "GENERATIONS", "0"));
  EXPECT_FALSE(has_line(read_lines(dir / "tuk.log"), " !!!! No file with previous solution was found !!!!!!"));
  EXPECT_GE(best_fitness(read_lines(dir / "tuk_best.txt"), false), found - 1e-12);
}

}  // namespace
}  // namespace tuk::test
