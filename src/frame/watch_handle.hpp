#pragma once
#include <cstdint>

namespace tuk::timing {

// A caller-held reference to a watch of the timing module; the run state
// holds one per timed phase or step. It names a slot of the watch pool and
// the generation of the watch that lived there when the handle was made, so a
// handle that outlives its watch is recognised as referring to no watch.
struct watch_handle {
  std::int32_t slot = -1;
  std::uint32_t generation = 0;
};

}  // namespace tuk::timing
