#pragma once
namespace tuk {
struct tuktypestools;
void pophistory(tuktypestools& run);
}  // namespace tuk
