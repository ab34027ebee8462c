#include "random/ziggurat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tuk::ziggurat {
namespace {

// Every test starts from a fresh generator, as a new process would.
class ZigguratTest : public ::testing::Test {
 protected:
  void SetUp() override { state() = generator_state{}; }
};

struct uni_case {
  std::string name;
  std::optional<std::int32_t> seed;  // none: no seeding, the initial state
  std::vector<double> expected;      // the first uni results, bit for bit
  std::uint32_t state_after;         // jsr after those draws
};

// Worked out from the generator's arithmetic on 32-bit patterns, outside this
// code (shifts masked to 32 bits, sum mod 2^32, read as signed, then
// 0.5 + 2.328306e-10 * s in double precision). The shr3 results s are noted.
// Three first steps by hand:
//   seed 1:           x = 1 ^ (1<<13) = 0x2001; >>17 gives 0; ^ (x<<5 = 0x40020)
//                     = 0x42021 = 270369; 1 + 270369 = 270370.
//   seed 2147483647:  0x7FFFFFFF ^ 0xFFFFE000 = 0x80001FFF; ^ 0x4000 = 0x80005FFF;
//                     ^ 0x000BFFE0 = 0x800BA01F; + 0x7FFFFFFF wraps to 0xBA01E = 761886.
//   seed -2147483648: 0x80000000 << 13 is 0; ^ 0x4000 = 0x80004000; ^ 0x80000
//                     = 0x80084000; + 0x80000000 wraps to 0x84000 = 540672.
//   seed -1:          0xFFFFFFFF ^ 0xFFFFE000 = 0x1FFF; >>17 gives 0; ^ 0x3FFE0
//                     = 0x3E01F; + 0xFFFFFFFF wraps to 0x3E01E = 253982.
// The last two rows are states whose first shr3 result is -2^31 and 2^31 - 1,
// the two ends of the range (found by searching all 2^32 states).
const std::vector<uni_case> uni_cases = {
    // s = -1456542626, 658813981, -806076459, 775210481
    {"initial_state", std::nullopt,
     {0.1608723064628444, 0.6533920544846186, 0.3123207344051546, 0.6804927214175186},
     3820100336u},
    // s = 270370, 67905058, -1579897146, -1339932140
    {"seed_1", 1,
     {0.500062950409322, 0.5158103753971748, 0.1321515995585324, 0.18802279588451598},
     307599695u},
    // s = 761886, -182773350, 1396331142, 44000089
    {"seed_int32_max", 2147483647,
     {0.5001773903745116, 0.45744477125549, 0.8251086175905452, 0.5102445671219235},
     611617358u},
    // s = 540672, 152093828, 865715660, -2142682148
    {"seed_int32_min", -2147483647 - 1,
     {0.5001258849861632, 0.5354120972295368, 0.701565096547196, 0.0011180298718712067},
     3585606292u},
    // s = 253982, -66331106, 1891866178, 1720197405
    {"seed_minus_1", -1,
     {0.5000591347814493, 0.4845560887913564, 0.9404843373434468, 0.900514593924593},
     4056713434u},
    // s = 2147483647: the largest result, still below 1
    {"largest_result", 1720533402, {0.9999999060211981}, 426950245u},
    // s = -2147483648: the smallest result, still above 0 (state 3532752714)
    {"smallest_result", -762214582, {9.374597120803685e-08}, 2909698230u},
};

TEST_F(ZigguratTest, UniGivesTheReferenceSequence) {
  for (const auto& c : uni_cases) {
    SCOPED_TRACE(c.name);
    state() = generator_state{};
    if (c.seed) zigset(*c.seed);
    const std::uint64_t draws_before = state().draws;
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      const double u = uni();
      EXPECT_EQ(u, c.expected[k]) << "draw " << k + 1;
      EXPECT_GT(u, 0.0);
      EXPECT_LT(u, 1.0);
    }
    EXPECT_EQ(state().jsr, c.state_after);
    EXPECT_EQ(state().draws - draws_before, c.expected.size());
  }
}

TEST_F(ZigguratTest, Shr3ReturnsOldPlusNewStateAndKeepsTheOldOne) {
  zigset(1);
  EXPECT_EQ(shr3(), 270370);
  EXPECT_EQ(state().jz, 1u);
  EXPECT_EQ(state().jsr, 270369u);
}

struct start_case {
  std::int32_t seed;
  std::int32_t ticks;
  std::uint32_t expected;
};

TEST_F(ZigguratTest, StartingStateTakesSeedThenClockThenInitialState) {
  const std::vector<start_case> cases = {
      {5, 999, 5u},                           // a seed ignores the clock
      {-1, 0, 0xFFFFFFFFu},                   // negative seeds keep their bit pattern
      {-2147483647 - 1, 7, 0x80000000u},
      {0, 1234567, 1234567u},                 // seed 0: the clock
      {0, 0, initial_jsr},                    // a clock at 0 must not give the dead state 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(starting_state(c.seed, c.ticks), c.expected) << c.seed << " " << c.ticks;
  }
}

