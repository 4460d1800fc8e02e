// Letter case of names (fields, operators, variables): only the ASCII
// letters have a case, whatever the table's code page, so that a name
// matches the same way on every machine.
#ifndef TALLY_SUPPORT_ASCII_CASE_H_
#define TALLY_SUPPORT_ASCII_CASE_H_

#include <string_view>

namespace tally {

inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII-only case-insensitive equality, as field names are compared.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

}  // namespace tally

#endif  // TALLY_SUPPORT_ASCII_CASE_H_
