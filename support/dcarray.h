// dcarray: a growable array of owned, named, polymorphic items with lookup
// by name (ASCII letter case ignored).
//
// Capacity, growth step and count are 16-bit as the design has them. The
// block starts at the initial capacity (halved until an allocation succeeds)
// and grows by the step; a failed growth halves the step for good. The array
// owns its items: clear() and the destructor destroy every item in it.
#ifndef TALLY_SUPPORT_DCARRAY_H_
#define TALLY_SUPPORT_DCARRAY_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "support/named_item.h"

namespace tally {

class dcarray {
 public:
  // Reports "Out of memory in dcarray::dcarray()" (code 12) when no block of
  // any size down to one slot can be had, or initial_capacity is not positive.
  explicit dcarray(int16_t initial_capacity);
  dcarray(const dcarray&) = delete;
  dcarray& operator=(const dcarray&) = delete;
  ~dcarray();

  int16_t count() const { return count_; }
  int16_t capacity() const { return capacity_; }
  // REQUIRES: 0 <= index < count().
  NamedItem* at(int index) const { return slots_[index]; }
  // Takes ownership of `item`. On out of memory reports code 12, destroys
  // nothing, stores nothing and answers false; the caller keeps the item.
  bool append(NamedItem* item);
  bool append(std::unique_ptr<NamedItem> item);
  // Index of the first item whose name equals `name` ignoring ASCII case, or -1.
  int find(std::string_view name) const;
  // Destroys every item; count becomes 0, capacity is kept.
  void clear();

 private:
  int16_t capacity_ = 0;
  int16_t step_ = 0;  // Growth step, halved for good after a failed growth.
  int16_t count_ = 0;
  NamedItem** slots_ = nullptr;
};

// ASCII-only case-insensitive equality, as field names are compared.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tally

#endif  // TALLY_SUPPORT_DCARRAY_H_