// The tick count seen independently through the system clock, in whole
// seconds modulo 214748.
std::int64_t wrapped_seconds_now() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now().time_since_epoch()).count() % 214748;
}

TEST_F(ZigguratTest, SeedZeroTakesTheWallClockTicks) {
  const std::int64_t before = wrapped_seconds_now();
  zigset(0);
  const std::int64_t after = wrapped_seconds_now();
  const std::uint32_t jsr = state().jsr;
  ASSERT_LE(jsr, 2147479999u);
  const std::int64_t seconds = jsr / 10000;
  EXPECT_TRUE(seconds == before || seconds == after) << jsr;
  EXPECT_NE(jsr, 0u);
  EXPECT_NE(uni(), uni());  // the generator is not stuck at 0.5
}

struct table_entry {
  int i;
  std::int32_t k;
  double w;
  double f;
};

// Built outside this code by running the table construction in double
// precision (integer parts by truncation).
TEST_F(ZigguratTest, ZigsetBuildsTheZigguratTables) {
  EXPECT_FALSE(state().initialized);
  zigset(1);
  const generator_state& g = state();
  EXPECT_TRUE(g.initialized);

  const std::vector<table_entry> normal = {
      {0, 1991057938, 1.729040521542798e-09, 1.0},
      {1, 0, 1.2680928447002762e-10, 0.9635996931270862},
      {2, 1611602771, 1.689751777318455e-10, 0.9362826816850596},
      {64, 2128463758, 7.138996746735849e-10, 0.3087636380061811},
      {127, 2010539237, 1.6030947938091123e-09, 0.002669629083880923},
  };
  for (const auto& e : normal) {
    SCOPED_TRACE("normal " + std::to_string(e.i));
    EXPECT_EQ(g.kn[e.i], e.k);
    EXPECT_DOUBLE_EQ(g.wn[e.i], e.w);
    EXPECT_DOUBLE_EQ(g.fn[e.i], e.f);
  }
  const std::vector<table_entry> exponential = {
      {0, 1900564636, 4.04991091700964e-09, 1.0},
      {1, 0, 2.973348079946841e-11, 0.9381436808621963},
      {2, 1307930462, 4.881923439251404e-11, 0.9004699299257618},
      {128, 2131429619, 7.778173097020256e-10, 0.18818119940425435},
      {255, 1936537447, 3.5842496297003175e-09, 0.00045413435384129814},
  };
  for (const auto& e : exponential) {
    SCOPED_TRACE("exponential " + std::to_string(e.i));
    EXPECT_EQ(g.ke[e.i], e.k);
    EXPECT_DOUBLE_EQ(g.we[e.i], e.w);
    EXPECT_DOUBLE_EQ(g.fe[e.i], e.f);
  }
  // The strip boundaries left after the build are the innermost ones.
  EXPECT_DOUBLE_EQ(g.dn, 0.27232086481396467);
  EXPECT_DOUBLE_EQ(g.tn, g.dn);
  EXPECT_DOUBLE_EQ(g.de, 0.06385216381498038);
  EXPECT_DOUBLE_EQ(g.te, g.de);
}

// Seeding again after draws restarts the sequence and rebuilds the same
// tables; a rebuild that started from the end values of the first build would
// not.
TEST_F(ZigguratTest, SeedingAgainRestartsSequenceAndTables) {
  zigset(987654321);
  const generator_state first = state();
  std::vector<double> run1;
  for (int k = 0; k < 1000; ++k) run1.push_back(uni());

  zigset(987654321);
  const generator_state& again = state();
  EXPECT_EQ(again.kn, first.kn);
  EXPECT_EQ(again.wn, first.wn);
  EXPECT_EQ(again.fn, first.fn);
  EXPECT_EQ(again.ke, first.ke);
  EXPECT_EQ(again.we, first.we);
  EXPECT_EQ(again.fe, first.fe);
  EXPECT_EQ(again.dn, first.dn);
  EXPECT_EQ(again.de, first.de);
  std::vector<double> run2;
  for (int k = 0; k < 1000; ++k) run2.push_back(uni());
  EXPECT_EQ(run1, run2);
}

TEST_F(ZigguratTest, ExplicitGeneratorDrawsTheSameSequenceAndLeavesTheRunsAlone) {
  zigset(987654);
  generator_state own = state();
  const generator_state run_before = state();
  std::vector<double> from_own;
  for (int k = 0; k < 100; ++k) from_own.push_back(uni(own));
  EXPECT_EQ(own.draws, run_before.draws + 100);
  EXPECT_EQ(state().jsr, run_before.jsr);  // the run's generator did not move
  for (int k = 0; k < 100; ++k) EXPECT_EQ(uni(), from_own[static_cast<std::size_t>(k)]);
  EXPECT_EQ(state().jsr, own.jsr);
}

}  // namespace
}  // namespace tuk::ziggurat
