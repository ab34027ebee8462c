// tuk: selects a mating set with optimal genetic contributions from a
// pedigree. One argument: the path of the parameter file.
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/parameter_file.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "mating/mating.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/pophistory.hpp"
#include "relationship_matrix/setup_nrm.hpp"
#include "selection/ocs.hpp"
#include "selection/selection_state.hpp"
#include "timing/stopwatch.hpp"

namespace tuk {
namespace {

const std::string dashes71(71, '-');
const std::string dashes57(57, '-');

void screen(std::string_view text) { write_line(screen_unit, text); }
void log(std::string_view text) { write_line(log_unit, text); }

void write_banner(int unit, std::string_view version_line) {
  for (std::string_view text :
       {std::string_view(dashes71), version_line, std::string_view(dashes71),
        std::string_view(" "),
        std::string_view("          Program to select mating set with optimal contributions      "),
        std::string_view("              to maximise function of merit and relationships          "),
        std::string_view(" Optionally minimises inbreeding conditional on genetic contributions  "),
        std::string_view("                   Written by the TUK development team                 "),
        std::string_view("        Questions and reports: the TUK development team (see README)   "),
        std::string_view(dashes71)}) {
    write_line(unit, free_format({text}));
  }
}

// Reads one of the main program's groups from the start of the file; any
// failure ends the run with the group's message.
void read_main_group(tuktypestools& run, std::string_view group,
                     const std::vector<namelist_member>& members, bool echo_on_failure) {
  run.parms.rewind();
  int status = run.parms.read_group(group, members);
  if (status == 0) return;
  if (echo_on_failure) write_text(screen_unit, echo_group(group, members));
  handle_error(free_format({"ERROR in reading TUK Parameter file, ",
                            "Namelist " + std::string(group)}),
               status);
}

void phase_done(const timing::watch_handle& watch) {
  timing::stop_watch(watch);
  timing::print_watch(watch);
  log(free_format({" "}));
}

int run_tuk(tuktypestools& run, int argc, char** argv) {
  using namespace timing;
  screen(free_format({"TUK initialising"}));
  if (argc < 2) stop_run("ERROR  Parameter file not specified when calling TUK ");

  const std::string argument = argv[1];
  if (argument.size() > 255) {
    handle_error(free_format({"ERROR: Invalid command argument (filename)"}), -1);
  }
  run.tukparmfile = trim(argument);
  std::string shown = argument;
  shown.resize(255, ' ');
  screen(free_format({"Command line argument read : ", shown}));

  option_stopwatch({.default_clock = std::vector<std::string>{"cpu ", "wall"},
                    .print_form = "hh:mm:ss"});
  create_watch(run.w_total, "TUK Total time");
  create_watch(run.w_init, "Initialisation");
  create_watch(run.w_history, "Analyse pedigree");
  create_watch(run.w_ocs, "Optimal contribution selection");
  create_watch(run.w_mating, "Mating");
  create_watch(run.w_pedigree, "Pedigree");
  create_watch(run.w_basepop, "OCS Base population");
  create_watch(run.w_eval, "OCS Evaluation");
  create_watch(run.w_repair, "OCS Repair mateset");
  create_watch(run.w_mutate, "OCS Mutation");
  create_watch(run.w_dirmut, "OCS Directed mutation");
  create_watch(run.w_recomb, "OCS Recombination");
  create_watch(run.w_matesel, "OCS Mating and selection");
  create_watch(run.w_nrm, "OCS NRM");
  start_watch(run.w_total);
  start_watch(run.w_init);

  if (open_unit(log_unit, run.logfile) != 0) stop_run("ERROR in opening log file tuk.log ");

  write_banner(screen_unit, "                                 TUK v3.0          build 16.05.29      ");
  write_banner(log_unit, "                             TUK v3.0              build 16.05.29      ");
  print_time(" TUK started");

  std::error_code ec;
  if (!std::filesystem::exists(run.tukparmfile, ec)) {
    handle_error(free_format({"ERROR Parameter file not found : ", trim(run.tukparmfile)}));
  }
  if (!run.parms.open(run.tukparmfile)) {
    handle_error(free_format({"ERROR Could not open file ", run.tukparmfile}));
  }

  {
    auto members = data_parameters(run);
    int status = run.parms.read_group("DataParameters", members);
    if (status != 0) {
      handle_error(free_format({"ERROR in reading TUK Parameter file, Namelist DataParameters "
                                "!!!!!!!!"}),
                   status);
    }
    log(free_format({dashes57}));
    log(free_format({"Parameters for reading data"}));
    write_text(log_unit, echo_group("DataParameters", members));
    log(free_format({dashes57}));
  }

  readrecode(run);
  renameoldresultfiles(run.resultsdirectory, run.logfile);
  option_stopwatch({.io_unit_print = log_unit,
                    .io_unit_error = log_unit,
                    .print_errors = true,
                    .abort_errors = false});
  phase_done(run.w_init);

  start_watch(run.w_history);
  pophistory(run);
  phase_done(run.w_history);

  start_watch(run.w_pedigree);
  setup_nrm(run);
  phase_done(run.w_pedigree);

  if (run.progstatus) read_main_group(run, "OCSParameters", ocs_parameters(run), false);
  if (run.nmatings < 0) run.progstatus = false;

  selection_state sel;
  if (run.progstatus) {
    read_main_group(run, "AlgorithmParameters", algorithm_parameters(run), true);
    start_watch(run.w_ocs);
    ocs(run, sel);
    phase_done(run.w_ocs);

    read_main_group(run, "MatingOptions", mating_options(run), false);
    start_watch(run.w_mating);
    mating(run, sel);
    phase_done(run.w_mating);
  }

  stop_watch(run.w_total);
  log(free_format({" "}));
  log(free_format({"----------------Timing of TUK program -------------------"}));
  const watch_handle report[] = {run.w_total,  run.w_init,   run.w_history, run.w_pedigree,
                                 run.w_ocs,    run.w_nrm,    run.w_basepop, run.w_eval,
                                 run.w_repair, run.w_mutate, run.w_dirmut,  run.w_recomb,
                                 run.w_matesel, run.w_mating};
  print_watch(report);
  for (watch_handle* w : {&run.w_total, &run.w_init, &run.w_history, &run.w_pedigree, &run.w_ocs,
                          &run.w_nrm, &run.w_basepop, &run.w_eval, &run.w_repair, &run.w_mutate,
                          &run.w_dirmut, &run.w_recomb, &run.w_matesel, &run.w_mating}) {
    destroy_watch(*w);
  }
  log(free_format({dashes57}));
  close_unit(log_unit);
  copylogfile(run.resultsdirectory, run.logfile);
  return 0;
}

}  // namespace
}  // namespace tuk

int main(int argc, char** argv) {
  using namespace tuk;
  int status = 0;
  std::string final_message = "TUK ended successfully";
  try {
    tuktypestools run;
    status = run_tuk(run, argc, argv);
  } catch (const run_stop& stop) {
    final_message = stop.final_message();
    status = 1;
  } catch (const std::bad_alloc&) {
    write_line(log_unit, free_format({"ERROR: out of memory"}));
    write_line(screen_unit, free_format({"ERROR: out of memory"}));
    final_message = std::string(terminated_message);
    status = 1;
  } catch (const std::exception& e) {
    write_line(log_unit, free_format({"ERROR: ", e.what()}));
    write_line(screen_unit, free_format({"ERROR: ", e.what()}));
    final_message = std::string(terminated_message);
    status = 1;
  }
  flush_units();
  reset_units();
  if (!final_message.empty()) std::cerr << final_message << '\n';
  return status;
}
