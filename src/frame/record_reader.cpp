/*
 * record_file reads a text file through a fixed 64 KiB chunk and hands out one line per read_line
 * call, taking a line feed, a carriage return or both together as a line end. A line that lies
 * within one chunk comes back as a view into the chunk; a line that runs over chunks is copied
 * piece by piece into the growing line_ buffer. A view returned by read_line lasts until the next
 * read_line, rewind or close, because both buffers are reused. split_values then cuts a line into
 * blank- or comma-separated values, quoted texts and empty fields, and int_field and real_field
 * parse them. The open helpers send failures to handle_error with the caller's messages.
 */
#include "frame/record_reader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "frame/error_exit.hpp"

namespace tuk {
namespace {

// Size of each fread into chunk_, and also the first capacity of line_ when a line must be
// gathered.
constexpr std::size_t chunk_size = std::size_t{1} << 16;

// stdio need not set errno on every failure, so EIO is used when it is still 0; a failure is then
// never reported as status 0.
int error_number() { return errno != 0 ? errno : EIO; }

// The first line feed or carriage return in [p, p + n), or nullptr.
const char* find_line_end(const char* p, std::size_t n) {
  const char* feed = static_cast<const char*>(std::memchr(p, '\n', n));
  const std::size_t before = feed ? static_cast<std::size_t>(feed - p) : n;
  // A carriage return counts only if it stands before the first line feed, so searching up to the
  // feed finds whichever comes first: in "ab\r\ncd" the end is the \r at offset 2.
  const char* ret = static_cast<const char*>(std::memchr(p, '\r', before));
  return ret ? ret : feed;
}

}  // namespace

int record_file::open(const std::string& path) {
  close();
  // Cleared so that error_number sees only what this fopen sets.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return error_number();
  // fopen accepts a directory on Linux and fails only at the first read;
  // refuse it here so that the caller reports an open failure.
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return EISDIR;
  }
  chunk_ = static_cast<char*>(std::malloc(chunk_size));
  if (chunk_ == nullptr) {
    std::fclose(f);
    return ENOMEM;
  }
  file_ = f;
  // All reading state left from an earlier file is reset; line_ was already freed by close().
  chunk_begin_ = chunk_end_ = 0;
  after_return_ = false;
  line_number_ = 0;
  unterminated_ = false;
  bytes_read_ = 0;
  return 0;
}

int record_file::refill() {
  errno = 0;
  const std::size_t n = std::fread(chunk_, 1, chunk_size, file_);
  chunk_begin_ = 0;
  chunk_end_ = n;
  bytes_read_ += n;
  // The limit counts every byte fetched, line ends included. Once it is passed, the chunk is
  // emptied so none of it is handed out, even when bytes came. With a 4 MiB limit, 64 full chunks
  // reach exactly 4194304 bytes, and any nonzero 65th read passes it.
  if (bytes_read_ > size_limit_) {
    chunk_end_ = 0;
    return record_past_size_limit;
  }
  // A read that brought bytes succeeds; error and end of file are told apart only when nothing
  // came.
  if (n > 0) return 0;
  if (std::ferror(file_)) return error_number();
  return record_end_of_file;
}

int record_file::append(const char* text, std::size_t n) {
  // The capacity starts at chunk_size and doubles until it fits, and the check before each
  // doubling keeps size_t from wrapping. For example, 60000 bytes held in 65536 plus 10000 more
  // gives 131072.
  if (line_size_ + n > line_capacity_) {
    std::size_t capacity = line_capacity_ == 0 ? chunk_size : line_capacity_;
    while (capacity < line_size_ + n) {
      if (capacity > (static_cast<std::size_t>(-1) >> 1)) return ENOMEM;
      capacity *= 2;
    }
    char* grown = static_cast<char*>(std::realloc(line_, capacity));
    if (grown == nullptr) return ENOMEM;
    line_ = grown;
    line_capacity_ = capacity;
  }
  std::memcpy(line_ + line_size_, text, n);
  line_size_ += n;
  return 0;
}

