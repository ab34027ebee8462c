// The relationship matrix from the pedigree, column by column: column j of A
// is A·e(j), computed in place with the product `ak` over the animals up to j
// (parents precede their offspring, so later animals cannot change it).
//
// Only the animals the results depend on take part. The rows that are read
// are the candidates (and, when the relationship file is written, every
// marked animal); their values depend on nothing but their ancestors. So the
// products run on the sub-pedigree of those rows and all their ancestors,
// renumbered densely in the original order. Within it every animal keeps its
// parents, its inbreeding coefficient and its place relative to the others,
// so each product performs exactly the operations of the product over the
// whole pedigree on the animals it keeps, in the same order: the values are
// bit-identical, while animals unrelated to the rows are never visited and
// columns that only feed the file are skipped when no file is written.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/nrm_access.hpp"
#include "frame/run_services.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "frame/work_crew.hpp"
#include "population_history/relationship_products.hpp"
#include "relationship_matrix/nrm_build.hpp"

namespace tuk {
namespace {

// An id as the relationship file writes it: its digits, with a sign when
// negative, without blanks.
std::string id_text(std::int32_t id) { return trim(fmt_i(id, 12)); }

// The relationship file is written through one buffer, handed to the unit
// in large pieces; a failed write ends the run rather than leaving a
// truncated file that looks complete.
class relationship_writer {
 public:
  explicit relationship_writer(const std::string& name) : name_(trim(name)) {
    buffer_.reserve(flush_size + 256);
  }
  void line(const std::string& first, const std::string& second, double value) {
    buffer_ += ' ';
    buffer_ += first;
    buffer_ += ' ';
    buffer_ += second;
    buffer_ += ' ';
    buffer_ += value_text(value);
    buffer_ += '\n';
    ++records_;
    if (buffer_.size() >= flush_size) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    int status = 0;
    {
      // Its failures are answered here, where the partial file goes too.
      const on_write_failure answered_here(nullptr);
      status = write_text(gfile_unit, buffer_);
    }
    if (status != 0) failed(status);
    buffer_.clear();
  }
  // The last lines and the close, whose flush can fail as well.
  void finish() {
    flush();
    if (const int status = close_unit(gfile_unit); status != 0) failed(status, name_);
  }
  std::int64_t records() const { return records_; }

 private:
  // A failed write (a full disk, most often) ends the run with its cause, and
  // the partial file goes: it would only hold the disk space the run lacked.
  [[noreturn]] void failed(int status, const std::string& closed_file = "") {
    if (closed_file.empty()) {
      discard_unit(gfile_unit);
    } else {
      std::error_code ec;
      std::filesystem::remove(closed_file, ec);
    }
    handle_error(with_cause(free_format({"ERROR in writing relationship file ", name_}), status),
                 status);
  }

  // Relationships in a pedigree repeat a great deal (halves, quarters, the
  // same inbreeding in every full-sib family), and the file may hold billions
  // of lines: the text of recent values is kept in a small table indexed by
  // their bits, so most lines skip the formatter.
  std::string_view value_text(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    cached_text& slot = cache_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - cache_bits)];
    if (slot.length == 0 || slot.bits != bits) {
      const std::string text = trim(fmt_g(value, 12, 6));
      slot.bits = bits;
      slot.length = static_cast<std::uint8_t>(text.copy(slot.text, sizeof slot.text));
    }
    return std::string_view(slot.text, slot.length);
  }

  struct cached_text {
    std::uint64_t bits = 0;
    char text[12] = {};
    std::uint8_t length = 0;  // 0: empty slot
  };
  static constexpr int cache_bits = 12;
  std::vector<cached_text> cache_ = std::vector<cached_text>(std::size_t{1} << cache_bits);
  static constexpr std::size_t flush_size = std::size_t{1} << 20;
  std::string name_;
  std::string buffer_;
  std::int64_t records_ = 0;
};

// One animal whose relationships are read from the columns.
struct row_animal {
  std::int32_t compact = 0;  // number in the sub-pedigree
  std::int32_t row = 0;      // row in the matrix, 0 = not a candidate
  std::string id;            // old id as written to the file (file only)
};

