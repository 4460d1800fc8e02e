// The C locale for the expression language's number formatting and
// scanning, whatever locale the process or the desktop has set: a number
// is always written and read with a point, never a comma.
#ifndef TALLY_EXPR_C_LOCALE_H_
#define TALLY_EXPR_C_LOCALE_H_

#include <locale.h>

namespace tally {

// The "C" locale object, made on first use and kept for the whole run.
locale_t c_locale();

// Switches the calling thread to the C locale for its lifetime, so that the
// C library's printf and scanf families inside it use the point.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(uselocale(c_locale())) {}
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;
  ~CLocaleScope() { uselocale(previous_); }

 private:
  locale_t previous_;
};

}  // namespace tally

#endif  // TALLY_EXPR_C_LOCALE_H_
