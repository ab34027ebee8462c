#include "population_history/relationship_products.hpp"

#include <cmath>

#include "frame/format.hpp"
#include "frame/units.hpp"

namespace tuk {
namespace {

// Entries smaller than this are treated as zero. It is 1e-8 rounded to single
// precision and widened, so that the products repeat bit for bit everywhere
// they are used (9.99999993922529e-09, not 1e-8).
const double threshold = static_cast<double>(1.0e-8f);

// Number of animals an array covers: element 0 is padding.
inline std::int32_t animals_in(std::size_t size) {
  return size == 0 ? 0 : static_cast<std::int32_t>(size - 1);
}

// Backward half of the product, i = n down to 1: every offspring of i has
// already passed its share to i, so x(i) holds (T'x)(i) when it is reached.
// With scale set, x(i) is then multiplied by D(i). Entries below the
// threshold pass nothing on and stay unscaled, which keeps products started
// from sparse vectors cheap.
template <bool scale>
inline void backward_pass(const parent_pair* ped, const double* f, double* x, std::int32_t n) {
  for (std::int32_t i = n; i >= 1; --i) {
    const double xi = x[i];
    if (std::fabs(xi) < threshold) continue;
    const std::int32_t s = ped[i].sire;
    const std::int32_t d = ped[i].dam;
    if (s >= 1) x[s] = x[s] + 0.5 * xi;
    if (d >= 1) x[d] = x[d] + 0.5 * xi;
    if constexpr (scale) {
      // D(i) formed as (1 - 0.25(1+F(s))) - 0.25(1+F(d)) and applied once.
      double v = 1.0;
      if (s >= 1) v = v - 0.25 * (1.0 + f[s]);
      if (d >= 1) v = v - 0.25 * (1.0 + f[d]);
      x[i] = xi * v;
    }
  }
}

// Forward half, i = 1 up to n: parents are final before their offspring.
// The sire's half is added before the dam's. `ak` passes on only parent
// values above the threshold, `ax` every value that is not zero.
template <bool strict>
inline void forward_pass(const parent_pair* ped, double* x, std::int32_t n) {
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::int32_t s = ped[i].sire;
    const std::int32_t d = ped[i].dam;
    double xi = x[i];
    if (s >= 1) {
      const double xs = x[s];
      if (strict ? std::fabs(xs) > threshold : xs != 0.0) xi = xi + 0.5 * xs;
    }
    if (d >= 1) {
      const double xd = x[d];
      if (strict ? std::fabs(xd) > threshold : xd != 0.0) xi = xi + 0.5 * xd;
    }
    x[i] = xi;
  }
}

}  // namespace

bool ak(std::span<const parent_pair> ped, std::span<const double> f, std::span<double> x,
        std::int32_t n) {
  if (animals_in(ped.size()) < animals_in(x.size())) return false;
  if (animals_in(f.size()) != animals_in(x.size())) return false;
  if (n > 0) {
    backward_pass<true>(ped.data(), f.data(), x.data(), n);
    forward_pass<true>(ped.data(), x.data(), n);
  }
  return true;
}

bool ax(std::span<const parent_pair> ped, std::span<const double> f, std::span<double> x) {
  const std::int32_t n = animals_in(x.size());
  backward_pass<true>(ped.data(), f.data(), x.data(), n);
  forward_pass<false>(ped.data(), x.data(), n);
  return true;
}

bool gen_cont(std::span<const parent_pair> ped, std::span<double> x) {
  if (animals_in(x.size()) != animals_in(ped.size())) {
    write_line(log_unit, free_format({"Size of F and ped not the same in Gen_Cont"}));
    return false;
  }
  // A parent table of pairs always has its two rows, so the second check of
  // the table's shape cannot fail here.
  backward_pass<false>(ped.data(), nullptr, x.data(), animals_in(x.size()));
  return true;
}

}  // namespace tuk
