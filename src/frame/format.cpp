#include "frame/format.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tuk {

namespace {

// Widest field any descriptor may ask for; keeps every digit buffer on the
// stack. Nothing the program writes comes near it.
constexpr int max_width = 255;
constexpr int max_group_depth = 32;

[[noreturn]] void bad_layout(std::string_view text, std::string_view why) {
  std::string msg = "bad layout \"";
  msg.append(text);
  msg += "\": ";
  msg.append(why);
  throw std::logic_error(msg);
}

// ---------------------------------------------------------------------------
// Decimal digits of a double.
//
// Fixed-column output rounds a decimal tie away from zero, and a "tie" means
// the binary value is exactly halfway; 0.15 is stored as 0.1499999... and
// rounds down to 0.1. The fast path takes the shortest round-trip digits
// (std::to_chars); those decide the rounding except in the cases noted in
// round_digits, where the exact expansion of the double is used instead.

// A positive finite value as 0.D1D2...Dn x 10^exp10, no trailing zero digits.
struct decimal {
  char dig[1100];
  int n = 0;
  int exp10 = 0;
  bool exact = false;  // dig holds the complete expansion
  // Subnormal values carry fewer bits, so their shortest digits may lie
  // farther from the value than the bound used in round_digits.
  bool subnormal = false;
};

void shortest_digits(double a, decimal& out) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  // Form: d[.ddd]e(+|-)xx
  const char* p = buf;
  int n = 0;
  out.dig[n++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') out.dig[n++] = *p++;
  }
  ++p;  // 'e'
  bool neg = *p == '-';
  ++p;
  int e = 0;
  while (p < res.ptr) e = e * 10 + (*p++ - '0');
  if (neg) e = -e;
  while (n > 1 && out.dig[n - 1] == '0') --n;
  out.n = n;
  out.exp10 = e + 1;
  out.exact = false;
  out.subnormal = a < std::numeric_limits<double>::min();
}

void exact_digits(double a, decimal& out) {
  // a = M * 2^q with M odd: the expansion has exactly max(0, -q) decimals.
  int ex = 0;
  double m = std::frexp(a, &ex);
  auto mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
  int q = ex - 53 + std::countr_zero(mant);
  int decimals = q < 0 ? -q : 0;
  char buf[1500];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, decimals);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t point = s.find('.');
  std::string_view int_part = s.substr(0, point);
  std::string_view frac = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  int n = 0;
  if (int_part != "0") {
    out.exp10 = static_cast<int>(int_part.size());
    for (char c : int_part) out.dig[n++] = c;
    for (char c : frac) out.dig[n++] = c;
  } else {
    std::size_t z = frac.find_first_not_of('0');
    out.exp10 = -static_cast<int>(z);
    for (char c : frac.substr(z)) out.dig[n++] = c;
  }
  while (n > 1 && out.dig[n - 1] == '0') --n;
  out.n = n;
  out.exact = true;
}

// Rounds the value to nsig significant digits (nsig may be 0 or negative:
// then the result is 0 or a single 1), half away from zero. Writes the digit
// string of the rounded value, as an integer in units of the last kept
// digit, to k and returns its length; 0 stands for the value 0. A carry past
// the first digit gives nsig + 1 digits ("100..."). Returns -1 when shortest
// digits cannot decide and the exact expansion is needed.
int round_digits(const decimal& src, int nsig, char* k) {
  if (nsig < 0) return 0;
  if (!src.exact) {
    // Shortest digits S lie within half an ulp of the value x. When S has
    // more digits than kept, the tie point T (kept digits then a 5) is
    // shorter than S or next to it, so x and S lie on the same side of T
    // unless S is T itself. When S has no more digits than kept, S is the
    // correctly rounded result as long as half an ulp (< 1.2e-16 x) stays
    // below half a unit of the last kept digit, true up to 15 digits.
    if (src.n <= nsig && nsig > 15) return -1;
    if (src.subnormal) return -1;
    if (src.n == nsig + 1 && src.dig[nsig] == '5') return -1;
  }
  if (nsig == 0) {
    if (src.dig[0] >= '5') {
      k[0] = '1';
      return 1;
    }
    return 0;
  }
  for (int i = 0; i < nsig; ++i) k[i] = i < src.n ? src.dig[i] : '0';
  bool up = nsig < src.n && src.dig[nsig] >= '5';
  if (!up) return nsig;
  int i = nsig - 1;
  while (i >= 0 && k[i] == '9') k[i--] = '0';
  if (i >= 0) {
    ++k[i];
    return nsig;
  }
  std::memmove(k + 1, k, static_cast<std::size_t>(nsig));
  k[0] = '1';
  return nsig + 1;
}

