#include "pedigree_input/readrecode.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/record_reader.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"

namespace tuk {

namespace {


// Birth time and text given to a parent that has no record of its own.
constexpr std::int32_t inserted_parent_btime = -9999;
constexpr std::string_view inserted_parent_txt = "ID_Inserted";
constexpr std::size_t txt_length = 15;

// Records are shown in the log as the 120-character line buffer of the data
// format shows them: padded with blanks to 120 columns. A longer line is shown
// whole, since it is read whole.
constexpr std::size_t record_columns = 120;

// Status of the error exit when the arrays cannot be created.
constexpr std::int32_t allocation_failed_status = 1;

// What the second pass knows of each animal number.
enum class animal_state : std::uint8_t {
  unseen,     // neither its record nor a mention as a parent has been met yet
  record,     // its own record has been read
  inserted,   // a parent without a record; it was given an inserted record
};

std::string trim_right(std::string_view s) {
  std::size_t end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

void to_screen(const std::string& line) { write_line(screen_unit, line); }
void to_log(const std::string& line) { write_line(log_unit, line); }
void to_screen_and_log(const std::string& line) {
  to_screen(line);
  to_log(line);
}

std::string record_text(const std::string& line) {
  std::string text = line;
  if (text.size() < record_columns) text.resize(record_columns, ' ');
  return text;
}

// A value that cannot be read as the number its field needs ends the run at
// that record, with the record in the log.
[[noreturn]] void bad_record(const std::string& line) {
  to_log(free_format({"ERROR"}));
  to_log(free_format({"Record: ", record_text(line)}));
  handle_error(free_format({"ERROR in Read statement in Subroutine ReadRecode"}),
               record_bad_value_status);
}

// The second pass relies on what the first pass found: the same records in the
// same order. A file that was changed in between must not be read on.
[[noreturn]] void file_changed(std::int32_t record) {
  handle_error(free_format(
      {"ERROR Data file changed between its two readings, at record ", record}));
}

// Looks up a parent of the first-pass record; logs and reports it when the
// lookup gave it a number (it has no record before this one).
std::int32_t number_parent(tuktypestools& run, std::int32_t parent, bool& pedigree_error) {
  const std::int32_t number = run.tree.build_tree(parent, run.maxid, run.in_tree);
  if (run.in_tree) return number;
  to_log(free_format({"Inserted parent ", parent, " as ", number}));
  if (run.ignoreparentalpedigreeerrors) return number;
  if (!pedigree_error) to_log(free_format({"Potential errors in pedigree :"}));
  to_screen_and_log(free_format({" Parent not recorded :  ", parent, " at record ", run.nobs}));
  pedigree_error = true;
  return number;
}

// First pass: counts the records and numbers every animal in order of first
// appearance, sire and dam before the animal, so parents precede offspring.
void first_pass(tuktypestools& run, record_file& data) {
  std::string line;
  std::vector<std::string_view> values;
  bool pedigree_error = false;
  bool first_record = true;
  std::int32_t previous_sire = 0, previous_sire_number = 0;
  std::int32_t previous_dam = 0, previous_dam_number = 0;
  run.newped.assign(1, parent_pair{});

  for (;;) {
    const int status = data.read_line(line);
    if (status == record_end_of_file) break;
    if (status != record_read_ok) {
      handle_error(free_format({"ERROR in Read statement in Subroutine ReadRecode"}), status);
    }
    split_values(line, values);
    if (values.size() < 3) break;  // the data end at the first line without a record
    std::int32_t animal = 0, sire = 0, dam = 0;
    // A line whose ids are not integers (a header line, say) is no record:
    // counting it would carry the previous record's ids along.
    if (!parse_int32(values[0], animal) || !parse_int32(values[1], sire) ||
        !parse_int32(values[2], dam)) {
      bad_record(line);
    }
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
      if (!pedigree_error) to_log(free_format({"Potential errors in pedigree :"}));
      to_screen_and_log(
          free_format({" Offspring already recorded :  ", animal, " at record ", run.nobs}));
      pedigree_error = true;
    } else {
      // Keep the parents' numbers: the second pass has the tree confirm them
      // with one node visit each instead of descending it again.
      try {
        run.newped.resize(static_cast<std::size_t>(n) + 1);
      } catch (const std::bad_alloc&) {
        handle_error(free_format({"ERROR in allocating memory in Subroutine ReadRecode (1)"}),
                     allocation_failed_status);
      }
      run.newped[n] = parent_pair{previous_sire_number, previous_dam_number};
    }
  }

  to_screen_and_log(free_format(
      {"Datafile read with ", run.nobs, " records and ", run.maxid, " individuals"}));
  if (pedigree_error) handle_error(free_format({"ERRORs found in pedigree, See log file"}));
}

void create_arrays(tuktypestools& run) {
  // Element 0 of every array is padding so that animal numbers index them.
  const std::size_t size = static_cast<std::size_t>(run.maxid) + 1;
  try {
    run.oldped.assign(size, old_pedigree{});
    run.newped.resize(size);  // holds the parents' numbers found by the first pass
    run.sex.assign(size, -1);  // -1: the record of this animal is not read yet
    run.sex[0] = 0;
    run.btime.assign(size, 0);
    run.matings.assign(size, 0);
    run.ebv.assign(size, 0.0);
    run.txt.assign(size, std::string());
  } catch (const std::bad_alloc&) {
    handle_error(free_format({"ERROR in allocating memory in Subroutine ReadRecode (2)"}),
                 allocation_failed_status);
  }
}

// One record as the second pass reads it: missing fields of an incomplete
// record are 0, 0.0 and ".".
struct pedigree_record {
  std::int32_t ids[3] = {0, 0, 0};  // animal, sire, dam
  std::int32_t sex = 0;
  std::int32_t btime = 0;
  std::int32_t matings = 0;
  double ebv = 0.0;
  std::string_view txt = ".";
};

void parse_record(const std::vector<std::string_view>& values, const std::string& line,
                  pedigree_record& rec) {
  rec = pedigree_record{};
  std::int32_t* int_targets[6] = {&rec.ids[0], &rec.ids[1], &rec.ids[2],
                                  &rec.sex,    &rec.btime,  &rec.matings};
  for (std::size_t k = 0; k < 6; ++k) {
    if (int_field(values, k, *int_targets[k]) == field_status::not_a_number) bad_record(line);
  }
  if (real_field(values, 6, rec.ebv) == field_status::not_a_number) bad_record(line);
  if (values.size() > 7) rec.txt = values[7].substr(0, txt_length);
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
  std::vector<animal_state> state(static_cast<std::size_t>(run.maxid) + 1,
                                  animal_state::unseen);
  state[0] = animal_state::record;
  std::string line;
  std::vector<std::string_view> values;
  pedigree_record rec;
  bool data_error = false;
  std::int32_t previous_n = 0;

  for (std::int32_t i = 1; i <= run.nobs; ++i) {
    const int status = data.read_line(line);
    if (status == record_end_of_file) file_changed(i);
    if (status != record_read_ok) {
      handle_error(free_format({"ERROR in Read statement in Subroutine ReadRecode"}), status);
    }
    split_values(line, values);
    if (values.size() < 7) {
      to_screen_and_log(free_format({"Warning : Record ", i, " is not complete"}));
      to_log(free_format({"Record : ", record_text(line)}));
      data_error = true;
    }
    parse_record(values, line, rec);

    // The animal usually holds the number after the previous record's animal
    // (numbers of parents without records may stand between); the tree
    // confirms such a guess with one node visit, else it is looked up.
    std::int32_t n = previous_n + 1;
    if (values.size() < 3) file_changed(i);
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
          to_screen(warning);
          to_screen(advice);
          to_log(warning);
          to_log(advice);
        }
      }
      link = p;

