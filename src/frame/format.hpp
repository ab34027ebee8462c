#pragma once
// Fixed-column and free-format output, the one formatter every phase uses.
//
// A layout is written as the program documents its files, e.g. "(2A,I5)" or
// "(A,T61,2(I2.2,A1),I4,TR1,2(I2.2,A1),I2.2)". Descriptors: Iw, Iw.m, Fw.d,
// Ew.d, Ew.dEe, Gw.d, Gw.dEe, Aw, A, nX, TRn, Tn, "/", quoted literals
// ('text' or "text"), repeat counts n(...) and nDESC. When items remain at the
// end of a layout a new record begins and the layout starts again (from the
// last top-level group, as Fortran output does). A value that does not fit its
// field is written as w asterisks; a decimal tie rounds away from zero.
//
// Details of the number forms:
// - Rounding works on the exact binary value: 0.125 in F4.2 is "0.13" (a true
//   tie), 0.15 in F3.1 is "0.1" (stored as 0.1499999...).
// - The zero before the point of a value below 1 is written when the field has
//   room and dropped when only that makes it fit (0.764 in F4.3 is ".764",
//   -0.0972222 in E12.6 is "-.972222E-01").
// - A negative value keeps its minus sign even when it rounds to zero, and so
//   does -0.0 (-0.001 in F6.2 is " -0.00").
// - Ew.d writes a two-digit exponent after E; an exponent of three digits
//   replaces the E ("0.1234+101"). Ew.dEe writes e digits after E, or
//   asterisks when the exponent needs more.
// - Gw.d chooses by the value rounded to d significant digits: the fixed form
//   with d significant digits and 4 trailing blanks (e + 2 for Gw.dEe) in
//   [0.1, 10^d), else Ew.d (Ew.dEe); 0 is written in the fixed form with d - 1
//   decimals. An integer item under G is written as Iw.
// - NaN and infinities are written as asterisks.
// - A 32-bit real is written by its exact value as a double.
// Widths are limited to 255 columns. A malformed layout, or an item the
// descriptor cannot write (a real under I, an integer under F or E, a number
// under A, a logical under any descriptor), is a programming error and throws
// std::logic_error, as do items left over for a layout that writes none.
//
// Results are whole records, each ending in '\n'.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tuk {

// One item to write: an integer (32 or 64 bits), a real (64 or 32 bits), a
// logical, a text, or a run of integers or reals (an array written element by
// element).
struct fmt_item {
  enum class kind { i32, i64, r64, r32, logical, text, i32_array, r64_array };
  kind k;
  std::int64_t i = 0;
  double r = 0.0;
  std::string_view s;
  std::span<const std::int32_t> ia;
  std::span<const double> ra;

  fmt_item(std::int32_t v) : k(kind::i32), i(v) {}
  fmt_item(std::int64_t v) : k(kind::i64), i(v) {}
  fmt_item(double v) : k(kind::r64), r(v) {}
  fmt_item(float v) : k(kind::r32), r(v) {}
  fmt_item(bool v) : k(kind::logical), i(v ? 1 : 0) {}
  fmt_item(std::string_view v) : k(kind::text), s(v) {}
  fmt_item(const char* v) : k(kind::text), s(v) {}
  fmt_item(const std::string& v) : k(kind::text), s(v) {}
  fmt_item(std::span<const std::int32_t> v) : k(kind::i32_array), ia(v) {}
  fmt_item(std::span<const double> v) : k(kind::r64_array), ra(v) {}
};

// A parsed layout, for layouts written many times (parse once, keep static).
class layout {
 public:
  explicit layout(std::string_view text);
  ~layout();
  layout(const layout&);
  layout(layout&&) noexcept;
  layout& operator=(const layout&);
  layout& operator=(layout&&) noexcept;
  // Appends the records to out.
  void write(std::string& out, std::span<const fmt_item> items) const;
  void write(std::string& out, std::initializer_list<fmt_item> items) const {
    write(out, std::span<const fmt_item>(items.begin(), items.size()));
  }
  std::string operator()(std::initializer_list<fmt_item> items) const {
    std::string out;
    write(out, items);
    return out;
  }

  struct node;  // parsed descriptor tree, defined in format.cpp

 private:
  std::vector<node> nodes_;
  std::string text_;
  std::size_t reversion_ = 0;          // where the layout starts again
  bool data_after_reversion_ = false;  // the part started again writes items
};

// Formats items under a layout given as text.
std::string format(std::string_view layout_text, std::initializer_list<fmt_item> items);
std::string format(std::string_view layout_text, std::span<const fmt_item> items);

// A free-format (list-directed) line without its line end: one leading blank,
// then the items one after another: a 32-bit integer in 12 columns, a 64-bit
// integer in 21, a 64-bit real as G24.15E3, a 32-bit real as G15.7E2 (the
// same rule with the 7 significant digits single precision holds), a logical
// in 2 columns (" T" / " F"), a text as it is; nothing is put between two
// items. Array items give their elements in the forms of their type.
std::string free_format(std::initializer_list<fmt_item> items);
std::string free_format(std::span<const fmt_item> items);

// Single descriptors, for callers and tests: each returns exactly w columns.
std::string fmt_i(std::int64_t value, int w, int m = -1);
std::string fmt_f(double value, int w, int d);
std::string fmt_e(double value, int w, int d, int e = -1);
std::string fmt_g(double value, int w, int d, int e = -1);
std::string fmt_a(std::string_view text, int w);

}  // namespace tuk
