// Allocation that may fail, without exceptions: the one way the program makes
// an object or a buffer whose allocation it checks.
//
// Both answer nullptr when memory is short and report nothing: the caller
// reports (report_code(kOutOfMemory), or a message of its own) where the
// failure matters, and stops. try_make also answers nullptr when T's own
// constructor runs out of memory (throws std::bad_alloc).
#ifndef TALLY_SUPPORT_TRY_MAKE_H_
#define TALLY_SUPPORT_TRY_MAKE_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tally {

template <class T, class... Args>
std::unique_ptr<T> try_make(Args&&... args) {
  try {
    return std::unique_ptr<T>(new T(std::forward<Args>(args)...));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// `count` elements default-initialised, as `new T[count]` leaves them (a
// buffer of char is not cleared).
template <class T>
std::unique_ptr<T[]> try_make_array(std::size_t count) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

}  // namespace tally

#endif  // TALLY_SUPPORT_TRY_MAKE_H_