      if (run.btime[n] <= run.btime[p]) {
        if (!data_error) to_log(free_format({"Errors in data :"}));
        to_screen(free_format({" Birth times inconsistent. Offspring :  ", run.oldped[n].animal,
                               " parent : ", p_id, " at record ", i}));
        to_log(free_format({" Birth times inconsistent. Offspring :  ", run.oldped[n].animal,
                            " parent : ", p_id, " at record ", i, run.btime[n], run.btime[p]}));
        data_error = true;
      }
    }
  }
  return data_error;
}

// True when name is the data file, the parameter file or the log: replacing it
// would destroy a file the run still reads or writes, so it cannot be opened
// as the recoded-id file.
bool names_a_file_in_use(const tuktypestools& run, const std::string& name,
                         const std::string& datafile) {
  for (const std::string& in_use : {datafile, run.tukparmfile, run.logfile}) {
    std::error_code ec;
    if (std::filesystem::equivalent(name, in_use, ec)) return true;
  }
  return false;
}

void write_recoded_ids(const tuktypestools& run, const std::string& name,
                       const std::string& datafile) {
  int status = names_a_file_in_use(run, name, datafile) ? EBUSY : open_unit(recode_unit, name);
  if (status != 0) {
    handle_error(free_format({"ERROR Could not open file for recoded ID's", name}), status);
  }
  write_text(recode_unit, format("(2A10)", {" -Old Id- ", " -New ID- "}));
  static const layout id_line("(2I10)");
  std::string block;
  constexpr std::size_t block_bytes = 1 << 16;
  block.reserve(block_bytes + 64);
  for (std::int32_t n = 1; n <= run.maxid; ++n) {
    id_line.write(block, {run.oldped[n].animal, n});
    if (block.size() >= block_bytes) {
      write_text(recode_unit, block);
      block.clear();
    }
  }
  write_text(recode_unit, block);
  status = close_unit(recode_unit);
  if (status != 0) {
    handle_error(free_format({"ERROR Could not close file for recoded ID's", name}), status);
  }
  write_text(log_unit, format("(A,/)", {"Recoded Animal id's written to file"}));
}

}  // namespace

void readrecode(tuktypestools& run) {
  const std::string datafile = trim_right(run.datafile);
  std::error_code ec;
  if (!std::filesystem::exists(datafile, ec)) {
    handle_error(free_format({"ERROR File with data not found: ", datafile}));
  }
  record_file data;
  if (const int status = data.open(datafile); status != 0) {
    handle_error(free_format({"ERROR Could not open DataFile in Subroutine ReadRecode", datafile}),
                 status);
  }

  run.tree.initialise_tree();
  to_screen(free_format({"Reading datafile"}));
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

  const std::string recodefile = trim_right(run.recodefile);
  if (recodefile != "_null_") write_recoded_ids(run, recodefile, datafile);
  if (data_error) handle_error(free_format({"ERRORs found in data file, See log file"}));

  data.close();
  to_screen(free_format({"Animals renumbered"}));
  write_text(log_unit, format("(A,/)", {"Animal id's recoded"}));
}

}  // namespace tuk
