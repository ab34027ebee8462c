/*
 * Writes the mating, male and candidate lists for the mating set. It sorts the matings by sire and
 * then by dam, and computes the relationship averages and the offspring counts once. A single walk
 * over the sorted matings then writes the mating list and the male list together; a sire's male
 * line is written when his run of matings ends. After that, the matings of each candidate are
 * tallied for the candidate list. Each list is built in a list_file buffer that is handed to its
 * unit in large pieces.
 */
#include "mating/result_files.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "selection/sort_shuffle.hpp"

namespace tuk {

namespace {

constexpr std::string_view allocation_message = "ERROR in allocating memory in subroutine Mating";

// The comment lines that explain the columns of the male and candidate lists.
constexpr std::string_view column_notes[] = {
    "Prev.offspr     : Number of offspring born in previous timesteps",
    "Rel.males       : Average relationship to all male candidates",
    "Rel.females     : Average relationship to all female candidates",
    "Rel.males.sel   : Average relationship to all selected males",
    "Rel.females.sel : Average relationship to all selected females",
};

// A result file written through one buffer, handed to its unit in large
// pieces. A failed write ends the run instead of leaving a cut-off list that
// looks complete.
class list_file {
 public:
  // The file is opened on construction. Buffered text is written only by close, because nothing
  // flushes it when the object is destroyed.
  list_file(const tuktypestools& run, const std::string& name, int unit)
      : unit_(unit) {
    openresultsfile(run.resultsdirectory, name, unit);
  }
  std::string& text() { return text_; }
  void comment(std::string_view line) {
    text_ += free_format({line});
    text_ += '\n';
  }
  void flush_when_full() {
    // The size is checked after each line, so the buffer can pass 1,048,576 bytes by at most one
    // line before it is written.
    if (text_.size() >= (1u << 20)) flush();
  }
  void close() {
    flush();
    closeresultsfile(unit_);
  }

 private:
  void flush() {
    if (text_.empty()) return;
    write_text_or_stop(unit_, text_);
    text_.clear();
  }

