// Whole runs of the program with one thread and with its default threads, on
// a quiet machine and beside busy processes, and several runs started
// together: what the threads bring in wall time, what they cost in processor
// time, and that they never cost wall time however busy the machine. A second
// build of the program may run the same cases alternately with this one, so
// that the two are compared under the same conditions.
//
//   bench_load [--tuk PATH] [--vs PATH] [--pairs N] [--work DIR] [--only NAME]
//              [--busy N,N,...] [--busy-kind count|stream] [--together N]
//              [--generations G] [--big-family PATH]
//
// Cases (generated pedigrees, written once into DIR and reused):
// - "2000 penalty": 2,000 candidates of a pedigree of 1,000,000 animals,
//   NMATINGS 500, the default weights, 2,000 generations;
// - "2000 constraint": the same candidates, NMATINGS 400, OPTIMISE constraint,
//   DFCONSTRAINT 0.01, LIMITMALEMATINGS 2, 2,000 generations;
// - "10000 penalty" (only when --only names it): 10,000 candidates, NMATINGS
//   2,000, 100 generations;
// - "big_family" (only with --big-family PATH): the pedigree in PATH with the
//   relationships from the pedigree (TIMESTEPS 0), NMATINGS 100, penalty with
//   W_MERIT 1.0 and W_RELATIONSHIP -10.0, LIMITMALEMATINGS 2, POPSIZE 100,
//   N_OFFSPRING 10, SEED_RNG 1, random mating with repeated matings and the
//   program's default generations;
// - "deep pedigree": the pedigree phases alone (no relationship matrix) on a
//   deep pedigree of 1,000,000 animals.
// --generations replaces the generations of the search cases; --only NAME
// keeps the cases whose name holds NAME.
//
// Each case runs as the program (--tuk PATH, by default the tuk beside this
// driver) with OMP_NUM_THREADS=1 and with no OMP_NUM_THREADS, in a folder
// emptied of earlier results before every run: on the quiet machine, then
// beside each count of busy processes --busy lists (default: as many as the
// processors, then twice as many; 0: quiet only), which count in a register
// or, with --busy-kind stream, read a 256 MB array over and over, taking the
// memory bandwidth and the shared cache. The busy processes are loops
// started just before each run and ended by their ids as soon as it ends; each
// also ends by itself after ten minutes and when the driver ends, so none
// outlives the driver. A run's figures are the wall seconds of the whole run,
// its processor seconds (user and system time of all its threads, from the
// system's account of the ended child) and the wall seconds of its search (or
// its pedigree phases) as the run's log gives them.
//
// Each setting runs --pairs times (default 3), one thread and the default
// threads alternately (with --vs, each build's run of a setting beside the
// other's, the order of the two alternating from pair to pair); a row gives the medians of the figures and the medians
// of the pair-by-pair ratios of the default threads to one thread, with the
// largest such ratio of the wall times. With --vs PATH each run of this build
// is followed by the same run of the build at PATH; its row follows, then a
// row of the medians of the pair-by-pair ratios of this build to the other,
// where the default-to-one-thread columns hold this build's default threads
// against the other build's one thread.
//
// Then --together runs (default 4) of the first search case are started at
// once, with one thread and with the default threads, of each build: the
// time until the last of them ends and their processor seconds together.
//
// The result files of every run, of either build, are compared byte for byte
// with those of the case's first run that succeeded: a run whose results
// differ is reported, as is a run that failed and a run whose busy processes
// ended before it did.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"

namespace fs = std::filesystem;

namespace {

struct load_case {
  std::string name{};
  std::int64_t candidates = 0;   // of the generated pedigree
  std::string pedigree{};        // a given pedigree file; empty: a generated one
  std::string relationship{};    // members of RelationshipMatrix
  std::string ocs{};             // members of OCSParameters; empty: pedigree phases only
  std::string algorithm{};       // members of AlgorithmParameters but GENERATIONS
  std::int32_t generations = 0;  // 0: the program's default
  std::string mating{};          // members of MatingOptions
  bool on_request = false;       // run only when --only names it
};

bool is_search(const load_case& c) { return !c.ocs.empty(); }

// Busy loops end by themselves at the latest after this, should the driver
// not end them.
constexpr int busy_limit = 600;

// In a child just forked from the driver: the child is killed when the
// driver ends, however it ends. A driver that ended before the request took
// effect is seen by the child's parent having changed.
void end_with_driver(pid_t driver) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != driver) _exit(1);
}

