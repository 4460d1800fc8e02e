/*
 * Implements a growable array of owned item pointers over a calloc/realloc block, plus the
 * comparison that find() uses. The constructor sets capacity and step alike, and append() adds the
 * step when the block is full. clear() deletes the items, and the destructor runs it before
 * freeing the block.
 */
#include "support/dcarray.h"

#include <cstdlib>
#include <limits>

#include "support/error_sink.h"

namespace tally {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

dcarray::dcarray(int16_t initial_capacity) {
  int capacity = initial_capacity;
  while (capacity > 0) {
    slots_ = static_cast<NamedItem**>(std::calloc(static_cast<std::size_t>(capacity), sizeof(NamedItem*)));
    if (slots_ != nullptr) {
      capacity_ = step_ = static_cast<int16_t>(capacity);
      return;
    }
    capacity /= 2;
  }
  report(kOutOfMemory, "Out of memory in dcarray::dcarray()");
}

dcarray::~dcarray() {
  clear();
  std::free(slots_);
}

bool dcarray::append(NamedItem* item) {
  if (count_ == capacity_) {
    bool grown = false;
    // A size above 32767 counts as a failed growth: at capacity 32640 with step 128, 32768 is too
    // large, so the step becomes 64 and the capacity 32704. A failed realloc leaves the old block
    // valid, so slots_ changes only on success. Once the step is 0, a full array refuses every
    // append.
    while (step_ != 0) {
      int wanted = capacity_ + step_;
      void* block = nullptr;
      if (wanted <= std::numeric_limits<int16_t>::max())
        block = std::realloc(slots_, static_cast<std::size_t>(wanted) * sizeof(NamedItem*));
      if (block != nullptr) {
        slots_ = static_cast<NamedItem**>(block);
        capacity_ = static_cast<int16_t>(wanted);
        grown = true;
        break;
      }
      step_ = static_cast<int16_t>(step_ / 2);
    }
    if (!grown) {
      report_code(kOutOfMemory);
      return false;
    }
  }
  slots_[count_++] = item;
  return true;
}

bool dcarray::append(std::unique_ptr<NamedItem> item) {
  if (!append(item.get())) return false;
  // Ownership is let go only once the item is stored; after a failed append the parameter still
  // owns it and destroys it.
  item.release();
  return true;
}

int dcarray::find(std::string_view name) const {
  for (int i = 0; i < count_; ++i) {
    const char* item_name = slots_[i] != nullptr ? slots_[i]->name() : nullptr;
    if (item_name != nullptr && equal_ignoring_ascii_case(item_name, name)) return i;
  }
  return -1;
}

void dcarray::clear() {
  for (int i = 0; i < count_; ++i) {
    delete slots_[i];
    slots_[i] = nullptr;
  }
  count_ = 0;
}

}  // namespace tally
