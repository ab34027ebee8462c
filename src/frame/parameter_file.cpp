#include "frame/parameter_file.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>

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
bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/' || c == '!'; }

// The column just after "&name" when the line opens the group, else npos.
// The group opens wherever "&" and its name stand on the line, so that two
// groups may share a line; the name must end there: "&DataParametersX" does
// not open DataParameters.
std::size_t group_opening(const std::string& line, std::string_view group) {
  if (group.empty()) return std::string::npos;
  for (std::size_t amp = line.find('&'); amp != std::string::npos; amp = line.find('&', amp + 1)) {
    const std::size_t p = amp + 1;
    if (line.size() - p < group.size()) return std::string::npos;
    if (!same_ignoring_case(std::string_view(line).substr(p, group.size()), group)) continue;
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

// Walks the items of one group, possibly over many lines.
class item_reader {
 public:
  item_reader(const std::vector<std::string>& lines, std::size_t line, std::size_t column)
      : lines_(lines), line_(line), column_(column) {}

  std::size_t line() const { return line_; }

  // Passes over blanks, line ends and "!" comments, and over commas too when
  // asked; false when the file ends first.
  bool skip(bool commas) {
    for (;;) {
      if (line_ >= lines_.size()) return false;
      const std::string& text = lines_[line_];
      if (column_ >= text.size()) {
        ++line_;
        column_ = 0;
        continue;
      }
      char c = text[column_];
      if (is_blank(c) || (commas && c == ',')) {
        ++column_;
      } else if (c == '!') {
        column_ = text.size();
      } else {
        return true;
      }
    }
  }

  // The next character; only valid after skip() returned true.
  char peek() const { return lines_[line_][column_]; }
  void advance() { ++column_; }

  // A name starts with a letter; empty when none stands here.
  std::string_view take_name() {
    const std::string& text = lines_[line_];
    std::size_t start = column_;
    if (!std::isalpha(static_cast<unsigned char>(text[column_]))) return {};
    while (column_ < text.size() && is_name_char(text[column_])) ++column_;
    return std::string_view(text).substr(start, column_ - start);
  }

  std::string_view take_token() {
    const std::string& text = lines_[line_];
    std::size_t start = column_;
    while (column_ < text.size() && !ends_value(text[column_])) ++column_;
    return std::string_view(text).substr(start, column_ - start);
  }

  // A text between apostrophes or quotation marks on one line; a doubled
  // quote inside stands for one. The whole text is kept: a file name or a
  // keyword cut short would name another file or mean something else.
  bool take_text(std::string& value) {
    const std::string& text = lines_[line_];
    char quote = text[column_];
    if (quote != '\'' && quote != '"') return false;
    std::string out;
    for (std::size_t i = column_ + 1; i < text.size(); ++i) {
      if (text[i] != quote) {
        out += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == quote) {
        out += quote;
        ++i;
      } else {
        column_ = i + 1;
        // Something glued to the closing quote ('a'b) is not a text.
        if (column_ < text.size() && !ends_value(text[column_])) return false;
        value = std::move(out);
        return true;
      }
    }
    return false;  // no closing quote on the line
  }

 private:
  const std::vector<std::string>& lines_;
  std::size_t line_;
  std::size_t column_;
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

bool parameter_file::open(const std::string& path) {
  open_ = false;
  lines_.clear();
  next_line_ = 0;
  record_file file;
  return file.open(path) == 0 && load(file) == 0;
}

int parameter_file::load(record_file& file) {
  open_ = false;
  lines_.clear();
  next_line_ = 0;
  std::string_view line;
  for (;;) {
    const int status = file.read_line(line);
    if (status == record_end_of_file) break;
    if (status != record_read_ok) return status;
    try {
      lines_.emplace_back(line);
    } catch (const std::bad_alloc&) {
      lines_.clear();
      return ENOMEM;
    }
  }
  // A byte-order mark from a Windows editor is no part of the text; it is
  // dropped so that the first line reads as the user wrote it.
  if (!lines_.empty() && lines_.front().starts_with("\xEF\xBB\xBF")) lines_.front().erase(0, 3);
  open_ = true;
  return 0;
}

int parameter_file::read_group(std::string_view group, std::span<const namelist_member> members) {
  if (!open_) return group_file_not_open;
  std::size_t line = next_line_;
  std::size_t column = std::string::npos;
  for (; line < lines_.size(); ++line) {
    column = group_opening(lines_[line], group);
    if (column != std::string::npos) break;
  }
  if (line >= lines_.size()) {
    next_line_ = lines_.size();
    return group_not_found;
  }
  item_reader reader(lines_, line, column);
  int status = read_items(reader, members);
  next_line_ = std::min(reader.line() + 1, lines_.size());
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