// Rounded digits of a in units of 10^-d; -1 when the value has more than w
// integer digits and so cannot fit w columns.
int rounded_fixed(double a, int w, int d, char* k) {
  // Fast path for the usual case: a·10^d is formed with one rounding error
  // far below 1e-3 while it stays under 2^40, so a fraction that is clearly
  // not one half decides the rounding on its own.
  static constexpr double pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (d <= 15) {
    double y = a * pow10[d];
    if (y < 1099511627776.0) {
      double whole = std::floor(y);
      double frac = y - whole;
      if (std::fabs(frac - 0.5) > 1e-3) {
        auto units = static_cast<std::uint64_t>(whole) + (frac > 0.5 ? 1 : 0);
        if (units == 0) return 0;
        auto res = std::to_chars(k, k + 24, units);
        return static_cast<int>(res.ptr - k);
      }
    }
  }
  decimal dec;
  shortest_digits(a, dec);
  if (dec.exp10 > w) return -1;
  int len = round_digits(dec, dec.exp10 + d, k);
  if (len >= 0) return len;
  exact_digits(a, dec);
  return round_digits(dec, dec.exp10 + d, k);
}

// Returns the exponent of the rounded value in 0.D form; k gets nsig digits.
int rounded_significant(double a, int nsig, char* k) {
  decimal dec;
  shortest_digits(a, dec);
  int len = round_digits(dec, nsig, k);
  if (len < 0) {
    exact_digits(a, dec);
    len = round_digits(dec, nsig, k);
  }
  return len > nsig ? dec.exp10 + 1 : dec.exp10;
}

void fill(char* out, int w, char c) { std::memset(out, c, static_cast<std::size_t>(w)); }

// Starts a number whose columns after the sign are body, right-aligned in w
// columns: the blanks, the sign and, where the form has one, the optional zero
// before the point. That zero is dropped when only that makes the value fit.
// Returns where the body goes, or nullptr after filling asterisks when nothing
// fits.
char* start_number(char* out, int w, bool neg, int body, bool optional_zero) {
  int need = (neg ? 1 : 0) + body;
  const bool zero = optional_zero && need + 1 <= w;
  if (zero) ++need;
  if (need > w) {
    fill(out, w, '*');
    return nullptr;
  }
  char* p = out;
  for (int i = 0; i < w - need; ++i) *p++ = ' ';
  if (neg) *p++ = '-';
  if (zero) *p++ = '0';
  return p;
}

// Places the fixed form of K x 10^-d (K given by its klen digits, klen 0 for
// zero) right-aligned in w columns.
void place_fixed(char* out, int w, bool neg, const char* k, int klen, int d) {
  int int_len = klen > d ? klen - d : 0;
  bool zero_int = int_len == 0;
  // With no decimals the zero is the whole number and always written.
  bool optional_zero = zero_int && d > 0;
  int body = (zero_int ? (optional_zero ? 0 : 1) : int_len) + 1 + d;
  char* p = start_number(out, w, neg, body, optional_zero);
  if (!p) return;
  if (!zero_int) {
    std::memcpy(p, k, static_cast<std::size_t>(int_len));
    p += int_len;
  } else if (!optional_zero) {
    *p++ = '0';
  }
  *p++ = '.';
  // Fraction: the last d digits of K, zero-padded on the left.
  int frac_have = klen - int_len;
  for (int i = 0; i < d - frac_have; ++i) *p++ = '0';
  if (frac_have > 0) std::memcpy(p, k + int_len, static_cast<std::size_t>(frac_have));
}

