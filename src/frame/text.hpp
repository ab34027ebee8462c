#pragma once
// The program's texts are fixed-length fields padded with blanks: file names
// of 80 characters, animal texts of 15, keywords of 6 to 10, record lines of
// 120. These are the few operations on them: trimming, padding or cutting to
// a field, and the case folding of keywords and group names. Only the blank
// counts as padding; tabs and other bytes are text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tuk {

// Leading and trailing blanks removed.
std::string trim(std::string_view text);

// Trailing blanks removed (leading blanks stay).
std::string trim_right(std::string_view text);

// The text cut to width characters or padded with blanks to width.
std::string fixed_text(std::string_view text, std::size_t width);

// The text padded with blanks to at least width characters; a longer text
// stays whole.
std::string padded_text(std::string_view text, std::size_t width);

// A copy with every letter A to Z turned into a to z; nothing else changes.
std::string lowercase(std::string_view text);

// A copy with every letter a to z turned into A to Z; nothing else changes.
std::string uppercase(std::string_view text);

// The keyword as its readers compare it: folded and trimmed.
std::string folded_keyword(std::string_view text);

// True when a and b are the same but for the case of the letters A to Z.
bool same_ignoring_case(std::string_view a, std::string_view b);

// A rule of n dashes (at most 80), the line that frames a section of the log.
// A view of constant text, so that the rules kept at namespace scope are made
// without memory: before main a want of it could not be reported.
constexpr std::string_view dashes(std::size_t n) {
  constexpr std::string_view rule =
      "--------------------------------------------------------------------------------";
  return rule.substr(0, n);
}

}  // namespace tuk
