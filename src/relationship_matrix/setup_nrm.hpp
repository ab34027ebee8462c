#pragma once
namespace tuk {
struct tuktypestools;
void setup_nrm(tuktypestools& run);
}  // namespace tuk
