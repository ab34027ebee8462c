#pragma once
// The last stage of selection: base population, the generation loop until a
// stop rule fires, the matings per candidate and the report of the best set.
namespace tuk {
struct selection_files;
struct selection_state;
struct selection_watches;
// The convergence files and the previous solution under the names in files.
void evolutionary_algorithm(selection_state& sel, const selection_watches& watches,
                            const selection_files& files);
}  // namespace tuk
