// Whole runs of the program with one thread and with its default threads, on
// a quiet machine and on one kept busy, and several runs started together:
// what the threads bring, and that they never cost, however busy the machine.
//
//   bench_load [--tuk PATH] [--work DIR] [--only NAME] [--busy N] [--together N]
//              [--generations G]
//
// Cases (generated pedigrees, written once into DIR and reused):
// - "2000 penalty": 2,000 candidates of a pedigree of 1,000,000 animals,
//   NMATINGS 500, the default weights, 2,000 generations;
// - "2000 constraint": the same candidates, NMATINGS 400, OPTIMISE constraint,
//   DFCONSTRAINT 0.01, LIMITMALEMATINGS 2, 2,000 generations;
// - "10000 penalty" (only when --only names it): 10,000 candidates, NMATINGS
//   2,000, 100 generations;
// - "deep pedigree": the pedigree phases alone (no relationship matrix) on a
//   deep pedigree of 1,000,000 animals.
// --generations replaces the generations of the search cases.
//
// Each case runs as the program itself (PATH, by default the tuk beside this
// driver), with OMP_NUM_THREADS=1 and with no OMP_NUM_THREADS: first on the
// quiet machine, then beside N busy processes (default: as many as the
// processors), each a loop that ends by itself after ten minutes at the most
// and is ended by its id as soon as the case is done. The figures are the
// wall seconds of the whole run and of its search (or its pedigree phases)
// as the run's log gives them, and the ratio of the default threads to one.
// Then --together runs (default 4) of the first case are started at once,
// with the default threads and with one, and the time until the last of them
// ends is given. The result files of every run are compared with those of
// the first run of the case: a run whose results differ is reported.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"

namespace fs = std::filesystem;

namespace {

struct load_case {
  std::string name;
  std::int64_t candidates;  // 0: the deep pedigree, pedigree phases only
  std::string ocs;          // members of OCSParameters
  std::int32_t generations;
  bool on_request = false;
};

// A loop that keeps a processor busy, ending by itself after limit seconds.
pid_t start_busy(int limit) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(static_cast<unsigned>(limit));
    volatile std::uint64_t x = 0;
    while (true) x = x + 1;
  }
  return pid;
}

void end_busy(std::vector<pid_t>& busy) {
  for (pid_t pid : busy) kill(pid, SIGKILL);
  for (pid_t pid : busy) waitpid(pid, nullptr, 0);
  busy.clear();
}

// Starts the program in folder with the given thread cap (0: none).
pid_t start_run(const std::string& tuk, const fs::path& folder, int threads) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(3);
    if (threads > 0) {
      setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    } else {
      unsetenv("OMP_NUM_THREADS");
    }
    if (freopen("screen.txt", "w", stdout) == nullptr) _exit(3);
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(3);
    execl(tuk.c_str(), tuk.c_str(), "run.par", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool wait_run(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// The result files of a run folder (everything but the log, the screen and
// the parameter file), by name.
std::map<std::string, std::string> results_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "tuk.log" || name == "screen.txt" || name == "run.par") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[name] = text.str();
  }
  return files;
}

struct timed_run {
  double wall = 0.0;   // the whole run
  double phase = 0.0;  // the search, or the pedigree phases
  bool ok = false;
  bool same = true;    // results as those of the case's first run
};

class case_runner {
 public:
  case_runner(std::string tuk, fs::path folder, std::string watch)
      : tuk_(std::move(tuk)), folder_(std::move(folder)), watch_(std::move(watch)) {}

  timed_run run(int threads) {
    const auto t0 = std::chrono::steady_clock::now();
    timed_run r;
    r.ok = wait_run(start_run(tuk_, folder_, threads));
    r.wall = tuk::bench::seconds_since(t0);
    r.phase = logged_wall(folder_ / "tuk.log", watch_);
    const auto files = results_of(folder_);
    if (reference_.empty()) {
      reference_ = files;
    } else {
      r.same = files == reference_;
    }
    return r;
  }

 private:
  std::string tuk_;
  fs::path folder_;
  std::string watch_;
  std::map<std::string, std::string> reference_;
};

void write_parameters(const fs::path& folder, const std::string& data, const load_case& c) {
  fs::create_directories(folder);
  std::ofstream par(folder / "run.par");
  par << "&DataParameters DATAFILE='" << data << "' RESULTSDIRECTORY='' /\n"
      << "&PopulationHistory /\n";
  if (c.candidates == 0) {
    par << "&RelationshipMatrix TIMESTEPS=-1 /\n";
    return;
  }
  par << "&RelationshipMatrix /\n"
      << "&OCSParameters " << c.ocs << " /\n"
      << "&AlgorithmParameters GENERATIONS=" << c.generations << " SEED_RNG=20240611 /\n"
      << "&MatingOptions /\n";
}

