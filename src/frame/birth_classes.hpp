#pragma once
// Birth-time classes: the animals that share one birth time, numbered 1, 2,
// ... in the order in which their birth time first occurs in animal-number
// order (not sorted). Inserted parents share their placeholder birth time and
// so form a class of their own. The population history, the summary of a
// relationship file and the report on animals missing from it all count by
// these classes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tuk {

struct birth_classes {
  std::int32_t count = 0;
  std::vector<std::int32_t> class_of;  // animal 1..maxid -> its class; element 0 unused
  std::vector<std::int32_t> btime;     // class 1..count -> its birth time; element 0 unused
};

// The classes of animals 1..maxid by their birth times btime[1..maxid]. An
// allocation that cannot be made ends the run with failure (a whole
// free-format line) and the allocation status.
birth_classes number_birth_classes(std::span<const std::int32_t> btime, std::int32_t maxid,
                                   std::string_view failure);

}  // namespace tuk
