// The result of evaluating an expression: a number or a string.
//
// A Value is a small value type that owns its storage and is reused: an
// evaluation writes into a Value the caller provides, so that evaluating the
// same expression for record after record allocates nothing once the
// value's text storage has grown to the longest text seen. NumberValue and
// StringValue are the two ways of making one; they add no data, so either
// may be held as a plain Value.
//
//   kind    text()                                  number()
//   number  the double printed with "%f" (six       the double
//           decimals: 3 gives 3.000000), in the C
//           locale, never cut
//   string  the text itself                         the C library's atof of the
//                                                   text in the C locale: leading
//                                                   space skipped, the longest
//                                                   leading number, 0 when none
//
// A value is true when its number is not zero: +0 and -0 are false, a NaN is
// true, a string is true when the number at its start is not zero.
//
// Texts end at their first NUL byte, as every consumer of a text (the
// comparisons, the index keys, the formats) treats it: a field whose bytes
// hold a NUL gives the text before it.
#ifndef TALLY_EXPR_VALUE_H_
#define TALLY_EXPR_VALUE_H_

#include <string>
#include <string_view>

namespace tally {

class Value {
 public:
  // The number 0.
  Value() = default;
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  Value(Value&&) = default;
  Value& operator=(Value&&) = default;
  virtual ~Value() = default;

  bool is_string() const { return is_string_; }
  // A string's own text, or a number's "%f" text. The view stays valid until
  // the value is changed or text() is called on it again.
  std::string_view text() const;
  // As text(), NUL-terminated.
  const char* c_text() const;
  // The number itself, or the number at the start of the string.
  double number() const;
  bool is_true() const { return number() != 0.0; }

  // Makes the value the number `d`.
  void set_number(double d);
  // Makes the value a string holding `text` up to its first NUL. On lack of
  // memory reports code 12 (report_code), leaves the value the empty string
  // and answers false.
  bool set_string(std::string_view text);
  // Makes the value a string of its current text (a number's "%f" form);
  // a string stays as it is. Answers false on lack of memory (reported).
  bool make_string();
  // The string's own storage, for changes in place (case changes, cutting).
  // REQUIRES: is_string(). The caller must not store a NUL in it.
  std::string& string_storage() { return text_; }

 private:
  bool is_string_ = false;
  double number_ = 0.0;
  // A string's text; for a number, the scratch area text() formats into.
  mutable std::string text_;
};

// A Value made from a number.
class NumberValue : public Value {
 public:
  explicit NumberValue(double d) { set_number(d); }
};

// A Value made from a text. With a length of 0 the whole text is copied,
// otherwise exactly `length` characters of it (never beyond text.size());
// either way the copy ends at the first NUL.
class StringValue : public Value {
 public:
  explicit StringValue(std::string_view text, std::size_t length = 0) {
    set_string(length == 0 ? text : text.substr(0, length));
  }
};

// The "%f" text of `d` in the C locale: inf, -inf, nan or -nan for the
// values that are no finite number. Writes into `out` and answers the
// number of characters; `out` must hold kMaxNumberText characters.
inline constexpr std::size_t kMaxNumberText = 400;  // 309 digits of 1e308, sign, point, 6 decimals
std::size_t format_number(double d, char* out);
// The C library's atof of `text` in the C locale. REQUIRES: NUL-terminated.
double scan_number(const char* text);

}  // namespace tally

#endif  // TALLY_EXPR_VALUE_H_