[[noreturn]] void ak_failed(std::size_t ped_size, std::size_t f_size, std::size_t cx_size) {
  log_line({"ERROR in subroutine Ak"});
  log_line({"SIZE newped :", static_cast<std::int32_t>(ped_size - 1)});
  log_line({"SIZE f      :", static_cast<std::int32_t>(f_size - 1)});
  log_line({"SIZE cx     :", static_cast<std::int32_t>(cx_size - 1)});
  handle_error(free_format({"ERROR in SUBROUTINE Ak in Module TUKRelationshipMatrix"}));
}

// The file covers every marked animal, so before its first line it is known
// to need at most marked (marked + 1) / 2 lines of at most two ids, a value
// of 12 characters and 4 separators each. When that exceeds the free space of
// its folder, the log and the screen say so before a long run fills the disk.
void warn_when_disk_may_fill(const std::string& gfile, std::int32_t marked, std::size_t id_length) {
  const std::uint64_t lines = static_cast<std::uint64_t>(marked) *
                              (static_cast<std::uint64_t>(marked) + 1) / 2;
  const std::uint64_t bytes = lines * (2 * id_length + 16);
  std::filesystem::path folder = std::filesystem::path(gfile).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec || bytes <= space.available) return;
  screen_and_log({"WARNING : The relationship file may need up to ",
                  static_cast<std::int64_t>(bytes), " bytes"});
  screen_and_log({"          free space in its folder is only     ",
                  static_cast<std::int64_t>(space.available), " bytes"});
}

// Column j of A in cx: cx[1..cj] cleared, then the product with e(cj). The
// rows the product leaves are not read.
void column_product(std::span<const parent_pair> sub_ped, std::span<const double> sub_f,
                    std::span<double> cx, std::int32_t cj) {
  std::fill(cx.begin() + 1, cx.begin() + cj + 1, 0.0);
  cx[static_cast<std::size_t>(cj)] = 1.0;
  ak(sub_ped, sub_f, cx, cj);
}

// Column cj of A, down to the diagonal, into the matrix at row_j, for the
// rows that are in the matrix; nothing when the column's animal is not.
void store_column(std::vector<double>& nrm, const std::vector<row_animal>& rows,
                  std::int32_t row_j, std::int32_t cj, std::span<const double> cx) {
  if (row_j <= 0) return;
  for (const row_animal& k : rows) {
    if (k.compact > cj) break;
    if (k.row > 0) {
      nrm[static_cast<std::size_t>(ute(row_j, k.row))] = cx[static_cast<std::size_t>(k.compact)];
    }
  }
}

// Every marked animal's column in order, each written to the relationship
// file as it is computed (and stored in the matrix for the candidates).
std::int32_t write_columns(const tuktypestools& run, nrm_build& build,
                           const std::vector<std::int32_t>& compact,
                           std::span<const parent_pair> sub_ped, std::span<const double> sub_f,
                           std::vector<double>& cx, const std::vector<row_animal>& rows) {
  relationship_writer writer(run.gfile);
  std::int32_t columns = 0;
  std::size_t column_row = 0;  // index in rows of the next marked animal
  for (std::int32_t j = 1; j <= run.maxid; ++j) {
    if (!build.marked[j]) continue;
    ++columns;
    const std::int32_t row_j = build.nrm_id[j];
    const std::int32_t cj = compact[j];
    column_product(sub_ped, sub_f, cx, cj);
    store_column(build.nrm, rows, row_j, cj, cx);
    const std::string& id_j = rows[column_row].id;
    for (const row_animal& k : rows) {
      if (k.compact > cj) break;
      const double value = cx[k.compact];
      if (value > relationship_threshold) writer.line(id_j, k.id, value);
    }
    ++column_row;
    if (columns % 1000 == 0) {
      screen_line({"Finished ", columns, " individuals"});
      stop_when_processor_time_is_up();
    }
  }
  writer.finish();
  write_text(log_unit, format("(/,2A)", {"Relationship matrix written to file :", gfile_field(run.gfile)}));
  write_text(log_unit, format("(A,I10)", {"Number of animals included          :", build.n_marked}));
  write_text(log_unit, format("(A,I10)", {"Number of records written to file   :", writer.records()}));
  return columns;
}