std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// What a busy process does: counts in a register, or reads an array larger
// than the caches over and over, as a process that streams memory does: it
// takes the memory bandwidth and the shared cache the program's threads use.
enum class busy_kind { count, stream };

// The array a streaming busy process reads, in bytes.
constexpr std::size_t stream_bytes = std::size_t{256} << 20;

[[noreturn]] void keep_busy(busy_kind kind) {
  if (kind == busy_kind::count) {
    volatile std::uint64_t x = 0;
    while (true) x = x + 1;
  }
  std::vector<std::uint64_t> array(stream_bytes / sizeof(std::uint64_t), 1);
  volatile std::uint64_t sink = 0;
  while (true) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < array.size(); i += 8) sum += array[i];
    sink = sink + sum;
  }
}

// Loops that keep processors busy while they live. The set ends them by
// their ids when it is ended or destroyed, so that an exception on the way
// leaves none running.
class busy_set {
 public:
  busy_set(int count, busy_kind kind) {
    const pid_t driver = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        end_with_driver(driver);
        alarm(static_cast<unsigned>(busy_limit));
        keep_busy(kind);
      }
      if (pid < 0) {
        const std::string message = system_error("cannot start a busy process");
        end();
        throw std::runtime_error(message);
      }
      pids_.push_back(pid);
    }
  }
  busy_set(const busy_set&) = delete;
  busy_set& operator=(const busy_set&) = delete;
  ~busy_set() { end(); }

  // Ends the loops. False when one of them had ended before (its alarm), so
  // that the run beside them did not have the whole load to the end.
  bool end() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    bool held = true;
    for (pid_t pid : pids_) {
      int status = 0;
      pid_t got = 0;
      while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      held = held && got == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    pids_.clear();
    return held;
  }

 private:
  std::vector<pid_t> pids_;
};

// Starts the program in folder with the given thread cap (0: none), its
// screen output into screen.txt.
pid_t start_run(const std::string& tuk, const fs::path& folder, int threads) {
  // The child's freopen of stdout would write out what the driver has
  // printed but not yet flushed a second time.
  std::fflush(stdout);
  const pid_t driver = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(system_error("cannot start " + tuk));
  if (pid == 0) {
    end_with_driver(driver);
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (threads > 0) {
      setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
    if (freopen("screen.txt", "w", stdout) == nullptr) _exit(126);
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execl(tuk.c_str(), tuk.c_str(), "run.par", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

struct ended_run {
  bool ok = false;   // exited with status 0
  double cpu = 0.0;  // user and system seconds of all its threads
};

ended_run wait_run(pid_t pid) {
  int status = 0;
  rusage usage{};
  pid_t got = 0;
  while ((got = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  ended_run r;
  if (got != pid) return r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return r;
}

// The wall seconds the log gives for a watch ("  OCS Mating and selection:"
// followed by "cpu= ... wall=   0:00:07.11"); -1 when absent.
double logged_wall(const fs::path& log, const std::string& watch) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(watch + ":") == std::string::npos) continue;
    if (!std::getline(in, line)) break;
    const std::size_t at = line.find("wall=");
    if (at == std::string::npos) break;
    int h = 0, m = 0;
    double s = 0.0;
    if (std::sscanf(line.c_str() + at + 5, " %d:%d:%lf", &h, &m, &s) == 3) {
      return 3600.0 * h + 60.0 * m + s;
    }
  }
  return -1.0;
}

// The files the driver writes or the run writes about itself rather than
// its results.
bool is_run_file(const std::string& name) {
  return name == "tuk.log" || name == "screen.txt" || name == "run.par";
}

std::string read_file(const fs::path& path) {
  const std::uintmax_t size = fs::file_size(path);
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return bytes;
}

using result_files = std::map<std::string, std::string>;  // contents by name

result_files results_of(const fs::path& folder) {
  result_files files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!is_run_file(name)) files[name] = read_file(entry.path());
  }
  return files;
}

// Removes everything but the parameter file, so that a run's results and
// log are its own and not left over from a run before it.
void clear_results(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != "run.par") fs::remove_all(entry.path());
  }
}

