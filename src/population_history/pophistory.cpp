#include "population_history/pophistory.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/birth_classes.hpp"
#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/memory.hpp"
#include "frame/parameter_file.hpp"
#include "frame/run_services.hpp"
#include "frame/text.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "population_history/inbreeding.hpp"
#include "population_history/relationship_products.hpp"

namespace tuk {
namespace {


// Thresholds held in single precision and widened: the printed figures
// depend on these exact values (9.99999993922529e-09, 0.009999999776482582).
const double single_1e_8 = static_cast<double>(1.0e-8f);
const double single_0_01 = static_cast<double>(0.01f);

// Counts used as divisors pass through single precision, like the class
// sizes they have always been printed from. Formed in 64 bits first.
double count_as_single(std::int64_t count) {
  return static_cast<double>(static_cast<float>(count));
}

// Result lines are gathered and written in blocks; the formatter appends.
// The last block is written by an explicit flush, never by a destructor: a
// write can end the run, and a destructor cannot pass that on.
class block_writer {
 public:
  explicit block_writer(int unit) : unit_(unit) {}
  std::string& buffer() { return text_; }
  void maybe_flush() {
    if (text_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (!text_.empty()) write_text(unit_, text_);
    text_.clear();
  }

 private:
  int unit_;
  std::string text_;
};

// The work arrays of the phase, indexed by animal number (element 0 padding);
// classes are numbered from 1, element 0 unused.
struct history_work {
  std::int32_t ngen = 0;        // PCI_NGEN when positive, else 0 generations
  std::vector<double> gencoef;  // gencoef[0] = 0 for a missing parent
  std::vector<double> pec;      // pec[i * ngen + k - 1]: generation k of animal i
  std::vector<double> pci;
  std::vector<double> gi;
  std::vector<double> dii;   // product vectors of the summaries (the walk
  std::vector<double> lvec;  //   keeps its D and L values in records of its own)
  birth_classes classes;
  std::vector<std::int32_t> class_start;    // members of c: member[class_start[c-1] ..
  std::vector<std::int32_t> class_members;  //   class_start[c]), in animal order
  std::string text2;  // label of the completeness column, 8 characters

