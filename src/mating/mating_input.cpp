/*
 * Prepares what the mating code reads from selection. It builds a row view of the candidate
 * relationships and checks that every mating names candidates of the right sex before any loop
 * uses them as indices.
 */
#include "mating/mating_input.hpp"

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/units.hpp"

namespace tuk {

relationship_rows rows_of(const candidate_relationships& rel) {
  relationship_rows rows;
  // Row 0 is left unused so that 1-based candidate numbers index the rows directly.
  allocate_or_stop(rows.row, static_cast<std::size_t>(rel.size()) + 1,
                   free_format({"ERROR in allocating memory in subroutine Mating"}));
  for (std::int32_t k = 1; k <= rel.size(); ++k) rows.row[k] = rel.row(k);
  return rows;
}

void check_mateset(std::span<const mating_pair> mates, std::int32_t nmcands,
                   std::int32_t nfcands) {
  // The sum is formed in 64 bits so that two large counts cannot overflow when they are added.
  const std::int64_t last_female = static_cast<std::int64_t>(nmcands) + nfcands;
  // Equal to the size means no bad mating has been found yet.
  std::size_t first_bad = mates.size();
  bool males_bad = false;
  bool females_bad = false;
  for (std::size_t k = 0; k < mates.size(); ++k) {
    const bool male_bad = mates[k].male < 1 || mates[k].male > nmcands;
    // Females are numbered after the males. With nmcands 3 and nfcands 2, the pair (2, 3) has a
    // bad female, because females are 4 and 5.
    const bool female_bad = mates[k].female <= nmcands || mates[k].female > last_female;
    males_bad = males_bad || male_bad;
    females_bad = females_bad || female_bad;
    // Only the first bad index is kept, but the scan goes on so that both range messages can be
    // printed before the error exit.
    if ((male_bad || female_bad) && first_bad == mates.size()) first_bad = k;
  }
  if (males_bad) screen_and_log({"ERROR in mateset : males out of range"});
  if (females_bad) screen_and_log({"ERROR in mateset : females out of range"});
  if (first_bad == mates.size()) return;
  const mating_pair& bad = mates[first_bad];
  handle_error(free_format({"ERROR in mateset : mating ", static_cast<std::int32_t>(first_bad + 1),
                            " pairs male ", bad.male, " with female ", bad.female,
                            "; males are 1 to ", nmcands, ", females ", nmcands + 1, " to ",
                            static_cast<std::int32_t>(last_female)}));
}

}  // namespace tuk
