/*
 * Turns the values of one field into keys that compare as plain unsigned words, then sorts and
 * merges them into a list of record numbers. add() appends one entry per record to a part; once
 * the parts are filled, build_parts() sorts each one and merges them all in parallel. For a search
 * in the finished order, key_of_stored() and key_of_typed() make the same kind of key for a single
 * value. All of these must agree on the order, or a search would land in the wrong place.
 */
#include "shell/column_order.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "dbf/field_codec.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "support/parallel.h"

namespace tally {

namespace {

// A value's first bytes are kept in its entry, two 8-byte words compared
// as numbers: most comparisons end there, without a look at the rest.
constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kPrefixBytes = 2 * kWordBytes;

// Packs eight bytes with the first one highest, so that comparing two words gives the same result
// as comparing their bytes from the left. Bytes past the end count as 0: "AB" gives
// 0x4142000000000000. The cast to unsigned char ranks bytes from 0x80 up above ASCII, as memcmp
// does.
std::uint64_t big_endian_word(std::string_view bytes, std::size_t from) {
  std::uint64_t word = 0;
  for (std::size_t i = from; i < from + kWordBytes; ++i)
    word = (word << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
  return word;
}
std::uint64_t big_endian_prefix(std::string_view bytes) { return big_endian_word(bytes, 0); }
std::uint64_t big_endian_second(std::string_view bytes) { return big_endian_word(bytes, kWordBytes); }

// A number as an unsigned value of the same order; blanks (no number) as 0,
// below every number.
std::uint64_t number_prefix(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\0')) ++start;
  if (start == text.size()) return 0;
  // The field's text is short (a dBASE number has at most 20 characters);
  // strtod needs it NUL-terminated. The C locale is the program's numeric
  // locale: a point is the decimal separator.
  char copy[64];
  const std::size_t length = std::min(text.size() - start, sizeof copy - 1);
  std::memcpy(copy, text.data() + start, length);
  copy[length] = '\0';
  char* end = nullptr;
  const double value = std::strtod(copy, &end);
  // Text that strtod cannot read, and a NaN, which has no place in an order, rank with the blanks.
  if (end == copy || value != value) return 0;
  // Minus zero becomes plain zero so that the two are equal. For example 1.0 (0x3FF0000000000000)
  // becomes 0xBFF0000000000000, -1.0 becomes 0x400FFFFFFFFFFFFF and -2.0 becomes
  // 0x3FFFFFFFFFFFFFFF, which puts them in the order -2, -1, 1.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
  // Negative numbers reverse their order when their bits are flipped; the
  // sign bit set on the others puts them above.
  const std::uint64_t ordered = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  return ordered == 0 ? 1 : ordered;
}

}  // namespace

// Binary numbers go with the numbers rather than the bytes, because their stored bytes do not sort
// by value; add() and key_of_stored() have the codec write them as text first.
ColumnOrder::Kind ColumnOrder::kind_of(const Table& table, int field) {
  switch (table.field(field).type()) {
    case 'C':
    case 'D':
    case 'L':
      return Kind::kBytes;
    case 'N':
    case 'F':
    case 'I':
    case 'Y':
    case 'B':
    case '+':
      return Kind::kNumber;
    default:
      return Kind::kShown;
  }
}

// The range is checked before the field is looked up, so any int may be passed.
bool ColumnOrder::sortable(const Table& table, int field) {
  if (field < 0 || field >= table.field_count()) return false;
  const FieldDesc& desc = table.field(field);
  if (is_memo_field(desc)) return false;
  switch (desc.type()) {
    case 'G':
    case 'P':
    case 'W':
    case 'Q':
    case 'V':
      return false;
    default:
      return true;
  }
}

// The number of bytes each entry keeps outside its two words: a 20-byte C field gives 4, one of 16
// bytes or fewer gives 0. A number fits whole into the first word.
std::size_t ColumnOrder::rest_size_of(const Table& table, const RecordCodec& codec, int field) {
  switch (kind_of(table, field)) {
    case Kind::kBytes: {
      const std::size_t length = table.field(field).length();
      return length > kPrefixBytes ? length - kPrefixBytes : 0;
    }
    case Kind::kNumber:
      return 0;
    case Kind::kShown: {
      const std::size_t width = static_cast<std::size_t>(std::max(codec.shown_width(field), 0));
      return width > kPrefixBytes ? width - kPrefixBytes : 0;
    }
  }
  return 0;
}

ColumnOrder::ColumnOrder(const Table& table, const RecordCodec& codec, int field)
    : table_(table),
      codec_(codec),
      field_(field),
      kind_(kind_of(table, field)),
      rest_size_(rest_size_of(table, codec, field)) {}

void ColumnOrder::reserve(std::size_t records) {
  entries_.reserve(records);
  rest_.reserve(records * rest_size_);
}

// Must build its key by the same rules as add(), since lower_bound() searches with it an order
// that add() made. It is static and uses local strings, so it needs no ColumnOrder.
ColumnOrder::Key ColumnOrder::key_of_stored(const Table& table, const RecordCodec& codec, int field,
                                            const char* stored) {
  const FieldDesc& desc = table.field(field);
  const std::size_t record_length = table.record_length();
  const std::size_t start = std::min<std::size_t>(desc.offset(), record_length);
  const std::size_t length = std::min<std::size_t>(desc.length(), record_length - start);
  const std::string_view bytes(stored + 1 + start, length);
  Key key;
  switch (kind_of(table, field)) {
    case Kind::kBytes:
      key.prefix = big_endian_prefix(bytes);
      key.second = big_endian_second(bytes);
      if (bytes.size() > kPrefixBytes) key.rest.assign(bytes.substr(kPrefixBytes));
      break;
    case Kind::kNumber: {
      if (desc.type() == 'N' || desc.type() == 'F') {
        key.prefix = number_prefix(bytes);
      } else {
        std::string shown;
        codec.append_shown(field, stored + 1, record_length, shown);
        key.prefix = number_prefix(shown);
      }
      break;
    }
    case Kind::kShown: {
      std::string shown;
      codec.append_shown(field, stored + 1, record_length, shown);
      key.prefix = big_endian_prefix(shown);
      key.second = big_endian_second(shown);
      const std::size_t rest = rest_size_of(table, codec, field);
      if (rest > 0) {
        // Pads or cuts the text to the field's shown width, so that the rest has the same length
        // for every record, as in add().
        shown.resize(kPrefixBytes + rest, ' ');
        key.rest.assign(shown, kPrefixBytes, rest);
      }
      break;
    }
  }
  return key;
}

ColumnOrder::Key ColumnOrder::key_of_typed(const Table& table, int field, std::string_view typed) {
  Key key;
  // A typed text that holds no number gets 0 here and so falls before every record.
  if (kind_of(table, field) == Kind::kNumber) {
    key.prefix = number_prefix(typed);
    return key;
  }
  // A typed text is the start of a value: padded with the lowest byte, it
  // comes before every value that starts with it.
  key.prefix = big_endian_prefix(typed);
  key.second = big_endian_second(typed);
  if (typed.size() > kPrefixBytes) key.rest.assign(typed.substr(kPrefixBytes));
  return key;
}

// The slot is the entry's position before sorting. Sorting moves entries but leaves rest_ alone,
// so slot * rest_size_ still finds the bytes; for that, each call must append exactly rest_size_
// bytes. If memory runs out between the two appends they no longer match, and build() then gives
// up the whole order.
void ColumnOrder::add(std::uint32_t record, const char* stored) {
  const auto slot = static_cast<std::uint32_t>(entries_.size());
  std::uint64_t prefix = 0;
  std::uint64_t second = 0;
  const FieldDesc& desc = table_.field(field_);
  const std::size_t record_length = table_.record_length();
  const std::size_t start = std::min<std::size_t>(desc.offset(), record_length);
  const std::size_t length = std::min<std::size_t>(desc.length(), record_length - start);
  const char* bytes = stored + 1 + start;
  switch (kind_) {
    case Kind::kBytes:
      prefix = big_endian_prefix(std::string_view(bytes, length));
      second = big_endian_second(std::string_view(bytes, length));
      if (rest_size_ > 0) rest_.insert(rest_.end(), bytes + kPrefixBytes, bytes + kPrefixBytes + rest_size_);
      break;
    case Kind::kNumber:
      if (desc.type() == 'N' || desc.type() == 'F') {
        prefix = number_prefix(std::string_view(bytes, length));
      } else {
        shown_.clear();
        codec_.append_shown(field_, stored + 1, record_length, shown_);
        prefix = number_prefix(shown_);
      }
      break;
    case Kind::kShown:
      shown_.clear();
      codec_.append_shown(field_, stored + 1, record_length, shown_);
      prefix = big_endian_prefix(shown_);
      second = big_endian_second(shown_);
      if (rest_size_ > 0) {
        shown_.resize(kPrefixBytes + rest_size_, ' ');
        rest_.insert(rest_.end(), shown_.begin() + kPrefixBytes, shown_.end());
      }
      break;
  }
  entries_.push_back({prefix, second, record, slot});
}

bool ColumnOrder::less(const Entry& a, const Entry& b) const {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.second != b.second) return a.second < b.second;
  if (rest_size_ > 0) {
    const int c = std::memcmp(rest_.data() + std::size_t{a.slot} * rest_size_,
                              rest_.data() + std::size_t{b.slot} * rest_size_, rest_size_);
    if (c != 0) return c < 0;
  }
  // The record number makes the order total. std::sort does not keep equal elements in place, and
  // slots depend on how the records were shared out, so without it equal values could come out
  // differently from run to run.
  return a.record < b.record;
}

ColumnOrder::~ColumnOrder() = default;

// Each entry's slot counts within its own order's rest_, hence the two orders beside the two
// entries. Both are over the same field, so one rest size serves for both.
bool ColumnOrder::less_across(const ColumnOrder& pa, const Entry& a, const ColumnOrder& pb, const Entry& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.second != b.second) return a.second < b.second;
  const std::size_t rest = pa.rest_size_;
  if (rest > 0) {
    const int c = std::memcmp(pa.rest_.data() + std::size_t{a.slot} * rest, pb.rest_.data() + std::size_t{b.slot} * rest,
                              rest);
    if (c != 0) return c < 0;
  }
  return a.record < b.record;
}

