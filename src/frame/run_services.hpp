#pragma once
// Small services every phase uses: result files under the results prefix,
// keyword folding, the start stamp, and the housekeeping of earlier results.
#include <string>
#include <string_view>

namespace tuk {

// Leading and trailing blanks removed.
std::string trim(std::string_view text);

// A copy with every letter A to Z turned into a to z; nothing else changes.
std::string lowercase(std::string_view text);

// The keyword as its readers compare it: folded and trimmed.
std::string folded_keyword(std::string_view text);

// Opens prefix+name (both trimmed, joined with nothing between) for writing
// on unit, replacing an existing file; a failure ends the run.
void openresultsfile(const std::string& prefix, const std::string& name, int unit);

// Closes the unit; a failure ends the run.
void closeresultsfile(int unit);

// Writes the label and, from column 61, the date and time of day, to the
// screen and then the log.
void print_time(std::string_view label);

// The stamped line for a given time, without its line end (for tests).
std::string time_stamp_line(std::string_view label, int day, int month, int year, int hour,
                            int minute, int second);

// Housekeeping of the results of an earlier run under the prefix. The log
// this run is writing (logfile, in the working directory) is left in place.
void renameoldresultfiles(const std::string& prefix, const std::string& logfile = "tuk.log");

// Copies the closed log next to the results, unless the prefix is blank.
void copylogfile(const std::string& prefix, const std::string& logfile);

}  // namespace tuk
