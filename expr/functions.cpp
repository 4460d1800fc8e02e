/*
 * Implements the routines behind the named operators for mathematics, strings and formatting. Each
 * evaluates its left or only operand into `out` and a right one into `scratch`, then turns `out`
 * into the result in place. False means that an operand or a string conversion failed, and it
 * passes up the tree unchanged. Texts that are built or shortened are held to kWorkBufferLimit,
 * and a user's format reaches snprintf only after is_valid_format has accepted it.
 */
#include "expr/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "expr/c_locale.h"
#include "expr/operators.h"
#include "support/error_sink.h"

namespace tally {

namespace {

// Where a formatting function builds its result: on the routine's own
// stack, copied into the result at once, so no evaluation shares it.
using WorkBuffer = char[kWorkBufferLimit + 1];

// The range from '\t' to '\r' takes in line feed, vertical tab and form feed. Unlike isspace it
// ignores the locale and accepts negative char values.
bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_c_digit(char c) { return c >= '0' && c <= '9'; }

// Applies `f` to the operand's number.
template <double (*F)(double)>
bool math(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  out.set_number(F(out.number()));
  return true;
}

// Makes `out` a string holding `text` cut to the work buffer.
bool set_cut(Value& out, std::string_view text) {
  return out.set_string(text.substr(0, std::min(text.size(), kWorkBufferLimit)));
}

// Cuts a string value's own text to the work buffer.
void cut_to_work_buffer(Value& out) {
  // Expects `out` to hold a string already; callers run make_string first.
  std::string& s = out.string_storage();
  if (s.size() > kWorkBufferLimit) s.resize(kWorkBufferLimit);
}

// Reads a run of at most kMaxFormatDigits digits at f[i].
bool skip_digits(std::string_view f, std::size_t& i) {
  // Reads to the end of the run even when it is too long, and no digits at all are fine. The bound
  // lets "%5000s" through and refuses "%10000f".
  int n = 0;
  while (i < f.size() && is_c_digit(f[i])) ++i, ++n;
  return n <= kMaxFormatDigits;
}

// The result of a format routine: the work buffer after snprintf answered
// `written`, cut to the buffer.
bool set_formatted(Value& out, const WorkBuffer& buffer, int written) {
  if (written < 0) return out.set_string(std::string_view());
  // snprintf answers with the length the full text would have had: 5000 for "%5000s", though the
  // buffer holds just the first part. Without the minimum the view would run past the buffer.
  return out.set_string(std::string_view(buffer, std::min<std::size_t>(written, kWorkBufferLimit)));
}

// -1, 0 or 1 from a comparison result.
double sign_of(int c) { return c < 0 ? -1.0 : c > 0 ? 1.0 : 0.0; }

}  // namespace

// Accepts a format with exactly one conversion of the wanted kind, because snprintf is given
// exactly one argument. A '*' is refused, being neither flag, digit nor conversion letter: it
// would take a further argument.
bool is_valid_format(std::string_view f, char conversion) {
  const std::string_view flags = conversion == 's' ? "-" : "-+ #0";
  int conversions = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    if (++i == f.size()) return false;
    // "%%" prints a percent sign and uses no argument, so it is not counted.
    if (f[i] == '%') continue;
    while (i < f.size() && flags.find(f[i]) != std::string_view::npos) ++i;
    // A 0 here is the zero-padding flag, not a width digit.
    if (i < f.size() && f[i] == '0') return false;
    if (!skip_digits(f, i)) return false;
    // Steps over the point before reading the precision, which may be empty as in "%.f".
    if (i < f.size() && f[i] == '.' && !skip_digits(f, ++i)) return false;
    if (i == f.size()) return false;
    if (conversion == 's') {
      if (f[i] != 's') return false;
    } else {
      // "%lf" means the same as "%f" to snprintf. "%Lf" fails at the next test, since it would
      // expect a long double.
      if (f[i] == 'l' && ++i == f.size()) return false;
      if (std::string_view("eEfgG").find(f[i]) == std::string_view::npos) return false;
    }
    ++conversions;
  }
  return conversions == 1;
}

namespace fn {

// The template parameter's type picks the double version among the overloads of each std function.
// Domain errors come back as NaN or infinity and still count as success.
bool abs(const ExprNode& o, Value& out) { return math<std::fabs>(o, out); }
bool log10(const ExprNode& o, Value& out) { return math<std::log10>(o, out); }
bool ln(const ExprNode& o, Value& out) { return math<std::log>(o, out); }
bool exp(const ExprNode& o, Value& out) { return math<std::exp>(o, out); }
bool sin(const ExprNode& o, Value& out) { return math<std::sin>(o, out); }
bool arcsin(const ExprNode& o, Value& out) { return math<std::asin>(o, out); }
bool cos(const ExprNode& o, Value& out) { return math<std::cos>(o, out); }
bool arccos(const ExprNode& o, Value& out) { return math<std::acos>(o, out); }
bool tan(const ExprNode& o, Value& out) { return math<std::tan>(o, out); }
bool arctan(const ExprNode& o, Value& out) { return math<std::atan>(o, out); }

bool trunc(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out) || !out.make_string()) return false;
  std::string& s = out.string_storage();
  while (!s.empty() && is_c_space(s.back())) s.pop_back();
  return true;
}