void put_f(char* out, double x, int w, int d) {
  if (!std::isfinite(x)) {
    fill(out, w, '*');
    return;
  }
  bool neg = std::signbit(x);
  double a = std::fabs(x);
  char k[2 * max_width + 16];
  int klen = 0;
  if (a != 0.0) {
    klen = rounded_fixed(a, w, d, k);
    if (klen < 0) {
      fill(out, w, '*');
      return;
    }
  }
  place_fixed(out, w, neg, k, klen, d);
}

// Exponent form of 0.D x 10^exp10 (digits given), Ew.d or Ew.dEe.
void place_exponent(char* out, int w, bool neg, const char* digits, int d, int exp10, int e) {
  char ex[8];
  int exlen = 0;
  int mag = exp10 < 0 ? -exp10 : exp10;
  char sign = exp10 < 0 ? '-' : '+';
  if (e < 0) {
    if (mag <= 99) {
      ex[0] = 'E';
      ex[1] = sign;
      ex[2] = static_cast<char>('0' + mag / 10);
      ex[3] = static_cast<char>('0' + mag % 10);
      exlen = 4;
    } else if (mag <= 999) {
      // Three exponent digits take the place of the letter.
      ex[0] = sign;
      ex[1] = static_cast<char>('0' + mag / 100);
      ex[2] = static_cast<char>('0' + mag / 10 % 10);
      ex[3] = static_cast<char>('0' + mag % 10);
      exlen = 4;
    } else {
      fill(out, w, '*');
      return;
    }
  } else {
    int limit = 1;
    for (int i = 0; i < e && limit <= 1000; ++i) limit *= 10;
    if (mag >= limit) {
      fill(out, w, '*');
      return;
    }
    ex[0] = 'E';
    ex[1] = sign;
    for (int i = e - 1, v = mag; i >= 0; --i, v /= 10) ex[2 + i] = static_cast<char>('0' + v % 10);
    exlen = 2 + e;
  }
  char* p = start_number(out, w, neg, 1 + d + exlen, true);
  if (!p) return;
  *p++ = '.';
  std::memcpy(p, digits, static_cast<std::size_t>(d));
  p += d;
  std::memcpy(p, ex, static_cast<std::size_t>(exlen));
}

void put_e(char* out, double x, int w, int d, int e) {
  if (!std::isfinite(x)) {
    fill(out, w, '*');
    return;
  }
  bool neg = std::signbit(x);
  double a = std::fabs(x);
  char k[max_width + 8];
  int exp10 = 0;
  if (a == 0.0) {
    fill(k, d, '0');
  } else {
    exp10 = rounded_significant(a, d, k);
  }
  place_exponent(out, w, neg, k, d, exp10, e);
}

// Gw.d: the fixed form with d significant digits and e + 2 (default 4)
// trailing blanks when the value, rounded to d digits, lies in [0.1, 10^d);
// the exponent form otherwise. Zero takes the fixed form with d - 1 decimals.
void put_g(char* out, double x, int w, int d, int e) {
  if (!std::isfinite(x)) {
    fill(out, w, '*');
    return;
  }
  int blanks = e < 0 ? 4 : e + 2;
  bool neg = std::signbit(x);
  double a = std::fabs(x);
  char k[max_width + 8];
  if (a == 0.0) {
    if (w - blanks < 1) {
      fill(out, w, '*');
      return;
    }
    place_fixed(out, w - blanks, neg, "", 0, d - 1);
    if (out[0] == '*') {
      fill(out, w, '*');
      return;
    }
    fill(out + w - blanks, blanks, ' ');
    return;
  }
  int exp10 = rounded_significant(a, d, k);
  if (exp10 >= 0 && exp10 <= d) {
    if (w - blanks < 1) {
      fill(out, w, '*');
      return;
    }
    place_fixed(out, w - blanks, neg, k, d, d - exp10);
    if (out[0] == '*') {
      fill(out, w, '*');
      return;
    }
    fill(out + w - blanks, blanks, ' ');
    return;
  }
  place_exponent(out, w, neg, k, d, exp10, e);
}

