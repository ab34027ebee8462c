#pragma once
// Run states built by hand for the relationship-matrix phase: a pedigree as
// the pedigree reader leaves it, inbreeding coefficients, a parameter file,
// captured output units, and the literal column-by-column computation that
// serves as the oracle for the optimised one.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/nrm_access.hpp"
#include "frame/run_services.hpp"
#include "frame/tuktypestools.hpp"
#include "frame/units.hpp"
#include "population_history/relationship_products.hpp"
#include "relationship_matrix/setup_nrm.hpp"
#include "tools/test_support.hpp"
#include "tools/unit_capture.hpp"

namespace tuk::test {

// One line of a pedigree: old ids (0 = missing parent), birth time, matings.
struct record {
  std::int32_t id = 0;
  std::int32_t sire = 0;
  std::int32_t dam = 0;
  std::int32_t btime = 0;
  std::int32_t matings = 0;
};

// F(i) = a(s,d)/2, with a(s,d) from the relationship product over the first
// max(s,d) animals; parent pairs are computed once (full-sib families).
inline void compute_inbreeding(tuktypestools& run) {
  run.f.assign(static_cast<std::size_t>(run.maxid) + 1, 0.0);
  run.f[0] = -1.0;
  std::vector<double> x(static_cast<std::size_t>(run.maxid) + 1, 0.0);
  std::map<std::pair<std::int32_t, std::int32_t>, double> known;
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    const std::int32_t s = run.newped[i].sire;
    const std::int32_t d = run.newped[i].dam;
    if (s == 0 || d == 0) continue;
    const auto key = std::minmax(s, d);
    auto it = known.find(key);
    if (it == known.end()) {
      std::fill(x.begin(), x.end(), 0.0);
      x[key.second] = 1.0;
      ak(run.newped, run.f, x, key.second);
      it = known.emplace(key, x[key.first]).first;
    }
    run.f[i] = 0.5 * it->second;
  }
}

// The pedigree arrays, numbered as the reader numbers them: within a record
// sire, dam, then the animal, each new id taking the next number. A parent
// without a record of its own becomes an inserted parent.
inline void load_pedigree(tuktypestools& run, const std::vector<record>& records) {
  run.tree.initialise_tree();
  run.maxid = 0;
  for (const record& r : records) {
    for (std::int32_t id : {r.sire, r.dam, r.id}) {
      if (id != 0) run.tree.build_tree(id, run.maxid, run.in_tree);
    }
  }
  const std::size_t n = static_cast<std::size_t>(run.maxid) + 1;
  run.nobs = static_cast<std::int32_t>(records.size());
  run.oldped.assign(n, {});
  run.newped.assign(n, {});
  run.sex.assign(n, 0);
  run.btime.assign(n, -9999);
  run.matings.assign(n, 0);
  run.ebv.assign(n, 0.0);
  run.txt.assign(n, "ID_Inserted");
  auto number = [&](std::int32_t id) {
    std::int32_t k = 0;
    if (id != 0) run.tree.find(id, k);
    return k;
  };
  for (const record& r : records) {
    const std::int32_t k = number(r.id);
    run.oldped[k] = {r.id, r.sire, r.dam};
    run.newped[k] = {number(r.sire), number(r.dam)};
    run.btime[k] = r.btime;
    run.matings[k] = r.matings;
    run.sex[k] = 1;
    run.txt[k] = ".";
  }
  for (const record& r : records) {
    for (std::int32_t p : {r.sire, r.dam}) {
      if (p != 0 && run.oldped[number(p)].animal == 0) run.oldped[number(p)] = {p, 0, 0};
    }
  }
  compute_inbreeding(run);
}

// A pedigree data file in the program's format (id sire dam sex btime
// matings ebv text).
inline std::vector<record> read_data_file(const std::string& path) {
  std::vector<record> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    record r;
    std::int32_t sex = 0;
    if (!(s >> r.id >> r.sire >> r.dam >> sex >> r.btime >> r.matings)) break;
    records.push_back(r);
  }
  return records;
}

// A parameter file holding the group RelationshipMatrix with the given body,
// opened in the run state.
inline void open_parameters(tuktypestools& run, const temp_dir& dir, const std::string& body,
                            const std::string& name = "tuk.par") {
  dir.write(name, "&RelationshipMatrix\n" + body + "\n/\n");
  run.tukparmfile = (dir / name).string();
  run.parms.open(run.tukparmfile);
}

