#include "selection/candidate_setup.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/nrm_access.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "selection/past_contributions.hpp"
#include "selection/selection_state.hpp"
#include "timing/stopwatch.hpp"

namespace tuk {
namespace {

constexpr std::string_view candidate_allocation_message =
    " ERROR in allocating memory in subroutine Setup_Cnrm";

// No breeding programme accounts for more past periods than this. A longer
// time frame comes from a birth time typed wrongly (a date for a year, a
// stray digit), and would give the age tables a row per period: gigabytes of
// tables and a selection without meaning.
constexpr std::int64_t max_periods = 10000;

void count_candidates(const tuktypestools& run, candidates& cand) {
  cand.nmcands = 0;
  cand.nfcands = 0;
  // Any code but 1 counts as female here; the registration stops on it.
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.matings[i] <= 0) continue;
    if (run.sex[i] == 1) {
      ++cand.nmcands;
    } else {
      ++cand.nfcands;
    }
  }
  cand.ncands = cand.nmcands + cand.nfcands;
  if (cand.nmcands == 0) handle_error("ERROR: No male candidates");
  if (cand.nfcands == 0) handle_error("ERROR: No female candidates");
}

// A candidate must have a birth time of its own: with an unknown one it has
// no age, and no later step could place it.
void check_candidate_birth_times(const tuktypestools& run, std::int64_t birth_time) {
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.matings[i] <= 0 || run.btime[i] > unknown_age_btime) continue;
    // Shown as the 32-bit values they wrap to.
    const auto age = static_cast<std::int32_t>(birth_time - run.btime[i]);
    handle_error(free_format({"ERROR in data : Illegal birth_time in record :", i, age,
                              static_cast<std::int32_t>(birth_time), run.btime[i]}));
  }
}

// The time frame is too long: the message names the animals whose birth
// times bound it, so that a wrongly typed one is found at once.
[[noreturn]] void time_frame_too_long(const tuktypestools& run, std::int64_t nper,
                                      std::int32_t earliest, std::int32_t latest) {
  auto born = [&run](std::int32_t i) {
    return "birth time " + std::to_string(run.btime[i]) + " of animal " +
           std::to_string(run.oldped[i].animal);
  };
  handle_error(free_format({"ERROR Time frame of selection spans " + std::to_string(nper) +
                                " periods, more than " + std::to_string(max_periods) + ": " +
                                born(earliest) + " to " + born(latest) +
                                ". Check these birth times in the data file"}));
}

selection_time_frame time_frame_of(const tuktypestools& run) {
  selection_time_frame frame;
  frame.last_btime = std::numeric_limits<std::int32_t>::min();
  std::int32_t latest = 0;  // the first animal born at the last birth time
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.btime[i] > frame.last_btime) {
      frame.last_btime = run.btime[i];
      latest = i;
    }
  }
  frame.birth_time = static_cast<std::int64_t>(frame.last_btime) + 1;
  check_candidate_birth_times(run, frame.birth_time);

  std::int32_t first_candidate_btime = std::numeric_limits<std::int32_t>::max();
  std::int32_t earliest = 0;  // the animal whose age fixes nper
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.matings[i] > 0 && run.btime[i] < first_candidate_btime) {
      first_candidate_btime = run.btime[i];
      earliest = i;
    }
  }
  // The oldest candidate, then the oldest parent of the last cohort. A
  // missing parent (age 1) cannot raise the count; an inserted parent has no
  // known age and does not either, as for the cohorts of the matrix.
  std::int64_t nper = frame.age_of(first_candidate_btime);
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.btime[i] != frame.last_btime) continue;
    for (std::int32_t parent : {run.newped[i].sire, run.newped[i].dam}) {
      if (parent == 0 || run.btime[parent] <= unknown_age_btime) continue;
      const std::int64_t age = static_cast<std::int64_t>(frame.last_btime) - run.btime[parent];
      if (age > nper) {
        nper = age;
        earliest = parent;
      }
    }
  }
  // Before any table of ages is made.
  if (nper > max_periods) time_frame_too_long(run, nper, earliest, latest);
  frame.nper = static_cast<std::int32_t>(nper);
  return frame;
}

void allocate_candidate_arrays(candidates& cand) {
  const auto size = static_cast<std::size_t>(cand.ncands) + 1;
  allocate_or_stop(cand.description, size, candidate_allocation_message);
  allocate_or_stop(cand.merit, size, candidate_allocation_message);
  allocate_or_stop(cand.max_matings, size, candidate_allocation_message);
  allocate_or_stop(cand.age, size, candidate_allocation_message);
  allocate_or_stop(cand.old_id, size, candidate_allocation_message);
}

// Candidate indices: males 1..nmcands and females nmcands+1..ncands, each sex
// in animal order. Counts the candidates of each sex by age (1..nper).
void register_candidates(const tuktypestools& run, const selection_time_frame& frame,
                         candidates& cand, std::vector<double>& males_by_age,
                         std::vector<double>& females_by_age) {
  std::int32_t next_male = 0;
  std::int32_t next_female = cand.nmcands;
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    const std::int64_t age = frame.age_of(run.btime[i]);
    if (age > frame.nper || run.matings[i] <= 0) continue;
    std::int32_t k = 0;
    if (run.sex[i] == 1) {
      k = ++next_male;
      males_by_age[static_cast<std::size_t>(age)] += 1.0;
    } else if (run.sex[i] == 2) {
      k = ++next_female;
      females_by_age[static_cast<std::size_t>(age)] += 1.0;
    } else {
      handle_error(free_format({"Error in sex codes. Assumed to be 1 (males) or 2 (females)"}));
    }
    cand.cands[k] = i;
    cand.age[k] = static_cast<std::int32_t>(age);
    cand.max_matings[k] = run.matings[i];
  }
}