void put_i(char* out, std::int64_t v, int w, int m) {
  bool neg = v < 0;
  std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char digits[24];
  int n = 0;
  if (!(mag == 0 && m == 0)) {
    auto res = std::to_chars(digits, digits + sizeof digits, mag);
    n = static_cast<int>(res.ptr - digits);
  }
  int zeros = m > n ? m - n : 0;
  int need = (neg ? 1 : 0) + zeros + n;
  if (need > w) {
    fill(out, w, '*');
    return;
  }
  char* p = out;
  for (int i = 0; i < w - need; ++i) *p++ = ' ';
  if (neg) *p++ = '-';
  for (int i = 0; i < zeros; ++i) *p++ = '0';
  std::memcpy(p, digits, static_cast<std::size_t>(n));
}

void put_a(char* out, std::string_view s, int w) {
  auto len = static_cast<int>(s.size());
  if (len >= w) {
    std::memcpy(out, s.data(), static_cast<std::size_t>(w));
    return;
  }
  fill(out, w - len, ' ');
  std::memcpy(out + (w - len), s.data(), s.size());
}

void check_width(int w) {
  if (w < 1 || w > max_width) throw std::logic_error("field width out of range");
}

}  // namespace

// ---------------------------------------------------------------------------
// Layouts.

struct layout::node {
  enum class op : unsigned char {
    i_edit, f_edit, e_edit, g_edit, a_edit,  // data descriptors
    skip,                                    // nX, TRn: move right
    tab,                                     // Tn: go to column n
    slash,                                   // end of record
    literal,                                 // quoted text
    open,                                    // group start
    close                                    // group end
  };
  op o;
  int repeat = 1;
  int w = 0;   // width, or the count of skip / column of tab; -1 for A alone
  int d = -1;  // decimals, significant digits or minimum digits (Iw.m)
  int e = -1;  // exponent digits
  int match = 0;  // index of the other end of a group
  std::string text;
};

namespace {

using node = layout::node;

class parser {
 public:
  parser(std::string_view text, std::vector<node>& nodes) : t_(text), nodes_(nodes) {}

  // Returns the index where the layout starts again when items remain.
  std::size_t parse() {
    skip_blanks();
    if (!eat('(')) fail("it must begin with '('");
    std::size_t reversion = 0;
    list(0, &reversion);
    skip_blanks();
    if (pos_ != t_.size()) fail("text after the closing ')'");
    return reversion;
  }

 private:
  [[noreturn]] void fail(std::string_view why) { bad_layout(t_, why); }

