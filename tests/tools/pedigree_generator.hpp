#pragma once
// Generated pedigrees for tests and benchmarks: a population with overlapping
// birth-time classes, truncation selection of sires on their breeding value,
// full-sib families, immigrant founders and some unknown parents. The same
// options and seed always give the same file.
//
// Every record comes after the records of its parents; ids increase through
// the file with small gaps; sires are coded 1 and dams 2; an offspring's birth
// time is greater than its parents'. Candidates (max_matings above 0: males
// 10, females 1) are taken from the last birth-time class.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace tuk::test {

struct pedigree_options {
  std::int64_t animals = 10000;    // records written
  int birth_years = 20;            // birth-time classes
  std::int64_t candidates = 0;     // candidates in the last class (at most its size)
  std::uint64_t seed = 1;
  std::int32_t first_id = 1001;    // id of the first record
  int first_year = 2000;           // birth time of the first class
  double unknown_parent = 0.03;    // chance that a sire or a dam is unknown
  double immigrants = 0.01;        // share of each later class born as founders
  int parent_years = 4;            // parents come from this many earlier classes
  double sire_share = 0.1;         // share of the males of those classes that sire offspring
  double dam_share = 0.5;          // share of the females that are dams
  int largest_family = 12;         // full-sib families have 1 to this many offspring
};

// A deep breeding programme: parents one or two years old, so that 20 birth
// years hold about 20 generations, a tenth of the males siring and the
// better half of the females bred, in small families. A pedigree of a million
// animals then has thousands of distinct ancestors behind each animal, as
// real programmes have after decades of recording.
inline pedigree_options deep_pedigree_options() {
  pedigree_options o;
  o.birth_years = 20;
  o.parent_years = 2;
  o.sire_share = 0.1;
  o.dam_share = 0.5;
  o.largest_family = 4;
  return o;
}

struct generated_animal {
  std::int32_t id = 0, sire = 0, dam = 0, sex = 0, btime = 0, matings = 0;
  double ebv = 0.0;
};

namespace detail {

// splitmix64: small, fast and fully determined by the seed.
struct pedigree_rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : next() % n; }
  double normal() {
    // Box-Muller; one of the pair is enough here.
    double u = uniform();
    if (u < 1e-300) u = 1e-300;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }
};

}  // namespace detail

