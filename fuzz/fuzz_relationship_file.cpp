// Fuzz harness of the relationship-file reader: the input is the relationship
// file of a run in file mode over a small fixed pedigree. Every input must
// either be read into the matrix or end the run through the error exit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "fuzz_support.hpp"
#include "pedigree_input/readrecode.hpp"
#include "relationship_matrix/setup_nrm.hpp"

namespace {

// Six animals over three birth times, four of them candidates, one parent
// inserted; read once by the pedigree reader.
const tuk::tuktypestools& pedigree() {
  static const tuk::tuktypestools base = [] {
    const std::string text =
        "1 0 0 1 1 0 0\n2 0 0 2 1 1 0\n3 1 2 1 2 10 0.5\n4 1 2 2 2 1 0.1\n"
        "5 3 9 1 3 5 0\n6 3 4 2 3 1 0\n";
    tuk::tuktypestools run;
    run.datafile = tuk::fuzz::write_input(
        "tuk.dat", reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    run.ignoreparentalpedigreeerrors = true;
    tuk::fuzz::caught_units units;
    tuk::readrecode(run);
    run.f.assign(static_cast<std::size_t>(run.maxid) + 1, 0.0);
    run.f[0] = -1.0;
    const std::string par =
        "&RelationshipMatrix SOURCE='file' GFILE='" +
        (tuk::fuzz::work_folder() / "rel.txt").string() + "' /\n";
    run.tukparmfile = tuk::fuzz::write_input(
        "tuk.par", reinterpret_cast<const std::uint8_t*>(par.data()), par.size());
    run.parms.open(run.tukparmfile);
    return run;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tuk;
  tuktypestools run = pedigree();
  fuzz::write_input("rel.txt", data, size);
  fuzz::caught_units units;
  try {
    setup_nrm(run);
  } catch (const run_stop&) {
  }
  return 0;
}