  int unit_;
  std::string text_;
};

// A candidate's average relationships with all male and all female
// candidates, and with the sires and the dams of the mating set, each sire
// and dam counted once per mating.
struct relationship_averages {
  double males = 0.0;
  double females = 0.0;
  double males_sel = 0.0;
  double females_sel = 0.0;
};

// The averages of every candidate, indexed 1..ncands. Each sum runs from the
// first term to the last (candidates in index order, matings in row order):
// the last printed digit can depend on the order of the additions.
std::vector<relationship_averages> averages_of_candidates(const candidates& cand,
                                                          std::span<const mating_pair> mates,
                                                          const relationship_rows& rel) {
  std::vector<relationship_averages> avg;
  allocate_or_stop(avg, static_cast<std::size_t>(cand.ncands) + 1,
                   free_format({allocation_message}));
  const double nmatings = static_cast<double>(mates.size());
  for (std::int32_t x = 1; x <= cand.ncands; ++x) {
    const double* row = rel.row[x];
    double males = 0.0;
    // Male candidates are 1..nmcands and female candidates are nmcands+1..ncands, so each sum is
    // one contiguous stretch of the row.
    for (std::int32_t m = 1; m <= cand.nmcands; ++m) males += row[m];
    double females = 0.0;
    for (std::int32_t m = cand.nmcands + 1; m <= cand.ncands; ++m) females += row[m];
    double males_sel = 0.0;
    double females_sel = 0.0;
    // A sire used in three matings adds his relationship three times, which weights the "selected"
    // averages by use.
    for (const mating_pair& p : mates) {
      males_sel += row[p.male];
      females_sel += row[p.female];
    }
    avg[x] = {males / static_cast<double>(cand.nmcands),
              females / static_cast<double>(cand.nfcands), males_sel / nmatings,
              females_sel / nmatings};
  }
  return avg;
}

// Offspring of every candidate in the pedigree: animals whose sire (male
// candidates) or dam (female candidates) it is. One pass over the pedigree
// through a map from animal to candidate.
std::vector<std::int32_t> offspring_of_candidates(const tuktypestools& run,
                                                  const candidates& cand) {
  const std::size_t animals = run.newped.size();
  std::vector<std::int32_t> candidate_of;  // animal number -> candidate index, 0 = none
  // Index 0 exists even for an empty pedigree, so a missing parent (number 0) maps to candidate 0,
  // which stands for none.
  allocate_or_stop(candidate_of, std::max<std::size_t>(animals, 1),
                   free_format({allocation_message}));
  for (std::int32_t c = 1; c <= cand.ncands; ++c) {
    const std::int32_t animal = cand.cands[c];
    // Candidate animals outside the pedigree's numbers are left unmapped and get no offspring.
    if (animal > 0 && static_cast<std::size_t>(animal) < animals) candidate_of[animal] = c;
  }
  std::vector<std::int32_t> offspring;
  allocate_or_stop(offspring, static_cast<std::size_t>(cand.ncands) + 1,
                   free_format({allocation_message}));
  for (std::size_t i = 1; i < animals; ++i) {
    const std::int32_t sire = candidate_of[run.newped[i].sire];
    const std::int32_t dam = candidate_of[run.newped[i].dam];
    // A parent is counted only in the role its sex allows: as a sire only when it is a male
    // candidate, as a dam only when it is a female candidate.
    if (cand.is_male(sire)) ++offspring[sire];
    if (cand.is_female(dam)) ++offspring[dam];
  }
  return offspring;
}

}  // namespace

double mating_sort_key(const mating_pair& p, std::int32_t nfcands) {
  // With nfcands 2 and females numbered 4 and 5, the pair (1, 5) gives 1*3+5 = 8 and the pair (2,
  // 4) gives 2*3+4 = 10. Because the multiplier exceeds the span of female numbers, a higher sire
  // always sorts later.
  return static_cast<double>(static_cast<std::int64_t>(p.male) *
                                 (static_cast<std::int64_t>(nfcands) + 1) +
                             p.female);
}

std::string stored_text(std::string_view text) {
  std::string out(text.substr(0, std::min<std::size_t>(text.size(), 15)));
  out.resize(15, ' ');
  return out;
}

std::string right_adjusted(std::string_view text) {
  const std::string field = stored_text(text);
  const std::size_t end = field.find_last_not_of(' ');
  // A text that is all blanks is returned as its 15 blanks.
  if (end == std::string::npos) return field;
  // For "abc", end is 2, so 12 blanks are put in front and the field stays 15 characters long.
  return std::string(14 - end, ' ') + field.substr(0, end + 1);
}

void write_mating_lists(const tuktypestools& run, const selection_state& sel,
                        const relationship_rows& rel) {
  const candidates& cand = sel.cand;
  const std::span<const mating_pair> mates = sel.best_mating;
  check_mateset(mates, cand.nmcands, cand.nfcands);
  const auto nmatings = static_cast<std::int32_t>(mates.size());

  // Listing order: by sire, then by dam; repeated pairs follow one another
  // in the order the sort leaves them.
  std::vector<double> key;
  std::vector<std::int32_t> listing;
  allocate_or_stop(key, mates.size(), free_format({allocation_message}));
  allocate_or_stop(listing, mates.size(), free_format({allocation_message}));
  for (std::size_t k = 0; k < mates.size(); ++k) key[k] = mating_sort_key(mates[k], cand.nfcands);
  // listing receives the 1-based row numbers of the matings in key order. The loop below subtracts
  // 1 from each before indexing mates.
  quick_sort(key, listing);

  const std::vector<relationship_averages> avg = averages_of_candidates(cand, mates, rel);
  const std::vector<std::int32_t> offspring = offspring_of_candidates(run, cand);

  list_file mating_list(run, run.lst_file, matelist_unit);
  mating_list.text() += format("(2A12,3A8,3A9,2A15)", {"Sire", "Dam ", "N.mating", "Nm", "Nf.m",
                                                       "EBV", "F", "vF", "Sire.txt", "Dam.txt"});
  list_file male_list(run, run.male_file, male_list_unit);
  for (std::string_view note : column_notes) male_list.comment(note);
  male_list.text() += format("(2A15,5A16,A20)", {"Sire", "N.matings", "Prev.offspr", "Rel.males",
                                                 "Rel.females", "Rel.males.sel",
                                                 "Rel.females.sel", "Sire.txt"});

  static const layout mating_line("(2I12,3I8,TR1,G12.4,2F9.5,TR4,A15,1X,A15)");
  static const layout male_line("(2I15,I16,4F16.4,TR1,A20)");
  // nm counts the consecutive lines with the same sire, so on a sire's last line it equals his
  // number of matings. nfm counts consecutive lines with the same dam, whatever the sire.
  std::int32_t nm = 0;
  std::int32_t nfm = 0;
  const mating_pair* previous = nullptr;
  for (std::int32_t i = 1; i <= nmatings; ++i) {
    const mating_pair& p = mates[static_cast<std::size_t>(listing[i - 1] - 1)];
    const std::int32_t s = p.male;
    const std::int32_t d = p.female;
    nm = previous && previous->male == s ? nm + 1 : 1;
    nfm = previous && previous->female == d ? nfm + 1 : 1;
    previous = &p;

    // The mating's EBV is the mean merit of the sire and the dam, and F is half their
    // relationship.
    const double ebv = 0.5 * (cand.merit[s] + cand.merit[d]);
    const double f = 0.5 * rel(s, d);
    // The diagonal holds 1 + F, so this equals 0.5 * (1 - (Fs + Fd) / 2). Two non-inbred parents
    // give 0.5.
    const double vf = 0.5 * (2.0 - 0.5 * (rel(s, s) + rel(d, d)));
    mating_line.write(mating_list.text(),
                      {cand.old_id[s], cand.old_id[d], i, nm, nfm, ebv, f, vf,
                       stored_text(cand.description[s]), stored_text(cand.description[d])});
    mating_list.flush_when_full();

    const bool last_of_sire =
        i == nmatings || mates[static_cast<std::size_t>(listing[i] - 1)].male != s;
    if (last_of_sire) {
      const relationship_averages& a = avg[s];
      male_line.write(male_list.text(),
                      {cand.old_id[s], nm, offspring[s], a.males, a.females, a.males_sel,
                       a.females_sel, right_adjusted(cand.description[s])});
      male_list.flush_when_full();
    }
  }
  mating_list.close();
  male_list.close();

  // Each mating adds one to its sire and one to its dam. Candidates that are never used keep 0.
  std::vector<std::int32_t> matings_of;
  allocate_or_stop(matings_of, static_cast<std::size_t>(cand.ncands) + 1,
                   free_format({allocation_message}));
  for (const mating_pair& p : mates) {
    ++matings_of[p.male];
    ++matings_of[p.female];
  }

  list_file candidate_list(run, run.candfile, candidates_unit);
  candidate_list.comment("N.matings       : Number of matings in optimal mateset");
  for (std::string_view note : column_notes) candidate_list.comment(note);
  candidate_list.text() +=
      format("(A15,A5,3A12,4A16,A20)", {"ID", "Sex", "N.matings", "Prev.offspr", "Merit",
                                        "Rel.males", "Rel.females", "Rel.males.sel",
                                        "Rel.females.sel", "txt"});
  static const layout candidate_line("(I15,I5,2I12,G12.3,4F16.4,TR1,A20)");
  for (std::int32_t c = 1; c <= cand.ncands; ++c) {
    const relationship_averages& a = avg[c];
    // The first nmcands candidates are written as sex 1 and the rest as sex 2.
    const std::int32_t sex = c <= cand.nmcands ? 1 : 2;
    candidate_line.write(candidate_list.text(),
                         {cand.old_id[c], sex, matings_of[c], offspring[c], cand.merit[c],
                          a.males, a.females, a.males_sel, a.females_sel,
                          right_adjusted(cand.description[c])});
    candidate_list.flush_when_full();
  }
  candidate_list.close();
}

}  // namespace tuk