// Runs the phase; the final message when it stopped the run.
inline std::optional<std::string> run_setup(tuktypestools& run) {
  try {
    setup_nrm(run);
  } catch (const run_stop& stop) {
    return stop.final_message();
  }
  return std::nullopt;
}

inline bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The animals whose relationships the phase needs, by the rules of the
// cohorts: candidates, animals of the last maxage cohorts and their parents.
inline std::vector<bool> marked_animals(const tuktypestools& run) {
  std::int32_t last = run.btime.size() > 1 ? run.btime[1] : 0;
  for (std::int32_t i = 1; i <= run.maxid; ++i) last = std::max(last, run.btime[i]);
  std::vector<bool> marked(static_cast<std::size_t>(run.maxid) + 1, false);
  for (std::int32_t i = 1; i <= run.maxid; ++i) {
    if (run.matings[i] > 0) marked[i] = true;
    if (static_cast<std::int64_t>(last) - run.btime[i] + 1 <= run.maxage) {
      marked[i] = true;
      marked[run.newped[i].sire] = true;
      marked[run.newped[i].dam] = true;
    }
  }
  marked[0] = false;
  return marked;
}

// The matrix and the relationship file computed literally: for every marked
// animal j a unit vector over the whole pedigree, the product over animals
// 1..j, and every marked k <= j read from it.
struct literal_result {
  std::vector<double> nrm;
  std::string file;
};

inline literal_result literal_matrix(const tuktypestools& run) {
  const auto marked = marked_animals(run);
  literal_result out;
  out.nrm.assign(static_cast<std::size_t>(run.nnrm) * (run.nnrm + 1) / 2 + 1, 0.0);
  const double threshold = static_cast<double>(1.0e-8f);
  std::vector<double> cx(static_cast<std::size_t>(run.maxid) + 1);
  for (std::int32_t j = 1; j <= run.maxid; ++j) {
    if (!marked[j]) continue;
    std::fill(cx.begin(), cx.end(), 0.0);
    cx[j] = 1.0;
    ak(run.newped, run.f, cx, j);
    for (std::int32_t k = 1; k <= j; ++k) {
      if (!marked[k]) continue;
      if (run.nrm_id[j] > 0 && run.nrm_id[k] > 0) out.nrm[ute(run.nrm_id[j], run.nrm_id[k])] = cx[k];
      if (cx[k] > threshold) {
        out.file += " " + trim(fmt_i(run.oldped[j].animal, 12)) + " " +
                    trim(fmt_i(run.oldped[k].animal, 12)) + " " + trim(fmt_g(cx[k], 12, 6)) + "\n";
      }
    }
  }
  return out;
}

// A random pedigree with overlapping generations: parents drawn from the
// previous three birth times, some missing, some never recorded (inserted
// parents), some animals with sire = dam, full-sib runs; candidates among
// the last two birth times.
inline std::vector<record> random_records(std::uint32_t seed, int per_time, int times) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<record> records;
  std::vector<std::vector<std::int32_t>> born(times);
  std::int32_t next_id = 100;
  std::int32_t ghost_id = -1;  // parents without a record get negative ids
  for (int t = 0; t < times; ++t) {
    record last{};
    for (int k = 0; k < per_time; ++k) {
      record r;
      r.id = next_id++;
      r.btime = 2000 + t;
      if (t > 0) {
        const int lo = std::max(0, t - 3);
        auto pick = [&]() -> std::int32_t {
          const int from = lo + static_cast<int>(u(rng) * (t - lo));
          const auto& pool = born[from];
          if (pool.empty() || u(rng) < 0.03) return ghost_id--;
          return pool[static_cast<std::size_t>(u(rng) * pool.size())];
        };
        if (k > 0 && u(rng) < 0.3) {
          r.sire = last.sire;
          r.dam = last.dam;
        } else {
          r.sire = u(rng) < 0.05 ? 0 : pick();
          r.dam = u(rng) < 0.02 ? r.sire : (u(rng) < 0.05 ? 0 : pick());
        }
      }
      if (t >= times - 2 && u(rng) < 0.4) r.matings = 1 + static_cast<std::int32_t>(u(rng) * 5);
      last = r;
      records.push_back(r);
      born[t].push_back(r.id);
    }
  }
  return records;
}

}  // namespace tuk::test