  void skip_blanks() {
    while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t')) ++pos_;
  }
  bool eat(char c) {
    skip_blanks();
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char peek() {
    skip_blanks();
    if (pos_ >= t_.size()) fail("missing ')'");
    char c = t_[pos_];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  bool at_digit() { return peek() >= '0' && peek() <= '9'; }
  int number() {
    if (!at_digit()) fail("a number is missing");
    long v = 0;
    while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      v = v * 10 + (t_[pos_++] - '0');
      if (v > 100000) fail("number too large");
      skip_blanks();
    }
    return static_cast<int>(v);
  }
  int positive() {
    int v = number();
    if (v < 1) fail("a count or width must be at least 1");
    return v;
  }
  int width() {
    int v = positive();
    if (v > max_width) fail("field width too large");
    return v;
  }

  // Items up to the matching ')'. At depth 0, records the start of the last
  // group for reversion.
  void list(int depth, std::size_t* reversion) {
    if (depth >= max_group_depth) fail("groups nested too deeply");
    if (eat(')')) return;  // empty group
    for (;;) {
      std::size_t before = nodes_.size();
      item(depth, reversion);
      bool this_slash = nodes_[before].o == node::op::slash;
      if (eat(')')) return;
      if (eat(',')) continue;
      // A slash needs no comma around it.
      if (this_slash || peek() == '/') continue;
      fail("',' or ')' expected");
    }
  }

  void item(int depth, std::size_t* reversion) {
    char c = peek();
    if (c == '\'' || c == '"') {
      literal(c);
      return;
    }
    int repeat = 1;
    bool counted = false;
    if (at_digit()) {
      repeat = positive();
      counted = true;
    }
    c = peek();
    ++pos_;
    node n;
    n.repeat = repeat;
    switch (c) {
      case '(': {
        std::size_t open = nodes_.size();
        if (depth == 0) *reversion = open;
        n.o = node::op::open;
        nodes_.push_back(std::move(n));
        list(depth + 1, reversion);
        node close;
        close.o = node::op::close;
        close.match = static_cast<int>(open);
        nodes_[open].match = static_cast<int>(nodes_.size());
        nodes_.push_back(std::move(close));
        return;
      }
      case '/':
        n.o = node::op::slash;
        break;
      case 'X':
        if (!counted) fail("X needs a count");
        n.o = node::op::skip;
        n.w = repeat;
        n.repeat = 1;
        break;
      case 'T':
        if (counted) fail("T takes no repeat count");
        if (peek() == 'R') {
          ++pos_;
          n.o = node::op::skip;
        } else {
          n.o = node::op::tab;
        }
        n.w = positive();
        break;
      case 'I':
        n.o = node::op::i_edit;
        n.w = width();
        if (eat('.')) {
          n.d = number();
          if (n.d > n.w) fail("Iw.m needs m <= w");
        }
        break;
      case 'F':
        n.o = node::op::f_edit;
        n.w = width();
        if (!eat('.')) fail("Fw.d needs d");
        n.d = number();
        break;
      case 'E':
      case 'G':
        n.o = c == 'E' ? node::op::e_edit : node::op::g_edit;
        n.w = width();
        if (!eat('.')) fail("Ew.d and Gw.d need d");
        n.d = number();
        if (n.d > n.w || (c == 'G' && n.d < 1)) fail("digits out of range");
        if (peek() == 'E') {
          ++pos_;
          n.e = positive();
          if (n.e > 4) fail("too many exponent digits");
        }
        break;
      case 'A':
        n.o = node::op::a_edit;
        n.w = at_digit() ? width() : -1;
        break;
      default:
        fail("unknown descriptor");
    }
    nodes_.push_back(std::move(n));
  }

  void literal(char quote) {
    ++pos_;
    node n;
    n.o = node::op::literal;
    for (;;) {
      if (pos_ >= t_.size()) fail("unterminated quoted text");
      char c = t_[pos_++];
      if (c == quote) {
        // A doubled quote stands for itself.
        if (pos_ < t_.size() && t_[pos_] == quote) {
          n.text += quote;
          ++pos_;
          continue;
        }
        break;
      }
      n.text += c;
    }
    nodes_.push_back(std::move(n));
  }

  std::string_view t_;
  std::vector<node>& nodes_;
  std::size_t pos_ = 0;
};

bool is_data(const node& n) { return n.o <= node::op::a_edit; }

// One scalar taken from the items; array items yield their elements.
struct scalar {
  fmt_item::kind k;
  std::int64_t i;
  double r;
  std::string_view s;
};

class item_cursor {
 public:
  explicit item_cursor(std::span<const fmt_item> items) : items_(items) {}

  bool more() {
    while (i_ < items_.size()) {
      const fmt_item& it = items_[i_];
      if (it.k == fmt_item::kind::i32_array && j_ >= it.ia.size()) {
        ++i_;
        j_ = 0;
      } else if (it.k == fmt_item::kind::r64_array && j_ >= it.ra.size()) {
        ++i_;
        j_ = 0;
      } else {
        return true;
      }
    }
    return false;
  }

  // Call only after more() returned true.
  scalar next() {
    const fmt_item& it = items_[i_];
    switch (it.k) {
      case fmt_item::kind::i32_array:
        return {fmt_item::kind::i32, it.ia[j_++], 0.0, {}};
      case fmt_item::kind::r64_array:
        return {fmt_item::kind::r64, 0, it.ra[j_++], {}};
      default:
        ++i_;
        return {it.k, it.i, it.r, it.s};
    }
  }