int record_file::read_line(std::string_view& line) {
  line = {};
  if (file_ == nullptr) return EBADF;
  bool gathered = false;  // the line runs over chunks and stands in line_
  line_size_ = 0;
  unterminated_ = false;
  for (;;) {
    if (chunk_begin_ >= chunk_end_) {
      const int status = refill();
      // At end of file a gathered last line without a line end is still returned, flagged
      // unterminated_. With nothing gathered, the end-of-file status goes to the caller.
      if (status == record_end_of_file && gathered) {
        unterminated_ = true;
        break;
      }
      if (status != 0) return status;
    }
    // A line feed right after a carriage return ends no second line, even
    // when the two stand in different chunks.
    if (after_return_) {
      after_return_ = false;
      // refill succeeded just above, so chunk_begin_ is inside the chunk here.
      if (chunk_[chunk_begin_] == '\n') {
        ++chunk_begin_;
        continue;
      }
    }
    const char* start = chunk_ + chunk_begin_;
    const std::size_t available = chunk_end_ - chunk_begin_;
    const char* end = find_line_end(start, available);
    // No line end in the rest of the chunk: the rest is copied into line_ and the next chunk is
    // read.
    if (end == nullptr) {
      if (const int status = append(start, available); status != 0) return status;
      gathered = true;
      chunk_begin_ = chunk_end_;
      continue;
    }
    const std::size_t length = static_cast<std::size_t>(end - start);
    // Steps past the end character. A line feed after a carriage return in the same chunk is
    // swallowed here; at the chunk's end, after_return_ moves that check to the next chunk.
    chunk_begin_ += length + 1;
    if (*end == '\r') {
      if (chunk_begin_ < chunk_end_) {
        if (chunk_[chunk_begin_] == '\n') ++chunk_begin_;
      } else {
        after_return_ = true;
      }
    }
    // The whole line stands in one chunk, so the view points into chunk_ without a copy.
    if (!gathered) {
      line = std::string_view(start, length);
      ++line_number_;
      return record_read_ok;
    }
    // The last piece of a gathered line; the view is then built over line_.
    if (const int status = append(start, length); status != 0) return status;
    break;
  }
  line = std::string_view(line_, line_size_);
  ++line_number_;
  return record_read_ok;
}

// The string owns its copy, so the line survives later reads, unlike the view.
int record_file::read_line(std::string& line) {
  line.clear();
  std::string_view view;
  const int status = read_line(view);
  if (status != record_read_ok) return status;
  try {
    line.assign(view);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return record_read_ok;
}

// bytes_read_ restarts at 0, so the size limit applies afresh to the reread.
void record_file::rewind() {
  if (file_ != nullptr) {
    std::rewind(file_);
    std::clearerr(file_);
  }
  chunk_begin_ = chunk_end_ = 0;
  after_return_ = false;
  line_number_ = 0;
  unterminated_ = false;
  bytes_read_ = 0;
}

int record_file::close() {
  // std::free accepts null, so close may run repeatedly, and open may call it before anything was
  // allocated.
  std::free(chunk_);
  chunk_ = nullptr;
  std::free(line_);
  line_ = nullptr;
  line_size_ = line_capacity_ = 0;
  if (file_ == nullptr) return 0;
  errno = 0;
  const int rc = std::fclose(file_);
  file_ = nullptr;
  return rc == 0 ? 0 : error_number();
}

namespace {
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool ends_token(char c) { return is_blank(c) || c == ','; }
}  // namespace

// At most max_values values are taken; the rest of the line is ignored. A comma with no value
// since the line start or the last comma adds a null value, while a trailing comma adds none.
// "1,,3" gives "1", null, "3", and ",2" gives null, "2".
void split_values(std::string_view line, record_values& values, std::size_t max_values) {
  values.values_.clear();
  values.null_.clear();
  values.texts_.clear();
  // Texts that held a doubled quote are gathered in texts_ and pointed to
  // once the line is split, since texts_ may move while it grows.
  std::vector<record_values::text_place>& gathered = values.gathered_;
  gathered.clear();
  const std::size_t n = line.size();
  std::size_t i = 0;
  bool value_expected = true;  // nothing since the start or the last comma
  while (i < n && values.values_.size() < max_values) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    const char c = line[i];
    if (c == ',') {
      if (value_expected) {
        values.values_.emplace_back();
        values.null_.push_back(1);
      }
      value_expected = true;
      ++i;
      continue;
    }
    std::string_view value;
    if (c == '\'' || c == '"') {
      // A quoted text runs to the matching quote that is not doubled (or to
      // the end of the line when the quote is never closed).
      const std::size_t start = i + 1;
      std::size_t end = start;
      bool doubled = false;
      while (end < n) {
        if (line[end] != c) {
          ++end;
        } else if (end + 1 < n && line[end + 1] == c) {
          doubled = true;
          end += 2;
        } else {
          break;
        }
      }
      value = line.substr(start, end - start);
      // The copy into texts_ keeps one quote of each pair: 'it''s' becomes it's. The index
      // recorded is that of the value about to be pushed.
      if (doubled) {
        const std::size_t offset = values.texts_.size();
        for (std::size_t k = 0; k < value.size(); ++k) {
          values.texts_ += value[k];
          if (value[k] == c) ++k;
        }
        gathered.push_back({values.values_.size(), offset, values.texts_.size() - offset});
      }
      // Skips the closing quote. Anything glued to the quote starts the next value, so 'a'b gives
      // "a" and "b".
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < n && !ends_token(line[i])) ++i;
      value = line.substr(start, i - start);
    }
    values.values_.push_back(value);
    values.null_.push_back(0);
    value_expected = false;
  }
  // The views are made only now, because texts_ no longer grows and its data cannot move.
  for (const record_values::text_place& t : gathered) {
    values.values_[t.value] = std::string_view(values.texts_).substr(t.offset, t.length);
  }
}

