#include "mating/mating_groups.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {

std::vector<namelist_member> mating_options(tuktypestools& run) {
  return {
      {"MATINGSTRATEGY", &run.matingstrategy},
      {"REPEATEDMATINGS", &run.repeatedmatings},
  };
}

}  // namespace tuk
