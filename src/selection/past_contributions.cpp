#include "selection/past_contributions.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/birth_classes.hpp"
#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/record_reader.hpp"
#include "frame/run_services.hpp"
#include "frame/relationship_file.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "population_history/relationship_products.hpp"

namespace tuk {
namespace {

constexpr std::string_view work_allocation_message =
    " ERROR in allocating memory in subroutine Setup_Cnrm";

constexpr std::string_view dashes70 = dashes(70);

template <class T>
void allocate_per_animal(std::vector<T>& v, const tuktypestools& run) {
  allocate_or_stop(v, static_cast<std::size_t>(run.maxid) + 1, work_allocation_message);
}

// Ages of the parents of the last generation: counts per age of the present
// sires (row 0), dams (row 1) and both (row 2), turned into fractions and then
// percentages in place.
struct last_generation_table {
  std::int32_t nper = 0;
  std::vector<double> cells;  // row r, age a at r*(nper+1) + a
  double& at(int r, std::int64_t a) {
    return cells[static_cast<std::size_t>(r) * (static_cast<std::size_t>(nper) + 1) +
                 static_cast<std::size_t>(a)];
  }
};

std::string last_generation_rows(last_generation_table& t, const layout& row) {
  // A row of 37 characters per period.
  std::string text;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(t.nper) + 1) * 40;
  make_or_stop(bytes, [&] { text.reserve(bytes); },
               [] { allocation_failed(work_allocation_message); });
  for (std::int32_t a = 1; a <= t.nper; ++a) row.write(text, {a, t.at(0, a), t.at(1, a), t.at(2, a)});
  return text;
}

// The parents of the animals born at the last birth time, by age: the age
// tables in the log and the summary file, the survival S and the weights W,
// and the figures of the last cohort.
void last_generation(const tuktypestools& run, const selection_time_frame& frame,
                     std::vector<double>& survival, std::vector<double>& weight,
                     past_contributions& past) {
  last_generation_table t;
  t.nper = frame.nper;
  allocate_or_stop(t.cells, 3 * (static_cast<std::size_t>(frame.nper) + 1), work_allocation_message);
  std::int64_t nn[3] = {0, 0, 0};
  double age_sum = 0.0;
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.btime[i] != frame.last_btime) continue;
    const std::int32_t parents[2] = {run.newped[i].sire, run.newped[i].dam};
    for (int r = 0; r < 2; ++r) {
      const std::int32_t p = parents[r];
      // An inserted parent has no known age: it counts in the contributions
      // but not in the age profile or the generation interval.
      if (p == 0 || run.btime[p] <= unknown_age_btime) continue;
      const std::int64_t age = static_cast<std::int64_t>(frame.last_btime) - run.btime[p];
      ++nn[r];
      ++nn[2];
      age_sum += static_cast<double>(static_cast<float>(age));
      t.at(r, age) += 1.0;
      t.at(2, age) += 1.0;
    }
  }

  static const layout count_row("(I6,3F10.0)");
  const std::string title = free_format({"Age distribution of last generation"}) + "\n";
  const std::string count_header = format("(A6,3A10)", {"Age", "N males", "N females", "All"});
  const std::string counts = last_generation_rows(t, count_row);
  for (const std::string_view part : {std::string_view("\n"), std::string_view(title),
                                      std::string_view(count_header), std::string_view(counts)}) {
    write_text(log_unit, part);
  }
  write_text(fsummary_unit, free_format({std::string(64, '-')}) + "\n" + title + count_header);
  write_text(fsummary_unit, counts);

  for (int r = 0; r < 2; ++r) {
    if (nn[r] < 1) {
      t.at(r, 1) = 1.0;
    } else {
      for (std::int32_t a = 1; a <= t.nper; ++a) t.at(r, a) /= static_cast<double>(nn[r]);
    }
  }
  if (nn[2] < 1) {
    past.last_genint = 1.0;
    t.at(2, 1) = 1.0;
  } else {
    for (std::int32_t a = 1; a <= t.nper; ++a) t.at(2, a) /= static_cast<double>(nn[2]);
    past.last_genint = age_sum / static_cast<double>(nn[2]);
  }

  std::int32_t nlast = 0;
  double sum_f = 0.0;
  double sum_merit = 0.0;
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.btime[i] != frame.last_btime) continue;
    ++nlast;
    sum_f += run.f[i];
    sum_merit += run.ebv[i];
  }
  // At least one animal is born at the last birth time: it is taken from them.
  past.nlast = nlast;
  past.last_f = sum_f / nlast;
  past.last_merit = sum_merit / nlast;

  // S(a): the share of the last generation's parents that were at least a
  // periods old; the partial sums run from age 1 up.
  allocate_or_stop(survival, static_cast<std::size_t>(t.nper) + 1, work_allocation_message);
  allocate_or_stop(weight, static_cast<std::size_t>(t.nper) + 1, work_allocation_message);
  survival[1] = 1.0;
  double younger = 0.0;
  for (std::int32_t a = 1; a < t.nper; ++a) {
    younger += t.at(2, a);
    survival[static_cast<std::size_t>(a) + 1] = 1.0 - younger;
  }

  for (double& cell : t.cells) cell *= 100.0;
  static const layout percent_row("(I6,3F10.1)");
  const std::string percent_header = format("(A6,3A10)", {"Age", "% males", "% females", "All"});
  const std::string percents = last_generation_rows(t, percent_row);
  const std::string closing =
      free_format({dashes70}) + "\n" +
      free_format({"OBS: This age distribution is used for optimising future contributions"}) + "\n" +
      free_format({dashes70}) + "\n";
  for (const std::string_view part : {std::string_view("\n"), std::string_view(title),
                                      std::string_view(percent_header), std::string_view(percents),
                                      std::string_view(closing)}) {
    write_text(log_unit, part);
  }
  for (const std::string_view part :
       {std::string_view(percent_header), std::string_view(percents), std::string_view(closing)}) {
    write_text(fsummary_unit, part);
  }

  for (std::int32_t a = 1; a < t.nper; ++a) weight[a] = survival[static_cast<std::size_t>(a) + 1];
  weight[static_cast<std::size_t>(t.nper)] = 0.0;
}