// The candidates' columns as the tasks of a crew step, one column a task:
// each is computed into its worker's own vector, and its rows copied into the
// matrix by the thread whose product is kept. Every column is the same
// product whichever thread computes it, so the matrix is the same bits on
// any number of threads.
class column_products final : private crew_work {
 public:
  struct column {
    std::int32_t compact = 0;  // number in the sub-pedigree
    std::int32_t row = 0;      // row in the matrix
  };

  column_products(std::span<const parent_pair> sub_ped, std::span<const double> sub_f,
                  const std::vector<row_animal>& rows, const std::vector<column>& columns,
                  std::vector<std::vector<double>>& cx, std::vector<double>& nrm)
      : sub_ped_(sub_ped),
        sub_f_(sub_f),
        rows_(rows),
        columns_(columns),
        cx_(cx),
        nrm_(nrm),
        step_(*this, static_cast<std::int64_t>(columns.size()),
              {.max_workers = static_cast<int>(cx.size())}) {
    first_.resize(static_cast<std::size_t>(step_.input_slots()));
  }

  // Columns first..end-1 of the list.
  void compute_columns(std::size_t first, std::size_t end) {
    if (first == end) return;
    const int slot = step_.begin(static_cast<std::int64_t>(end - first));
    first_[static_cast<std::size_t>(slot)] = first;
    step_.finish();
  }

 private:
  const column& of(std::int64_t task, int slot) const {
    return columns_[first_[static_cast<std::size_t>(slot)] + static_cast<std::size_t>(task)];
  }

  void compute(std::int64_t task, int slot, int worker) override {
    column_product(sub_ped_, sub_f_, cx_[static_cast<std::size_t>(worker)], of(task, slot).compact);
  }

  void publish(std::int64_t task, int slot, int worker) override {
    const column& c = of(task, slot);
    store_column(nrm_, rows_, c.row, c.compact, cx_[static_cast<std::size_t>(worker)]);
  }

  std::span<const parent_pair> sub_ped_;
  std::span<const double> sub_f_;
  const std::vector<row_animal>& rows_;
  const std::vector<column>& columns_;
  std::vector<std::vector<double>>& cx_;
  std::vector<double>& nrm_;
  std::vector<std::size_t> first_;  // the first column of each input slot's run
  crew_step step_;
};

// The candidates' columns, spread over the threads; the other marked animals
// only count towards the progress lines, which come between the runs at the
// same columns as when the columns are computed one after another.
std::int32_t candidate_columns(nrm_build& build, const std::vector<std::int32_t>& compact,
                               std::span<const parent_pair> sub_ped,
                               std::span<const double> sub_f, std::vector<double>& cx,
                               const std::vector<row_animal>& rows) {
  const auto failed = [&] { nrm_allocation_failed(build.elements); };
  std::vector<column_products::column> columns;
  allocate_or_stop(columns, static_cast<std::size_t>(build.nnrm), failed);
  columns.clear();
  for (std::size_t j = 1; j < build.marked.size(); ++j) {
    if (build.marked[j] && build.nrm_id[j] > 0) columns.push_back({compact[j], build.nrm_id[j]});
  }
  // The caller's vector is had; a helper's is done without.
  std::vector<std::vector<double>> own(static_cast<std::size_t>(start_crew()));
  own[0] = std::move(cx);
  const std::uint64_t bytes = static_cast<std::uint64_t>(own[0].size()) * sizeof(double);
  const int workers =
      make_for_helpers(static_cast<int>(own.size()), bytes, "the relationship matrix",
                       [&](int w) { own[static_cast<std::size_t>(w)].resize(own[0].size()); });
  own.resize(static_cast<std::size_t>(workers));
  column_products products(sub_ped, sub_f, rows, columns, own, build.nrm);

  std::int32_t marked = 0;
  std::size_t done = 0;  // columns computed
  std::size_t next = 0;  // columns of the marked animals counted so far
  for (std::size_t j = 1; j < build.marked.size(); ++j) {
    if (!build.marked[j]) continue;
    ++marked;
    if (build.nrm_id[j] > 0) ++next;
    if (marked % 1000 == 0) {
      products.compute_columns(done, next);
      done = next;
      screen_line({"Finished ", marked, " individuals"});
      // The processor-time limit, checked at each report of progress.
      stop_when_processor_time_is_up();
    }
  }
  products.compute_columns(done, next);
  return marked;
}

}  // namespace