// Changes the letters a to z and no others, whatever the locale, so bytes above 127 stay as they
// are.
bool strupr(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out) || !out.make_string()) return false;
  for (char& c : out.string_storage())
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return true;
}

bool strlwr(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out) || !out.make_string()) return false;
  for (char& c : out.string_storage())
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return true;
}

bool strlen(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  out.set_number(static_cast<double>(out.text().size()));
  return true;
}

bool ascii(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  // Going through an unsigned type makes the mask work for negative numbers too: -191 gives 65, an
  // "A". Zero becomes the empty string, as a text ends at its first NUL.
  char c = static_cast<char>(static_cast<uint64_t>(ops::to_integer(out.number())) & 0xFFu);
  return out.set_string(std::string_view(&c, c == '\0' ? 0 : 1));
}

bool strleft(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  int64_t n = ops::to_integer(scratch.number());
  std::size_t length = out.text().size();
  // A negative count, or one that covers the whole text, returns the left value untouched, so 5
  // STRLEFT 20 is still a number.
  if (n < 0 || length <= static_cast<uint64_t>(n)) return true;
  if (!out.make_string()) return false;
  out.string_storage().resize(std::min<std::size_t>(static_cast<std::size_t>(n), kWorkBufferLimit));
  return true;
}

bool strright(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  int64_t n = ops::to_integer(scratch.number());
  std::size_t length = out.text().size();
  if (n < 0 || length <= static_cast<uint64_t>(n)) return true;
  if (!out.make_string()) return false;
  std::string& s = out.string_storage();
  // Here the count is below the length, so the subtraction cannot wrap. For "SMITH     " and 3 the
  // first 7 characters go.
  s.erase(0, length - static_cast<std::size_t>(n));
  cut_to_work_buffer(out);
  return true;
}

bool fformat(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  // A refused format becomes the result itself, so the user sees what was wrong with it.
  if (!is_valid_format(scratch.text(), 'f')) return set_cut(out, scratch.text());
  const char* format = scratch.c_text();
  double d = out.number();
  // Holds the C locale while snprintf runs, so that the decimal point is a period.
  CLocaleScope c_locale;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  WorkBuffer buffer;
  int written = std::snprintf(buffer, sizeof buffer, format, d);
#pragma GCC diagnostic pop
  return set_formatted(out, buffer, written);
}

bool sformat(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  if (!is_valid_format(scratch.text(), 's')) return set_cut(out, scratch.text());
  const char* format = scratch.c_text();
  // Points into `out`, which therefore must not change until snprintf has copied the text into the
  // buffer.
  const char* text = out.c_text();
  CLocaleScope c_locale;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  WorkBuffer buffer;
  int written = std::snprintf(buffer, sizeof buffer, format, text);
#pragma GCC diagnostic pop
  return set_formatted(out, buffer, written);
}

bool strcat(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch) || !out.make_string()) return false;
  // Cutting the left text first keeps the subtraction below from wrapping under zero. With 1998 of
  // 1999 characters used, one character of the right text still fits.
  cut_to_work_buffer(out);
  std::string& s = out.string_storage();
  std::string_view add = scratch.text();
  add = add.substr(0, std::min(add.size(), kWorkBufferLimit - s.size()));
  try {
    s.append(add.data(), add.size());
  } catch (const std::bad_alloc&) {
    report_code(kOutOfMemory);
    return false;
  }
  return true;
}

bool strcmp(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  // char_traits<char> compares as unsigned char, as the C library's strcmp.
  out.set_number(sign_of(out.text().compare(scratch.text())));
  return true;
}

bool strncmp(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  std::string_view r = scratch.text();
  std::string_view l = out.text();
  // Compares over the length of the right text. A shorter left text still ranks lower, so "AB"
  // against "ABC" gives -1, and an empty right text matches everything.
  out.set_number(sign_of(l.substr(0, std::min(l.size(), r.size())).compare(r)));
  return true;
}

bool strstr(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out) || !right.evaluate(scratch)) return false;
  std::size_t at = out.text().find(scratch.text());
  // Positions count from 1, which leaves 0 free for "not found". An empty right text is found at
  // once and gives 1.
  out.set_number(at == std::string_view::npos ? 0.0 : static_cast<double>(at + 1));
  return true;
}

}  // namespace fn

}  // namespace tally