double dot(const std::vector<double>& x, const std::vector<double>& y, std::int32_t n) {
  double sum = 0.0;
  for (std::int32_t p = 1; p <= n; ++p) sum += x[p] * y[p];
  return sum;
}

// y := A·x over all animals, from the pedigree.
void relationship_product(const tuktypestools& run, const std::vector<double>& x,
                          std::vector<double>& y) {
  std::copy(x.begin(), x.end(), y.begin());
  if (!ak(run.newped, run.f, y, run.maxid)) {
    handle_error(free_format({"ERROR: OCS Error in array dimensions in call to subroutine Ak"}));
  }
}

// The products A·X1 and A·X2 from the pairs of the relationship file; pairs
// that are not in the file count as 0. Marks off each required animal
// (X2 above the threshold) whose diagonal is read. Also sums the pairs
// within the cohort of the last birth time.
struct file_products {
  std::vector<double> ax1, ax2;
  std::vector<std::uint8_t> required_unread;
  std::int64_t last_cohort_pairs = 0;
  double last_cohort_sum = 0.0;
};

void read_relationship_file(const tuktypestools& run, const selection_time_frame& frame,
                            const std::vector<double>& x1, const std::vector<double>& x2,
                            file_products& out) {
  const std::string name = trim(run.gfile);
  relationship_pair_reader file(
      name, run.tree,
      {.not_found = "", .open_failed = free_format({"ERROR Could not open relationship file ", name})},
      "ERROR in reading external relationship file", pair_counting::lines);
  relationship_pair pair;
  while (file.next(pair)) {
    // Each unordered pair works in both directions, a diagonal once.
    const std::int32_t a = pair.a;
    const std::int32_t b = pair.b;
    const double r = pair.value;
    if (x2[a] > past_threshold) out.ax2[b] += r * x2[a];
    if (a == b) {
      out.required_unread[a] = 0;
    } else if (x2[b] > past_threshold) {
      out.ax2[a] += r * x2[b];
    }
    if (x1[a] > past_threshold) out.ax1[b] += r * x1[a];
    if (a != b && x1[b] > past_threshold) out.ax1[a] += r * x1[b];

    if (a != b && run.btime[a] == frame.last_btime && run.btime[b] == frame.last_btime) {
      ++out.last_cohort_pairs;
      out.last_cohort_sum += r;
    }
  }
  file.close();
}

