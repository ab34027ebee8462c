/*
 * Closes a run with the mating phase. It checks that the best mating set from selection holds
 * NMATINGS rows and chooses a strategy from MATINGSTRATEGY. Only "mai" changes the set: optimise_f
 * re-pairs its dams and updates the stored mean inbreeding. "mcac" and random leave the set as
 * selection left it. The summary block and the three result lists follow, and the shared arrays
 * are freed last, once the relationship rows that both steps read are no longer used.
 */
#include "mating/mating.hpp"

#include <string>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "mating/mating_input.hpp"
#include "mating/repairing.hpp"
#include "mating/result_files.hpp"

namespace tuk {

namespace {

enum class strategy { random, mcac, mai };

// Any keyword that folds to neither "mai" nor "mcac" selects random, so an unknown or empty
// MATINGSTRATEGY never stops the run.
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
  // Texts of six or more characters are shown whole. "mai" is padded to "mai   ", so the value
  // column lines up for the short keywords.
  std::string shown = matingstrategy;
  if (shown.size() < 6) shown.resize(6, ' ');
  const std::string title =
      "-------------------------------- Mating done ----------------------------------";
  // The title is cut to exactly 75 characters so that it matches the dashed line that closes the
  // block.
  std::string text = format("(/,A75)", {std::string_view(title).substr(0, 75)});
  text += format("(A,A)", {" Mating Strategy         :", shown});
  text += format("(A,F12.6,/)", {" Average inbreeding      :", avg_inbreeding});
  text += format("(A75,/)", {std::string(75, '-')});
  return text;
}

}  // namespace

void mating(tuktypestools& run, selection_state& sel) {
  screen_line({" "});
  screen_line({"Optimising matings starting"});

  // Everything after this point indexes the set by its rows, so a set that does not hold NMATINGS
  // rows ends the run here.
  if (sel.best_mating.size() != static_cast<std::size_t>(sel.settings.nmatings)) {
    handle_error(free_format({"ERROR in mateset : ",
                              static_cast<std::int32_t>(sel.best_mating.size()),
                              " matings held where NMATINGS is ", sel.settings.nmatings}));
  }

  const strategy chosen = strategy_of(run.matingstrategy);
  write_text(log_unit, format("(/,A)", {strategy_message(chosen)}));

  // The rows are built once and shared by optimise_f and write_mating_lists. They point into
  // sel.rel, so sel.rel may be released only after both calls.
  const relationship_rows rel = rows_of(sel.rel);
  // The value starts as selection's mean inbreeding. Without "mai" it is printed unchanged.
  double avg_inbreeding = sel.best_value.avg_inbreeding;
  if (chosen == strategy::mai) {
    // A sign of -1 means a permutation must have a strictly smaller cost to win, so the search
    // lowers the mean offspring inbreeding.
    optimise_f(sel.best_mating, avg_inbreeding, -1, rel, sel.cand.nmcands, sel.cand.nfcands,
               run.repeatedmatings);
    sel.best_value.avg_inbreeding = avg_inbreeding;
  }

  const std::string block = mating_done_block(run.matingstrategy, avg_inbreeding);
  // A failed write to the summary file stops the run. The same block is then only shown on the
  // screen.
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
