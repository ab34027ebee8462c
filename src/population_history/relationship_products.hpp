#pragma once
// Products of the numerator relationship matrix A = T·D·T' with a vector,
// computed in place from the parent table and the inbreeding coefficients in
// two linear passes, without forming A: the indirect method of Colleau
// (2002, Genet. Sel. Evol. 34:409-421).
//
// Every array here is indexed by animal number with element 0 as unused
// padding: ped[i], f[i] and x[i] belong to animal i = 1..size-1, and "the
// number of elements" of an array means size() - 1. Parents are numbered below
// their offspring, which the passes rely on.
#include <cstdint>
#include <span>

#include "frame/tuktypestools.hpp"

namespace tuk {

// x(1..n) := A(1..n,1..n)·x(1..n). Fails (false, x untouched) unless the
// parent table has at least as many animals as x and f has exactly as many
// as x. Elements of x above n are not touched.
bool ak(std::span<const parent_pair> ped, std::span<const double> f, std::span<double> x,
        std::int32_t n);

// x := A·x over the whole vector; no checks.
bool ax(std::span<const parent_pair> ped, std::span<const double> f, std::span<double> x);

// x := T'·x (gene flow from descendants back to ancestors, unscaled). Fails
// with a log line when the sizes do not match.
bool gen_cont(std::span<const parent_pair> ped, std::span<double> x);

}  // namespace tuk
