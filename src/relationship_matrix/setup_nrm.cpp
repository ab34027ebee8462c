/*
 * Sets up the relationship-matrix phase: reads the RelationshipMatrix parameter group, finds the
 * last birth time, counts the cohorts whose animals are needed, marks those animals, numbers the
 * candidates, allocates the packed matrix, then fills it from the pedigree or from a relationship
 * file. The steps must run in this order: mark_and_number needs maxage, and allocate_matrix needs
 * nnrm. All results go into a local nrm_build and move into the run state only after the chosen
 * mode returns. A negative TIMESTEPS ends the phase before anything is built.
 */
#include "relationship_matrix/setup_nrm.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "frame/error_exit.hpp"
#include "frame/memory.hpp"
#include "frame/format.hpp"
#include "frame/run_services.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "relationship_matrix/nrm_build.hpp"

namespace tuk {
namespace {

// Birth times are 32-bit and their differences are taken in 32-bit
// arithmetic that wraps, as the cohort rules are defined; done through
// unsigned values so that the wrap is defined behaviour.
std::int32_t wrapping_difference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_sum(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Candidates born at or before this time are ignored when counting cohorts, and parents born at or
// before it count as age 1.
constexpr std::int32_t inserted_parent_btime = -9999;

}  // namespace

void read_relationship_matrix(tuktypestools& run, bool echo) {
  const auto members = relationship_matrix_members(run);
  const std::string dashes71(71, '-');
  read_group_or_stop(run.parms,
                     {.group = "RelationshipMatrix",
                      .members = members,
                      .failure = free_format({"ERROR in reading TUK Parameter file, ",
                                              "Namelist RelationshipMatrix"}),
                      .echo = echo,
                      .log_before = {dashes71, "Computing/Reading Relationship Matrix  ", dashes71,
                                     "Parameters "},
                      .log_after = {std::string(70, '-')}});
}

namespace {

// Number of birth-time cohorts, counted back from the last birth time, whose
// animals and parents the matrix needs.
std::int32_t count_cohorts(const tuktypestools& run, std::int32_t last_btime) {
  bool any_candidate = false;
  // Starts at the largest value so that the first candidate found lowers it. Example: last_btime
  // 10 and earliest candidate 7 give a starting count of 10 - 7 + 1 = 4 cohorts.
  std::int32_t first_candidate_btime = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.matings[i] > 0 && run.btime[i] > inserted_parent_btime) {
      any_candidate = true;
      if (run.btime[i] < first_candidate_btime) first_candidate_btime = run.btime[i];
    }
  }
  // Without candidates the count starts from 1 and the parents of the last
  // cohort decide; starting from a wrapped difference would mark everyone.
  std::int32_t maxage =
      any_candidate ? wrapping_sum(wrapping_difference(last_btime, first_candidate_btime), 1) : 1;

  // An unknown parent (0) or an inserted parent counts as age 1, which never exceeds the starting
  // count of 1. Otherwise the age is last_btime minus the parent's birth time, with no +1. For
  // example, a parent born at 5 with last_btime 10 has age 5, covering birth times 6..10.
  auto parent_age = [&](std::int32_t parent) {
    if (parent == 0 || run.btime[parent] <= inserted_parent_btime) return std::int32_t{1};
    return wrapping_difference(last_btime, run.btime[parent]);
  };
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    // Only the parents of candidates and of the last cohort can widen the count.
    if (run.btime[i] != last_btime && run.matings[i] <= 0) continue;
    const std::int32_t sire_age = parent_age(run.newped[i].sire);
    const std::int32_t dam_age = parent_age(run.newped[i].dam);
    if (sire_age > maxage) maxage = sire_age;
    if (dam_age > maxage) maxage = dam_age;
  }
  // A positive TIMESTEPS replaces the computed count. A value of 0 keeps it.
  if (run.timesteps > 0) maxage = run.timesteps;
  return maxage;
}

