#pragma once
namespace tuk {
struct tuktypestools;
void mating(tuktypestools& run);
}  // namespace tuk
