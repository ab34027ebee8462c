#include "frame/birth_classes.hpp"

#include <unordered_map>

#include "frame/memory.hpp"

namespace tuk {

birth_classes number_birth_classes(std::span<const std::int32_t> btime, std::int32_t maxid,
                                   std::string_view failure) {
  const auto failed = [failure] { allocation_failed(failure); };
  birth_classes classes;
  allocate_or_stop(classes.class_of, static_cast<std::size_t>(maxid) + 1, failed);
  // At most one class per animal: the class table and the index of birth
  // times, counted at their largest before they grow.
  const std::uint64_t most = static_cast<std::uint64_t>(maxid) + 1;
  make_or_stop(
      most * (sizeof(std::int32_t) + 4 * sizeof(void*)),
      [&] {
        classes.btime.assign(1, 0);
        std::unordered_map<std::int32_t, std::int32_t> class_by_time;
        for (std::int32_t i = 1; i <= maxid; ++i) {
          auto [it, inserted] = class_by_time.try_emplace(btime[i], classes.count + 1);
          if (inserted) {
            ++classes.count;
            classes.btime.push_back(btime[i]);
          }
          classes.class_of[i] = it->second;
        }
      },
      failed);
  return classes;
}

}  // namespace tuk
