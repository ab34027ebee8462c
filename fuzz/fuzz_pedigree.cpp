// Fuzz harness of the pedigree reader: the input is the data file of a run
// (its first byte also chooses whether parents without a record are
// accepted and whether the recoded-id file is written). Every input must
// either be read or end the run through the error exit.
#include <cstddef>
#include <cstdint>

#include "frame/error_exit.hpp"
#include "frame/tuktypestools.hpp"
#include "fuzz_support.hpp"
#include "pedigree_input/readrecode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tuk;
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  tuktypestools run;
  run.datafile = fuzz::write_input("tuk.dat", data, size);
  run.ignoreparentalpedigreeerrors = (flags & 1) != 0;
  if (flags & 2) run.recodefile = (fuzz::work_folder() / "ids.txt").string();
  fuzz::caught_units units;
  try {
    readrecode(run);
  } catch (const run_stop&) {
  }
  return 0;
}