// The required animals whose diagonal the file lacks, per birth-time class
// (classes in the order their birth time first occurs in animal order).
void report_missing(const tuktypestools& run, const std::vector<double>& x2,
                    const std::vector<std::uint8_t>& unread) {
  std::int32_t missing = 0;
  for (std::int32_t p = 1; p <= run.maxid; ++p) missing += unread[p];
  if (missing == 0) return;
  screen_line({"Not all required individuals found in relationship file read"});
  log_line({"Number of required individuals NOT found in relationship file read :", missing});

  struct birth_class {
    std::int32_t btime = 0;
    std::int32_t n_ped = 0, n_req = 0, n_miss = 0;
  };
  const std::string failure = free_format({"Error in allocating memory in SubRoutine setup_cnrm"});
  const birth_classes numbering = number_birth_classes(run.btime, run.maxid, failure);
  std::vector<birth_class> classes;  // class c at c - 1
  allocate_or_stop(classes, static_cast<std::size_t>(numbering.count), failure);
  for (std::int32_t c = 1; c <= numbering.count; ++c) classes[c - 1].btime = numbering.btime[c];
  for (std::int32_t p = 1; p <= run.maxid; ++p) {
    birth_class& c = classes[numbering.class_of[p] - 1];
    ++c.n_ped;
    if (x2[p] > past_threshold) ++c.n_req;
    c.n_miss += unread[p];
  }

  std::string text =
      format("(/,A)", {"-------------- Summary of individuals not in file -----------------"});
  for (const char* line :
       {"# N.ped   : Number in group read from data file",
        "# N.req   : Number required for accounting for past contributions",
        "# N.miss  : Number of elements missing. (ASSUMED TO BE UNRELATED BASE ANIMALS)",
        "OBS: off-diagonal elements not in file is assumed to be zero"}) {
    text += free_format({line}) + "\n";
  }
  const std::string dashes66(66, '-');
  text += format("(A)", {dashes66});
  text += format("(4A8)", {"Group", "N.ped", "N.req", "N.miss"});
  static const layout row("(3I8,I10)");
  for (const birth_class& c : classes) row.write(text, {c.btime, c.n_ped, c.n_req, c.n_miss});
  text += format("(A)", {dashes66});
  write_text(fsummary_unit, text);
}

}  // namespace

realised_contributions realised_contributions_of(const tuktypestools& run,
                                                 const selection_time_frame& frame) {
  realised_contributions c;
  const std::int32_t n = run.maxid;
  allocate_or_stop(c.start, static_cast<std::size_t>(n) + 2, work_allocation_message);
  std::vector<std::int64_t> cohort_links;
  allocate_or_stop(cohort_links, static_cast<std::size_t>(frame.nper) + 1, work_allocation_message);

  auto for_each_link = [&](auto&& visit) {
    for (std::int32_t i = 1; i <= n; ++i) {
      const std::int64_t age = frame.age_of(run.btime[i]);
      if (age > frame.nper) continue;
      if (run.newped[i].sire > 0) visit(run.newped[i].sire, age);
      if (run.newped[i].dam > 0) visit(run.newped[i].dam, age);
    }
  };

  // Links per parent, then each parent's range of entries.
  for_each_link([&](std::int32_t p, std::int64_t age) {
    ++c.start[static_cast<std::size_t>(p) + 1];
    ++cohort_links[static_cast<std::size_t>(age)];
  });
  std::int64_t links = 0;
  for (std::int32_t p = 0; p <= n; ++p) {
    const std::int64_t count = c.start[static_cast<std::size_t>(p) + 1];
    c.start[static_cast<std::size_t>(p) + 1] = links;
    links += count;
  }
  allocate_or_stop(c.age, static_cast<std::size_t>(links), work_allocation_message);
  allocate_or_stop(c.share, static_cast<std::size_t>(links), work_allocation_message);
  // Filling moves start[p+1] from the first entry of p to its end, which is
  // the first entry of p+1.
  for_each_link([&](std::int32_t p, std::int64_t age) {
    c.age[static_cast<std::size_t>(c.start[static_cast<std::size_t>(p) + 1]++)] =
        static_cast<std::int32_t>(age);
  });

  // One entry per parent and age, ages ascending, holding the count.
  std::int64_t kept = 0;
  std::int64_t begin = 0;
  for (std::int32_t p = 1; p <= n; ++p) {
    const std::int64_t end = c.start[static_cast<std::size_t>(p) + 1];
    std::sort(c.age.begin() + begin, c.age.begin() + end);
    c.start[static_cast<std::size_t>(p)] = kept;
    for (std::int64_t e = begin; e < end;) {
      const std::int32_t age = c.age[static_cast<std::size_t>(e)];
      std::int64_t count = 0;
      for (; e < end && c.age[static_cast<std::size_t>(e)] == age; ++e) ++count;
      c.age[static_cast<std::size_t>(kept)] = age;
      c.share[static_cast<std::size_t>(kept)] = static_cast<double>(count);
      ++kept;
    }
    begin = end;
  }
  c.start[static_cast<std::size_t>(n) + 1] = kept;

  // Each cohort's column is divided by its sum, the number of its present
  // parents (a cohort without any keeps its zeros).
  for (std::int64_t e = 0; e < kept; ++e) {
    const auto column = static_cast<double>(cohort_links[static_cast<std::size_t>(c.age[e])]);
    if (column > past_threshold) c.share[static_cast<std::size_t>(e)] /= column;
  }
  return c;
}