 private:
  std::span<const fmt_item> items_;
  std::size_t i_ = 0;
  std::size_t j_ = 0;
};

// The record being written: its start in the output and the column where
// the next field goes (which may lie before or beyond its current end).
struct record {
  std::string& out;
  std::size_t start;
  std::size_t col = 0;

  void field(const char* p, std::size_t n) {
    std::size_t len = out.size() - start;
    if (col == len) {
      out.append(p, n);
    } else if (col > len) {
      out.append(col - len, ' ');
      out.append(p, n);
    } else {
      std::size_t overlap = std::min(n, len - col);
      std::memcpy(out.data() + start + col, p, overlap);
      out.append(p + overlap, n - overlap);
    }
    col += n;
  }
  void end() {
    out.push_back('\n');
    start = out.size();
    col = 0;
  }
};

bool is_integer(fmt_item::kind k) { return k == fmt_item::kind::i32 || k == fmt_item::kind::i64; }
bool is_real(fmt_item::kind k) { return k == fmt_item::kind::r64 || k == fmt_item::kind::r32; }

const char* kind_name(fmt_item::kind k) {
  switch (k) {
    case fmt_item::kind::i32:
    case fmt_item::kind::i64: return "an integer";
    case fmt_item::kind::r64:
    case fmt_item::kind::r32: return "a real";
    case fmt_item::kind::logical: return "a logical";
    default: return "a text";
  }
}

void edit(record& rec, const node& n, const scalar& v, std::string_view text) {
  char buf[max_width + 8];
  switch (n.o) {
    case node::op::i_edit:
      if (!is_integer(v.k)) break;
      put_i(buf, v.i, n.w, n.d);
      rec.field(buf, static_cast<std::size_t>(n.w));
      return;
    case node::op::f_edit:
      if (!is_real(v.k)) break;
      put_f(buf, v.r, n.w, n.d);
      rec.field(buf, static_cast<std::size_t>(n.w));
      return;
    case node::op::e_edit:
      if (!is_real(v.k)) break;
      put_e(buf, v.r, n.w, n.d, n.e);
      rec.field(buf, static_cast<std::size_t>(n.w));
      return;
    case node::op::g_edit:
      if (is_integer(v.k)) {
        put_i(buf, v.i, n.w, -1);
      } else if (is_real(v.k)) {
        put_g(buf, v.r, n.w, n.d, n.e);
      } else {
        break;
      }
      rec.field(buf, static_cast<std::size_t>(n.w));
      return;
    case node::op::a_edit:
      if (v.k != fmt_item::kind::text) break;
      if (n.w < 0) {
        rec.field(v.s.data(), v.s.size());
      } else {
        put_a(buf, v.s, n.w);
        rec.field(buf, static_cast<std::size_t>(n.w));
      }
      return;
    default:
      break;
  }
  std::string msg = "layout \"";
  msg.append(text);
  msg += "\" cannot write ";
  msg += kind_name(v.k);
  msg += " with this descriptor";
  throw std::logic_error(msg);
}

}  // namespace

layout::layout(std::string_view text) : text_(text) {
  parser p(text_, nodes_);
  reversion_ = p.parse();
  for (std::size_t i = reversion_; i < nodes_.size(); ++i) {
    if (is_data(nodes_[i])) data_after_reversion_ = true;
  }
}

layout::~layout() = default;
layout::layout(const layout&) = default;
layout::layout(layout&&) noexcept = default;
layout& layout::operator=(const layout&) = default;
layout& layout::operator=(layout&&) noexcept = default;

void layout::write(std::string& out, std::span<const fmt_item> items) const {
  item_cursor cur(items);
  record rec{out, out.size()};
  std::array<int, max_group_depth> left{};  // repeats left per open group
  int depth = 0;
  std::size_t pc = 0;
  const std::size_t end = nodes_.size();
  for (;;) {
    if (pc == end) {
      if (!cur.more()) break;
      if (!data_after_reversion_) {
        bad_layout(text_, "items remain but the layout writes none");
      }
      rec.end();
      pc = reversion_;
      depth = 0;
      continue;
    }
    const node& n = nodes_[pc];
    switch (n.o) {
      case node::op::open:
        left[static_cast<std::size_t>(depth++)] = n.repeat;
        ++pc;
        break;
      case node::op::close:
        if (--left[static_cast<std::size_t>(depth - 1)] > 0) {
          pc = static_cast<std::size_t>(n.match) + 1;
        } else {
          --depth;
          ++pc;
        }
        break;
      case node::op::slash:
        for (int r = 0; r < n.repeat; ++r) rec.end();
        ++pc;
        break;
      case node::op::literal:
        rec.field(n.text.data(), n.text.size());
        ++pc;
        break;
      case node::op::skip:
        rec.col += static_cast<std::size_t>(n.w);
        ++pc;
        break;
      case node::op::tab:
        rec.col = static_cast<std::size_t>(n.w - 1);
        ++pc;
        break;
      default:
        for (int r = 0; r < n.repeat; ++r) {
          if (!cur.more()) goto done;
          edit(rec, n, cur.next(), text_);
        }
        ++pc;
        break;
    }
  }
done:
  rec.end();
}

std::string format(std::string_view layout_text, std::initializer_list<fmt_item> items) {
  return format(layout_text, std::span<const fmt_item>(items.begin(), items.size()));
}

std::string format(std::string_view layout_text, std::span<const fmt_item> items) {
  layout l(layout_text);
  std::string out;
  l.write(out, items);
  return out;
}

// ---------------------------------------------------------------------------
// Free-format lines.

std::string free_format(std::initializer_list<fmt_item> items) {
  return free_format(std::span<const fmt_item>(items.begin(), items.size()));
}

std::string free_format(std::span<const fmt_item> items) {
  std::string out(1, ' ');
  char buf[32];
  item_cursor cur(items);
  while (cur.more()) {
    scalar v = cur.next();
    switch (v.k) {
      case fmt_item::kind::i32:
        put_i(buf, v.i, 12, -1);
        out.append(buf, 12);
        break;
      case fmt_item::kind::i64:
        put_i(buf, v.i, 21, -1);
        out.append(buf, 21);
        break;
      case fmt_item::kind::r64:
        put_g(buf, v.r, 24, 15, 3);
        out.append(buf, 24);
        break;
      case fmt_item::kind::r32:
        put_g(buf, v.r, 15, 7, 2);
        out.append(buf, 15);
        break;
      case fmt_item::kind::logical:
        out += v.i != 0 ? " T" : " F";
        break;
      default:
        out.append(v.s);
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Single descriptors.

std::string fmt_i(std::int64_t value, int w, int m) {
  check_width(w);
  std::string s(static_cast<std::size_t>(w), ' ');
  put_i(s.data(), value, w, m);
  return s;
}

std::string fmt_f(double value, int w, int d) {
  check_width(w);
  if (d < 0 || d > w) throw std::logic_error("Fw.d: decimals out of range");
  std::string s(static_cast<std::size_t>(w), ' ');
  put_f(s.data(), value, w, d);
  return s;
}

std::string fmt_e(double value, int w, int d, int e) {
  check_width(w);
  if (d < 0 || d > w || e == 0 || e > 4) throw std::logic_error("Ew.d: digits out of range");
  std::string s(static_cast<std::size_t>(w), ' ');
  put_e(s.data(), value, w, d, e);
  return s;
}

std::string fmt_g(double value, int w, int d, int e) {
  check_width(w);
  if (d < 1 || d > w || e == 0 || e > 4) throw std::logic_error("Gw.d: digits out of range");
  std::string s(static_cast<std::size_t>(w), ' ');
  put_g(s.data(), value, w, d, e);
  return s;
}

std::string fmt_a(std::string_view text, int w) {
  check_width(w);
  std::string s(static_cast<std::size_t>(w), ' ');
  put_a(s.data(), text, w);
  return s;
}

}  // namespace tuk