bool blank_record(std::string_view line) {
  return line.find_first_not_of(" \t,") == std::string_view::npos;
}

// "+5" gives 5, while "+-5", "+" and values outside the int32 range are refused.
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
  // The bound matches buf, so the copy below cannot overrun it.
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
      // A sign is taken only at the start or right after the exponent letter, as in "-1.5D+3".
      if (!at_start && !after_exp) return false;
      if (c == '+') continue;  // from_chars takes no plus sign
    } else if (c == '.') {
      if (point || exponent) return false;
      point = true;
    } else if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      if (exponent || !digits) return false;
      exponent = true;
      // A D exponent is passed on as e, the only exponent letter from_chars reads.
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

// missing covers both an index past the end and a null value, so a caller can tell an empty field
// from a malformed one.
field_status int_field(const record_values& values, std::size_t i, std::int32_t& value) {
  if (i >= values.size() || values.is_null(i)) return field_status::missing;
  return parse_int32(values[i], value) ? field_status::ok : field_status::not_a_number;
}

field_status real_field(const record_values& values, std::size_t i, double& value) {
  if (i >= values.size() || values.is_null(i)) return field_status::missing;
  return parse_real(values[i], value) ? field_status::ok : field_status::not_a_number;
}

bool input_exists(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; on an error it gives false, so such a file counts as
  // absent.
  return std::filesystem::exists(path, ec);
}

void open_input_or_stop(record_file& file, const std::string& path,
                        const input_messages& messages) {
  if (const int status = file.open(path); status != 0) input_failed(path, status, messages);
}

void input_failed(const std::string& path, int status, const input_messages& messages) {
  // The not_found message applies only when it is set and the path does not exist; otherwise
  // open_failed is used, with the cause added.
  if (!messages.not_found.empty() && !input_exists(path)) handle_error(messages.not_found);
  const std::string message = with_cause(messages.open_failed, status);
  if (messages.with_status) handle_error(message, status);
  handle_error(message);
}

bool open_optional_input_or_stop(record_file& file, const std::string& path,
                                 const input_messages& messages) {
  // An absent file gives false without any message, but a file that exists and still fails to open
  // goes through the failure path.
  if (!input_exists(path)) return false;
  open_input_or_stop(file, path, messages);
  return true;
}

}  // namespace tuk