void past_generation_terms(const tuktypestools& run, const selection_time_frame& frame,
                           const realised_contributions& contributions, const candidates& cand,
                           past_contributions& past) {
  std::vector<double> survival, weight;
  last_generation(run, frame, survival, weight, past);
  allocate_or_stop(past.apv2, static_cast<std::size_t>(cand.ncands) + 1,
                   free_format({"ERROR in allocating memory APv2 in subroutine setup_cNRM"}));

  std::vector<double> x1, x2;
  allocate_per_animal(x1, run);
  allocate_per_animal(x2, run);
  for (std::int32_t p = 1; p <= run.maxid; ++p) {
    x1[p] = contributions.weighted(p, survival);
    x2[p] = contributions.weighted(p, weight);
  }
  const double genint2 = past.last_genint * past.last_genint;

  if (run.pedsource) {
    std::vector<double> product;
    allocate_per_animal(product, run);
    relationship_product(run, x1, product);
    past.last_rel = dot(x1, product, run.maxid) / genint2;
    relationship_product(run, x2, product);
    past.vpapv = dot(x2, product, run.maxid);
    for (std::int32_t k = 1; k <= cand.ncands; ++k) past.apv2[k] = 2.0 * product[cand.cands[k]];
    return;
  }

  file_products products;
  allocate_per_animal(products.ax1, run);
  allocate_per_animal(products.ax2, run);
  allocate_or_stop(products.required_unread, static_cast<std::size_t>(run.maxid) + 1,
                   free_format({"ERROR in allocating memory ReadID in subroutine Setup_Cnrm"}));
  for (std::int32_t p = 1; p <= run.maxid; ++p) products.required_unread[p] = x2[p] > past_threshold;
  read_relationship_file(run, frame, x1, x2, products);

  past.vpapv = dot(x2, products.ax2, run.maxid);
  for (std::int32_t k = 1; k <= cand.ncands; ++k) past.apv2[k] = 2.0 * products.ax2[cand.cands[k]];
  past.last_rel = dot(x1, products.ax1, run.maxid);
  double x2_sum = 0.0;
  for (std::int32_t p = 1; p <= run.maxid; ++p) x2_sum += x2[p];
  if (x2_sum >= past_threshold) {
    past.last_rel /= genint2;
  } else if (past.nlast >= 2) {
    // Discrete generations: the average relationship within the cohort of
    // the last birth time, pairs absent from the file counting as 0.
    const std::int64_t pairs = static_cast<std::int64_t>(past.nlast) * (past.nlast - 1) / 2;
    past.last_rel = static_cast<double>(
        static_cast<float>(products.last_cohort_sum / static_cast<double>(pairs)));
  } else {
    past.last_rel /= genint2;
    log_line({"WARNING : Fewer than two animals born at the last birth time; the relationship of "
              "the last generation is taken from its parents"});
  }
  report_missing(run, x2, products.required_unread);
}

}  // namespace tuk
