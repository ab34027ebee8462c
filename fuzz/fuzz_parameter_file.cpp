// Fuzz harness of the parameter-file reader: every group of a run read in the
// order a run reads them, and echoed, from whatever the input holds. Statuses
// are the reader's answer; nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>

#include "frame/parameter_file.hpp"
#include "frame/tuktypestools.hpp"
#include "fuzz_support.hpp"
#include "mating/mating_groups.hpp"
#include "pedigree_input/readrecode.hpp"
#include "relationship_matrix/setup_nrm.hpp"
#include "selection/selection_groups.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tuk;
  const std::string path = fuzz::write_input("tuk.par", data, size);
  tuktypestools run;
  if (run.parms.open(path) != 0) return 0;
  std::int32_t ancestor = 0, descendant = 0, group = 0;
  const std::vector<namelist_member> contribution = {
      {"ANCESTOR", &ancestor}, {"DESCENDANT", &descendant}, {"GROUP", &group}};
  const std::vector<namelist_member> history = {{"PCI_NGEN", &run.pci_ngen}};

  run.parms.read_group("DataParameters", data_parameters(run));
  run.parms.read_group("PopulationHistory", history);
  for (int k = 0; k < 1000 && run.parms.read_group("Contribution", contribution) == 0; ++k) {
  }
  std::string echoes = echo_group("Contribution", contribution);
  for (const auto& [name, members] :
       {std::pair{"RelationshipMatrix", relationship_matrix_members(run)},
        std::pair{"OCSParameters", ocs_parameters(run)},
        std::pair{"AlgorithmParameters", algorithm_parameters(run)},
        std::pair{"MatingOptions", mating_options(run)}}) {
    run.parms.rewind();
    run.parms.read_group(name, members);
    echoes += echo_group(name, members);
  }
  return echoes.empty() ? -1 : 0;  // never empty: the echoes are made to be read
}