std::string candidate_age_table(const candidates& cand, const selection_time_frame& frame,
                                const std::vector<double>& males_by_age,
                                const std::vector<double>& females_by_age) {
  // A row of 53 characters per period, and four lines around them.
  std::string text;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(cand.nper) + 4) * 64;
  make_or_stop(bytes, [&] { text.reserve(bytes); },
               [] { allocation_failed(candidate_allocation_message); });
  text += free_format({"Age distribution of candidates"}) + "\n";
  text += format("(2A6,4A10)", {"Age", "Year", "N males", "N females", "% males", "% females"});
  static const layout row("(2I6,2F10.0,2F10.1)");
  for (std::int32_t a = 1; a <= cand.nper; ++a) {
    const double m = males_by_age[static_cast<std::size_t>(a)];
    const double f = females_by_age[static_cast<std::size_t>(a)];
    row.write(text, {a, frame.birth_time - a, m, f,
                     100.0 * m / cand.nmcands, 100.0 * f / cand.nfcands});
  }
  text += free_format({" "}) + "\n";
  return text;
}

void copy_per_animal_values(const tuktypestools& run, candidates& cand) {
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    const std::int32_t i = cand.cands[k];
    cand.merit[k] = run.ebv[i];
    cand.old_id[k] = run.oldped[i].animal;
    cand.description[k] = run.txt[i];
  }
}

// Gives the whole pages of [from, to) back to the system. The vector that
// holds them lives on until it is released, but nothing there is read again.
void give_back_pages(const double* from, const double* to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) / page * page;
  // Should the system refuse, the pages go back when the vector is released.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Every later step reads the relationships of candidate pairs in candidate
// order, the summary and the evaluation row by row; one copy out of the
// packed matrix makes those reads contiguous.
//
// The copy would hold both matrices at once, three times the packed one.
// Instead the copy takes memory only as it is written (zeroed_allocator), and
// the packed matrix is read once, from its last row to its first, giving back
// each block of rows as soon as it is copied: the two together never hold
// much more than the copy alone.
void copy_candidate_relationships(tuktypestools& run, const candidates& cand,
                                  candidate_relationships& rel) {
  // The candidate of each row of the matrix; 0 for a row whose animal is no
  // longer a candidate (the relationship file lacked its diagonal).
  std::vector<std::int32_t> candidate_of;
  allocate_or_stop(candidate_of, static_cast<std::size_t>(run.nnrm) + 1,
                   candidate_allocation_message);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) {
    const std::int32_t row = run.nrm_id[cand.cands[k]];
    if (row == 0) nrm_index_zero_stop();
    candidate_of[row] = k;
  }
  rel.resize(cand.ncands);

  // Blocks of rows, and within a block square tiles: the reads run along the
  // packed rows, and the mirrored writes fall in a few rows of the copy.
  constexpr std::int32_t tile = 64;
  const double* const packed = run.nrm.data();
  const double* given_back = packed + run.nrm.size();
  for (std::int32_t m1 = run.nnrm; m1 >= 1; m1 -= tile) {
    const std::int32_t m0 = std::max(1, m1 - tile + 1);
    for (std::int32_t l0 = 1; l0 <= m1; l0 += tile) {
      const std::int32_t l1 = std::min(m1, l0 + tile - 1);
      for (std::int32_t m = std::max(m0, l0); m <= m1; ++m) {
        const std::int32_t k = candidate_of[m];
        if (k == 0) continue;
        // Element (m, l) of the packed matrix, l <= m, is row[l].
        const double* row = packed + packed_position(m, 0);
        for (std::int32_t l = l0; l <= std::min(l1, m); ++l) {
          if (candidate_of[l] != 0) rel.set(k, candidate_of[l], row[l]);
        }
      }
    }
    const double* block_start = packed + packed_position(m0, 1);
    give_back_pages(block_start, given_back);
    given_back = block_start;
  }
  release(run.nrm);
  release(run.nrm_id);
}

}  // namespace

void setup_cnrm_ped(tuktypestools& run, selection_state& sel, const timing::watch_handle& w_nrm) {
  timing::start_watch(w_nrm);
  candidates& cand = sel.cand;
  count_candidates(run, cand);
  allocate_or_stop(cand.cands, static_cast<std::size_t>(cand.ncands) + 1,
                   free_format({"ERROR in allocating memory in Subroutine setup_f_ped."}));

  const selection_time_frame frame = time_frame_of(run);
  cand.birth_time = frame.birth_time;
  cand.nper = frame.nper;
  screen_and_log({"Computing realised contributions for the previous ", cand.nper, " periods"});

  allocate_candidate_arrays(cand);
  std::vector<double> males_by_age;
  std::vector<double> females_by_age;
  allocate_or_stop(males_by_age, static_cast<std::size_t>(cand.nper) + 1, candidate_allocation_message);
  allocate_or_stop(females_by_age, static_cast<std::size_t>(cand.nper) + 1, candidate_allocation_message);

  register_candidates(run, frame, cand, males_by_age, females_by_age);
  realised_contributions contributions = realised_contributions_of(run, frame);

  const std::string age_table = candidate_age_table(cand, frame, males_by_age, females_by_age);
  write_text(log_unit, age_table);
  write_text(fsummary_unit, age_table);

  copy_per_animal_values(run, cand);
  // From here on only the candidate arrays describe the candidates.
  release(run.sex);
  release(run.oldped);
  release(run.matings);
  release(run.txt);

  past_generation_terms(run, frame, contributions, cand, sel.past);
  release(run.ebv);
  release(run.btime);
  contributions = realised_contributions{};

  copy_candidate_relationships(run, cand, sel.rel);
  timing::stop_watch(w_nrm);
}

}  // namespace tuk