// Calls sink(const generated_animal&) once per record, in file order.
template <class Sink>
void generate_pedigree(const pedigree_options& o, Sink&& sink) {
  if (o.animals < 0 || o.birth_years < 1 || o.parent_years < 1 || o.largest_family < 1) {
    throw std::invalid_argument("pedigree generator: bad options");
  }
  detail::pedigree_rng rng{o.seed};
  // Per record: sex, birth class and breeding value, kept for choosing parents.
  std::vector<std::uint8_t> sex;
  std::vector<std::int32_t> ids;
  std::vector<float> ebv;
  sex.reserve(static_cast<std::size_t>(o.animals));
  ids.reserve(static_cast<std::size_t>(o.animals));
  ebv.reserve(static_cast<std::size_t>(o.animals));
  std::vector<std::int64_t> class_start;  // first record of each birth class

  std::int64_t next_id = o.first_id;
  std::int64_t written = 0;
  const std::int64_t per_class = o.animals / o.birth_years;
  std::vector<std::int64_t> males, females;

  auto emit = [&](int year, std::int32_t sire, std::int32_t dam, int s, double value,
                  std::int64_t index_in_class) {
    if (next_id > INT32_MAX) throw std::range_error("pedigree generator: ids beyond 32 bits");
    generated_animal a;
    a.id = static_cast<std::int32_t>(next_id);
    next_id += 1 + static_cast<std::int64_t>(rng.below(8) == 0 ? rng.below(3) : 0);
    a.sire = sire;
    a.dam = dam;
    a.sex = s;
    a.btime = o.first_year + year;
    a.ebv = value;
    // Candidates: the first records of the last class.
    if (year == o.birth_years - 1 && index_in_class < o.candidates) {
      a.matings = a.sex == 1 ? 10 : 1;
    }
    sex.push_back(static_cast<std::uint8_t>(s));
    ids.push_back(a.id);
    ebv.push_back(static_cast<float>(value));
    ++written;
    sink(a);
  };

  for (int year = 0; year < o.birth_years && written < o.animals; ++year) {
    class_start.push_back(written);
    const std::int64_t size =
        year == o.birth_years - 1 ? o.animals - written : std::min(per_class, o.animals - written);
    const double trend = 0.1 * year;
    if (year == 0) {
      for (std::int64_t k = 0; k < size; ++k) {
        emit(year, 0, 0, 1 + static_cast<int>(rng.below(2)), rng.normal(), k);
      }
      continue;
    }
    // Parents: the classes of the last parent_years years.
    const int from_year = std::max(0, year - o.parent_years);
    males.clear();
    females.clear();
    for (std::int64_t r = class_start[from_year]; r < class_start[year]; ++r) {
      (sex[r] == 1 ? males : females).push_back(r);
    }
    // Truncation selection: the best tenth of the males (at least five) sire
    // the class; dams are the better half of the females.
    auto by_ebv = [&](std::int64_t a, std::int64_t b) { return ebv[a] > ebv[b]; };
    const std::size_t n_sires = std::min(
        males.size(), std::max<std::size_t>(5, static_cast<std::size_t>(o.sire_share * males.size())));
    std::nth_element(males.begin(), males.begin() + static_cast<std::ptrdiff_t>(n_sires) - (n_sires ? 1 : 0),
                     males.end(), by_ebv);
    const std::size_t n_dams = std::min(
        females.size(), std::max<std::size_t>(5, static_cast<std::size_t>(o.dam_share * females.size())));
    std::nth_element(females.begin(), females.begin() + static_cast<std::ptrdiff_t>(n_dams) - (n_dams ? 1 : 0),
                     females.end(), by_ebv);

    std::int64_t k = 0;
    while (k < size) {
      const bool founder = rng.uniform() < o.immigrants || n_sires == 0 || n_dams == 0;
      if (founder) {
        emit(year, 0, 0, 1 + static_cast<int>(rng.below(2)), trend + rng.normal(), k);
        ++k;
        continue;
      }
      // One full-sib family of 1 to 12 offspring.
      const std::int64_t s = males[rng.below(n_sires)];
      const std::int64_t d = females[rng.below(n_dams)];
      const std::int32_t sire = rng.uniform() < o.unknown_parent ? 0 : ids[s];
      const std::int32_t dam = rng.uniform() < o.unknown_parent ? 0 : ids[d];
      const double mid = 0.5 * (ebv[s] + ebv[d]);
      const std::int64_t family = std::min<std::int64_t>(size - k, 1 + static_cast<std::int64_t>(rng.below(static_cast<std::uint64_t>(o.largest_family))));
      for (std::int64_t f = 0; f < family; ++f, ++k) {
        emit(year, sire, dam, 1 + static_cast<int>(rng.below(2)), mid + 0.7 * rng.normal(), k);
      }
    }
  }
}

// One record as a line of the pedigree data file (without its line end).
inline std::string pedigree_line(const generated_animal& a) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %.4f .", a.id, a.sire, a.dam, a.sex,
                a.btime, a.matings, a.ebv);
  return buf;
}

inline void write_pedigree(std::ostream& out, const pedigree_options& o) {
  generate_pedigree(o, [&](const generated_animal& a) { out << pedigree_line(a) << '\n'; });
}

// The whole data file as one text, for a test's folder.
inline std::string pedigree_text(const pedigree_options& o) {
  std::ostringstream out;
  write_pedigree(out, o);
  return out.str();
}

}  // namespace tuk::test
