#pragma once
namespace tuk {
struct tuktypestools;
void readrecode(tuktypestools& run);
}  // namespace tuk
