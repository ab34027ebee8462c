#pragma once
// The run state: every parameter with its default, the fixed file names, the
// run flag, the counters, the id tree and the shared arrays. One instance,
// owned by main, is handed to each phase.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/id_tree.hpp"
#include "frame/parameter_file.hpp"
#include "frame/watch_handle.hpp"

namespace tuk {

// Parents of an animal by animal number; 0 = missing parent.
struct parent_pair {
  std::int32_t sire = 0;
  std::int32_t dam = 0;
};

// Old ids of an animal, its sire and its dam as in its record.
struct old_pedigree {
  std::int32_t animal = 0;
  std::int32_t sire = 0;
  std::int32_t dam = 0;
};

// The file name that stands for no file: a RECODEFILE or GFILE of this name
// is not written (nor, GFILE, read), and the previous solution is read only
// when a file of its name exists.
inline constexpr std::string_view no_file = "_null_";

// The groups of selection and mating, each filled by its member table and
// owned here once with its defaults: selection copies the two of its own
// into its settings whole.
struct ocs_group {
  std::int32_t nmatings = -1;
  std::string optimise = "penalty";
  double w_merit = 0.0;
  double w_relationship = -1.0;
  double dfconstraint = 1.0;
  std::int32_t limitmalematings = 1;
};

struct algorithm_group {
  std::int32_t generations = 10000;
  std::int32_t popsize = 100;
  std::int32_t n_offspring = 10;
  std::int32_t restart_interval = 1000;
  std::int32_t exchange_algorithm = 1500;
  double mutate_probability = -1.0;
  double crossover_probability = -1.0;
  double directed_mutation_probability = -1.0;
  std::int32_t seed_rng = 0;
  std::int32_t ngenerationsnoimprovement = 10000;
};

struct mating_group {
  std::string matingstrategy = "random";
  bool repeatedmatings = true;
};

// The files of selection, in the working directory under names no
// parameter sets. Owned here once: the guard of the outputs, the echo of the
// parameters and the search all read these.
struct selection_files {
  std::string cnv1_file = "tuk_best.txt";
  std::string cnv2_file = "tuk_conv.txt";
  std::string oldsol_file{no_file};  // the previous solution, read when it exists
};

// The members of OCSParameters, AlgorithmParameters and MatingOptions are
// those of the group structs it is made of.
struct tuktypestools : ocs_group, algorithm_group, mating_group, selection_files {
  // DataParameters
  std::string datafile = "tuk.dat";
  std::string resultsdirectory = ".\\TUK_";
  bool ignoreparentalpedigreeerrors = false;
  std::string recodefile{no_file};

  // PopulationHistory
  std::int32_t pci_ngen = 5;

  // RelationshipMatrix
  std::string source = "pedigree";
  std::string gfile{no_file};
  std::int32_t timesteps = 0;

  // The parameter file, open for the whole run.
  parameter_file parms;

  // Fixed file names; those of selection are in selection_files.
  std::string tukparmfile{no_file};  // the command line's argument
  std::string logfile = "tuk.log";
  std::string fcoefffile = "f_coeff.txt";
  std::string fsummaryfile = "F_summary.txt";
  std::string gcfile = "gencont.txt";
  std::string maxgcfile = "max_gc.txt";
  std::string lst_file = "tuk_MatingList.txt";
  std::string male_file = "male_list.txt";
  std::string candfile = "Candidates.txt";

  bool progstatus = true;

  // Pedigree: records read and animals numbered.
  std::int32_t nobs = 0;
  std::int32_t maxid = 0;

  // Id tree and the state of its last lookup.
  id_tree tree;
  bool in_tree = false;

  // Per-animal arrays, indexed by animal number 1..maxid; element 0 is
  // unused padding (all zero) so that animal numbers index them directly.
  std::vector<old_pedigree> oldped;
  std::vector<parent_pair> newped;
  std::vector<std::int32_t> sex;
  std::vector<std::int32_t> btime;
  std::vector<std::int32_t> matings;
  std::vector<double> ebv;
  std::vector<std::string> txt;  // at most 15 characters each

  // Inbreeding coefficients, indexed 0..maxid; f[0] = -1 for a missing parent.
  std::vector<double> f;

  // Relationship matrix of the candidates.
  std::int32_t nnrm = 0;
  std::int32_t maxage = 0;
  double cohortrel = 0.0;
  bool pedsource = false;
  std::vector<std::int32_t> nrm_id;  // animal number 0..maxid -> row, 0 = none
  std::vector<double> nrm;           // packed lower triangle, positions 1..; [0] unused

  // Watches of the phases and of the selection steps.
  timing::watch_handle w_total, w_init, w_history, w_pedigree, w_ocs, w_nrm,
      w_basepop, w_eval, w_repair, w_mutate, w_dirmut, w_recomb, w_matesel,
      w_mating;
};

}  // namespace tuk
