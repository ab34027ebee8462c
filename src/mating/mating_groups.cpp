/*
 * Binds the two MatingOptions keywords to the fields of a mating_group, so the parameter reader
 * fills them by name.
 */
#include "mating/mating_groups.hpp"

#include "frame/tuktypestools.hpp"

namespace tuk {

std::vector<namelist_member> mating_options(mating_group& group) {
  return {
      {"MATINGSTRATEGY", &group.matingstrategy},
      {"REPEATEDMATINGS", &group.repeatedmatings},
  };
}

}  // namespace tuk