// True when files are the results of the case's first good run; the first
// good run's files become the reference.
bool same_results(std::optional<result_files>& reference, result_files files) {
  if (!reference) {
    reference = std::move(files);
    return true;
  }
  return files == *reference;
}

struct timed_run {
  double wall = 0.0;    // the whole run
  double cpu = 0.0;     // processor seconds of the whole run
  double phase = -1.0;  // the search, or the pedigree phases; -1: not logged
  bool ok = false;
  bool same = true;       // results as those of the case's first run
  bool load_held = true;  // the busy processes lived until the run ended
};

// Runs one case in its folder, with either build, and compares the results
// of each run with the first that succeeded.
class case_runner {
 public:
  case_runner(fs::path folder, std::string watch, std::optional<result_files>& reference,
              busy_kind kind)
      : folder_(std::move(folder)), watch_(std::move(watch)), reference_(reference), kind_(kind) {}

  timed_run run(const std::string& tuk, int threads, int busy) {
    clear_results(folder_);
    timed_run r;
    {
      busy_set load(busy, kind_);
      const auto t0 = std::chrono::steady_clock::now();
      const ended_run ended = wait_run(start_run(tuk, folder_, threads));
      r.wall = tuk::bench::seconds_since(t0);
      r.load_held = load.end();
      r.ok = ended.ok;
      r.cpu = ended.cpu;
    }
    r.phase = logged_wall(folder_ / "tuk.log", watch_);
    if (r.ok) r.same = same_results(reference_, results_of(folder_));
    return r;
  }

 private:
  fs::path folder_;
  std::string watch_;
  std::optional<result_files>& reference_;
  busy_kind kind_;
};

// A text member of a parameter file, between apostrophes, an apostrophe in
// it doubled.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char ch : text) {
    q += ch;
    if (ch == '\'') q += '\'';
  }
  return q + "'";
}

void write_parameters(const fs::path& folder, const std::string& data, const load_case& c) {
  fs::create_directories(folder);
  const fs::path file = folder / "run.par";
  std::ofstream par(file);
  par << "&DataParameters DATAFILE=" << quoted(data) << " RESULTSDIRECTORY='' /\n"
      << "&PopulationHistory /\n"
      << "&RelationshipMatrix " << c.relationship << " /\n";
  if (is_search(c)) {
    par << "&OCSParameters " << c.ocs << " /\n"
        << "&AlgorithmParameters ";
    if (c.generations > 0) par << "GENERATIONS=" << c.generations << ' ';
    par << c.algorithm << " /\n"
        << "&MatingOptions " << c.mating << " /\n";
  }
  par.close();
  if (!par) throw std::runtime_error("cannot write " + file.string());
}

std::string pedigree_of(const fs::path& work, const load_case& c) {
  if (!c.pedigree.empty()) return c.pedigree;
  if (is_search(c)) {
    return fs::absolute(tuk::bench::generated_pedigree(work, 1000000, 20, c.candidates)).string();
  }
  const fs::path file = work / "deep_1000000.dat";
  tuk::test::pedigree_options o = tuk::test::deep_pedigree_options();
  o.animals = 1000000;
  o.seed = 7;
  tuk::bench::write_pedigree_once(file, o);
  return fs::absolute(file).string();
}

// The runs of one build with one thread setting at one load, one a pair.
struct series {
  std::vector<double> wall, cpu, phase;
  bool ok = true, same = true, load_held = true;

  void add(const timed_run& r) {
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    phase.push_back(r.phase);
    ok = ok && r.ok;
    same = same && r.same;
    load_held = load_held && r.load_held;
  }
};

// The figure printed as "-" when it is not known.
constexpr double unknown = -1.0;