std::string deep_pedigree(const fs::path& work, std::int64_t animals) {
  const fs::path file = work / ("deep_" + std::to_string(animals) + ".dat");
  if (!fs::exists(file)) {
    tuk::test::pedigree_options o = tuk::test::deep_pedigree_options();
    o.animals = animals;
    o.seed = 7;
    std::ofstream out(file, std::ios::binary);
    tuk::test::write_pedigree(out, o);
  }
  return file.string();
}

void print_row(const std::string& name, const char* load, const timed_run& one,
               const timed_run& all) {
  std::printf("%-18s %-6s %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f %s\n", name.c_str(), load,
              one.wall, all.wall, one.phase, all.phase, all.wall / one.wall,
              all.phase / one.phase,
              !one.ok || !all.ok ? "FAILED" : (one.same && all.same ? "" : "RESULTS DIFFER"));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "tuk_bench_load";
  std::string tuk = (fs::absolute(argv[0]).parent_path() / "tuk").string();
  std::string only;
  int busy_count = static_cast<int>(std::thread::hardware_concurrency());
  int together = 4;
  std::int32_t generations = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--work") {
      work = argv[i + 1];
    } else if (a == "--tuk") {
      tuk = fs::absolute(argv[i + 1]).string();
    } else if (a == "--only") {
      only = argv[i + 1];
    } else if (a == "--busy") {
      busy_count = std::atoi(argv[i + 1]);
    } else if (a == "--together") {
      together = std::atoi(argv[i + 1]);
    } else if (a == "--generations") {
      generations = std::atoi(argv[i + 1]);
    } else {
      std::cerr << "usage: bench_load [--tuk PATH] [--work DIR] [--only NAME] [--busy N]"
                   " [--together N] [--generations G]\n";
      return 2;
    }
  }
  if (!fs::exists(tuk)) {
    std::cerr << "bench_load: no program at " << tuk << " (--tuk PATH)\n";
    return 2;
  }
  fs::create_directories(work);
  work = fs::absolute(work);

  const std::vector<load_case> cases = {
      {"2000 penalty", 2000, "NMATINGS=500", 2000},
      {"2000 constraint", 2000,
       "NMATINGS=400 OPTIMISE='constraint' DFCONSTRAINT=0.01 LIMITMALEMATINGS=2", 2000},
      {"10000 penalty", 10000, "NMATINGS=2000", 100, true},
      {"deep pedigree", 0, "", 0},
  };
  // Busy loops end by themselves at the latest after this, should the
  // driver be stopped before it ends them.
  constexpr int busy_limit = 600;

  std::printf("%-18s %-6s %9s %9s %9s %9s %7s %7s\n", "case", "load", "1 thr s", "dflt s",
              "1 thr ph", "dflt ph", "ratio", "ph rat");
  const load_case* first = nullptr;
  for (const load_case& c0 : cases) {
    if (only.empty() ? c0.on_request : c0.name.find(only) == std::string::npos) continue;
    load_case c = c0;
    if (generations > 0 && c.candidates > 0) c.generations = generations;
    if (first == nullptr && c.candidates > 0) first = &c0;
    const std::string data =
        c.candidates == 0
            ? deep_pedigree(work, 1000000)
            : fs::absolute(tuk::bench::generated_pedigree(work, 1000000, 20, c.candidates))
                  .string();
    const fs::path folder = work / ("run_" + c.name.substr(0, c.name.find(' ')) + "_" +
                                    c.name.substr(c.name.find(' ') + 1));
    write_parameters(folder, data, c);
    case_runner runner(tuk, folder,
                       c.candidates == 0 ? "Analyse pedigree" : "OCS Mating and selection");
    const timed_run quiet_one = runner.run(1);
    const timed_run quiet_all = runner.run(0);
    print_row(c.name, "quiet", quiet_one, quiet_all);
    std::vector<pid_t> busy;
    for (int i = 0; i < busy_count; ++i) busy.push_back(start_busy(busy_limit));
    const timed_run busy_one = runner.run(1);
    const timed_run busy_all = runner.run(0);
    end_busy(busy);
    print_row(c.name, "busy", busy_one, busy_all);
  }

  if (first != nullptr && together > 1) {
    load_case c = *first;
    if (generations > 0) c.generations = generations;
    const std::string data =
        fs::absolute(tuk::bench::generated_pedigree(work, 1000000, 20, c.candidates)).string();
    for (int threads : {1, 0}) {
      std::vector<fs::path> folders;
      for (int i = 0; i < together; ++i) {
        folders.push_back(work / ("together_" + std::to_string(i)));
        write_parameters(folders.back(), data, c);
      }
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<pid_t> runs;
      for (const fs::path& folder : folders) runs.push_back(start_run(tuk, folder, threads));
      bool ok = true;
      for (pid_t pid : runs) ok = wait_run(pid) && ok;
      std::printf("%d runs of %s started together, %s: last ended after %.2f s%s\n", together,
                  c.name.c_str(), threads == 1 ? "OMP_NUM_THREADS=1" : "default threads",
                  tuk::bench::seconds_since(t0), ok ? "" : " (FAILED)");
      std::fflush(stdout);
    }
  }
  return 0;
}