void nrm_from_pedigree(const tuktypestools& run, nrm_build& build) {
  const std::string computing =
      free_format({"Computing Numerator Relationship Matrix for ", build.nnrm, " individuals"});
  log_line({" "});
  write_line(log_unit, computing);
  log_line({" "});
  write_line(screen_unit, computing);

  const std::int32_t maxid = run.maxid;
  const bool write_file = writes_relationship_file(run);
  if (write_file) {
    std::size_t id_length = 1;
    for (std::int32_t i = 1; i <= maxid; ++i) {
      if (build.marked[i]) id_length = std::max(id_length, id_text(run.oldped[i].animal).size());
    }
    warn_when_disk_may_fill(trim(run.gfile), build.n_marked, id_length);
    openresultsfile("", run.gfile, gfile_unit);
    log_line({"Computing full pedigree for the previous ", build.maxage, " periods"});
    write_line(log_unit, free_format(std::span<const fmt_item>{}));
  }

  // The rows read from each column, and the sub-pedigree they need: the rows
  // and all their ancestors. One pass downwards suffices, since parents carry
  // smaller numbers than their offspring.
  auto failed = [&] { nrm_allocation_failed(build.elements); };
  auto is_row = [&](std::int32_t i) { return write_file ? build.marked[i] != 0 : build.nrm_id[i] > 0; };
  std::vector<std::int32_t> compact;
  allocate_or_stop(compact, static_cast<std::size_t>(maxid) + 1, failed);
  for (std::int32_t i = maxid; i >= 1; --i) {
    if (!compact[i] && !is_row(i)) continue;
    compact[i] = 1;
    if (run.newped[i].sire > 0) compact[run.newped[i].sire] = 1;
    if (run.newped[i].dam > 0) compact[run.newped[i].dam] = 1;
  }
  std::int32_t size = 0;
  for (std::int32_t i = 1; i <= maxid; ++i) {
    if (compact[i]) compact[i] = ++size;
  }
  std::vector<parent_pair> sub_ped;
  std::vector<double> sub_f;
  std::vector<double> cx;
  std::vector<row_animal> rows;
  allocate_or_stop(sub_ped, static_cast<std::size_t>(size) + 1, failed);
  allocate_or_stop(sub_f, static_cast<std::size_t>(size) + 1, failed);
  allocate_or_stop(cx, static_cast<std::size_t>(size) + 1, failed);
  const std::size_t row_count = static_cast<std::size_t>(write_file ? build.n_marked : build.nnrm);
  make_or_stop(row_count * (sizeof(row_animal) + 16), [&] { rows.reserve(row_count); }, failed);
  for (std::int32_t i = 1; i <= maxid; ++i) {
    const std::int32_t c = compact[i];
    if (c == 0) continue;
    sub_ped[c] = parent_pair{compact[run.newped[i].sire], compact[run.newped[i].dam]};
    sub_f[c] = run.f[i];
    if (is_row(i)) {
      rows.push_back(row_animal{c, build.nrm_id[i], write_file ? id_text(run.oldped[i].animal) : ""});
    }
  }

  // The sizes the products rely on, checked once for every column.
  if (!ak(sub_ped, sub_f, cx, 0)) ak_failed(sub_ped.size(), sub_f.size(), cx.size());
  std::int32_t columns = 0;
  if (write_file) {
    columns = write_columns(run, build, compact, sub_ped, sub_f, cx, rows);
  } else {
    columns = candidate_columns(build, compact, sub_ped, sub_f, cx, rows);
  }
  if (columns != build.n_marked) {
    handle_error(free_format({"ERROR in number of animals marked for Relationship matrix"}));
  }
}

}  // namespace tuk
