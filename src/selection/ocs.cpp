#include "selection/ocs.hpp"

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/tuktypestools.hpp"
#include "selection/selection_state.hpp"

namespace tuk {

// Selection is not part of this build yet. A run that asks for matings must
// not end as if it had chosen them.
void ocs(tuktypestools&, selection_state&) {
  handle_error(free_format({"ERROR Optimal contribution selection is not available in this "
                            "build; set NMATINGS negative in OCSParameters"}));
}

}  // namespace tuk
