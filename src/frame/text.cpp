/*
 * Implements the blank-padded field helpers: trimming that counts only the space as padding,
 * cutting or padding text to a width, and case folding limited to the letters A to Z through the
 * two local mappers, which the keyword folding and the case-blind comparison both use.
 */
#include "frame/text.hpp"

namespace tuk {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  // Example: "  ab " gives first 2 and last 3, so substr(2, 2) is "ab".
  return std::string(text.substr(first, last - first + 1));
}

std::string trim_right(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string fixed_text(std::string_view text, std::size_t width) {
  // substr stops at the text's end, so a shorter text is copied whole and then padded; width 0
  // gives an empty string.
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string padded_text(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

std::string folded_keyword(std::string_view text) { return trim(lowercase(text)); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths are checked first, so the loop may index both views at every position.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace tuk