// Needs at least one part, since the largest is looked up even when all are empty. The sort does
// not watch `stop`, so it is tested once the sort is over.
bool ColumnOrder::build_parts(std::vector<std::unique_ptr<ColumnOrder>>& parts, const std::atomic<bool>& stop,
                              std::atomic<std::uint64_t>& done, std::vector<std::uint32_t>& out) {
  const unsigned n = static_cast<unsigned>(parts.size());
  // Each part sorted on a core of its own.
  run_in_parallel(n, [&parts](unsigned i) {
    ColumnOrder& part = *parts[i];
    std::sort(part.entries_.begin(), part.entries_.end(),
              [&part](const Entry& a, const Entry& b) { return part.less(a, b); });
  });
  if (stop.load()) return false;
  std::size_t total = 0;
  std::size_t largest = 0;
  for (unsigned i = 0; i < n; ++i) {
    total += parts[i]->entries_.size();
    if (parts[i]->entries_.size() > parts[largest]->entries_.size()) largest = i;
  }
  try {
    // Sized in full before the merge, so that each piece can write its own range of `out` without
    // a lock.
    out.assign(total, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The merge in n pieces of the output, each on a core of its own: the
  // pieces end at entries of the largest part at even steps, and each part
  // is cut where those entries would fall in it (the order is total: equal
  // values go by record number, and no two entries share a record).
  const unsigned pieces = total < (std::size_t{1} << 16) ? 1 : n;
  // Piece p takes from part j the entries from cut[p][j] up to, but not including, cut[p + 1][j].
  // The first row stays 0 and the last holds the sizes, so the pieces together cover each entry
  // once.
  std::vector<std::vector<std::size_t>> cut(pieces + 1, std::vector<std::size_t>(n, 0));
  for (unsigned j = 0; j < n; ++j) cut[pieces][j] = parts[j]->entries_.size();
  const ColumnOrder& big = *parts[largest];
  for (unsigned p = 1; p < pieces; ++p) {
    // With 400,000 entries in the largest part and 4 pieces, the splitters are its entries
    // 100,000, 200,000 and 300,000. Each one opens piece p.
    const Entry& splitter = big.entries_[big.entries_.size() * p / pieces];
    for (unsigned j = 0; j < n; ++j) {
      const ColumnOrder& part = *parts[j];
      cut[p][j] = static_cast<std::size_t>(
          std::lower_bound(part.entries_.begin(), part.entries_.end(), splitter,
                           [&part, &big](const Entry& e, const Entry& s) { return less_across(part, e, big, s); }) -
          part.entries_.begin());
    }
  }
  std::atomic<bool> stopped{false};
  run_in_parallel(pieces, [&](unsigned p) {
    // Everything the earlier pieces take comes first in the output: cuts at 300 and 250 in two
    // parts make this piece start at 550.
    std::size_t at = 0;
    for (unsigned j = 0; j < n; ++j) at += cut[p][j];
    std::vector<std::size_t> cursor(cut[p].begin(), cut[p].end());
    std::vector<unsigned> heap;
    for (unsigned j = 0; j < n; ++j)
      if (cursor[j] < cut[p + 1][j]) heap.push_back(j);
    // The part with the smallest next entry at the heap's front.
    const auto after = [&](unsigned a, unsigned b) {
      // The arguments are swapped because the standard heap keeps its greatest element in front,
      // and the smallest is wanted.
      return less_across(*parts[b], parts[b]->entries_[cursor[b]], *parts[a], parts[a]->entries_[cursor[a]]);
    };
    std::make_heap(heap.begin(), heap.end(), after);
    std::size_t since = 0;
    while (!heap.empty()) {
      // The part is moved out of the heap before its cursor advances, as the comparison reads the
      // cursors; it goes back in only while it has entries left in this piece.
      std::pop_heap(heap.begin(), heap.end(), after);
      const unsigned j = heap.back();
      out[at++] = parts[j]->entries_[cursor[j]].record;
      if (++cursor[j] < cut[p + 1][j])
        std::push_heap(heap.begin(), heap.end(), after);
      else
        heap.pop_back();
      // Progress and `stop` are handled once per 65,536 entries to keep the threads off the shared
      // counters. A piece of 150,000 reports twice here and its last 18,928 after the loop.
      if (++since == 65536) {
        done.fetch_add(since, std::memory_order_relaxed);
        since = 0;
        if (stop.load(std::memory_order_relaxed)) {
          stopped.store(true);
          return;
        }
      }
    }
    done.fetch_add(since, std::memory_order_relaxed);
  });
  // `stop` is read once more, since it may have been set after a piece last looked.
  return !stopped.load() && !stop.load();
}

// Counts reserved room, not just what is filled: after reserve(1000) on a 20-byte C field, at
// least 24,000 + 4,000 bytes.
std::size_t ColumnOrder::memory_held() const { return entries_.capacity() * sizeof(Entry) + rest_.capacity(); }

}  // namespace tally
