#include "frame/parameter_file.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <memory>
#include <new>

#include "frame/error_exit.hpp"
#include "frame/format.hpp"
#include "frame/record_reader.hpp"
#include "frame/text.hpp"
#include "frame/units.hpp"

namespace tuk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool is_exponent_letter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// A value that is not a text ends at a blank, a comma, the "/" that closes the
// group, a comment or the line end.
bool ends_value(char c) {
  return is_blank(c) || c == ',' || c == '/' || c == '!' || c == '\n';
}

// The column just after "&name" when the line opens the group, else npos.
// The group opens wherever "&" and its name stand on the line, so that two
// groups may share a line; the name must end there: "&DataParametersX" does
// not open DataParameters.
std::size_t group_opening(std::string_view line, std::string_view group) {
  if (group.empty()) return std::string::npos;
  for (std::size_t amp = line.find('&'); amp != std::string::npos; amp = line.find('&', amp + 1)) {
    const std::size_t p = amp + 1;
    if (line.size() - p < group.size()) return std::string::npos;
    if (!same_ignoring_case(line.substr(p, group.size()), group)) continue;
    const std::size_t end = p + group.size();
    if (end < line.size() && is_name_char(line[end])) continue;
    return end;
  }
  return std::string::npos;
}

bool parse_int32(std::string_view token, std::int32_t& value) {
  // from_chars takes a minus sign but no plus sign.
  if (!token.empty() && token[0] == '+') {
    token.remove_prefix(1);
    if (token.empty() || !is_digit(token[0])) return false;
  }
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || end != token.data() + token.size()) return false;
  value = v;
  return true;
}

// Decimal or exponent notation: [sign] digits [. [digits]] or [sign] . digits,
// then optionally E or D, [sign], digits. A D exponent is written by programs
// that print double precision, so it is read as E. Infinity, NaN and values
// outside the range of a 64-bit real are refused.
bool parse_real(std::string_view token, double& value) {
  std::string text;
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    if (token[i] == '-') text += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < token.size() && is_digit(token[i])) text += token[i++], ++digits;
  if (i < token.size() && token[i] == '.') {
    text += token[i++];
    while (i < token.size() && is_digit(token[i])) text += token[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < token.size() && is_exponent_letter(token[i])) {
    text += 'e';
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) text += token[i++];
    std::size_t exponent_digits = 0;
    while (i < token.size() && is_digit(token[i])) text += token[i++], ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != token.size()) return false;
  double v = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = v;
  return true;
}

