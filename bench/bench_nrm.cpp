// Seconds and peak memory of the relationship-matrix phase, in pedigree mode
// (with and without writing the relationship file) and in file mode (reading
// the file that pedigree mode wrote), on the large shared pedigree and on
// generated pedigrees of 1,000,000 animals.
//
//   bench_nrm [--work DIR] [--data DIR] [--only NAME]
//
// Each case runs in a child process: the pedigree is read and its inbreeding
// computed first, then the peak resident memory is reset and the phase alone
// is timed, so "peak MB" is the peak of the process while the phase ran
// (pedigree arrays included). Cases whose relationship file would not fit
// on disk in reasonable time are listed with the number of lines they would
// need and skipped.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/tools/pedigree_generator.hpp"
#include "bench_support.hpp"
#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "pedigree_input/readrecode.hpp"
#include "population_history/inbreeding.hpp"
#include "relationship_matrix/setup_nrm.hpp"

namespace fs = std::filesystem;

namespace {

struct bench_case {
  std::string name;
  std::string datafile;
  std::string group;  // body of RelationshipMatrix
};

// The work of one case, in the child process.
int run_case(const bench_case& c, const fs::path& work) {
  std::ofstream null_out("/dev/null");
  std::ostringstream log;
  tuk::attach_unit(tuk::screen_unit, &null_out);
  tuk::attach_unit(tuk::log_unit, &log);
  tuk::attach_unit(31, &null_out);
  tuk::tuktypestools run;
  run.datafile = c.datafile;
  std::string file_name = c.name;
  for (char& ch : file_name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  const fs::path par = work / (file_name + ".par");
  std::ofstream(par) << "&RelationshipMatrix " << c.group << " /\n";
  run.tukparmfile = par.string();
  try {
    tuk::readrecode(run);
    run.f.assign(static_cast<std::size_t>(run.maxid) + 1, 0.0);
    run.f[0] = -1.0;
    tuk::inbreeding_coefficients(run.newped, run.f, 0, "allocation failed");
    if (!run.parms.open(run.tukparmfile)) return 3;
    std::ofstream("/proc/self/clear_refs") << "5";  // peak RSS starts again from here
    const long rss_before = tuk::bench::status_kib("VmRSS:");
    const double cpu0 = tuk::bench::cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    tuk::setup_nrm(run);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = tuk::bench::cpu_seconds() - cpu0;
    const long peak = tuk::bench::status_kib("VmHWM:");
    // The marked animals, as the phase logged them.
    const std::string key = "required for OCS:";
    const std::string text = log.str();
    const std::size_t at = text.find(key);
    const long marked = at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
    // Lines of the relationship file, written or read.
    long long lines = 0;
    for (const char* k : {"written to file   :", "Read "}) {
      const std::size_t p = text.find(k);
      if (p != std::string::npos) lines = std::strtoll(text.c_str() + p + std::strlen(k), nullptr, 10);
    }
    std::printf("%-44s %9d %9ld %9d %12lld %10.2f %10.2f %10.1f %10.1f\n", c.name.c_str(), run.maxid, marked,
                run.nnrm, lines, wall, cpu, rss_before / 1024.0, peak / 1024.0);
  } catch (const tuk::run_stop&) {
    std::printf("%-44s stopped: %s\n", c.name.c_str(), log.str().c_str());
  }
  std::fflush(stdout);
  return 0;
}

void run_in_child(const bench_case& c, const fs::path& work) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) _exit(run_case(c, work));
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%-44s failed (status %d)\n", c.name.c_str(), status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "tuk_bench_nrm";
  fs::path data = fs::path(__FILE__).parent_path() / ".." / ".." / "shared" / "data";
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--work") work = argv[i + 1];
    else if (a == "--data") data = argv[i + 1];
    else if (a == "--only") only = argv[i + 1];
  }
  fs::create_directories(work);
  const std::string big = (data / "big_family" / "big_family.dat").string();
  const std::string g2k = tuk::bench::generated_pedigree(work, 1000000, 20, 2000);
  const std::string g10k = tuk::bench::generated_pedigree(work, 1000000, 20, 10000);
  // Deep pedigrees whose last class is all candidates: with one cohort the
  // relationship file covers little more than the candidates and their
  // parents, so it can be written and read back.
  const std::string d2k = tuk::bench::generated_pedigree(work, 1000000, 500, 2000);
  const std::string d10k = tuk::bench::generated_pedigree(work, 1000000, 100, 10000);
  auto rel = [&](const std::string& name) { return "GFILE='" + (work / name).string() + "'"; };

  const std::vector<bench_case> cases = {
      {"big_family pedigree", big, ""},
      // Some 80,000 marked animals: billions of lines, so only formatted.
      {"big_family pedigree, file to null device", big, "GFILE='/dev/null'"},
      {"1M/20 classes, 2000 cand., pedigree", g2k, ""},
      {"1M/20 classes, 10000 cand., pedigree", g10k, ""},
      {"1M/500 classes, 2000 cand., pedigree", d2k, ""},
      {"1M/500 classes, 2000 cand., writes file", d2k, "TIMESTEPS=1 " + rel("d2k.txt")},
      {"1M/500 classes, 2000 cand., reads file", d2k, "SOURCE='file' " + rel("d2k.txt")},
      {"1M/100 classes, 10000 cand., pedigree", d10k, ""},
      {"1M/100 classes, 10000 cand., writes file", d10k, "TIMESTEPS=1 " + rel("d10k.txt")},
      {"1M/100 classes, 10000 cand., reads file", d10k, "SOURCE='file' " + rel("d10k.txt")},
  };
  std::printf("%-44s %9s %9s %9s %12s %10s %10s %10s %10s\n", "case", "animals", "marked", "nnrm",
              "file lines", "wall s", "cpu s", "start MB", "peak MB");
  if (!fs::exists(big)) {
    std::printf("big_family not found under %s (give its folder with --data); its cases are "
                "skipped\n",
                data.string().c_str());
  }
  for (const auto& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    if (c.datafile == big && !fs::exists(big)) continue;
    run_in_child(c, work);
  }
  return 0;
}
