#include "expr/value.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "expr/c_locale.h"
#include "support/error_sink.h"

namespace tally {

locale_t c_locale() {
  // newlocale fails only for lack of memory; LC_GLOBAL_LOCALE is then the
  // best there is, and the program never changes LC_NUMERIC from "C".
  static const locale_t c = [] {
    locale_t l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr) ? l : LC_GLOBAL_LOCALE;
  }();
  return c;
}

std::size_t format_number(double d, char* out) {
  // to_chars with a precision is "%f" in the C locale, without the locale
  // lookup and the format parsing of printf on every call.
  std::to_chars_result r = std::to_chars(out, out + kMaxNumberText, d, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return 0;  // Cannot happen: kMaxNumberText holds any double.
  return static_cast<std::size_t>(r.ptr - out);
}

double scan_number(const char* text) {
  // Fields hold plain decimals ("  1250.50"), and every numeric field an
  // expression touches is scanned once per record. A decimal of at most 15
  // digits and no exponent is an integer below 2^53 divided by a power of
  // ten of at most 10^15, both exact doubles, so one division gives the
  // correctly rounded value: exactly what strtod answers. Anything else
  // (exponents, hex, inf, nan, long digit strings, no digits) goes to it.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (;; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (++digits > 15) return strtod_l(text, nullptr, c_locale());
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      if (point) ++decimals;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0 || *p == 'e' || *p == 'E' || *p == 'x' || *p == 'X') return strtod_l(text, nullptr, c_locale());
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const double value = static_cast<double>(mantissa) / kPowers[decimals];
  return negative ? -value : value;
}

std::string_view Value::text() const {
  if (!is_string_) {
    char buffer[kMaxNumberText];
    std::size_t n = format_number(number_, buffer);
    try {
      text_.assign(buffer, n);
    } catch (const std::bad_alloc&) {
      report_code(kOutOfMemory);
      text_.clear();
    }
  }
  return text_;
}

const char* Value::c_text() const {
  text();
  return text_.c_str();
}

double Value::number() const { return is_string_ ? scan_number(text_.c_str()) : number_; }

void Value::set_number(double d) {
  is_string_ = false;
  number_ = d;
}

bool Value::set_string(std::string_view text) {
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size()))
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  is_string_ = true;
  try {
    text_.assign(text.data(), text.size());
  } catch (const std::bad_alloc&) {
    text_.clear();
    report_code(kOutOfMemory);
    return false;
  }
  return true;
}

bool Value::make_string() {
  if (is_string_) return true;
  char buffer[kMaxNumberText];
  std::size_t n = format_number(number_, buffer);
  return set_string(std::string_view(buffer, n));
}

}  // namespace tally
