#include "expr/token.h"

#include <charconv>
#include <cstdio>

#include "expr/c_locale.h"

namespace tally {

namespace {

// Tried in this order, so that "!=" wins over "!" and "<=" over "<".
constexpr std::string_view kSymbols[] = {"!=", ">=", "<=", "(", ")", "|", "&", "!",
                                         "<",  ">",  "=",  "-", "+", "*", "/", ","};

// The delimited token from text[position] to the next `close`, both
// included, or to the end of the text.
std::size_t read_delimited(std::string_view text, std::size_t position, char close, std::string& token) {
  std::size_t end = text.find(close, position + 1);
  end = end == std::string_view::npos ? text.size() : end + 1;
  token.assign(text.substr(position, end - position));
  return end;
}

// Every character a scan of a double that starts with a digit can use:
// decimal and hexadecimal digits, the point, exponents and their signs.
bool may_continue_number(char c) {
  return is_expr_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == '+' ||
         c == '-' || c == 'x' || c == 'X' || c == 'p' || c == 'P';
}

std::size_t read_number(std::string_view text, std::size_t position, std::string& token) {
  // The scan gets only the run of characters it may use, so that it never
  // measures the rest of a long text for every number in it.
  std::size_t end = position;
  while (end < text.size() && may_continue_number(text[end])) ++end;
  token.assign(text.substr(position, end - position));
  double d = 0.0;
  int used = 0;
  int got;
  {
    CLocaleScope c_locale;
    got = std::sscanf(token.c_str(), "%lf%n", &d, &used);
  }
  // The scan fails on a digit that starts no number it accepts ("0x" with
  // no hex digit after it); the digit alone is then the number.
  if (got != 1 || used <= 0) {
    d = static_cast<double>(text[position] - '0');
    used = 1;
  }
  char buffer[32];
  std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 6);
  token.assign(buffer, r.ptr);
  return position + static_cast<std::size_t>(used);
}

}  // namespace

std::size_t read_token(std::string_view text, std::size_t position, std::string& token, bool& is_number) {
  while (position < text.size() && is_expr_space(text[position])) ++position;
  token.clear();
  is_number = false;
  if (position >= text.size()) return position;
  char c = text[position];
  if (is_expr_digit(c)) {
    is_number = true;
    return read_number(text, position, token);
  }
  if (c == '"') return read_delimited(text, position, '"', token);
  if (c == '[') return read_delimited(text, position, ']', token);
  if (is_expr_punct(c)) {
    std::string_view rest = text.substr(position);
    for (std::string_view symbol : kSymbols) {
      if (rest.starts_with(symbol)) {
        token.assign(symbol);
        return position + symbol.size();
      }
    }
    return position;
  }
  std::size_t end = position;
  while (end < text.size() && (is_expr_letter(text[end]) || is_expr_digit(text[end]) || text[end] == '_')) ++end;
  token.assign(text.substr(position, end - position));
  return end;
}

}  // namespace tally