// T, F, TRUE or FALSE in any case, each with an optional period before and
// after (.T., .FALSE.).
bool parse_logical(std::string_view token, bool& value) {
  if (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  if (same_ignoring_case(token, "T") || same_ignoring_case(token, "TRUE")) {
    value = true;
    return true;
  }
  if (same_ignoring_case(token, "F") || same_ignoring_case(token, "FALSE")) {
    value = false;
    return true;
  }
  return false;
}

// Walks the items of one group, possibly over many lines, in the text of
// the file, where '\n' ends every line.
class item_reader {
 public:
  item_reader(std::string_view text, std::size_t position) : text_(text), at_(position) {}

  // Where the next read goes on: the start of the line after the one where
  // reading stopped.
  std::size_t next_line() const {
    const std::size_t end = text_.find('\n', at_);
    return end == std::string_view::npos ? text_.size() : end + 1;
  }

  // Passes over blanks, line ends and "!" comments, and over commas too when
  // asked; false when the file ends first.
  bool skip(bool commas) {
    for (;;) {
      if (at_ >= text_.size()) return false;
      const char c = text_[at_];
      if (c == '\n' || is_blank(c) || (commas && c == ',')) {
        ++at_;
      } else if (c == '!') {
        at_ = std::min(text_.find('\n', at_), text_.size());
      } else {
        return true;
      }
    }
  }

  // The next character; only valid after skip() returned true.
  char peek() const { return text_[at_]; }
  void advance() { ++at_; }

  // A name starts with a letter; empty when none stands here.
  std::string_view take_name() {
    const std::size_t start = at_;
    if (!std::isalpha(static_cast<unsigned char>(text_[at_]))) return {};
    while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  std::string_view take_token() {
    const std::size_t start = at_;
    while (at_ < text_.size() && !ends_value(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  // A text between apostrophes or quotation marks on one line; a doubled
  // quote inside stands for one. The whole text is kept: a file name or a
  // keyword cut short would name another file or mean something else.
  bool take_text(std::string& value) {
    const char quote = text_[at_];
    if (quote != '\'' && quote != '"') return false;
    std::string out;
    for (std::size_t i = at_ + 1; i < text_.size() && text_[i] != '\n'; ++i) {
      if (text_[i] != quote) {
        out += text_[i];
      } else if (i + 1 < text_.size() && text_[i + 1] == quote) {
        out += quote;
        ++i;
      } else {
        at_ = i + 1;
        // Something glued to the closing quote ('a'b) is not a text.
        if (at_ < text_.size() && !ends_value(text_[at_])) return false;
        value = std::move(out);
        return true;
      }
    }
    return false;  // no closing quote on the line
  }

 private:
  std::string_view text_;
  std::size_t at_;
};

const namelist_member* find_member(std::span<const namelist_member> members, std::string_view name) {
  for (const auto& m : members)
    if (same_ignoring_case(m.name, name)) return &m;
  return nullptr;
}

// Reads the value for one member and assigns it at once.
bool read_value(item_reader& reader, const namelist_member& member) {
  struct assign {
    item_reader& reader;
    bool operator()(std::string* target) const { return reader.take_text(*target); }
    bool operator()(std::int32_t* target) const { return parse_int32(reader.take_token(), *target); }
    bool operator()(double* target) const { return parse_real(reader.take_token(), *target); }
    bool operator()(bool* target) const { return parse_logical(reader.take_token(), *target); }
  };
  return std::visit(assign{reader}, member.target);
}

// Reads items up to the closing "/". The reader stands just after the group
// name and is left on the line where reading stopped.
int read_items(item_reader& reader, std::span<const namelist_member> members) {
  for (;;) {
    if (!reader.skip(true)) return group_not_closed;
    if (reader.peek() == '/') return group_read_ok;
    std::string_view name = reader.take_name();
    if (name.empty()) return group_bad_item;
    const namelist_member* member = find_member(members, name);
    if (member == nullptr) return group_unknown_member;
    if (!reader.skip(false)) return group_not_closed;
    if (reader.peek() != '=') return group_bad_item;
    reader.advance();
    if (!reader.skip(false)) return group_not_closed;
    if (!read_value(reader, *member)) return group_bad_value;
  }
}

// A value as it would be written in the group, so that an echo can be read
// back: texts in apostrophes, logicals as T or F.
std::string value_text(const namelist_member& member) {
  struct text_of {
    std::string operator()(const std::string* v) const {
      std::string out = "'";
      for (char c : *v) {
        out += c;
        if (c == '\'') out += c;
      }
      return out + "'";
    }
    std::string operator()(const std::int32_t* v) const { return trim(free_format({*v})); }
    std::string operator()(const double* v) const { return trim(free_format({*v})); }
    std::string operator()(const bool* v) const { return *v ? "T" : "F"; }
  };
  return std::visit(text_of{}, member.target);
}

}  // namespace

int parameter_file::open(const std::string& path) {
  text_.reset();
  next_ = 0;
  line_past_bound_ = 0;
  record_file file;
  if (const int status = file.open(path); status != 0) return status;
  file.limit_size(parameter_file_bound);
  std::string text;
  std::string_view line;
  for (;;) {
    const int status = file.read_line(line);
    if (status == record_end_of_file) break;
    if (status == record_past_size_limit) {
      line_past_bound_ = file.line_number() + 1;
      return parameter_file_too_long;
    }
    if (status != record_read_ok) return status;
    try {
      text += line;
      text += '\n';
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
  }
  // A byte-order mark from a Windows editor is no part of the text; it is
  // dropped so that the first line reads as the user wrote it.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  try {
    text_ = std::make_shared<const std::string>(std::move(text));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int parameter_file::read_group(std::string_view group, std::span<const namelist_member> members) {
  if (!is_open()) return group_file_not_open;
  const std::string_view text = *text_;
  std::size_t line = next_;
  std::size_t column = std::string::npos;
  while (line < text.size()) {
    const std::size_t end = std::min(text.find('\n', line), text.size());
    column = group_opening(text.substr(line, end - line), group);
    if (column != std::string::npos) break;
    line = end + 1;
  }
  if (line >= text.size()) {
    next_ = text.size();
    return group_not_found;
  }
  item_reader reader(text, line + column);
  const int status = read_items(reader, members);
  next_ = reader.next_line();
  return status;
}

std::string echo_group(std::string_view group, std::span<const namelist_member> members) {
  std::string out = " &" + uppercase(group) + "\n";
  for (const auto& m : members) out += " " + m.name + " = " + value_text(m) + ",\n";
  out += " /\n";
  return out;
}

int read_group_or_stop(parameter_file& parms, const group_read& read) {
  if (read.from_start) parms.rewind();
  const int status = parms.read_group(read.group, read.members);
  if (status == group_not_found && read.end_of_file_allowed) return group_not_found;
  if (status != group_read_ok) {
    if (read.echo_on_screen_on_failure) {
      write_text(screen_unit, echo_group(read.group, read.members));
    }
    handle_error(read.failure, status);
  }
  if (read.echo) {
    for (const std::string& line : read.log_before) log_line({line});
    write_text(log_unit, echo_group(read.group, read.members));
    for (const std::string& line : read.log_after) log_line({line});
  }
  return group_read_ok;
}

}  // namespace tuk
