#pragma once
namespace tuk::test {
// Plain allocations made by the test program so far.
long allocation_count();
}  // namespace tuk::test
