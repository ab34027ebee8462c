#pragma once
// Reading the public pedigrees of the test data for unit tests: the parent
// table numbered as the pedigree reader numbers it (first appearance, sire and
// dam before the animal), and the expected coefficients shipped beside them.
// A missing file is an error, not an empty pedigree.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/tuktypestools.hpp"

namespace tuk::test {

struct loaded_pedigree {
  std::vector<parent_pair> ped{1};          // element 0 padding
  std::vector<std::int32_t> old_id{0};      // animal number -> old id
  std::unordered_map<std::int32_t, std::int32_t> number;  // old id -> animal number
};

inline std::string shared_file(const std::string& set, const std::string& name) {
  return std::string(TUK_TEST_DATA) + "/pedigrees/" + set + "/" + name;
}

inline std::ifstream open_shared_file(const std::string& set, const std::string& name) {
  std::ifstream in(shared_file(set, name));
  if (!in) throw std::runtime_error("cannot read " + shared_file(set, name));
  return in;
}

inline loaded_pedigree load_shared_pedigree(const std::string& set) {
  loaded_pedigree p;
  std::ifstream in = open_shared_file(set, set + ".dat");
  std::string line;
  auto number_of = [&](std::int32_t id) -> std::int32_t {
    if (id == 0) return 0;
    auto [it, inserted] = p.number.try_emplace(id, static_cast<std::int32_t>(p.ped.size()));
    if (inserted) {
      p.ped.push_back({});
      p.old_id.push_back(id);
    }
    return it->second;
  };
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::int32_t a = 0, s = 0, d = 0;
    if (!(fields >> a >> s >> d)) break;
    const std::int32_t sn = number_of(s);
    const std::int32_t dn = number_of(d);
    const std::int32_t an = number_of(a);
    p.ped[an] = {sn, dn};
  }
  return p;
}

// Old id -> F from expected_F.csv (tuk_id,original_id,F).
inline std::unordered_map<std::int32_t, double> load_expected_f(const std::string& set) {
  std::unordered_map<std::int32_t, double> f;
  std::ifstream in = open_shared_file(set, "expected_F.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const auto c1 = line.find(',');
    const auto c2 = line.rfind(',');
    f[std::stoi(line.substr(0, c1))] = std::stod(line.substr(c2 + 1));
  }
  return f;
}

}  // namespace tuk::test
