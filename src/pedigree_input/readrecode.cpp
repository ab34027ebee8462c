#include "pedigree_input/readrecode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/record_reader.hpp"
#include "frame/run_services.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"

namespace tuk {

std::vector<namelist_member> data_parameters(tuktypestools& run) {
  return {
      {"DATAFILE", &run.datafile},
      {"RESULTSDIRECTORY", &run.resultsdirectory},
      {"IGNOREPARENTALPEDIGREEERRORS", &run.ignoreparentalpedigreeerrors},
      {"RECODEFILE", &run.recodefile},
  };
}

namespace {

// Birth time and text given to a parent that has no record of its own.
constexpr std::int32_t inserted_parent_btime = -9999;
constexpr std::string_view inserted_parent_txt = "ID_Inserted";
constexpr std::size_t txt_length = 15;

// Records are shown in the log as the 120-character line buffer of the data
// format shows them: padded with blanks to 120 columns. A longer line is shown
// whole, since it is read whole.
constexpr std::size_t record_columns = 120;

// What the second pass knows of each animal number.
enum class animal_state : std::uint8_t {
  unseen,     // neither its record nor a mention as a parent has been met yet
  record,     // its own record has been read
  inserted,   // a parent without a record; it was given an inserted record
};

[[noreturn]] void work_state_failed() {
  allocation_failed(free_format({"ERROR in allocating memory in Subroutine ReadRecode (1)"}));
}

[[noreturn]] void arrays_failed() {
  allocation_failed(free_format({"ERROR in allocating memory in Subroutine ReadRecode (2)"}));
}

// A line that cannot be read (an I/O error, a line too long for the memory)
// is a read error, never the end of the data.
[[noreturn]] void read_failed(int status) {
  handle_error(free_format({"ERROR in Read statement in Subroutine ReadRecode"}), status);
}

// A value that cannot be read as the number its field needs ends the run at
// that record, with the record in the log.
[[noreturn]] void bad_record(std::string_view line) {
  log_line({"ERROR"});
  log_line({"Record: ", padded_text(line, record_columns)});
  handle_error(free_format({"ERROR in Read statement in Subroutine ReadRecode"}),
               record_bad_value_status);
}

// The second pass relies on what the first pass found: the same records in the
// same order. A file that was changed in between must not be read on.
[[noreturn]] void file_changed(std::int32_t record) {
  handle_error(free_format(
      {"ERROR Data file changed between its two readings, at record ", record}));
}

// An id of a record: a null value (an empty field) is a missing one, 0.
std::int32_t id_field(const record_values& values, std::size_t i, std::string_view line) {
  std::int32_t id = 0;
  if (int_field(values, i, id) == field_status::not_a_number) bad_record(line);
  return id;
}

std::int32_t as_count(std::int64_t n) {
  constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::min(n, largest));
}

// The data end at a blank line or a line with fewer than three values. Lines
// that hold something after it are not read: that is said, so that a stray
// blank line in the middle of a file does not lose its second half unseen.
void report_early_end(record_file& data) {
  const std::int64_t end_line = data.line_number();
  std::int64_t unread = 0;
  std::string_view line;
  for (;;) {
    const int status = data.read_line(line);
    if (status == record_end_of_file) break;
    if (status != record_read_ok) read_failed(status);
    if (!blank_record(line)) ++unread;
  }
  if (unread == 0) return;
  screen_and_log({"WARNING : Data end at line ", as_count(end_line), " :", as_count(unread),
                  " non-blank lines after it not read"});
}

// A last line without a line end that holds something: the file was cut
// within its last record.
bool cut_last_record(const record_file& data, std::string_view line) {
  return data.line_unterminated() && !blank_record(line);
}

// Looks up a parent of the first-pass record; logs and reports it when the
// lookup gave it a number (it has no record before this one).
std::int32_t number_parent(tuktypestools& run, std::int32_t parent, bool& pedigree_error) {
  const std::int32_t number = run.tree.build_tree(parent, run.maxid, run.in_tree);
  if (run.in_tree) return number;
  log_line({"Inserted parent ", parent, " as ", number});
  if (run.ignoreparentalpedigreeerrors) return number;
  if (!pedigree_error) log_line({"Potential errors in pedigree :"});
  screen_and_log({" Parent not recorded :  ", parent, " at record ", run.nobs});
  pedigree_error = true;
  return number;
}

// First pass: counts the records and numbers every animal in order of first
// appearance, sire and dam before the animal, so parents precede offspring.
void first_pass(tuktypestools& run, record_file& data) {
  std::string_view line;
  record_values values;
  bool pedigree_error = false;
  bool first_record = true;
  std::int32_t previous_sire = 0, previous_sire_number = 0;
  std::int32_t previous_dam = 0, previous_dam_number = 0;
  allocate_or_stop(run.newped, 1, work_state_failed);

  for (;;) {
    const int status = data.read_line(line);
    if (status == record_end_of_file) break;
    if (status != record_read_ok) read_failed(status);
    split_values(line, values, 3);  // animal, sire and dam
    // The data end at the first line without a record: fewer than three
    // values, or nothing but separators (an empty row of a spreadsheet).
    // A last line cut short (no line end) is a record all the same, so that
    // it is reported as incomplete instead of being dropped unseen.
    if ((values.size() < 3 && !cut_last_record(data, line)) || blank_record(line)) {
      report_early_end(data);
      break;
    }
    // A line whose ids are not integers (a header line, say) is no record:
    // counting it would carry the previous record's ids along.
    const std::int32_t animal = id_field(values, 0, line);
    const std::int32_t sire = id_field(values, 1, line);
    const std::int32_t dam = id_field(values, 2, line);
    if (run.nobs == std::numeric_limits<std::int32_t>::max()) {
      handle_error(free_format({"ERROR Too many records in data file ", run.datafile}));
    }
    ++run.nobs;

    // Files sorted by parent repeat the same sire or dam on many lines;
    // those are not looked up again.
    if (first_record || sire != previous_sire) {
      previous_sire = sire;
      previous_sire_number = sire != 0 ? number_parent(run, sire, pedigree_error) : 0;
    }
    if (first_record || dam != previous_dam) {
      previous_dam = dam;
      previous_dam_number = dam != 0 ? number_parent(run, dam, pedigree_error) : 0;
    }
    first_record = false;

    const std::int32_t n = run.tree.build_tree(animal, run.maxid, run.in_tree);
    if (run.in_tree) {
      if (!pedigree_error) log_line({"Potential errors in pedigree :"});
      screen_and_log({" Offspring already recorded :  ", animal, " at record ", run.nobs});
      pedigree_error = true;
    } else {
      // Keep the parents' numbers: the second pass has the tree confirm them
      // with one node visit each instead of descending it again.
      grow_or_stop(run.newped, static_cast<std::size_t>(n) + 1, work_state_failed);
      run.newped[n] = parent_pair{previous_sire_number, previous_dam_number};
    }
  }

  screen_and_log({"Datafile read with ", run.nobs, " records and ", run.maxid, " individuals"});
  if (pedigree_error) handle_error(free_format({"ERRORs found in pedigree, See log file"}));
}

void create_arrays(tuktypestools& run) {
  // Element 0 of every array is padding so that animal numbers index them.
  const std::size_t size = static_cast<std::size_t>(run.maxid) + 1;
  memory_total arrays;
  arrays.add<old_pedigree>(size).add<parent_pair>(size).add<std::int32_t>(size, 3);
  arrays.add<double>(size).add<std::string>(size);
  if (!arrays.allowed()) arrays_failed();
  allocate_or_stop(run.oldped, size, arrays_failed);
  // newped holds the parents' numbers the first pass found.
  grow_or_stop(run.newped, size, arrays_failed);
  allocate_or_stop(run.sex, size, arrays_failed);
  std::fill(run.sex.begin() + 1, run.sex.end(), -1);  // -1: the record is not read yet
  allocate_or_stop(run.btime, size, arrays_failed);
  allocate_or_stop(run.matings, size, arrays_failed);
  allocate_or_stop(run.ebv, size, arrays_failed);
  allocate_or_stop(run.txt, size, arrays_failed);
}

// One record as the second pass reads it: missing fields of an incomplete
// record, and null values, are 0, 0.0 and ".".
struct pedigree_record {
  std::int32_t ids[3] = {0, 0, 0};  // animal, sire, dam
  std::int32_t sex = 0;
  std::int32_t btime = 0;
  std::int32_t matings = 0;
  double ebv = 0.0;
  std::string_view txt = ".";
};

void parse_record(const record_values& values, std::string_view line, pedigree_record& rec) {
  rec = pedigree_record{};
  std::int32_t* int_targets[6] = {&rec.ids[0], &rec.ids[1], &rec.ids[2],
                                  &rec.sex,    &rec.btime,  &rec.matings};
  for (std::size_t k = 0; k < 6; ++k) {
    if (int_field(values, k, *int_targets[k]) == field_status::not_a_number) bad_record(line);
  }
  if (real_field(values, 6, rec.ebv) == field_status::not_a_number) bad_record(line);
  if (values.size() > 7 && !values.is_null(7)) rec.txt = values[7].substr(0, txt_length);
}

void give_inserted_record(tuktypestools& run, std::int32_t p, std::int32_t p_id) {
  run.oldped[p] = old_pedigree{p_id, 0, 0};
  run.newped[p] = parent_pair{0, 0};
  run.sex[p] = 0;
  run.ebv[p] = 0.0;
  run.matings[p] = 0;
  run.btime[p] = inserted_parent_btime;
  run.txt[p] = inserted_parent_txt;
}

// Second pass: fills the arrays from the records, gives each parent without a
// record an inserted record, and checks completeness and birth times.
// Returns the data-error flag.
bool second_pass(tuktypestools& run, record_file& data) {
  std::vector<animal_state> state;
  allocate_or_stop(state, static_cast<std::size_t>(run.maxid) + 1, arrays_failed);
  state[0] = animal_state::record;
  std::string_view line;
  record_values values;
  pedigree_record rec;
  bool data_error = false;
  std::int32_t previous_n = 0;

  for (std::int32_t i = 1; i <= run.nobs; ++i) {
    const int status = data.read_line(line);
    if (status == record_end_of_file) file_changed(i);
    if (status != record_read_ok) read_failed(status);
    split_values(line, values, 8);  // further values are not read
    if (values.size() < 7) {
      screen_and_log({"Warning : Record ", i, " is not complete"});
      log_line({"Record : ", padded_text(line, record_columns)});
      data_error = true;
    }
    parse_record(values, line, rec);

    // The animal usually holds the number after the previous record's animal
    // (numbers of parents without records may stand between); the tree
    // confirms such a guess with one node visit, else it is looked up.
    std::int32_t n = previous_n + 1;
    if (values.empty() || (values.size() < 3 && !cut_last_record(data, line))) file_changed(i);
    if (!run.tree.confirms(rec.ids[0], n) && (!run.tree.find(rec.ids[0], n) || n == 0)) {
      file_changed(i);
    }
    previous_n = n;
    if (state[n] == animal_state::record) file_changed(i);
    state[n] = animal_state::record;
    run.oldped[n] = old_pedigree{rec.ids[0], rec.ids[1], rec.ids[2]};
    run.sex[n] = rec.sex;
    run.btime[n] = rec.btime;
    run.matings[n] = rec.matings;
    run.ebv[n] = rec.ebv;
    run.txt[n].assign(rec.txt);

    for (int j = 1; j <= 2; ++j) {
      const std::int32_t p_id = rec.ids[j];
      std::int32_t& link = j == 1 ? run.newped[n].sire : run.newped[n].dam;
      const std::int32_t first_pass_number = link;
      if (p_id == 0) {
        link = 0;
        continue;
      }
      std::int32_t p = first_pass_number;
      if (!run.tree.confirms(p_id, p) && !run.tree.find(p_id, p)) {
        handle_error(free_format({"ERROR when reading data, unrecognised parent"}));
      }
      // The first pass gave every parent a smaller number than its offspring.
      if (p == 0 || p >= n) file_changed(i);
      if (state[p] == animal_state::unseen) {
        state[p] = animal_state::inserted;
        give_inserted_record(run, p, p_id);
        if (run.matings[n] > 0) {
          const std::string warning =
              free_format({"WARNING: Inserted parent of candidate in record ", i});
          const std::string advice = free_format(
              {"         please check as this can influence age profile use in optimisation "
               "of contributions"});
          write_line(screen_unit, warning);
          write_line(screen_unit, advice);
          write_line(log_unit, warning);
          write_line(log_unit, advice);
        }
      }
      link = p;

      if (run.btime[n] <= run.btime[p]) {
        if (!data_error) log_line({"Errors in data :"});
        screen_line({" Birth times inconsistent. Offspring :  ", run.oldped[n].animal,
                     " parent : ", p_id, " at record ", i});
        log_line({" Birth times inconsistent. Offspring :  ", run.oldped[n].animal, " parent : ",
                  p_id, " at record ", i, run.btime[n], run.btime[p]});
        data_error = true;
      }
    }
  }
  return data_error;
}

void write_recoded_ids(const tuktypestools& run, const std::string& name) {
  int status = open_unit(recode_unit, name);
  if (status != 0) {
    handle_error(
        with_cause(free_format({"ERROR Could not open file for recoded ID's", name}), status),
        status);
  }
  auto write_or_stop = [](std::string_view text) {
    if (const int failed = write_text(recode_unit, text); failed != 0) {
      write_failed(recode_unit, failed);
    }
  };
  write_or_stop(format("(2A10)", {" -Old Id- ", " -New ID- "}));
  static const layout id_line("(2I10)");
  std::string block;
  constexpr std::size_t block_bytes = 1 << 16;
  block.reserve(block_bytes + 64);
  for (std::int32_t n = 1; n <= run.maxid; ++n) {
    id_line.write(block, {run.oldped[n].animal, n});
    if (block.size() >= block_bytes) {
      write_or_stop(block);
      block.clear();
    }
  }
  write_or_stop(block);
  status = close_unit(recode_unit);
  if (status != 0) {
    handle_error(
        with_cause(free_format({"ERROR Could not close file for recoded ID's", name}), status),
        status);
  }
  write_text(log_unit, format("(A,/)", {"Recoded Animal id's written to file"}));
}

}  // namespace

void readrecode(tuktypestools& run) {
  const std::string datafile = trim_right(run.datafile);
  record_file data;
  open_input_or_stop(
      data, datafile,
      {.not_found = free_format({"ERROR File with data not found: ", datafile}),
       .open_failed =
           free_format({"ERROR Could not open DataFile in Subroutine ReadRecode", datafile})});

  run.tree.initialise_tree();
  screen_line({"Reading datafile"});
  write_text(log_unit, format("(/,A)", {"Assumes the following input in datafile :"}));
  write_text(log_unit,
             format("(A,/)",
                    {" Animal_id Sire_is Dam_id sex birth_time max_matings ebv optional_text"}));
  run.nobs = 0;
  run.maxid = 0;

  first_pass(run, data);
  create_arrays(run);
  data.rewind();
  const bool data_error = second_pass(run, data);

  if (writes_recode_file(run)) write_recoded_ids(run, trim_right(run.recodefile));
  if (data_error) handle_error(free_format({"ERRORs found in data file, See log file"}));

  data.close();
  screen_line({"Animals renumbered"});
  write_text(log_unit, format("(A,/)", {"Animal id's recoded"}));
}

}  // namespace tuk
