// tuk: selects a mating set with optimal genetic contributions from a
// pedigree. One argument: the path of the parameter file.
//
// The road of a run: the log and the banner, DataParameters, then the phases
// in their fixed order (pedigree input, population history, relationship
// matrix, and while the run flag stays set selection and mating), each timed
// by its watch, then the timing report and the copy of the log.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/parameter_file.hpp"
#include "frame/record_reader.hpp"
#include "frame/run_services.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "frame/work_crew.hpp"
#include "mating/mating.hpp"
#include "mating/mating_groups.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/pophistory.hpp"
#include "relationship_matrix/setup_nrm.hpp"
#include "selection/ocs.hpp"
#include "selection/selection_groups.hpp"
#include "selection/selection_state.hpp"
#include "timing/stopwatch.hpp"

namespace tuk {
namespace {

constexpr std::string_view dashes71 = dashes(71);
constexpr std::string_view dashes57 = dashes(57);

// The watches of the run in the order of the timing report, with the names
// they are created with.
struct watch_entry {
  timing::watch_handle tuktypestools::*handle;
  const char* name;
};
constexpr watch_entry watches[] = {
    {&tuktypestools::w_total, "TUK Total time"},
    {&tuktypestools::w_init, "Initialisation"},
    {&tuktypestools::w_history, "Analyse pedigree"},
    {&tuktypestools::w_pedigree, "Pedigree"},
    {&tuktypestools::w_ocs, "Optimal contribution selection"},
    {&tuktypestools::w_nrm, "OCS NRM"},
    {&tuktypestools::w_basepop, "OCS Base population"},
    {&tuktypestools::w_eval, "OCS Evaluation"},
    {&tuktypestools::w_repair, "OCS Repair mateset"},
    {&tuktypestools::w_mutate, "OCS Mutation"},
    {&tuktypestools::w_dirmut, "OCS Directed mutation"},
    {&tuktypestools::w_recomb, "OCS Recombination"},
    {&tuktypestools::w_matesel, "OCS Mating and selection"},
    {&tuktypestools::w_mating, "Mating"},
};

void write_banner(int unit, std::string_view version_line) {
  for (std::string_view text :
       {dashes71, version_line, dashes71,
        std::string_view(" "),
        std::string_view("          Program to select mating set with optimal contributions      "),
        std::string_view("              to maximise function of merit and relationships          "),
        std::string_view(" Optionally minimises inbreeding conditional on genetic contributions  "),
        std::string_view("                   Written by the TUK development team                 "),
        std::string_view("        Questions and reports: the TUK development team (see README)   "),
        dashes71}) {
    write_line(unit, free_format({text}));
  }
}

std::string group_failure(std::string_view group) {
  return free_format({"ERROR in reading TUK Parameter file, ", "Namelist " + std::string(group)});
}

// The files this run will read and write, from the groups that decide them,
// read ahead quietly: each group is read again, with its messages, when its
// turn comes, so a group that cannot be read here only leaves its files out.
std::vector<run_file> plan_files(const tuktypestools& run) {
  tuktypestools ahead;
  ahead.tukparmfile = run.tukparmfile;
  ahead.parms = run.parms;
  // No group sets the names of selection's files: the guard checks the
  // run's own, the ones the search opens.
  static_cast<selection_files&>(ahead) = run;
  file_plan plan;
  if (ahead.parms.is_open()) {
    plan.data_parameters = ahead.parms.read_group("DataParameters", data_parameters(ahead)) == 0;
    ahead.parms.rewind();
    plan.relationship =
        ahead.parms.read_group("RelationshipMatrix", relationship_matrix_members(ahead)) == 0 &&
        ahead.timesteps >= 0;
    ahead.parms.rewind();
    plan.selection = plan.relationship &&
                     ahead.parms.read_group("OCSParameters", ocs_parameters(ahead)) == 0 &&
                     ahead.nmatings >= 0;
  }
  return files_of_run(ahead, plan);
}

// Ends the run when an output of files would replace a file the run reads or
// another of its outputs, naming both.
void stop_on_clash(const std::vector<run_file>& files) {
  if (const auto clash = first_clash(files)) {
    handle_error(clash_message(clash->first, clash->second));
  }
}

void phase_done(const timing::watch_handle& watch) {
  timing::stop_watch(watch);
  timing::print_watch(watch);
  log_line({" "});
  check_outputs_or_stop();
  stop_when_processor_time_is_up();
}

// The groups the main program reads, each described once: where its read
// starts, what a failure says, what the log shows around it.
void read_data_parameters(tuktypestools& run, bool echo) {
  const auto members = data_parameters(run);
  read_group_or_stop(
      run.parms,
      {.group = "DataParameters",
       .members = members,
       .failure = free_format(
           {"ERROR in reading TUK Parameter file, Namelist DataParameters !!!!!!!!"}),
       .echo = echo,
       .log_before = {std::string(dashes57), "Parameters for reading data"},
       .log_after = {std::string(dashes57)}});
}

void read_ocs_parameters(tuktypestools& run) {
  const auto members = ocs_parameters(run);
  read_group_or_stop(run.parms, {.group = "OCSParameters",
                                 .members = members,
                                 .failure = group_failure("OCSParameters")});
}

void read_algorithm_parameters(tuktypestools& run) {
  const auto members = algorithm_parameters(run);
  read_group_or_stop(run.parms, {.group = "AlgorithmParameters",
                                 .members = members,
                                 .failure = group_failure("AlgorithmParameters"),
                                 .echo_on_screen_on_failure = true});
}

void read_mating_options(tuktypestools& run) {
  const auto members = mating_options(run);
  read_group_or_stop(run.parms, {.group = "MatingOptions",
                                 .members = members,
                                 .failure = group_failure("MatingOptions")});
}

// Every group the run will read, read once ahead on a scratch run state, in
// the order and from the places the phases read them, without their echoes:
// a faulty group (a typo in MatingOptions, say) ends the run now, with its
// own message and status, instead of after a search of hours whose result
// would be lost. The phases read their groups again when their turn comes.
void check_groups_ahead(const tuktypestools& run) {
  tuktypestools ahead;
  ahead.parms = run.parms;
  read_data_parameters(ahead, false);
  check_population_history_groups(ahead);
  read_relationship_matrix(ahead, false);
  if (ahead.timesteps < 0) return;
  read_ocs_parameters(ahead);
  if (ahead.nmatings < 0) return;
  read_algorithm_parameters(ahead);
  read_mating_options(ahead);
}

// Ends the run for a parameter file that could not be read whole (status
// from parameter_file::open).
[[noreturn]] void parameter_file_failed(const tuktypestools& run, int status) {
  if (status == parameter_file_too_long) {
    handle_error(free_format(
        {"ERROR Parameter file ", run.tukparmfile, " holds more than ",
         std::to_string(parameter_file_bound), " bytes, the most a parameter file may hold: line ",
         std::to_string(run.parms.line_past_bound()), " runs past it"}));
  }
  input_failed(run.tukparmfile, status,
               {.not_found = free_format({"ERROR Parameter file not found : ",
                                          trim(run.tukparmfile)}),
                .open_failed = free_format({"ERROR Could not open file ", run.tukparmfile}),
                .with_status = false});
}

// The start of a run: the command line, the watches, the log and its
// banner, the parameter file and DataParameters. Returns the run's files.
std::vector<run_file> start_run(tuktypestools& run, int argc, char** argv) {
  using namespace timing;
  screen_line({"TUK initialising"});
  if (argc < 2) stop_run("ERROR  Parameter file not specified when calling TUK ");

  const std::string argument = argv[1];
  if (argument.size() > 255) {
    handle_error(free_format({"ERROR: Invalid command argument (filename)"}), -1);
  }
  run.tukparmfile = trim(argument);
  screen_line({"Command line argument read : ", padded_text(argument, 255)});

  option_stopwatch({.default_clock = std::vector<std::string>{"cpu ", "wall"},
                    .print_form = "hh:mm:ss"});
  for (const watch_entry& w : watches) create_watch(run.*w.handle, w.name);
  start_watch(run.w_total);
  start_watch(run.w_init);

  // The parameter file is read here, once and whole, as the plan of the
  // run's files needs its groups before the log is opened; whatever went
  // wrong is told once the log is open.
  const int parameter_file_status = run.parms.open(run.tukparmfile);

  // Opening the log replaces "tuk.log": a file of that name that the run is
  // to read is refused before it is touched; the message reaches the screen.
  const std::vector<run_file> files = plan_files(run);
  std::vector<run_file> log_and_inputs;
  for (const run_file& f : files) {
    if (!f.output || f.unit == log_unit) log_and_inputs.push_back(f);
  }
  stop_on_clash(log_and_inputs);

  if (const int failed = open_unit(log_unit, run.logfile); failed != 0) {
    stop_run(with_cause("ERROR in opening log file tuk.log", failed));
  }
  write_banner(screen_unit, "                                 TUK v3.0          build 16.05.29      ");
  write_banner(log_unit, "                             TUK v3.0              build 16.05.29      ");
  print_time(" TUK started");
  warn_of_thread_setting();

  if (parameter_file_status != 0) parameter_file_failed(run, parameter_file_status);

  read_data_parameters(run, true);
  return files;
}

// Selection and mating, when the run goes that far: each reads its groups
// first.
void select_and_mate(tuktypestools& run) {
  using namespace timing;
  if (run.progstatus) read_ocs_parameters(run);
  if (run.nmatings < 0) run.progstatus = false;
  if (!run.progstatus) return;

  selection_state sel;
  read_algorithm_parameters(run);
  start_watch(run.w_ocs);
  ocs(run, sel);
  phase_done(run.w_ocs);

  read_mating_options(run);
  start_watch(run.w_mating);
  mating(run, sel);
  phase_done(run.w_mating);
}

// The line that tells of a lost screen output, with the cause of the first
// write that failed; empty while the screen is whole.
std::string lost_screen_line() {
  const int lost = flush_unit(screen_unit);
  return lost == 0 ? std::string()
                   : with_cause(free_format({"ERROR The screen output was lost"}), lost);
}

// The end of a run: every output closed and checked before the end is told,
// the timing report, the log copied next to the results and closed. A lost
// screen output does not stop a run whose files are whole; the log says so
// before it closes.
void finish_run(tuktypestools& run) {
  using namespace timing;
  close_outputs_or_stop();
  stop_watch(run.w_total);
  log_line({" "});
  log_line({"----------------Timing of TUK program -------------------"});
  std::vector<watch_handle> report;
  for (const watch_entry& w : watches) report.push_back(run.*w.handle);
  print_watch(report);
  for (const watch_entry& w : watches) destroy_watch(run.*w.handle);
  if (const std::string lost = lost_screen_line(); !lost.empty()) write_line(log_unit, lost);
  log_line({dashes57});
  // The copy is made from all the log holds while the log is still open: a
  // copy that fails (a full results folder) is then told in the log, as
  // every stop is, and the final message can point there.
  if (const int failed = flush_unit(log_unit); failed != 0) write_failed(log_unit, failed);
  copylogfile(run.resultsdirectory, run.logfile);
  close_unit_or_stop(log_unit);
}

void run_tuk(tuktypestools& run, int argc, char** argv) {
  const std::vector<run_file> files = start_run(run, argc, argv);
  // Nothing but the log is written yet: an output that would replace one of
  // the run's files ends the run here, before any harm is done.
  stop_on_clash(files);
  check_groups_ahead(run);
  set_run_files(files);

  readrecode(run);
  renameoldresultfiles(run.resultsdirectory, run.logfile);
  timing::option_stopwatch({.io_unit_print = log_unit,
                            .io_unit_error = log_unit,
                            .print_errors = true,
                            .abort_errors = false});
  phase_done(run.w_init);

  timing::start_watch(run.w_history);
  pophistory(run);
  phase_done(run.w_history);

  timing::start_watch(run.w_pedigree);
  setup_nrm(run);
  phase_done(run.w_pedigree);

  select_and_mate(run);
  finish_run(run);
}

// A run from its first line to its final message on standard error. Returns
// the exit status: 1 after every fatal stop; 2 after a complete run whose
// screen output was lost (the result files and the log are whole). The
// memory reserve is given back as soon as the run has stopped, so that the
// lines that tell why have room.
int run_to_the_end(int argc, char** argv) {
  int status = 0;
  std::string stop_final_message;
  try {
    hold_standard_streams();
    note_processor_time_limit();
    // A write that fails ends the run there, naming its file and cause:
    // nothing that follows it runs on a file already cut short.
    const on_write_failure stop_at_once(write_failed);
    tuktypestools run;
    run_tuk(run, argc, argv);
  } catch (const run_stop& stop) {
    release_memory_reserve();
    stop_final_message = stop.final_message();
    status = 1;
  } catch (const std::bad_alloc&) {
    // Every allocation sized by the input is checked where it is made; this
    // is the last guard for the others.
    release_memory_reserve();
    log_and_screen({"ERROR: out of memory"});
    stop_final_message = stop_message();
    status = 1;
  } catch (const std::exception& e) {
    release_memory_reserve();
    log_and_screen({"ERROR: ", e.what()});
    stop_final_message = stop_message();
    status = 1;
  }
  release_memory_reserve();
  std::string_view final_message =
      status == 0 ? std::string_view("TUK ended successfully") : stop_final_message;
  flush_units();
  if (const std::string lost = lost_screen_line(); !lost.empty()) {
    // After a stop the log is still open and takes the line too; a complete
    // run has written it there before the log was closed.
    write_line(log_unit, lost);
    std::cerr << lost << '\n';
    if (status == 0) {
      final_message = "TUK ended, but the screen output was lost";
      status = 2;
    }
  }
  reset_units();
  if (!final_message.empty()) std::cerr << final_message << '\n';
  return status;
}

}  // namespace
}  // namespace tuk

int main(int argc, char** argv) {
  using namespace tuk;
  // Nothing before this line asks for memory that the program could not do
  // without: where not even the reserve can be had, the program says so
  // without any, rather than die of a signal at its first allocation.
  if (!hold_memory_reserve()) {
    write_unbuffered(2, "ERROR: not enough memory for TUK to start\n");
    return 1;
  }
  try {
    return run_to_the_end(argc, argv);
  } catch (const std::bad_alloc&) {
    // The report of the end found no memory even with the reserve given back.
    write_unbuffered(2, " ERROR: out of memory\n Program terminated.\n");
    return 1;
  }
}
