#include "frame/record_reader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace tuk {

int record_file::open(const std::string& path) {
  close();
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return errno != 0 ? errno : EIO;
  // fopen accepts a directory on Linux and fails only at the first read;
  // refuse it here so that the caller reports an open failure.
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return EISDIR;
  }
  file_ = f;
  line_number_ = 0;
  return 0;
}

int record_file::read_line(std::string& line) {
  line.clear();
  if (file_ == nullptr) return EBADF;
  errno = 0;
  ssize_t n = ::getline(&buffer_, &capacity_, file_);
  if (n < 0) {
    if (std::ferror(file_)) return errno != 0 ? errno : EIO;
    return record_end_of_file;
  }
  std::size_t len = static_cast<std::size_t>(n);
  if (len > 0 && buffer_[len - 1] == '\n') --len;
  if (len > 0 && buffer_[len - 1] == '\r') --len;
  line.assign(buffer_, len);
  ++line_number_;
  return record_read_ok;
}

void record_file::rewind() {
  if (file_ != nullptr) {
    std::rewind(file_);
    std::clearerr(file_);
  }
  line_number_ = 0;
}

int record_file::close() {
  if (file_ == nullptr) return 0;
  int rc = std::fclose(file_);
  file_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  return rc == 0 ? 0 : (errno != 0 ? errno : EIO);
}

namespace {
inline bool is_separator(char c) { return c == ' ' || c == '\t' || c == ','; }
}  // namespace

void split_values(std::string_view line, std::vector<std::string_view>& values) {
  values.clear();
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && is_separator(line[i])) ++i;
    if (i >= n) break;
    const char c = line[i];
    if (c == '\'' || c == '"') {
      // A quoted text runs to the matching quote (or to the end of the line
      // when the quote is never closed).
      const std::size_t start = i + 1;
      std::size_t end = line.find(c, start);
      if (end == std::string_view::npos) end = n;
      values.push_back(line.substr(start, end - start));
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < n && !is_separator(line[i])) ++i;
      values.push_back(line.substr(start, i - start));
    }
  }
}

bool parse_int32(std::string_view text, std::int32_t& value) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a minus sign but not a plus sign.
  if (*first == '+') {
    ++first;
    if (first == last || *first == '-') return false;
  }
  std::int32_t v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last) return false;
  value = v;
  return true;
}

bool parse_real(std::string_view text, double& value) {
  if (text.empty() || text.size() > 400) return false;
  // Only digits, one point, a sign at the start or after the exponent letter,
  // and one exponent letter are accepted; this keeps out the forms from_chars
  // would also take (inf, nan, hexadecimal).
  char buf[401];
  std::size_t n = 0;
  bool digits = false, exponent = false, point = false, exp_digits = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      (exponent ? exp_digits : digits) = true;
    } else if (c == '+' || c == '-') {
      bool at_start = i == 0;
      const char before = i > 0 ? text[i - 1] : ' ';
      bool after_exp = before == 'e' || before == 'E' || before == 'd' || before == 'D';
      if (!at_start && !after_exp) return false;
      if (c == '+') continue;  // from_chars takes no plus sign
    } else if (c == '.') {
      if (point || exponent) return false;
      point = true;
    } else if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      if (exponent || !digits) return false;
      exponent = true;
      c = 'e';
    } else {
      return false;
    }
    buf[n++] = c;
  }
  if (!digits || (exponent && !exp_digits)) return false;
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(buf, buf + n, v);
  if (ec != std::errc() || ptr != buf + n || !std::isfinite(v)) return false;
  value = v;
  return true;
}

field_status int_field(const std::vector<std::string_view>& values, std::size_t i,
                       std::int32_t& value) {
  if (i >= values.size()) return field_status::missing;
  return parse_int32(values[i], value) ? field_status::ok : field_status::not_a_number;
}

field_status real_field(const std::vector<std::string_view>& values, std::size_t i,
                        double& value) {
  if (i >= values.size()) return field_status::missing;
  return parse_real(values[i], value) ? field_status::ok : field_status::not_a_number;
}

}  // namespace tuk