double median(std::vector<double> v) {
  if (v.empty()) return unknown;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

double largest(const std::vector<double>& v) {
  return v.empty() ? unknown : *std::max_element(v.begin(), v.end());
}

// top[i] / bottom[i] pair by pair, leaving out pairs where either is not
// known.
std::vector<double> ratios(const std::vector<double>& top, const std::vector<double>& bottom) {
  std::vector<double> r;
  for (std::size_t i = 0; i < top.size() && i < bottom.size(); ++i) {
    if (top[i] >= 0.0 && bottom[i] > 0.0) r.push_back(top[i] / bottom[i]);
  }
  return r;
}

std::string status_of(std::initializer_list<const series*> runs) {
  bool ok = true, same = true, load_held = true;
  for (const series* s : runs) {
    ok = ok && s->ok;
    same = same && s->same;
    load_held = load_held && s->load_held;
  }
  std::string status;
  if (!ok) status += " FAILED";
  if (!same) status += " RESULTS DIFFER";
  if (!load_held) status += " LOAD ENDED EARLY";
  return status;
}

constexpr int figure_count = 10;
constexpr std::array<const char*, figure_count> figure_heads = {
    "1thr s", "dflt s", "1thr cpu", "dflt cpu", "d/1 s",
    "max d/1", "d/1 cpu", "1thr ph", "dflt ph", "d/1 ph"};

void print_row(const std::string& name, const std::string& load, const char* build,
               const std::array<double, figure_count>& figures, const std::string& status) {
  std::printf("%-16s %-8s %-6s", name.c_str(), load.c_str(), build);
  for (double f : figures) {
    if (f < 0.0) {
      std::printf(" %8s", "-");
    } else {
      std::printf(" %8.2f", f);
    }
  }
  std::printf("%s\n", status.c_str());
  std::fflush(stdout);
}

// One build's medians, and its default threads against its one thread.
void print_build(const std::string& name, const std::string& load, const char* build,
                 const series& one, const series& all) {
  print_row(name, load, build,
            {median(one.wall), median(all.wall), median(one.cpu), median(all.cpu),
             median(ratios(all.wall, one.wall)), largest(ratios(all.wall, one.wall)),
             median(ratios(all.cpu, one.cpu)), median(one.phase), median(all.phase),
             median(ratios(all.phase, one.phase))},
            status_of({&one, &all}));
}

// This build (a) against the other (b), pair by pair; the default-to-one
// columns hold a's default threads against b's one thread.
void print_versus(const std::string& name, const std::string& load, const series& a_one,
                  const series& a_all, const series& b_one, const series& b_all) {
  print_row(name, load, "tuk/vs",
            {median(ratios(a_one.wall, b_one.wall)), median(ratios(a_all.wall, b_all.wall)),
             median(ratios(a_one.cpu, b_one.cpu)), median(ratios(a_all.cpu, b_all.cpu)),
             median(ratios(a_all.wall, b_one.wall)), largest(ratios(a_all.wall, b_one.wall)),
             median(ratios(a_all.cpu, b_one.cpu)), median(ratios(a_one.phase, b_one.phase)),
             median(ratios(a_all.phase, b_all.phase)), median(ratios(a_all.phase, b_one.phase))},
            "");
}

// Starts count runs of case c at once, each in a folder of its own, and
// prints the time until the last of them ends and their processor seconds.
void run_together(const std::string& tuk, const char* build, const fs::path& work,
                  const std::string& data, const load_case& c, int count, int threads,
                  std::optional<result_files>& reference) {
  std::vector<fs::path> folders;
  for (int i = 0; i < count; ++i) {
    folders.push_back(work / ("together_" + std::to_string(i)));
    write_parameters(folders.back(), data, c);
    clear_results(folders.back());
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> runs;
  for (const fs::path& folder : folders) runs.push_back(start_run(tuk, folder, threads));
  bool ok = true;
  double cpu = 0.0;
  for (pid_t pid : runs) {
    const ended_run ended = wait_run(pid);
    ok = ok && ended.ok;
    cpu += ended.cpu;
  }
  const double wall = tuk::bench::seconds_since(t0);
  bool same = true;
  if (ok) {
    for (const fs::path& folder : folders) {
      same = same_results(reference, results_of(folder)) && same;
    }
  }
  std::printf("%d runs of %s started together, %s, %s: last ended after %.2f s, %.2f cpu s%s%s\n",
              count, c.name.c_str(), build,
              threads == 1 ? "OMP_NUM_THREADS=1" : "default threads", wall, cpu,
              ok ? "" : " FAILED", same ? "" : " RESULTS DIFFER");
  std::fflush(stdout);
}

struct options {
  std::string tuk;
  std::string vs;  // the other build; empty: none
  fs::path work = fs::temp_directory_path() / "tuk_bench_load";
  std::string only;
  std::string big_family;
  std::vector<int> busy;
  busy_kind load_kind = busy_kind::count;
  int pairs = 3;
  int together = 4;
  std::int32_t generations = 0;
};

bool read_count(const std::string& text, int& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && at == end && value >= 0;
}

// A list of counts separated by commas ("8,16").
bool read_counts(const std::string& text, std::vector<int>& values) {
  values.clear();
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    int value = 0;
    if (!read_count(text.substr(from, comma - from), value)) return false;
    if (value > 0) values.push_back(value);
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

bool read_options(int argc, char** argv, options& o) {
  o.tuk = (fs::absolute(argv[0]).lexically_normal().parent_path() / "tuk").string();
  const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  o.busy = {processors, 2 * processors};
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string a = argv[i];
    const std::string v = argv[i + 1];
    int count = 0;
    if (a == "--work") {
      o.work = v;
    } else if (a == "--tuk") {
      o.tuk = fs::absolute(v).string();
    } else if (a == "--vs") {
      o.vs = fs::absolute(v).string();
    } else if (a == "--only") {
      o.only = v;
    } else if (a == "--big-family") {
      o.big_family = fs::absolute(v).string();
    } else if (a == "--busy") {
      if (!read_counts(v, o.busy)) return false;
    } else if (a == "--busy-kind" && (v == "count" || v == "stream")) {
      o.load_kind = v == "count" ? busy_kind::count : busy_kind::stream;
    } else if (a == "--pairs" && read_count(v, count) && count > 0) {
      o.pairs = count;
    } else if (a == "--together" && read_count(v, count)) {
      o.together = count;
    } else if (a == "--generations" && read_count(v, count)) {
      o.generations = count;
    } else {
      return false;
    }
  }
  return true;
}

int run_benchmark(const options& o) {
  for (const std::string& tuk : {o.tuk, o.vs}) {
    if (!tuk.empty() && !fs::is_regular_file(tuk)) {
      std::cerr << "bench_load: no program at " << tuk << '\n';
      return 2;
    }
  }
  if (!o.big_family.empty() && !fs::is_regular_file(o.big_family)) {
    std::cerr << "bench_load: no pedigree at " << o.big_family << '\n';
    return 2;
  }
  fs::create_directories(o.work);
  const fs::path work = fs::absolute(o.work);

  std::vector<load_case> cases = {
      {.name = "2000 penalty",
       .candidates = 2000,
       .ocs = "NMATINGS=500",
       .algorithm = "SEED_RNG=20240611",
       .generations = 2000},
      {.name = "2000 constraint",
       .candidates = 2000,
       .ocs = "NMATINGS=400 OPTIMISE='constraint' DFCONSTRAINT=0.01 LIMITMALEMATINGS=2",
       .algorithm = "SEED_RNG=20240611",
       .generations = 2000},
      {.name = "10000 penalty",
       .candidates = 10000,
       .ocs = "NMATINGS=2000",
       .algorithm = "SEED_RNG=20240611",
       .generations = 100,
       .on_request = true},
  };
  if (!o.big_family.empty()) {
    cases.push_back({.name = "big_family",
                     .pedigree = o.big_family,
                     .relationship = "TIMESTEPS=0",
                     .ocs = "NMATINGS=100 OPTIMISE='penalty' W_MERIT=1.0 W_RELATIONSHIP=-10.0 "
                            "LIMITMALEMATINGS=2",
                     .algorithm = "POPSIZE=100 N_OFFSPRING=10 SEED_RNG=1",
                     .mating = "MATINGSTRATEGY='random' REPEATEDMATINGS=.true."});
  }
  cases.push_back({.name = "deep pedigree", .relationship = "TIMESTEPS=-1"});

  std::vector<int> loads = {0};
  loads.insert(loads.end(), o.busy.begin(), o.busy.end());
  const bool versus = !o.vs.empty();

  std::printf("tuk: %s\n", o.tuk.c_str());
  if (versus) std::printf("vs:  %s\n", o.vs.c_str());
  std::printf(
      "medians of %d pair(s), one thread and default threads; s: wall seconds of the run,\n"
      "cpu: its processor seconds (user + system), ph: wall seconds of the search or the\n"
      "pedigree phases from the run's log; d/1: default over one thread, pair by pair, and\n"
      "max d/1 the largest pair%s\n",
      o.pairs,
      versus ? ";\nrow tuk/vs: tuk over vs pair by pair, its d/1 columns tuk's default over "
               "vs's one thread"
             : "");
  std::printf("%-16s %-8s %-6s", "case", "load", "build");
  for (const char* head : figure_heads) std::printf(" %8s", head);
  std::printf("\n");

  std::map<std::string, std::optional<result_files>> references;  // by case name
  const load_case* first_search = nullptr;
  for (load_case& c : cases) {
    if (o.only.empty() ? c.on_request : c.name.find(o.only) == std::string::npos) continue;
    if (o.generations > 0 && is_search(c)) c.generations = o.generations;
    if (first_search == nullptr && is_search(c)) first_search = &c;
    std::string folder_name = "run_" + c.name;
    std::replace(folder_name.begin(), folder_name.end(), ' ', '_');
    const fs::path folder = work / folder_name;
    write_parameters(folder, pedigree_of(work, c), c);
    case_runner runner(folder, is_search(c) ? "OCS Mating and selection" : "Analyse pedigree",
                       references[c.name], o.load_kind);
    for (int busy : loads) {
      const std::string load = busy == 0 ? "quiet" : "busy " + std::to_string(busy);
      series a_one, a_all, b_one, b_all;
      for (int pair = 0; pair < o.pairs; ++pair) {
        // Which build of a pair runs first costs it a few percent on some
        // machines: the order alternates, A-B then B-A.
        const bool tuk_first = pair % 2 == 0;
        for (int threads : {1, 0}) {
          series& a = threads == 1 ? a_one : a_all;
          series& b = threads == 1 ? b_one : b_all;
          if (tuk_first) a.add(runner.run(o.tuk, threads, busy));
          if (versus) b.add(runner.run(o.vs, threads, busy));
          if (!tuk_first) a.add(runner.run(o.tuk, threads, busy));
        }
      }
      print_build(c.name, load, "tuk", a_one, a_all);
      if (versus) {
        print_build(c.name, load, "vs", b_one, b_all);
        print_versus(c.name, load, a_one, a_all, b_one, b_all);
      }
    }
  }

  if (first_search != nullptr && o.together > 1) {
    const load_case& c = *first_search;
    const std::string data = pedigree_of(work, c);
    std::optional<result_files>& reference = references[c.name];
    for (int threads : {1, 0}) {
      run_together(o.tuk, "tuk", work, data, c, o.together, threads, reference);
      if (versus) run_together(o.vs, "vs", work, data, c, o.together, threads, reference);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!read_options(argc, argv, o)) {
    std::cerr << "usage: bench_load [--tuk PATH] [--vs PATH] [--pairs N] [--work DIR]"
                 " [--only NAME] [--busy N,N,...] [--busy-kind count|stream] [--together N]"
                 " [--generations G] [--big-family PATH]\n";
    return 2;
  }
  // Caught here so that the busy processes are ended on the way out.
  try {
    return run_benchmark(o);
  } catch (const std::exception& e) {
    std::cerr << "bench_load: " << e.what() << '\n';
    return 1;
  }
}
