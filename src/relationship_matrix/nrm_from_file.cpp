// The relationship matrix read from a relationship file: one pair a line,
// old id, old id, relationship, in any order, the diagonal carrying 1 + F.
// Values are taken as given (a genomic matrix may hold negative
// relationships and diagonals other than 1 + F of the pedigree).
#include <cstdint>
#include <string>
#include <vector>

#include "frame/birth_classes.hpp"
#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/nrm_access.hpp"
#include "frame/record_reader.hpp"
#include "frame/relationship_file.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "relationship_matrix/nrm_build.hpp"

namespace tuk {
namespace {

void summary(std::string_view text) { write_text(fsummary_unit, text); }

// What is read per birth-time class.
struct birth_class {
  std::int32_t btime = 0;
  std::int32_t n_ped = 0;          // animals with this birth time
  std::int64_t n_file = 0;         // diagonal records read
  std::int64_t pairs = 0;          // off-diagonal records within the class
  double sum_relationship = 0.0;   // sum of their values
};

struct class_table {
  birth_classes numbering;
  std::vector<birth_class> classes;  // class c at c - 1

  birth_class& of_animal(std::int32_t a) { return classes[numbering.class_of[a] - 1]; }
};

[[noreturn]] void class_table_failed() {
  allocation_failed(free_format({"Error in allocating memory in SubRoutine PopHistory"}));
}

class_table build_classes(const tuktypestools& run) {
  class_table t;
  t.numbering = number_birth_classes(
      run.btime, run.maxid, free_format({"Error in allocating memory in SubRoutine PopHistory"}));
  allocate_or_stop(t.classes, static_cast<std::size_t>(t.numbering.count), class_table_failed);
  for (std::int32_t c = 1; c <= t.numbering.count; ++c) t.classes[c - 1].btime = t.numbering.btime[c];
  for (std::int32_t i = 1; i <= run.maxid; ++i) ++t.of_animal(i).n_ped;
  return t;
}

void write_summary_head() {
  summary(format("(/,A)", {"-------------- Summary of relationships read from file -----------------"}));
  for (const char* text :
       {"# N.ped   : Number in group read from data file", "# N.file  : Number read from relationship file",
        "# N.exp   : Number expected to be read (candidates)", "# avg.f   : Average inbreeding (read from file)",
        "# %.coa   : Percent of relationships read from file, others assumed to be 0.0",
        "# avg.rel : Average relationship (read from file)"}) {
    summary(free_format({text}) + "\n");
  }
  summary(format("(A)", {std::string(66, '-')}));
  summary(format("(5A8,TR3,2A8)", {"Group", "N.ped", "N.file", "N.exp", "avg.F", "%.coa", "avg.rel"}));
}

}  // namespace

void nrm_from_file(const tuktypestools& run, nrm_build& build) {
  screen_line({"Reading relationship matrix from file"});
  log_line({"Reading Relationship from file :", gfile_field(run.gfile)});

  const std::string name = trim(run.gfile);
  relationship_pair_reader file(
      name, run.tree,
      {.not_found = free_format({"ERROR Relationship File not found : ", name}),
       .open_failed = free_format({"ERROR Could not open relationship file ", name})},
      "ERROR in reading external relationship file", pair_counting::records);

  class_table table = build_classes(run);
  write_summary_head();

  // The diagonal-read flags reuse the marks of the set-up.
  allocate_or_stop(build.marked, static_cast<std::size_t>(run.maxid) + 1, class_table_failed);
  allocate_or_stop(build.f, static_cast<std::size_t>(run.maxid) + 1, class_table_failed);
  std::int64_t candidate_elements = 0;

  relationship_pair pair;
  while (file.next(pair)) {
    const std::int32_t a = pair.a;
    const std::int32_t b = pair.b;
    const double value = pair.value;
    birth_class& c = table.of_animal(a);
    if (a == b) {
      ++c.n_file;
      build.marked[a] = 1;
      build.f[a] = value - 1.0;
    } else if (run.btime[b] == c.btime) {
      ++c.pairs;
      c.sum_relationship += value;
    }
    const std::int32_t row_a = build.nrm_id[a];
    const std::int32_t row_b = build.nrm_id[b];
    if (row_a > 0 && row_b > 0) {
      ++candidate_elements;
      build.nrm[ute(row_a, row_b)] = value;
    }
  }

  // Per class: candidates, the inbreeding read and the animals it was read
  // for. avg.F divides by the animals whose diagonal was read, so a diagonal
  // given twice does not count twice.
  const std::size_t n_classes = table.classes.size();
  std::vector<std::int32_t> n_exp(n_classes, 0);
  std::vector<std::int32_t> n_flagged(n_classes, 0);
  std::vector<double> sum_f(n_classes, 0.0);
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    const std::int32_t c = table.numbering.class_of[i] - 1;
    if (build.nrm_id[i] > 0) ++n_exp[c];
    if (build.marked[i]) ++n_flagged[c];
    sum_f[c] += build.f[i];
  }
  static const layout class_line("(4I8,TR3,F8.4,F8.2,F8.4)");
  double last_rel = 0.0;
  bool last_has_pairs = false;
  for (std::size_t c = 0; c < n_classes; ++c) {
    const birth_class& k = table.classes[c];
    const double avg_f = n_flagged[c] > 0 ? sum_f[c] / n_flagged[c] : 0.0;
    // A class of fewer than two animals has no pairs: its shares are 0.
    const std::int64_t pairs_possible = static_cast<std::int64_t>(k.n_ped) * (k.n_ped - 1) / 2;
    float percent = 0.0f;
    double avg_rel = 0.0;
    if (pairs_possible > 0) {
      percent = static_cast<float>(100 * k.pairs) / static_cast<float>(pairs_possible);
      avg_rel = static_cast<double>(static_cast<float>(k.sum_relationship / pairs_possible));
    }
    summary(class_line({k.btime, k.n_ped, k.n_file, n_exp[c], avg_f, percent, avg_rel}));
    last_rel = avg_rel;
    last_has_pairs = pairs_possible > 0;
  }
  summary(format("(A,/)", {std::string(66, '-')}));
  if (n_classes > 0 && last_has_pairs) {
    build.cohortrel_set = true;
    build.cohortrel = last_rel;
  }

  write_text(log_unit, format("(/,A,I8,2A)",
                              {"Read ", file.records(), " records from file : ", gfile_field(run.gfile)}));
  log_line({"Read ", fmt_i(candidate_elements, 12),
            " elements of relationship matrix for candidates"});
  // An empty matrix has nothing to read: 0 % rather than a division by 0.
  const float share = build.elements > 0 ? static_cast<float>(100 * candidate_elements) /
                                               static_cast<float>(build.elements)
                                         : 0.0f;
  write_text(log_unit, format("(A7,F5.1,A17)", {"       ", share, "% of all elements"}));

  for (std::int32_t j = 1; j <= run.maxid; ++j) {
    if (build.nrm_id[j] == 0 || build.marked[j]) continue;
    build.dropped.push_back(j);
    log_line({" "});
    log_line({"Individual marked as candidate was not in pedigree file :", run.oldped[j].animal, j,
              false});
    log_line({"Individual ignored as candidate"});
  }
  file.close();
}

}  // namespace tuk