// Marks the animals whose relationships are needed and gives each candidate
// its row, rows following animal numbers.
void mark_and_number(const tuktypestools& run, nrm_build& build) {
  auto failed = [&] {
    write_line(log_unit, "ERROR in allocating memory");
    log_line({"Size of integer   arrays to be allocated :", run.maxid});
    allocation_failed(free_format({"ERROR in allocating memory in subroutine Relationship "}));
  };
  allocate_or_stop(build.nrm_id, static_cast<std::size_t>(run.maxid) + 1, failed);
  allocate_or_stop(build.marked, static_cast<std::size_t>(run.maxid) + 1, failed);

  // Used only in the error message below.
  const std::int32_t next_btime = wrapping_sum(build.last_btime, 1);
  for (std::int32_t i = run.maxid; i >= 1; --i) {
    if (run.matings[i] > 0) {
      build.nrm_id[i] = 1;
      build.marked[i] = 1;
    }
    // Because last_btime is the maximum, age is at least 1 unless the 32-bit difference wraps, for
    // example last_btime 2000000000 and btime -2000000000. Such a record ends the run.
    const std::int32_t age = wrapping_sum(wrapping_difference(build.last_btime, run.btime[i]), 1);
    if (age < 1) {
      handle_error(free_format({"ERROR in data : Illegal birth_time in record :", i, age,
                                next_btime, run.btime[i]}));
    }
    // Only one generation of parents: a parent outside the cohorts does not
    // bring in its own parents.
    if (age <= build.maxage) {
      build.marked[i] = 1;
      if (run.newped[i].sire > 0) build.marked[run.newped[i].sire] = 1;
      if (run.newped[i].dam > 0) build.marked[run.newped[i].dam] = 1;
    }
  }

  // Counted before the rows are numbered, while nrm_id still holds only the flag 1.
  build.nnrm = 0;
  build.n_marked = 0;
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (build.nrm_id[i] > 0) ++build.nnrm;
    if (build.marked[i]) ++build.n_marked;
  }
  write_text(log_unit, format("(/,A,I8)", {"Candidates in Numerator Relationship Matrix stored in memeory:",
                                           build.nnrm}));
  write_text(log_unit, format("(/,A,I8)", {"Individuals in Numerator Relationship Matrix required for OCS:",
                                           build.n_marked}));

  // Turns the flags into rows 1..nnrm in animal order. The packed matrix is indexed through these
  // rows.
  std::int32_t row = 0;
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (build.nrm_id[i] > 0) build.nrm_id[i] = ++row;
  }
}

}  // namespace

[[noreturn]] void nrm_allocation_failed(std::int64_t elements) {
  write_line(log_unit, "Allocating memory for Relationship file");
  write_line(log_unit, "Allocation failed ");
  log_line({"Size of real array NRM to be allocated :", elements});
  allocation_failed(free_format({"ERROR in allocating memory NRM in subroutine Relationship"}));
}

namespace {

void allocate_matrix(const tuktypestools& run, nrm_build& build) {
  // This is the size of the packed lower triangle, computed in 64 bits. For example, nnrm 3 gives
  // 6 elements at positions 1..6.
  build.elements = static_cast<std::int64_t>(build.nnrm) * (build.nnrm + 1) / 2;
  screen_line({"Allocating memory for relationship matrix with ", build.elements, " elements"});
  // 8 bytes per element over 2^30 bytes, in single precision.
  const float gigabytes = static_cast<float>(build.elements) * 7.4505806e-9f;
  write_text(screen_unit, format("(A,F8.2)", {"App. memory required for NRM (Gb):", gigabytes}));
  if (build.elements < 0) handle_error("Dimension of NRM too large. Program aborted.");

  // The matrix and one working column per animal must fit before anything
  // is filled.
  const std::uint64_t needed = 8 * (static_cast<std::uint64_t>(build.elements) + 1) +
                               8 * (static_cast<std::uint64_t>(run.maxid) + 1);
  // Checked before allocating, so a matrix that does not fit ends the run with its size in the
  // log.
  if (!memory_for(needed)) nrm_allocation_failed(build.elements);
  allocate_or_stop(build.nrm, static_cast<std::size_t>(build.elements) + 1,
                   [&] { nrm_allocation_failed(build.elements); });
}

}  // namespace

// Binds each parameter name to its run field, so reading the group writes straight into run.
std::vector<namelist_member> relationship_matrix_members(tuktypestools& run) {
  return {{"SOURCE", &run.source}, {"GFILE", &run.gfile}, {"TIMESTEPS", &run.timesteps}};
}

void setup_nrm(tuktypestools& run) {
  read_relationship_matrix(run, true);

  if (run.timesteps < 0) {
    log_line({"Numerator Relationship not computed"});
    log_line({"TUK terminated with parameter TimeSteps<0 in &RelationshipMatrix"});
    run.progstatus = false;
    return;
  }

  nrm_build build;
  // With no animals the value stays at the minimum.
  build.last_btime = std::numeric_limits<std::int32_t>::min();
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.btime[i] > build.last_btime) build.last_btime = run.btime[i];
  }
  build.maxage = count_cohorts(run, build.last_btime);
  write_text(log_unit,
             format("(/,A,I8)", {"Number of cohorts included in computing the numerator relationship : ",
                                 build.maxage}));

  mark_and_number(run, build);
  allocate_matrix(run, build);

  // The result decides the mode below and is stored in run.pedsource.
  const bool pedigree_mode = relationships_from_pedigree(run);
  if (pedigree_mode) {
    nrm_from_pedigree(run, build);
  } else {
    nrm_from_file(run, build);
  }

  // The phase has succeeded: only now does the run state change.
  run.maxage = build.maxage;
  run.nnrm = build.nnrm;
  run.pedsource = pedigree_mode;
  run.nrm_id = std::move(build.nrm_id);
  run.nrm = std::move(build.nrm);
  // In file mode, F comes from the file's diagonals. Candidates missing a diagonal lose their
  // matings, so they stop being candidates. cohortrel is replaced only when the last birth class
  // had pairs.
  if (!pedigree_mode) {
    run.f = std::move(build.f);
    for (std::int32_t j : build.dropped) run.matings[j] = 0;
    if (build.cohortrel_set) run.cohortrel = build.cohortrel;
  }
}

}  // namespace tuk
