#include "random/ziggurat.hpp"

#include <chrono>
#include <cmath>

namespace tuk::ziggurat {

namespace {

generator_state the_generator;

// Both ziggurats scale their strip widths to 31-bit integers.
constexpr double m = 2147483648.0;

// Builds the tables from the published starting constants. Each build starts
// again from those constants rather than from the end values a previous build
// left in dn/tn and de/te: those would give wrong tables (and a square root of
// a negative number) if the generator were seeded twice.
void build_tables(generator_state& g) {
  const generator_state fresh;

  double dn = fresh.dn;
  double tn = fresh.tn;
  const double vn = fresh.vn;
  double q = vn / std::exp(-0.5 * dn * dn);
  g.kn[0] = static_cast<std::int32_t>((dn / q) * m);
  g.kn[1] = 0;
  g.wn[0] = q / m;
  g.wn[127] = dn / m;
  g.fn[0] = 1.0;
  g.fn[127] = std::exp(-0.5 * dn * dn);
  for (int i = 126; i >= 1; --i) {
    dn = std::sqrt(-2.0 * std::log(vn / dn + std::exp(-0.5 * dn * dn)));
    g.kn[i + 1] = static_cast<std::int32_t>((dn / tn) * m);
    tn = dn;
    g.fn[i] = std::exp(-0.5 * dn * dn);
    g.wn[i] = dn / m;
  }
  g.dn = dn;
  g.tn = tn;
  g.vn = vn;

  double de = fresh.de;
  double te = fresh.te;
  const double ve = fresh.ve;
  q = ve / std::exp(-de);
  g.ke[0] = static_cast<std::int32_t>((de / q) * m);
  g.ke[1] = 0;
  g.we[0] = q / m;
  g.we[255] = de / m;
  g.fe[0] = 1.0;
  g.fe[255] = std::exp(-de);
  for (int i = 254; i >= 1; --i) {
    de = -std::log(ve / de + std::exp(-de));
    g.ke[i + 1] = static_cast<std::int32_t>((de / te) * m);
    te = de;
    g.fe[i] = std::exp(-de);
    g.we[i] = de / m;
  }
  g.de = de;
  g.te = te;
  g.ve = ve;

  g.initialized = true;
}

}  // namespace

generator_state& state() { return the_generator; }

std::uint32_t starting_state(std::int32_t seed, std::int32_t tick_count) {
  if (seed != 0) return static_cast<std::uint32_t>(seed);
  if (tick_count != 0) return static_cast<std::uint32_t>(tick_count);
  return initial_jsr;
}

std::int32_t wall_tick_count() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const auto whole = floor<seconds>(since_epoch);
  const auto micro = duration_cast<microseconds>(since_epoch - whole).count();
  const auto secs = whole.count() % 214748;
  return static_cast<std::int32_t>(secs * 10000 + micro / 100);
}

void zigset(std::int32_t seed) {
  generator_state& g = the_generator;
  g.jsr = starting_state(seed, seed == 0 ? wall_tick_count() : 0);
  build_tables(g);
}

std::int32_t shr3() { return shr3(the_generator); }

double uni() { return uni(the_generator); }

}  // namespace tuk::ziggurat
