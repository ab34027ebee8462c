#pragma once
// The one random number generator of a run: a 3-shift-register generator
// (SHR3) on a 32-bit state, with uniform deviates strictly inside (0, 1).
// Selection and mating draw from it in a fixed order, so a run with a fixed
// non-zero seed repeats itself draw for draw. Nothing else in the program may
// draw random numbers.
//
// The module also builds the tables of the Marsaglia-Tsang ziggurat method for
// normal and exponential deviates; the program builds them but never draws
// such deviates.
#include <array>
#include <cstdint>

namespace tuk::ziggurat {

// The state before any seeding, and the state taken when the clock gives 0.
inline constexpr std::uint32_t initial_jsr = 123456789u;

struct generator_state {
  // The state is a plain bit pattern: shifts are logical and sums wrap modulo
  // 2^32, which unsigned arithmetic gives without undefined behaviour.
  std::uint32_t jsr = initial_jsr;
  std::uint32_t jz = 0;  // the state before the last step
  bool initialized = false;  // the tables are built

  // Normal ziggurat, 128 strips, and exponential ziggurat, 256 strips.
  std::array<std::int32_t, 128> kn{};
  std::array<double, 128> wn{};
  std::array<double, 128> fn{};
  std::array<std::int32_t, 256> ke{};
  std::array<double, 256> we{};
  std::array<double, 256> fe{};
  double dn = 3.442619855899;  // right end of the normal base strip
  double tn = 3.442619855899;
  double vn = 0.00991256303526217;  // area of a normal strip
  double de = 7.697117470131487;  // right end of the exponential base strip
  double te = 7.697117470131487;
  double ve = 0.003949659822581572;  // area of an exponential strip

  // Generator steps taken since this state was made. The generator does not
  // need it; tests read it to count the draws an operation consumes.
  std::uint64_t draws = 0;
};

// The generator of the run. Tests may replace it with a fresh generator_state
// to start again from the initial state.
generator_state& state();

// Seeds the generator and builds the tables. A non-zero seed becomes the state
// (its two's-complement bit pattern); 0 takes the wall clock's tick count, so
// such a run cannot be repeated.
void zigset(std::int32_t seed);

// The state zigset starts from for a seed and the clock's tick count (read
// only when the seed is 0). A tick count of 0 would give the state 0, a fixed
// point of the shift steps from which uni returns 0.5 forever; the initial
// state is taken instead.
std::uint32_t starting_state(std::int32_t seed, std::int32_t tick_count);

// The wall clock in ticks of 1/10,000 second: the current time's whole seconds
// since the epoch modulo 214748, times 10,000, plus its microseconds / 100.
// It returns to 0 every 214748 seconds and never exceeds 2147479999.
std::int32_t wall_tick_count();

// One generator step; returns the old state plus the new one (wrapped to 32
// bits) read as a signed 32-bit integer.
inline std::int32_t shr3(generator_state& g) {
  g.jz = g.jsr;
  g.jsr ^= g.jsr << 13;
  g.jsr ^= g.jsr >> 17;
  g.jsr ^= g.jsr << 5;
  ++g.draws;
  // Unsigned sum wraps; the conversion to signed is modular (two's complement).
  return static_cast<std::int32_t>(g.jz + g.jsr);
}

// A uniform deviate u with 0 < u < 1, one generator step per call.
inline double uni(generator_state& g) {
  // c is a little less than 2^-32, so 0.5 + c*s stays strictly inside (0, 1)
  // even for s = -2^31 and s = 2^31 - 1. A separate multiply and add (no fused
  // multiply-add; the build forbids contraction) keeps results bit-identical
  // across builds.
  constexpr double c = 2.328306e-10;
  const double s = static_cast<double>(shr3(g));
  return 0.5 + c * s;
}

// The same two on the run's generator. The operators of selection take the
// generator as an argument instead, so that their draws can be read from
// their code and counted in tests.
std::int32_t shr3();
double uni();

}  // namespace tuk::ziggurat