  std::span<const std::int32_t> members(std::int32_t c) const {
    return std::span<const std::int32_t>(class_members)
        .subspan(class_start[c - 1], class_start[c] - class_start[c - 1]);
  }
};

// ---------------------------------------------------------------------------
// Parameters and allocation

void read_population_history(tuktypestools& run, bool echo) {
  const std::vector<namelist_member> members = {{"PCI_NGEN", &run.pci_ngen}};
  const std::string dashes71(71, '-');
  read_group_or_stop(
      run.parms,
      {.group = "PopulationHistory",
       .members = members,
       .failure = free_format({"ERROR in reading TUK Parameter file, Namelist PopulationHistory"}),
       .from_start = false,
       .echo = echo,
       .log_before = {dashes71, "Calculating Population history  ", dashes71, " ", dashes71,
                      "Parameters "},
       .log_after = {std::string(70, '-')}});
}

struct contribution_request {
  std::int32_t ancestor = 0;
  std::int32_t descendant = 0;
  std::int32_t group = 0;
  std::int32_t ancestor_number = 0;
  std::int32_t descendant_number = 0;
};

// Reads the next Contribution group into r; group_not_found at the end of
// the file.
int read_contribution(tuktypestools& run, contribution_request& r, bool echo) {
  const std::vector<namelist_member> members = {
      {"ANCESTOR", &r.ancestor}, {"DESCENDANT", &r.descendant}, {"GROUP", &r.group}};
  return read_group_or_stop(
      run.parms,
      {.group = "Contribution",
       .members = members,
       .failure = free_format({"Error in reading parameter file, namelist Contrib"}),
       .from_start = false,
       .end_of_file_allowed = true,
       .echo = echo,
       .log_before = {" ", std::string(71, '-'), "Contrib Parameters read :"},
       .log_after = {std::string(70, '-'), " "}});
}

[[noreturn]] void allocation_of_phase_failed() {
  allocation_failed(free_format({"Error in allocating memory in SubRoutine PopHistory"}));
}

void allocate(tuktypestools& run, history_work& w) {
  const std::size_t size = static_cast<std::size_t>(run.maxid) + 1;
  // PCI_NGEN generations per animal: the one array whose size a parameter
  // multiplies, so its product is checked before it is formed.
  const std::size_t ngen = static_cast<std::size_t>(w.ngen);
  if (ngen > 0 && size > w.pec.max_size() / ngen) allocation_of_phase_failed();
  memory_total arrays;
  arrays.add<double>(size, 4).add<double>(size, ngen);
  if (!arrays.allowed()) allocation_of_phase_failed();
  allocate_or_stop(run.f, size, allocation_of_phase_failed);
  allocate_or_stop(w.gencoef, size, allocation_of_phase_failed);
  allocate_or_stop(w.pec, size * ngen, allocation_of_phase_failed);
  allocate_or_stop(w.pci, size, allocation_of_phase_failed);
  allocate_or_stop(w.gi, size, allocation_of_phase_failed);
  run.f[0] = -1.0;
}

// ---------------------------------------------------------------------------
// Per-animal measures

void per_animal_measures(tuktypestools& run, history_work& w) {
  const std::int32_t maxid = run.maxid;
  const std::int32_t ngen = w.ngen;
  const parent_pair* ped = run.newped.data();
  const std::int32_t* btime = run.btime.data();
  double* f = run.f.data();
  double* gencoef = w.gencoef.data();
  double* pec = w.pec.data();
  double* gi = w.gi.data();
  const std::size_t size = static_cast<std::size_t>(maxid) + 1;
  inbreeding_coefficients({ped, size}, {f, size}, 0,
                          free_format({"Error in allocating memory in SubRoutine PopHistory"}));

  for (std::int32_t i = 1; i <= maxid; ++i) {
    if (i % 1000 == 0) screen_line({"Finished ", i, " animals"});
    const std::int32_t s = ped[i].sire;
    const std::int32_t d = ped[i].dam;

    gencoef[i] = 0.5 * (gencoef[s] + gencoef[d]) + 1.0;

    double* row = pec + static_cast<std::size_t>(i) * ngen;
    double sum_gi = 0.0;
    for (const std::int32_t p : {s, d}) {
      if (p == 0) continue;
      if (ngen > 0) {
        const double* parent_row = pec + static_cast<std::size_t>(p) * ngen;
        row[0] += 0.5;
        for (std::int32_t k = 1; k < ngen; ++k) row[k] += 0.5 * parent_row[k - 1];
      }
      // Half the parent's age at the birth of i, in single precision as it
      // has always been printed; the difference is taken in 64 bits so that
      // far-apart birth times cannot wrap around.
      if (btime[p] > -9999) {
        const float age = static_cast<float>(static_cast<std::int64_t>(btime[i]) - btime[p]);
        sum_gi += static_cast<double>(age * 0.5f);
      }
    }
    gi[i] = sum_gi;
  }
  allocate_or_stop(w.dii, static_cast<std::size_t>(maxid) + 1, allocation_of_phase_failed);
  allocate_or_stop(w.lvec, static_cast<std::size_t>(maxid) + 1, allocation_of_phase_failed);
  screen_line({"Computed inbreeding for : ", maxid});
  log_line({"Finished computing inbreeding coefficient"});
}

// Completeness index of animal i: the harmonic mean of its parents' mean
// completeness over ngen generations; 0 with a parent missing, and 0 when no
// generation is measured.
double completeness_index(const history_work& w, const parent_pair& parents, std::int32_t ngen) {
  if (parents.sire == 0 || parents.dam == 0 || w.ngen <= 0) return 0.0;
  const double n = count_as_single(ngen);
  auto mean_of = [&](std::int32_t p) {
    const double* row = w.pec.data() + static_cast<std::size_t>(p) * w.ngen;
    double sum = 0.0;
    for (std::int32_t k = 0; k < w.ngen; ++k) sum += row[k];
    return sum / n;
  };
  const double cs = mean_of(parents.sire);
  const double cd = mean_of(parents.dam);
  if (cs * cd > single_1e_8) return ((cs + cs) * cd) / (cs + cd);
  return 0.0;
}

void write_inbreeding_file(tuktypestools& run, history_work& w) {
  openresultsfile(run.resultsdirectory, run.fcoefffile, fcoeff_unit);
  write_line(fcoeff_unit, free_format({"# F    : Inbreeding coefficient"}));
  write_line(fcoeff_unit, free_format({"# GEN  : Generation coefficient"}));
  write_line(fcoeff_unit, free_format({"# PECn : Pedigree Completeness index in n generations"}));

  // " PCI" and the digits of PCI_NGEN as (I3) writes them: 1, 2 or 3 of them.
  std::string text1 = format("(I3)", {run.pci_ngen});
  if (!text1.empty() && text1.back() == '\n') text1.pop_back();
  text1 = trim(text1);
  const std::size_t digits = run.pci_ngen < 10 ? 1 : run.pci_ngen < 100 ? 2 : 3;
  w.text2 = fixed_text(" PCI" + text1.substr(0, std::min(digits, text1.size())), 8);

  write_text(fcoeff_unit,
             format("(3A12,A4,4A8)", {"Animal", "Sire", "Dam", "Sex", "Group", "F", "GEN", w.text2}));
  static const layout line("(3I12,I4,I8,3F8.4)");
  block_writer out(fcoeff_unit);
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    w.pci[i] = completeness_index(w, run.newped[i], run.pci_ngen);
    const old_pedigree& old = run.oldped[i];
    line.write(out.buffer(), {old.animal, old.sire, old.dam, run.sex[i], run.btime[i], run.f[i],
                              w.gencoef[i], w.pci[i]});
    out.maybe_flush();
  }
  out.flush();
  closeresultsfile(fcoeff_unit);
  log_line({"Written indidvidual inbreeding coefficients to results file"});
}

// ---------------------------------------------------------------------------
// Birth-time classes

// The classes with their members listed in animal order.
void number_classes(const tuktypestools& run, history_work& w) {
  w.classes = number_birth_classes(run.btime, run.maxid,
                                   free_format({"Error in allocating memory in SubRoutine PopHistory"}));
  const std::vector<std::int32_t>& class_of = w.classes.class_of;
  w.class_start.assign(static_cast<std::size_t>(w.classes.count) + 1, 0);
  for (std::int32_t i = 1; i <= run.maxid; ++i) ++w.class_start[class_of[i]];
  for (std::int32_t c = 1; c <= w.classes.count; ++c) w.class_start[c] += w.class_start[c - 1];
  w.class_members.assign(static_cast<std::size_t>(run.maxid), 0);
  std::vector<std::int32_t> next(w.class_start.begin(), w.class_start.end() - 1);
  for (std::int32_t i = 1; i <= run.maxid; ++i) w.class_members[next[class_of[i] - 1]++] = i;
}

// The class with the given birth time; 0 when no animal has it.
std::int32_t class_with_time(const history_work& w, std::int32_t time) {
  for (std::int32_t c = 1; c <= w.classes.count; ++c)
    if (w.classes.btime[c] == time) return c;
  return 0;
}

// The class of the largest birth time (the youngest animals); 0 when none.
std::int32_t youngest_class(const history_work& w) {
  std::int32_t best = 0;
  for (std::int32_t c = 1; c <= w.classes.count; ++c)
    if (best == 0 || w.classes.btime[c] > w.classes.btime[best]) best = c;
  return best;
}

void class_summary(tuktypestools& run, history_work& w) {
  // The member lists take one number per animal, the class table one entry
  // per birth time.
  make_or_stop((static_cast<std::uint64_t>(run.maxid) + 1) * 24, [&] { number_classes(run, w); },
               allocation_of_phase_failed);
  const std::string header =
      format("(2A8,A9,TR3,8A8)", {"Group", "N", "N.inbred", "avg.F", "max.F", "avg.coa", "exp.F",
                                  "alpha", w.text2, "Gencoef", "GenInt"});
  write_text(log_unit, header);

  openresultsfile(run.resultsdirectory, run.fsummaryfile, fsummary_unit);
  for (const char* comment :
       {"# avg.F   : Average inbreeding coefficient", "# max.F   : largest inbreeding coefficient",
        "# avg.coa : Average coancestry incl. self",
        "# exp.F   : Expected inbreeding under random mating",
        "# alpha   : Deviation from random mating, <0 indicates avoidance of inbreeding",
        "# PCIn    : Pedigree Completeness Index for n generations",
        "# Gencoef : Average generation coefficient", "# GenInt  : Generation Interval"}) {
    write_line(fsummary_unit, free_format({comment}));
  }
  write_text(fsummary_unit, header);

  const std::int32_t maxid = run.maxid;
  const std::span<const double> f(run.f);
  std::vector<double>& x = w.lvec;
  std::vector<double>& y = w.dii;
  static const layout class_line("(3I8,TR4,6F8.4,2F8.2)");
  std::int64_t all_inbred = 0;

  for (std::int32_t c = 1; c <= w.classes.count; ++c) {
    const auto members = w.members(c);
    const std::int32_t n = static_cast<std::int32_t>(members.size());
    const double n_single = count_as_single(n);

    std::int32_t inbred = 0;
    double sum_f = 0.0, max_f = 0.0, sum_pci = 0.0, sum_gen = 0.0, sum_gi = 0.0;
    std::int64_t n_gi = 0;
    bool first = true;
    for (const std::int32_t i : members) {
      if (f[i] > 0.0) ++inbred;
      sum_f += f[i];
      if (first || f[i] > max_f) max_f = f[i];
      first = false;
      sum_pci += w.pci[i];
      sum_gen += w.gencoef[i];
      if (w.gi[i] > single_0_01) {
        sum_gi += w.gi[i];
        ++n_gi;
      }
    }
    const double avg_f = sum_f / n_single;

    // Mean relationship among the members, self-pairs included, halved.
    std::fill(x.begin(), x.end(), 0.0);
    const double share = static_cast<double>(1.0f / static_cast<float>(n));
    for (const std::int32_t i : members) x[i] = share;
    ax(run.newped, f, x);
    double sum_x = 0.0;
    for (const std::int32_t i : members) sum_x += x[i];
    const double avg_coa = sum_x / count_as_single(2 * static_cast<std::int64_t>(n));

    // Mean relationship of the members' sires with the members' dams, halved.
    std::fill(x.begin(), x.end(), 0.0);
    std::fill(y.begin(), y.end(), 0.0);
    for (const std::int32_t i : members) {
      if (run.newped[i].sire >= 1) x[run.newped[i].sire] += 1.0;
      if (run.newped[i].dam >= 1) y[run.newped[i].dam] += 1.0;
    }
    ax(run.newped, f, x);
    double sum_xy = 0.0;
    for (std::int32_t j = 1; j <= maxid; ++j) sum_xy += x[j] * y[j];
    const double exp_f = sum_xy / (2.0 * static_cast<double>(n) * static_cast<double>(n));

    // With an expected inbreeding of 1 there is no deviation to measure.
    const double alpha = 1.0 - exp_f == 0.0 ? 0.0 : 1.0 - (1.0 - avg_f) / (1.0 - exp_f);
    const double gen_int = n_gi > 0 ? sum_gi / count_as_single(n_gi) : 0.0;

    const std::string text =
        class_line({w.classes.btime[c], n, inbred, avg_f, max_f, avg_coa, exp_f, alpha,
                    sum_pci / n_single, sum_gen / n_single, gen_int});
    write_text(log_unit, text);
    write_text(fsummary_unit, text);
    all_inbred += inbred;
  }

  double sum_all = 0.0, max_all = 0.0;
  for (std::int32_t i = 1; i <= maxid; ++i) {
    sum_all += f[i];
    if (i == 1 || f[i] > max_all) max_all = f[i];
  }
  // An empty pedigree has no mean: its line shows 0.
  const double mean_all = maxid > 0 ? sum_all / count_as_single(maxid) : 0.0;
  const std::string total = format("(A,2I8,TR4,2F8.4)", {"     ALL", maxid, all_inbred, mean_all,
                                                         max_all});
  write_text(fsummary_unit, total);
  write_text(log_unit, total);
  screen_line({" "});
  log_line({" Written summary of inbreeding to results file"});
  release(w.pec);
}

// ---------------------------------------------------------------------------
// Genetic contributions

void unit_vector(std::vector<double>& x, std::int32_t at) {
  std::fill(x.begin(), x.end(), 0.0);
  x[at] = 1.0;
}

std::string txt15(const tuktypestools& run, std::int32_t i) { return fixed_text(run.txt[i], 15); }

void ancestor_to_descendant(tuktypestools& run, history_work& w, const contribution_request& r) {
  const std::int32_t a = r.ancestor_number;
  const std::int32_t d = r.descendant_number;
  std::vector<double>& x = w.lvec;
  std::vector<double>& y = w.dii;
  unit_vector(x, a);
  ax(run.newped, run.f, x);
  unit_vector(y, d);
  gen_cont(run.newped, y);
  write_text(gencont_unit,
             format("(2I12,A12,A8,2F10.6,TR1,2A)", {r.ancestor, r.descendant, "0", "0", x[d], y[a],
                                                    txt15(run, a), txt15(run, d)}));
  const std::string note =
      format("(/,A,I8,A,I8,2A)", {"Contribution of Ancestor ", r.ancestor, " to descendant ",
                                  r.descendant, " written to file ", fixed_text(run.gcfile, 80)});
  write_text(fsummary_unit, note);
  write_text(screen_unit, note);
}

void ancestor_to_group(tuktypestools& run, history_work& w, const contribution_request& r,
                       std::int32_t kk) {
  const std::int32_t a = r.ancestor_number;
  std::vector<double>& x = w.lvec;
  std::vector<double>& y = w.dii;
  const auto members = w.members(kk);
  unit_vector(x, a);
  ax(run.newped, run.f, x);
  std::fill(y.begin(), y.end(), 0.0);
  for (const std::int32_t m : members) y[m] = 1.0;
  gen_cont(run.newped, y);
  const std::int32_t n = static_cast<std::int32_t>(members.size());
  const double q = count_as_single(n);
  double sum_x = 0.0;
  for (const std::int32_t m : members) sum_x += x[m];
  write_text(gencont_unit, format("(I12,A12,I12,I8,2F10.6,TR1,A)",
                                  {r.ancestor, "0", r.group, n, sum_x / q, y[a] / q,
                                   txt15(run, a)}));
  const std::string note =
      format("(/,A,I8,A,I8,2A)", {"Contribution of Ancestor ", r.ancestor, " to group ", r.group,
                                  " written to file ", fixed_text(run.gcfile, 80)});
  write_text(fsummary_unit, note);
  write_text(screen_unit, note);
}

// Founders' contributions to class kk (0: no class at all, an empty pedigree),
// and the 50 largest contributions of any animal.
void founders_of_class(tuktypestools& run, history_work& w, std::int32_t kk) {
  std::vector<double>& x = w.lvec;
  std::vector<double>& y = w.dii;
  const auto members = kk > 0 ? w.members(kk) : std::span<const std::int32_t>();
  const std::int32_t n = static_cast<std::int32_t>(members.size());
  const std::int32_t group_time = kk > 0 ? w.classes.btime[kk] : 0;
  const double share = static_cast<double>(1.0f / static_cast<float>(std::max(n, 1)));
  std::fill(x.begin(), x.end(), 0.0);
  for (const std::int32_t m : members) x[m] = share;
  y = x;
  ax(run.newped, run.f, x);
  gen_cont(run.newped, y);

  {
    static const layout founder_line("(I12,A12,I12,I8,2F10.6,TR1,2A)");
    block_writer out(gencont_unit);
    for (std::int32_t i = 1; i <= run.maxid; ++i) {
      const old_pedigree& old = run.oldped[i];
      if (old.sire != 0 && old.dam != 0) continue;
      // Half a founder when one parent is known. Any non-zero id is a known
      // parent, negative ids included.
      const bool half = old.sire != 0 || old.dam != 0;
      const double weight = half ? 0.5 : 1.0;
      founder_line.write(out.buffer(), {old.animal, "0", group_time, n, x[i], y[i] * weight,
                                        txt15(run, i), half ? " 1/2 founder" : " founder"});
      out.maybe_flush();
    }
    out.flush();
  }
  write_line(gencont_unit, free_format({" "}));

  const std::string gcfile80 = fixed_text(run.gcfile, 80);
  write_text(fsummary_unit,
             format("(/,2A)", {"Contribution of founders to timestep ", "written to file ", gcfile80}));
  write_text(screen_unit, format("(/,2A)", {"Contribution of founders to last timestep ",
                                             "written to file ", gcfile80}));

  // The largest y, the lowest animal number first among equal values: the
  // same animals in the same order as picking the largest unlisted animal
  // again and again, in one pass.
  const std::size_t count = static_cast<std::size_t>(std::min(50, run.maxid));
  std::vector<std::int32_t> best;
  best.reserve(count + 1);
  auto before = [&](std::int32_t a, std::int32_t b) {
    return y[a] > y[b] || (y[a] == y[b] && a < b);
  };
  for (std::int32_t i = 1; i <= run.maxid && count > 0; ++i) {
    if (best.size() == count && !before(i, best.back())) continue;
    best.insert(std::upper_bound(best.begin(), best.end(), i, before), i);
    if (best.size() > count) best.pop_back();
  }
  static const layout largest_line("(2I12,I8,2F10.6,TR1,A)");
  std::string text;
  for (const std::int32_t p : best)
    largest_line.write(text, {run.oldped[p].animal, group_time, n, x[p], y[p], txt15(run, p)});
  write_text(maxgc_unit, text);
  log_line({"Largest genetic contributions to last timestep written to file",
            fixed_text(run.maxgcfile, 80)});
}

// A GROUP that is no birth time in the pedigree: said in the log, not
// answered for some other class.
void report_unknown_group(std::int32_t group) {
  log_line({" ERROR in namelist Contrib. No animal born at Group :  ", group});
  log_line({" Request ignored"});
}

void contributions(tuktypestools& run, history_work& w) {
  openresultsfile(run.resultsdirectory, run.gcfile, gencont_unit);
  openresultsfile(run.resultsdirectory, run.maxgcfile, maxgc_unit);
  screen_line({"Computing additive relationships and genetic contributions"});
  write_text(gencont_unit, format("(A)", {"# Add.rel  : Additive genetic relationship "}));
  write_text(gencont_unit, format("(A)", {"# Gen.cont : Genetic contribution "}));
  write_text(gencont_unit, format("(3A12,A8,2A10)", {"Ancestor", "Descendant", "Group", "N.Group",
                                                     "Add.rel", "Gen.cont"}));
  write_text(maxgc_unit, format("(A)", {"# Largest genetic contributions"}));
  write_text(maxgc_unit, format("(A)", {"# Add.rel  : Additive genetic relationship "}));
  write_text(maxgc_unit, format("(A)", {"# Gen.cont : Genetic contribution "}));
  write_text(maxgc_unit,
             format("(2A12,A8,2A10)", {"Ancestor", " Group", "N.Group", "Add.rel", "Gen.cont"}));

  contribution_request r;

  // Pass 0 is the automatic analysis of the youngest class; every group read
  // counts a further pass.
  for (std::int64_t pass = 0;; ++pass) {
    r = contribution_request{};
    if (pass > 0) {
      const int status = read_contribution(run, r, true);
      if (status == group_not_found) break;
    }

    // Ids are looked up without being inserted: an absent id stays absent.
    bool ignored = false;
    for (auto [id, number] : {std::pair{r.ancestor, &r.ancestor_number},
                              std::pair{r.descendant, &r.descendant_number}}) {
      if (id == 0) continue;
      if (!run.tree.find(id, *number)) {
        *number = 0;
        log_line({" ERROR in namelist Contrib. Animal not in pedigree :  ", id});
        log_line({" Request ignored"});
        ignored = true;
      }
    }
    if (r.ancestor_number > 0 && r.descendant_number > 0 &&
        r.ancestor_number > r.descendant_number) {
      std::swap(r.ancestor, r.descendant);
      std::swap(r.ancestor_number, r.descendant_number);
    }
    if (ignored) continue;

    if (r.ancestor != 0) {
      screen_line({"GC from ancestor :", r.ancestor});
      if (r.descendant != 0) {
        ancestor_to_descendant(run, w, r);
      } else if (r.group != 0) {
        const std::int32_t kk = class_with_time(w, r.group);
        if (kk == 0) {
          report_unknown_group(r.group);
        } else {
          ancestor_to_group(run, w, r, kk);
        }
      } else {
        screen_and_log({" Ancestor=", r.ancestor, " Descendant=", r.descendant, " Group=",
                        r.group, " Namelist Contrib ignored"});
      }
    } else if (r.group == 0) {
      // The youngest class again only when the first group asks for it.
      if (pass <= 1) founders_of_class(run, w, youngest_class(w));
    } else {
      const std::int32_t kk = class_with_time(w, r.group);
      if (kk == 0) {
        report_unknown_group(r.group);
      } else {
        founders_of_class(run, w, kk);
      }
    }
  }

  log_line({"Genetic contributions written to file ", fixed_text(run.gcfile, 80)});
  release(w.gencoef);
  release(w.lvec);
  release(w.dii);
  w.classes = birth_classes{};
  release(w.class_start);
  release(w.class_members);
  closeresultsfile(gencont_unit);
  closeresultsfile(maxgc_unit);
  release(w.pci);
  release(w.gi);
}

}  // namespace

void check_population_history_groups(tuktypestools& run) {
  read_population_history(run, false);
  contribution_request r;
  while (read_contribution(run, r, false) != group_not_found) {
  }
}

void pophistory(tuktypestools& run) {
  read_population_history(run, true);
  screen_line({" Starts calculating inbreeding coefficients"});

  history_work w;
  w.ngen = std::max(run.pci_ngen, 0);
  allocate(run, w);
  per_animal_measures(run, w);
  write_inbreeding_file(run, w);
  class_summary(run, w);
  contributions(run, w);
}

}  // namespace tuk
