// ColumnOrder: records put in the order of one field's values in memory,
// for a grid sorted by a column that no index follows. Built at once on
// every core (build: the records read and added in parts, each part
// sorted, the parts merged in pieces), on a thread beside the window's,
// which watches its progress and can stop it.
//
// Order of values, ascending; records with equal values by record number:
//   - C, D, L fields: the stored bytes, byte by byte (a blank date, all
//     blanks, comes before every date);
//   - N, F fields and the binary numbers (I, Y, B, +): the number the
//     field's text or codec shows, blanks before every number;
//   - any other type: the text its codec shows, byte by byte.
// Memo and binary fields (M, G, P, W, Q, V) have no order: sortable() says so.
//
// Memory: 24 bytes per record while sorting, the bytes of a text field
// beyond its first 16 (a 20-byte NAME: 4) and 4 for the result while
// merging; the finished order is 4 bytes per record. At ten million records
// of a 20-byte field, 320 MB at the peak, 40 MB for the result.
#ifndef TALLY_SHELL_COLUMN_ORDER_H_
#define TALLY_SHELL_COLUMN_ORDER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "db/key_order_selection.h"
#include "dbf/table.h"

namespace tally {

class RecordCodec;
class Table;

class ColumnOrder {
 public:
  // Whether field `field` of `table` has an order of its values.
  static bool sortable(const Table& table, int field);

  // An order over field `field` of `table`; the table and `codec` (made for
  // it) must outlive the order. REQUIRES: sortable(table, field).
  ColumnOrder(const Table& table, const RecordCodec& codec, int field);
  ColumnOrder(const ColumnOrder&) = delete;
  ColumnOrder& operator=(const ColumnOrder&) = delete;
  ~ColumnOrder();

  // Room for `records` records (a hint).
  void reserve(std::size_t records);
  // Adds record `record`, `stored` its bytes as stored (flag, then the
  // data: the table's record_length bytes). Any order of records. May
  // throw std::bad_alloc.
  void add(std::uint32_t record, const char* stored);

  // The whole order of the records that `wanted(record, stored)` accepts,
  // among the records `pass` reads (every record of the table), into `out`
  // in ascending order; on every core (each core adds and sorts a part of
  // the records, then merges a piece of the result), meant for a thread
  // beside the main thread: it reads only through `pass` and reports
  // nothing. `wanted` may be called on several threads at once. `done`
  // counts the records read, then the entries merged (2 units per row in
  // all). False when `stop` was set or memory ran out (`out` then
  // meaningless). The order is the same whatever the number of cores.
  template <typename Wanted>
  static bool build(const Table& table, const RecordCodec& codec, int field, const RecordPass& pass, Wanted wanted,
                    const std::atomic<bool>& stop, std::atomic<std::uint64_t>& done, std::vector<std::uint32_t>& out);

  std::size_t added() const { return entries_.size(); }
  std::size_t memory_held() const;

  // Where `typed` (a user's text, in the table's bytes) falls among the
  // sorted `records` of field `field`: the first whose value is not below
  // the typed one (for a text, the first that starts with it or comes
  // after it); records.size() when every value is below. `read` gives a
  // record's stored bytes, or nullptr.
  template <typename Read>
  static std::size_t lower_bound(const Table& table, const RecordCodec& codec, int field,
                                 const std::vector<std::uint32_t>& records, std::string_view typed, Read read);

  // The comparable form of one value: its first 16 bytes as two words and,
  // for a text beyond them, the rest.
  struct Key {
    std::uint64_t prefix = 0;
    std::uint64_t second = 0;
    std::string rest;
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of_stored(const Table& table, const RecordCodec& codec, int field, const char* stored);
  static Key key_of_typed(const Table& table, int field, std::string_view typed);

 private:
  enum class Kind { kBytes, kNumber, kShown };
  struct Entry {
    std::uint64_t prefix;  // The value's first 8 bytes, or its number, comparable as unsigned.
    std::uint64_t second;  // Its next 8 bytes.
    std::uint32_t record;
    std::uint32_t slot;    // Where its rest is in rest_, by order of adding.
  };
  static Kind kind_of(const Table& table, int field);
  static std::size_t rest_size_of(const Table& table, const RecordCodec& codec, int field);
  bool less(const Entry& a, const Entry& b) const;
  // less() between entries of two orders of the same field.
  static bool less_across(const ColumnOrder& pa, const Entry& a, const ColumnOrder& pb, const Entry& b);
  // Sorts each part, then merges them all into `out`, on every core.
  static bool build_parts(std::vector<std::unique_ptr<ColumnOrder>>& parts, const std::atomic<bool>& stop,
                          std::atomic<std::uint64_t>& done, std::vector<std::uint32_t>& out);

  const Table& table_;
  const RecordCodec& codec_;
  int field_;
  Kind kind_;
  std::size_t rest_size_;     // Bytes of a text after its prefix; 0 for numbers.
  std::vector<Entry> entries_;
  std::vector<char> rest_;    // rest_size_ bytes per entry, by slot.
  std::string shown_;         // Reused by kShown values.
};

template <typename Wanted>
bool ColumnOrder::build(const Table& table, const RecordCodec& codec, int field, const RecordPass& pass, Wanted wanted,
                        const std::atomic<bool>& stop, std::atomic<std::uint64_t>& done,
                        std::vector<std::uint32_t>& out) {
  out.clear();
  const std::uint32_t count = table.record_count();
  const unsigned n = RecordPass::tasks(count);
  std::vector<std::unique_ptr<ColumnOrder>> parts;
  try {
    for (unsigned i = 0; i < n; ++i) parts.push_back(std::make_unique<ColumnOrder>(table, codec, field));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::atomic<bool> lacked{false};
  const bool read = pass.run(1, count + 1, stop, done, [&](unsigned task, std::uint32_t record, const char* stored) {
    if (stored == nullptr || lacked.load(std::memory_order_relaxed) || !wanted(record, stored)) return;
    try {
      parts[task]->add(record, stored);
    } catch (const std::bad_alloc&) {
      lacked.store(true);
    }
  });
  if (!read || lacked.load()) return false;
  return build_parts(parts, stop, done, out);
}


template <typename Read>
std::size_t ColumnOrder::lower_bound(const Table& table, const RecordCodec& codec, int field,
                                     const std::vector<std::uint32_t>& records, std::string_view typed, Read read) {
  const Key wanted = key_of_typed(table, field, typed);
  std::size_t low = 0;
  std::size_t high = records.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const char* stored = read(records[mid]);
    if (stored == nullptr) return records.size();
    if (key_of_stored(table, codec, field, stored) < wanted)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

}  // namespace tally

#endif  // TALLY_SHELL_COLUMN_ORDER_H_
