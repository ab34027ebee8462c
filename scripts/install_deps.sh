#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian): a C++ compiler,
# CMake and GoogleTest, and clang with libFuzzer for the fuzz harnesses.
set -euo pipefail

# True when clang++ links a fuzz target: Debian ships libFuzzer in clang's
# runtime package, which a plain install of clang may leave out.
fuzzer_links() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir status=0
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$dir/target.cpp"
  clang++ -fsanitize=fuzzer "$dir/target.cpp" -o "$dir/target" >/dev/null 2>&1 || status=1
  rm -rf "$dir"
  return $status
}

need=()
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
fuzzer=true
fuzzer_links || fuzzer=false
if [ ${#need[@]} -gt 0 ] || [ "$fuzzer" = false ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  if [ "$fuzzer" = false ]; then
    need+=(clang)
    # The runtime package under its version-free name (Debian 12 and later);
    # older releases ship libFuzzer with clang itself.
    if apt-cache show libclang-rt-dev >/dev/null 2>&1; then need+=(libclang-rt-dev); fi
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
fi
