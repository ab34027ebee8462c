// The four groups the main program reads, with their members kept beside the
// phases that use them: every member reaches its own field, defaults stay,
// and the echo reads back to the same values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/parameter_file.hpp"
#include "frame/tuktypestools.hpp"
#include "mating/mating_groups.hpp"
#include "pedigree_input/readrecode.hpp"
#include "selection/selection_groups.hpp"
#include "tools/parameter_file_fixture.hpp"
#include "tools/test_support.hpp"

namespace tuk {
namespace {

using test::file_fixture;

// Every member of the four groups of the main program, written in lower case
// with values other than the defaults, reaches its own field.
TEST(ParameterFile, FourGroupsOfTheMainProgramSetTheirFields) {
  // The parameter text has a free title line, lower-case group and member names, and logicals
  // written as t and f. Its groups are in the reverse of the order they are read below.
  file_fixture f(
      "TUK test run\n"
      "&matingoptions matingstrategy='mai', repeatedmatings=f /\n"
      "&algorithmparameters generations=50, popsize=20, n_offspring=4, restart_interval=30,\n"
      "  exchange_algorithm=40, mutate_probability=0.1, crossover_probability=0.2,\n"
      "  directed_mutation_probability=0.3, seed_rng=12345, ngenerationsnoimprovement=60 /\n"
      "&ocsparameters nmatings=25, optimise='constraint', w_merit=0.5, w_relationship=-2.0,\n"
      "  dfconstraint=0.01, limitmalematings=5 /\n"
      "&dataparameters datafile='ped.txt', resultsdirectory='out/run_', ignoreparentalpedigreeerrors=t,\n"
      "  recodefile='_NULL_' /\n");
  // run starts with the defaults. Each group function binds its group's member names to fields of
  // run, so read_group writes straight into it.
  tuktypestools run;
  EXPECT_EQ(f.parms.read_group("DataParameters", data_parameters(run)), 0);
  // rewind puts the search back at the start, since each group sought lies earlier in the file
  // than the one just read.
  f.parms.rewind();
  EXPECT_EQ(f.parms.read_group("OCSParameters", ocs_parameters(run)), 0);
  f.parms.rewind();
  EXPECT_EQ(f.parms.read_group("AlgorithmParameters", algorithm_parameters(run)), 0);
  f.parms.rewind();
  EXPECT_EQ(f.parms.read_group("MatingOptions", mating_options(run)), 0);

  EXPECT_EQ(run.datafile, "ped.txt");
  EXPECT_EQ(run.resultsdirectory, "out/run_");
  EXPECT_TRUE(run.ignoreparentalpedigreeerrors);
  EXPECT_EQ(run.recodefile, "_NULL_");
  EXPECT_EQ(run.nmatings, 25);
  EXPECT_EQ(run.optimise, "constraint");
  EXPECT_EQ(run.w_merit, 0.5);
  EXPECT_EQ(run.w_relationship, -2.0);
  EXPECT_EQ(run.dfconstraint, 0.01);
  EXPECT_EQ(run.limitmalematings, 5);
  EXPECT_EQ(run.generations, 50);
  EXPECT_EQ(run.popsize, 20);
  EXPECT_EQ(run.n_offspring, 4);
  EXPECT_EQ(run.restart_interval, 30);
  EXPECT_EQ(run.exchange_algorithm, 40);
  EXPECT_EQ(run.mutate_probability, 0.1);
  EXPECT_EQ(run.crossover_probability, 0.2);
  EXPECT_EQ(run.directed_mutation_probability, 0.3);
  EXPECT_EQ(run.seed_rng, 12345);
  EXPECT_EQ(run.ngenerationsnoimprovement, 60);
  EXPECT_EQ(run.matingstrategy, "mai");
  EXPECT_FALSE(run.repeatedmatings);

  // A member of another group is not a member here.
  file_fixture g("&OCSParameters NMATINGS=3, POPSIZE=10 /\n");
  // POPSIZE belongs to AlgorithmParameters, so this read reports group_unknown_member. NMATINGS,
  // which comes before it, has still been stored.
  EXPECT_EQ(g.parms.read_group("OCSParameters", ocs_parameters(run)), group_unknown_member);
  EXPECT_EQ(run.nmatings, 3);
}

// A group naming only DATAFILE must leave every other member at its default.
TEST(ParameterFile, GroupWithOnlyDatafileKeepsOtherDefaults) {
  file_fixture f("&DataParameters DATAFILE='pedigree.dat' /\n");
  tuktypestools run;
  EXPECT_EQ(f.parms.read_group("DataParameters", data_parameters(run)), 0);
  EXPECT_EQ(run.datafile, "pedigree.dat");
  EXPECT_EQ(run.resultsdirectory, ".\\TUK_");
  EXPECT_FALSE(run.ignoreparentalpedigreeerrors);
  EXPECT_EQ(run.recodefile, "_null_");
}

// The echo starts with a blank and the upper-case group name. Each member follows in declaration
// order, ends with a comma, and a lone "/" closes the group. Strings are quoted with apostrophes,
// an inner apostrophe is doubled ('it''s'), logicals are T or F, and reals are written to 15
// significant digits.
TEST(ParameterFile, EchoShowsMembersInOrder) {
  tuktypestools run;
  EXPECT_EQ(test::split_lines(echo_group("DataParameters", data_parameters(run))),
            (std::vector<std::string>{" &DATAPARAMETERS", " DATAFILE = 'tuk.dat',",
                                      " RESULTSDIRECTORY = '.\\TUK_',",
                                      " IGNOREPARENTALPEDIGREEERRORS = F,", " RECODEFILE = '_null_',",
                                      " /"}));
  run.nmatings = 40;
  run.optimise = "it's";
  run.w_merit = 0.5;
  EXPECT_EQ(test::split_lines(echo_group("OCSParameters", ocs_parameters(run))),
            (std::vector<std::string>{" &OCSPARAMETERS", " NMATINGS = 40,", " OPTIMISE = 'it''s',",
                                      " W_MERIT = 0.500000000000000,", " W_RELATIONSHIP = -1.00000000000000,",
                                      " DFCONSTRAINT = 1.00000000000000,", " LIMITMALEMATINGS = 1,", " /"}));
  // These values show the MatingOptions defaults: 'random' and T.
  std::string echo = echo_group("MatingOptions", mating_options(run));
  EXPECT_EQ(echo, " &MATINGOPTIONS\n MATINGSTRATEGY = 'random',\n REPEATEDMATINGS = T,\n /\n");
}

// The echo is itself a group: read back, it gives the same values.
TEST(ParameterFile, EchoReadsBackToTheSameValues) {
  tuktypestools written;
  // Written as an expression because 2147483648 does not fit in an int literal.
  written.nmatings = -2147483647 - 1;
  // This string holds both quote kinds and a trailing blank, so the echo's quoting and the read
  // must keep all of them.
  written.optimise = "say \"it's\" ";
  written.w_merit = 1.0e-7;
  written.w_relationship = -2.5e20;
  written.dfconstraint = 123456.789;
  written.limitmalematings = 2147483647;
  written.mutate_probability = 0.05;
  written.seed_rng = -17;
  written.repeatedmatings = false;
  // The three echoes are concatenated and read back in the order written, with no rewind between
  // them.
  file_fixture f(echo_group("OCSParameters", ocs_parameters(written)) +
                 echo_group("AlgorithmParameters", algorithm_parameters(written)) +
                 echo_group("MatingOptions", mating_options(written)));
  tuktypestools read;
  // Set to true so that the F in the echo must overwrite it for the check below to pass.
  read.repeatedmatings = true;
  ASSERT_EQ(f.parms.read_group("OCSParameters", ocs_parameters(read)), 0);
  ASSERT_EQ(f.parms.read_group("AlgorithmParameters", algorithm_parameters(read)), 0);
  ASSERT_EQ(f.parms.read_group("MatingOptions", mating_options(read)), 0);
  EXPECT_EQ(read.nmatings, written.nmatings);
  EXPECT_EQ(read.optimise, written.optimise);
  // Exact equality means the echoed digits must give back the same double for each of these
  // values.
  EXPECT_EQ(read.w_merit, written.w_merit);
  EXPECT_EQ(read.w_relationship, written.w_relationship);
  EXPECT_EQ(read.dfconstraint, written.dfconstraint);
  EXPECT_EQ(read.limitmalematings, written.limitmalematings);
  EXPECT_EQ(read.mutate_probability, written.mutate_probability);
  EXPECT_EQ(read.seed_rng, written.seed_rng);
  EXPECT_FALSE(read.repeatedmatings);
}

}  // namespace
}  // namespace tuk
