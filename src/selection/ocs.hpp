#pragma once
namespace tuk {
struct tuktypestools;
void ocs(tuktypestools& run);
}  // namespace tuk
