#pragma once
// Small services every phase uses: result files under the results prefix,
// the start stamp, the table of the run's files, and the housekeeping of
// earlier results. The text services (trim, lowercase, folded_keyword) are
// in text.hpp.
#include <string>
#include <string_view>
#include <vector>

#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk {

struct tuktypestools;

// The path of a result file: prefix and name, both trimmed, joined with
// nothing between.
std::string result_path(const std::string& prefix, const std::string& name);

// Opens prefix+name (see result_path) for writing on unit, replacing an
// existing file; a failure ends the run.
void openresultsfile(const std::string& prefix, const std::string& name, int unit);

// Closes the unit; a failed write, flush or close ends the run, naming the
// file when the unit had one.
void closeresultsfile(int unit);

// Writes the label and, from column 61, the date and time of day, to the
// screen and then the log.
void print_time(std::string_view label);

// The stamped line for a given time, without its line end (for tests).
std::string time_stamp_line(std::string_view label, int day, int month, int year, int hour,
                            int minute, int second);

// Whether the recoded-id file is written: RECODEFILE is not no_file, exactly
// as written (trailing blanks aside).
bool writes_recode_file(const tuktypestools& run);

// Whether the relationships come from the pedigree (SOURCE "pedigree" in any
// case) rather than from a relationship file.
bool relationships_from_pedigree(const tuktypestools& run);

// Whether the relationship file is written: relationships from the pedigree
// and a GFILE other than no_file, in any case.
bool writes_relationship_file(const tuktypestools& run);

// Which phases will open their files, as far as the groups read ahead show.
struct file_plan {
  bool data_parameters = false;  // DataParameters was read: pedigree input and results
  bool relationship = false;     // RelationshipMatrix was read, TIMESTEPS not negative
  bool selection = false;        // selection and mating will run
};

// The files of the run as the phases open them: the inputs first, then the
// outputs in the order they are written, the copy of the log last.
std::vector<run_file> files_of_run(const tuktypestools& run, const file_plan& plan);

// Where the copy of the log goes: the prefix joined to the log's name, read
// as the shell reads an unquoted word (the default ".\TUK_" gives
// ".TUK_tuk.log").
std::string log_copy_path(const std::string& prefix, const std::string& logfile);

// Housekeeping of the results of an earlier run under the prefix. The log
// this run is writing (logfile, in the working directory) and every file the
// run reads are left in place.
void renameoldresultfiles(const std::string& prefix, const std::string& logfile = "tuk.log");

// Copies the log next to the results, unless the prefix is blank; a failed
// copy ends the run. The log may still be open for writing: what it holds
// once its unit is flushed is copied.
void copylogfile(const std::string& prefix, const std::string& logfile);

}  // namespace tuk
