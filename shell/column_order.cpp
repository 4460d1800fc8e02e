#include "shell/column_order.h"

#include <algorithm>
#include <chrono>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "dbf/field_codec.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"

namespace tally {

namespace {

// An order this large is sorted in parts on threads of their own, at most
// kMostSorters (the machine is shared with the rest of the desktop), and
// the sorted parts merged in slices.
constexpr std::size_t kThreadedSort = std::size_t{1} << 16;
constexpr std::size_t kMostSorters = 4;

// A value's first bytes are kept in its entry, two 8-byte words compared
// as numbers: most comparisons end there, without a look at the rest.
constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kPrefixBytes = 2 * kWordBytes;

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
  if (end == copy || value != value) return 0;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value == 0 ? 0.0 : value);
  // Negative numbers reverse their order when their bits are flipped; the
  // sign bit set on the others puts them above.
  const std::uint64_t ordered = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  return ordered == 0 ? 1 : ordered;
}

}  // namespace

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
  return a.record < b.record;
}

ColumnOrder::~ColumnOrder() { join_sorters(); }

void ColumnOrder::join_sorters() {
  for (std::thread& sorter : sorters_)
    if (sorter.joinable()) sorter.join();
  sorters_.clear();
}

bool ColumnOrder::sort_step(std::size_t work) {
  if (done_) return true;
  if (!merging_) {
    if (run_end_.empty()) {
      // The runs: one per sorter, each sorted on a thread of its own (they
      // touch nothing but this order's memory); a small order in one run
      // here and now.
      const std::size_t n = entries_.size();
      const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      const std::size_t parts = n < kThreadedSort ? 1 : std::min<std::size_t>(cores, kMostSorters);
      for (std::size_t p = 1; p <= parts; ++p) run_end_.push_back(n * p / parts);
      if (parts == 1) {
        std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) { return less(a, b); });
        sorted_runs_ = 1;
      } else {
        for (std::size_t p = 0; p < parts; ++p) {
          const std::size_t begin = p == 0 ? 0 : run_end_[p - 1];
          const std::size_t end = run_end_[p];
          sorters_.emplace_back([this, begin, end] {
            std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(begin),
                      entries_.begin() + static_cast<std::ptrdiff_t>(end),
                      [this](const Entry& a, const Entry& b) { return less(a, b); });
            sorted_runs_.fetch_add(1);
          });
        }
        return false;
      }
    }
    // The caller's slice is spent waiting a little, not spinning.
    for (int waits = 0; sorted_runs_.load() < run_end_.size() && waits < 5; ++waits)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (sorted_runs_.load() < run_end_.size()) return false;
    join_sorters();
    merging_ = true;
    out_.reserve(entries_.size());
    cursor_.resize(run_end_.size());
    for (std::size_t r = 0; r < run_end_.size(); ++r) {
      cursor_[r] = r == 0 ? 0 : run_end_[r - 1];
      if (cursor_[r] < run_end_[r]) heap_.push_back(r);
    }
    std::make_heap(heap_.begin(), heap_.end(), [this](std::size_t a, std::size_t b) {
      return less(entries_[cursor_[b]], entries_[cursor_[a]]);
    });
  }
  // The heap holds the runs not yet used up, the run with the smallest next
  // entry at its front.
  const auto after = [this](std::size_t a, std::size_t b) { return less(entries_[cursor_[b]], entries_[cursor_[a]]); };
  std::size_t spent = 0;
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    const std::size_t run = heap_.back();
    out_.push_back(entries_[cursor_[run]].record);
    ++cursor_[run];
    if (cursor_[run] < run_end_[run])
      std::push_heap(heap_.begin(), heap_.end(), after);
    else
      heap_.pop_back();
    if (++spent >= work && !heap_.empty()) return false;
  }
  done_ = true;
  entries_.clear();
  entries_.shrink_to_fit();
  rest_.clear();
  rest_.shrink_to_fit();
  cursor_.clear();
  return true;
}

std::vector<std::uint32_t> ColumnOrder::take() {
  std::vector<std::uint32_t> out = std::move(out_);
  out_.clear();
  return out;
}

std::size_t ColumnOrder::memory_held() const {
  return entries_.capacity() * sizeof(Entry) + rest_.capacity() + out_.capacity() * sizeof(std::uint32_t) +
         (cursor_.capacity() + heap_.capacity()) * sizeof(std::size_t);
}

}  // namespace tally
