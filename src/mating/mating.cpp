#include "mating/mating.hpp"

#include <string>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "mating/repairing.hpp"
#include "mating/result_files.hpp"

namespace tuk {

namespace {

enum class strategy { random, mcac, mai };

strategy strategy_of(const std::string& matingstrategy) {
  const std::string folded = folded_keyword(matingstrategy);
  if (folded == "mai") return strategy::mai;
  if (folded == "mcac") return strategy::mcac;
  return strategy::random;
}

std::string_view strategy_message(strategy s) {
  switch (s) {
    case strategy::mai:
      return "MatingStrategy=MAI maximum avoidance of inbreeding";
    case strategy::mcac:
      return "Option MatingStrategy=MCAC in MAtingOptions not yet implemented. Random assumed";
    case strategy::random:
      break;
  }
  return "MatingStrategy=random is used";
}

// The "Mating done" block: the strategy as the parameter file gives it (a
// field of six characters, so shorter texts keep their blanks) and the mean
// inbreeding of the offspring.
std::string mating_done_block(const std::string& matingstrategy, double avg_inbreeding) {
  std::string shown = matingstrategy;
  if (shown.size() < 6) shown.resize(6, ' ');
  const std::string title =
      "-------------------------------- Mating done ----------------------------------";
  std::string text = format("(/,A75)", {std::string_view(title).substr(0, 75)});
  text += format("(A,A)", {" Mating Strategy         :", shown});
  text += format("(A,F12.6,/)", {" Average inbreeding      :", avg_inbreeding});
  text += format("(A75,/)", {std::string(75, '-')});
  return text;
}

}  // namespace

relationship_rows rows_of(const candidate_relationships& rel) {
  relationship_rows rows;
  allocate_or_stop(rows.row, static_cast<std::size_t>(rel.size()) + 1,
                   free_format({"ERROR in allocating memory in subroutine Mating"}));
  for (std::int32_t k = 1; k <= rel.size(); ++k) rows.row[k] = rel.row(k);
  return rows;
}

void check_mateset(std::span<const mating_pair> mates, std::int32_t nmcands,
                   std::int32_t nfcands) {
  const std::int64_t last_female = static_cast<std::int64_t>(nmcands) + nfcands;
  std::size_t first_bad = mates.size();
  bool males_bad = false;
  bool females_bad = false;
  for (std::size_t k = 0; k < mates.size(); ++k) {
    const bool male_bad = mates[k].male < 1 || mates[k].male > nmcands;
    const bool female_bad = mates[k].female <= nmcands || mates[k].female > last_female;
    males_bad = males_bad || male_bad;
    females_bad = females_bad || female_bad;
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

void mating(tuktypestools& run, selection_state& sel) {
  screen_line({" "});
  screen_line({"Optimising matings starting"});

  if (sel.best_mating.size() != static_cast<std::size_t>(sel.settings.nmatings)) {
    handle_error(free_format({"ERROR in mateset : ",
                              static_cast<std::int32_t>(sel.best_mating.size()),
                              " matings held where NMATINGS is ", sel.settings.nmatings}));
  }

  const strategy chosen = strategy_of(run.matingstrategy);
  write_text(log_unit, format("(/,A)", {strategy_message(chosen)}));

  const relationship_rows rel = rows_of(sel.rel);
  double avg_inbreeding = sel.best_value.avg_inbreeding;
  if (chosen == strategy::mai) {
    optimise_f(sel.best_mating, avg_inbreeding, -1, rel, sel.cand.nmcands, sel.cand.nfcands,
               run.repeatedmatings);
    sel.best_value.avg_inbreeding = avg_inbreeding;
  }

  const std::string block = mating_done_block(run.matingstrategy, avg_inbreeding);
  write_text_or_stop(fsummary_unit, block);
  write_text(screen_unit, block);

  screen_line({"Writing optimal mateset to file"});
  write_mating_lists(run, sel, rel);
  screen_line({"Mating module finished"});

  // The shared arrays no later step needs, in the order they have always been
  // freed; merit, f and the id tree stay until the process ends.
  release(sel.cand.old_id);
  release(sel.cand.max_matings);
  release(sel.cand.age);
  release(sel.pop.value);
  release(sel.best_mating);
  release(sel.pop.rows);
  release(sel.cand.description);
  release(sel.cand.cands);
  release(run.newped);
  sel.rel.release();
  release(run.nrm);
  release(run.nrm_id);
}

}  // namespace tuk
