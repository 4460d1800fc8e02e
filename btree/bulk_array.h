// A growing array of trivially copyable values in memory mapped for it
// alone, for the entries a rebuild collects one by one on one thread:
// reserve() maps the room at once (or extends it, without copying) and
// touches its pages on every core, so that filling it never waits for the
// system to zero a page (for the ten million entries of a large table that
// was half the time of collecting them). Internal to btree/.
#ifndef TALLY_BTREE_BULK_ARRAY_H_
#define TALLY_BTREE_BULK_ARRAY_H_

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

#include "support/parallel.h"

namespace tally {

template <class T>
class BulkArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BulkArray() = default;
  ~BulkArray() { release(); }
  BulkArray(const BulkArray&) = delete;
  BulkArray& operator=(const BulkArray&) = delete;

  // Room for at least `n` values in all. False when the system gives no
  // more memory (the values are then as they were).
  bool reserve(std::size_t n) {
    if (n <= capacity_) return true;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = (n * sizeof(T) + page - 1) / page * page;
    void* space = data_ == nullptr ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
    if (space == MAP_FAILED) return false;
    // The new pages' first touch, on every core.
    char* const base = static_cast<char*>(space);
    const std::size_t from = mapped_ / page, to = bytes / page;
    for_slices(to - from, 512, [&](std::size_t first, std::size_t last) {
      for (std::size_t p = from + first; p < from + last; ++p) static_cast<volatile char*>(base)[p * page] = 0;
    });
    data_ = static_cast<T*>(space);
    mapped_ = bytes;
    capacity_ = bytes / sizeof(T);
    return true;
  }
  // Adds `value` at the end, making room by doubling; false when there is
  // none (nothing is added).
  bool push_back(const T& value) {
    if (size_ == capacity_ && !reserve(std::max<std::size_t>(capacity_ * 2, 4096))) return false;
    data_[size_++] = value;
    return true;
  }
  // Makes the array `n` long (n <= the room reserve() made); the values
  // added that way are for the caller to set.
  void grow_to(std::size_t n) { size_ = std::max(size_, std::min(n, capacity_)); }
  // Drops the values from `n` on (n <= size()).
  void shrink_to(std::size_t n) { size_ = std::min(size_, n); }

  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void release() {
    if (data_ != nullptr) ::munmap(static_cast<void*>(data_), mapped_);
    data_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // Values.
  std::size_t mapped_ = 0;    // Bytes.
};

}  // namespace tally

#endif  // TALLY_BTREE_BULK_ARRAY_H_
