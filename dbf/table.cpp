#include "dbf/table.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbf/memo_file.h"
#include "dbf/field_codec.h"
#include "support/ascii_case.h"
#include "support/error_sink.h"
#include "support/little_endian.h"
#include "support/positioned_io.h"
#include "support/try_make.h"
#include "support/write_generation.h"

namespace tally {

namespace {

constexpr int kHeaderSize = 32;      // The fixed part before the descriptors.
constexpr int kDescriptorSize = 32;  // One field descriptor.
constexpr int kNameBytes = 11;       // Name bytes of a descriptor, NUL-padded.

bool seek(std::FILE* f, uint64_t position) {
  return f != nullptr && fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace

// One descriptor as stored, before its offset is placed.
struct Table::StoredField {
  std::string name;
  char type;
  uint32_t offset;
  uint16_t length;
  uint8_t decimals;
  uint8_t reserved[14];
};

FieldDesc::FieldDesc(std::string_view name, char type, uint16_t length16, uint32_t offset, uint8_t decimals,
                     const uint8_t* reserved)
    : type_(type),
      offset_(offset),
      length8_(static_cast<uint8_t>(length16)),
      length16_(length16),
      decimals_(decimals) {
  std::size_t n = std::min<std::size_t>(name.size(), kMaxFieldNameLength);
  for (std::size_t i = 0; i < n; ++i) name_[i] = ascii_upper(name[i]);
  name_[n] = '\0';
  if (reserved != nullptr)
    std::memcpy(reserved_.data(), reserved, reserved_.size());
  else
    reserved_.fill(0);
}

Table::Table(FileHandle& file, uint8_t version) : file_(file), version_(version) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  date_ = {static_cast<uint8_t>(local.tm_year), static_cast<uint8_t>(local.tm_mon + 1),
           static_cast<uint8_t>(local.tm_mday)};
  reserved_.fill(0);
}

Table::~Table() = default;

void Table::set_memo(std::unique_ptr<MemoFile> memo, std::string problem) {
  memo_ = std::move(memo);
  memo_problem_ = std::move(problem);
}

bool Table::read_header() {
  ahead_size_ = 0;
  last_read_ = 0;
  image_.drop();
  std::FILE* f = file_.stream();
  uint8_t head[kHeaderSize];
  // Records are written past the stream; drop whatever it buffered before.
  if (f != nullptr) std::fflush(f);
  seek(f, 0);
  if (f == nullptr || std::fread(head, 1, sizeof head, f) != sizeof head) return report(1, "Error reading header");
  uint16_t header_length = get_le16(head + 8);
  uint16_t record_length = get_le16(head + 10);
  // Every record holds at least its deletion flag; a length of 0 would make
  // every record the same bytes and the data area negative.
  if (record_length == 0) return report(1, "Error reading header");

  // dBASE II has another layout altogether (a 16-bit record count at byte
  // 1, 16-byte descriptors from byte 8); read as dBASE III its counts are
  // nonsense, far past the file's end.
  struct stat st {};
  if (head[0] == 0x02 && ::fstat(fileno(f), &st) == 0 &&
      header_length + uint64_t{get_le32(head + 4)} * record_length > static_cast<uint64_t>(st.st_size))
    return report(1, "The table is a dBASE II table (version byte 0x02), which cannot be read");
  version_ = head[0];
  std::memcpy(date_.data(), head + 1, 3);
  record_count_ = get_le32(head + 4);
  header_length_ = header_length;
  record_length_ = record_length;
  std::memcpy(reserved_.data(), head + 12, reserved_.size());

  fields_.clear();
  field_count_ = 0;
  current_ = 0;

  place_fields(read_descriptors(f));
  fields_.emplace_back(kAllFieldsName, 'C', static_cast<uint16_t>(record_length_ - 1u), 0, 0, nullptr);
  unwritable_field_ = tally::unwritable_field(*this);
  make_empty_record();

  if (!seek(f, header_length_)) return report(1, "Seek error after reading header");
  current_ = 1;
  return true;
}

std::vector<Table::StoredField> Table::read_descriptors(std::FILE* f) const {
  // A descriptor is accepted only when it ends no later than header_length:
  // a well formed file has its terminator in the byte after the last one,
  // and a header without room for one still holds every descriptor.
  std::vector<StoredField> stored;
  if (dialect_of(version_) == TableDialect::kDbase7) {
    // dBASE 7: a 68-byte header (the language driver's name after the
    // first 32 bytes), then 48-byte descriptors: name (32), type, length,
    // decimals, reserved, and no offsets (each field follows the previous).
    constexpr uint32_t kDbase7Header = 68, kDbase7Descriptor = 48;
    uint8_t d[kDbase7Descriptor];
    if (!seek(f, kDbase7Header)) return stored;
    for (uint32_t end = kDbase7Header + kDbase7Descriptor;; end += kDbase7Descriptor) {
      if (std::fread(d, 1, 1, f) != 1 || d[0] == kHeaderTerminator) break;
      if (std::fread(d + 1, 1, sizeof d - 1, f) != sizeof d - 1 || end > header_length_) break;
      StoredField s;
      std::size_t n = 0;
      while (n < 32 && d[n] != 0 && d[n] != ' ') ++n;
      s.name.assign(reinterpret_cast<const char*>(d), n);
      s.type = static_cast<char>(d[32]);
      s.offset = 0;
      s.length = d[33];
      s.decimals = d[34];
      // The 13 bytes after the decimals; the last reserved byte has no
      // counterpart in a 48-byte descriptor and stays 0.
      std::memset(s.reserved, 0, sizeof s.reserved);
      std::memcpy(s.reserved, d + 35, sizeof d - 35);
      stored.push_back(std::move(s));
    }
    return stored;
  }
  uint8_t d[kDescriptorSize];
  for (uint32_t end = kHeaderSize + kDescriptorSize;; end += kDescriptorSize) {
    // The terminator may be the last byte of the file (a table of no
    // records whose header has no room after it).
    if (std::fread(d, 1, 1, f) != 1 || d[0] == kHeaderTerminator) break;
    if (std::fread(d + 1, 1, sizeof d - 1, f) != sizeof d - 1) break;
    if (end > header_length_) break;
    StoredField s;
    std::size_t n = 0;
    while (n < kNameBytes && d[n] != 0 && d[n] != ' ') ++n;
    s.name.assign(reinterpret_cast<const char*>(d), n);
    s.type = static_cast<char>(d[11]);
    s.offset = get_le32(d + 12);
    s.length = d[16];
    s.decimals = d[17];
    std::memcpy(s.reserved, d + 18, sizeof s.reserved);
    stored.push_back(std::move(s));
  }
  return stored;
}

void Table::place_fields(const std::vector<StoredField>& stored) {
  // Many writers count offsets from the deletion flag, so their first field
  // says 1 and the others rise from there. Read as stored, every field of
  // such a table would be one byte off; read them as one less instead.
  bool from_flag = !stored.empty() && stored[0].offset == 1;
  for (std::size_t i = 1; from_flag && i < stored.size(); ++i)
    from_flag = stored[i].offset > stored[i - 1].offset;

  // Whatever the descriptors say, each field lies inside the record data: an
  // offset that would put a field outside it is taken as 0 (the field
  // follows the previous one), and a field that still reaches past the end
  // is cut to the bytes that remain. The stored length byte is kept.
  const uint32_t size = record_length_ - 1u;
  // Clipper and FoxPro keep the high byte of a character field's length in
  // its decimals byte (NOTE C(44,1) is 300 bytes). Other writers leave
  // decimals there (Excel's C(8,2)); the record length tells them apart:
  // the long lengths are taken when they, and only they, add up to it.
  uint64_t plain_sum = 0, long_sum = 0;
  bool any_long = false;
  for (const StoredField& s : stored) {
    plain_sum += s.length;
    const bool is_long = s.type == 'C' && s.decimals > 0;
    long_sum += s.length + (is_long ? 256u * s.decimals : 0u);
    any_long |= is_long;
  }
  const bool long_lengths = any_long && long_sum == size && plain_sum != size;
  uint32_t next = 0;  // Where a field that follows the previous one starts.
  // Names already given, to tell a repeated one apart (POINT_ID_2).
  std::vector<std::string> names;
  renamed_.clear();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    StoredField s = stored[i];
    if (long_lengths && s.type == 'C' && s.decimals > 0) {
      s.length = static_cast<uint16_t>(s.length + 256u * s.decimals);
      s.decimals = 0;
    }
    std::string upper = s.name.substr(0, kMaxFieldNameLength);
    for (char& c : upper) c = ascii_upper(c);
    if (std::find(names.begin(), names.end(), upper) != names.end()) {
      for (int k = 2;; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        std::string candidate = upper.substr(0, kMaxFieldNameLength - suffix.size()) + suffix;
        if (std::find(names.begin(), names.end(), candidate) == names.end()) {
          renamed_.emplace_back(static_cast<int>(i), candidate);
          upper = candidate;
          break;
        }
      }
      s.name = upper;
    }
    names.push_back(upper);
    uint64_t offset = s.offset;
    if (from_flag) offset -= 1;
    if (i > 0 && s.offset == 0) offset = next;
    if (offset + s.length > size) offset = i > 0 ? next : 0;
    offset = std::min<uint64_t>(offset, size);
    uint16_t length = static_cast<uint16_t>(std::min<uint64_t>(s.length, size - offset));
    // The stored length byte stays what the file says, even when cut here.
    FieldDesc& field = fields_.emplace_back(s.name, s.type, s.length, static_cast<uint32_t>(offset),
                                            stored[i].decimals, s.reserved);
    field.set_length16(length);
    ++field_count_;
    next = static_cast<uint32_t>(offset) + s.length;
  }
}

std::vector<uint8_t> Table::header_bytes(uint32_t record_count) const {
  std::vector<uint8_t> bytes(kHeaderSize + static_cast<std::size_t>(field_count_) * kDescriptorSize + 1, 0);
  uint8_t* p = bytes.data();
  p[0] = version_;
  std::memcpy(p + 1, date_.data(), 3);
  put_le32(p + 4, record_count);
  put_le16(p + 8, header_length_);
  put_le16(p + 10, record_length_);
  std::memcpy(p + 12, reserved_.data(), reserved_.size());
  p += kHeaderSize;
  const uint32_t counted_from = dialect_of(version_) == TableDialect::kVisualFoxPro ? 1u : 0u;
  for (int i = 0; i < field_count_; ++i, p += kDescriptorSize) {
    const FieldDesc& fd = field(i);
    const char* name = fd.name();
    for (int k = 0; k < kNameBytes && name[k] != '\0' && name[k] != ' '; ++k) p[k] = static_cast<uint8_t>(name[k]);
    p[11] = static_cast<uint8_t>(fd.type());
    put_le32(p + 12, fd.offset() + counted_from);
    p[16] = fd.stored_length();
    p[17] = fd.decimals();
    std::memcpy(p + 18, fd.reserved().data(), 14);
  }
  *p = kHeaderTerminator;
  return bytes;
}

bool Table::write_header() {
  note_file_write();
  std::FILE* f = file_.stream();
  const std::vector<uint8_t> bytes = header_bytes(record_count_);
  seek(f, 0);
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0)
    return report(1, "Error saving header");
  current_ = 1;
  return true;
}

int Table::add_field(std::string_view name, char type, uint16_t length, uint8_t decimals) {
  // Both lengths are 16-bit in the file; a field that would wrap either is
  // refused rather than written with a header that lies.
  if (record_length_ + length > 0xFFFF || header_length_ + kDescriptorSize > 0xFFFF) {
    report(1, "Too many fields for one record");
    return field_count_;
  }
  // A character field longer than 255 keeps its length's high byte in the
  // decimals byte, as Clipper and FoxPro write it.
  if (type == 'C' && length > 0xFF) decimals = static_cast<uint8_t>(length >> 8);
  fields_.emplace_back(name, type, length, record_length_ - 1u, decimals, nullptr);
  record_length_ = static_cast<uint16_t>(record_length_ + length);
  header_length_ = static_cast<uint16_t>(header_length_ + kDescriptorSize);
  ++field_count_;
  make_empty_record();
  return field_count_;
}

void Table::init_without_fields() {
  fields_.clear();
  field_count_ = 0;
  header_length_ = 33;
  record_length_ = 1;
  fields_.emplace_back(kAllFieldsName, 'C', 0, 0, 0, nullptr);
  make_empty_record();
}

bool Table::write_record_count() {
  unsigned char bytes[4];
  put_le32(bytes, record_count_);
  return write_at(4, reinterpret_cast<const char*>(bytes), 4);
}

uint64_t Table::record_position(uint32_t n) const {
  return header_length_ + static_cast<uint64_t>(n - 1) * record_length_;
}

bool Table::goto_record(uint32_t n) {
  if (n == 0) {
    current_ = 0;
    return false;
  }
  // Every read and write of a record is positioned by itself (pread,
  // pwrite), so moving the stream would only cost a system call.
  if (file_.stream() == nullptr) return false;
  current_ = n;
  return true;
}

bool Table::is_deleted(uint32_t n) {
  if (n == 0) n = current_;
  if (n == 0) return false;
  current_ = n;
  char flag;
  return read_record_bytes(n, &flag, 1) && flag == kDeletedFlag;
}

bool Table::read_record(RecordBuffer& buffer, uint32_t n) {
  if (n == 0) n = current_;
  if (buffer.size() != record_length_ - 1u || n == 0) return false;
  current_ = n;
  // One positioned read of flag and data: records are read in index order
  // (all over the file) far more often than they are written.
  char* bytes = record_scratch();
  if (bytes == nullptr) return false;
  if (!read_record_bytes(n, bytes, record_length_)) return false;
  buffer.assign_stored(bytes, record_length_);
  return true;
}

char* Table::record_scratch() {
  if (scratch_size_ != record_length_) {
    scratch_ = try_make_array<char>(record_length_);
    if (scratch_ == nullptr) {
      scratch_size_ = 0;
      report_code(kOutOfMemory);
      return nullptr;
    }
    scratch_size_ = record_length_;
  }
  return scratch_.get();
}

bool Table::read_record_bytes(uint32_t n, char* out, std::size_t size) {
  const uint64_t position = record_position(n);
  const bool sequential = n == last_read_ + 1 || n == last_read_;
  last_read_ = n;
  if (ahead_size_ > 0 && ahead_generation_ == file_write_generation() && position >= ahead_start_ &&
      position + size <= ahead_start_ + ahead_size_) {
    std::memcpy(out, ahead_.get() + (position - ahead_start_), size);
    return true;
  }
  ahead_size_ = 0;
  if (!sequential || record_length_ > kReadAheadBytes / 4) return read_scattered(position, out, size);
  if (ahead_ == nullptr) {
    ahead_ = try_make_array<char>(kReadAheadBytes);
    if (ahead_ == nullptr) return read_at(position, out, size);
  }
  // Whole records only, so a record is never split between two blocks.
  const std::size_t want = kReadAheadBytes / record_length_ * record_length_;
  std::size_t got = 0;
  if (!read_at(position, ahead_.get(), want, &got) || got < size) return false;
  ahead_start_ = position;
  ahead_size_ = got;
  ahead_generation_ = file_write_generation();
  std::memcpy(out, ahead_.get(), size);
  return true;
}

bool Table::read_scattered(uint64_t position, char* out, std::size_t size) {
  if (image_.copy(position, out, size)) return true;
  std::FILE* f = file_.stream();
  if (!image_.held() && f != nullptr) {
    // A long walk in index order: read the records once, whole.
    image_.miss(fileno(f), header_length_, static_cast<uint64_t>(record_count_) * record_length_, record_length_);
    if (image_.copy(position, out, size)) return true;
  }
  return read_at(position, out, size);
}

bool Table::read_at(uint64_t position, char* out, std::size_t size, std::size_t* got) {
  std::FILE* f = file_.stream();
  if (f == nullptr) return false;
  // Reads bypass the stream's buffer, so bytes it still holds for writing
  // must reach the file first (the header is written through the stream).
  if (__fpending(f) > 0 && std::fflush(f) != 0) return false;
  const std::size_t done = pread_all(fileno(f), out, size, position);
  if (got != nullptr) *got = done;
  return done == size || (got != nullptr && done > 0);
}

bool Table::write_at(uint64_t position, const char* bytes, std::size_t size) {
  std::FILE* f = file_.stream();
  if (f == nullptr) return false;
  if (__fpending(f) > 0 && std::fflush(f) != 0) {
    note_file_write();
    image_.drop();
    return false;
  }
  // The image stays true through this table's own writes; any other write
  // of the program drops it.
  return image_.write(fileno(f), position, bytes, size);
}

std::string Table::read_only_reason() const {
  if (unwritable_field_ >= 0) {
    const FieldDesc& f = field(unwritable_field_);
    return std::string("field ") + f.name() + " is of type " + f.type() + ", which cannot be written";
  }
  return "its index " + foreign_index_ + " is kept by another program, which this one cannot keep up to date";
}

bool Table::refuse_read_only() const { return report(1, "Table is read-only: %s", read_only_reason().c_str()); }

void Table::make_empty_record() {
  // Made whenever the layout changes, never on a read: tables are read by
  // several threads at once.
  empty_record_.assign(record_length_ - 1u, ' ');
  RecordCodec(*this).clear(empty_record_.data(), empty_record_.size());
}

bool Table::write_record(const RecordBuffer& buffer, uint32_t n) {
  if (read_only()) return refuse_read_only();
  if (n == 0) n = current_;
  if (buffer.size() != record_length_ - 1u || n == 0) return false;
  current_ = n;
  return write_at(record_position(n), buffer.stored(), record_length_);
}

bool Table::write_raw_records(uint32_t first, uint32_t count, const char* bytes) {
  if (read_only()) return refuse_read_only();
  if (first == 0 || count == 0) return false;
  return write_at(record_position(first), bytes, static_cast<std::size_t>(count) * record_length_);
}

bool Table::check_appendable(uint64_t& file_size) {
  std::FILE* f = file_.stream();
  struct stat st {};
  if (f == nullptr || (__fpending(f) > 0 && std::fflush(f) != 0) || ::fstat(fileno(f), &st) != 0) return false;
  file_size = static_cast<uint64_t>(st.st_size);
  if (file_size >= counted_end()) return true;
  return report(1, "Table file is shorter than its header says (%u records): nothing is added",
                unsigned{record_count_});
}

bool Table::cut_back_to(uint64_t size) {
  std::FILE* f = file_.stream();
  if (f == nullptr) return false;
  note_file_write();
  image_.drop();
  size = std::max(size, counted_end());
  bool ok = (__fpending(f) == 0 || std::fflush(f) == 0) && ::ftruncate(fileno(f), static_cast<off_t>(size)) == 0;
  return write_record_count() && ok;
}

bool Table::refresh_record_count() {
  uint8_t head[12];
  if (!read_at(0, reinterpret_cast<char*>(head), sizeof head)) return false;
  if (get_le16(head + 8) != header_length_ || get_le16(head + 10) != record_length_) return false;
  record_count_ = get_le32(head + 4);
  return true;
}

bool Table::prepare_shared_reads() {
  std::FILE* f = file_.stream();
  if (f == nullptr || (__fpending(f) > 0 && std::fflush(f) != 0)) return false;
  shared_fd_ = fileno(f);
  image_.map_now(shared_fd_, header_length_, static_cast<uint64_t>(record_count_) * record_length_, record_length_);
  return true;
}

bool Table::read_shared(uint32_t n, char* out) const {
  // Bytes past the counted records (an append cut short, an index of the
  // table before its count was cut) are no record, whatever leads there.
  if (n == 0 || n > record_count_ || shared_fd_ < 0) return false;
  const uint64_t position = record_position(n);
  if (image_.copy_shared(position, out, record_length_)) return true;
  return pread_exact(shared_fd_, out, record_length_, position);
}

uint32_t Table::read_raw_records(uint32_t first, uint32_t count, char* out) {
  if (first == 0 || count == 0) return 0;
  std::size_t got = 0;
  if (!read_at(record_position(first), out, static_cast<std::size_t>(count) * record_length_, &got)) return 0;
  current_ = first;
  return static_cast<uint32_t>(got / record_length_);
}

int Table::field_index(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (equal_ignoring_ascii_case(fields_[i].name(), name)) return static_cast<int>(i);
  return -1;
}

const FieldDesc& Table::field(int i) const {
  assert(i >= 0 && static_cast<std::size_t>(i) < fields_.size());
  return fields_[static_cast<std::size_t>(i)];
}

RecordBuffer::RecordBuffer(const Table& table) : table_(table), size_(0), bytes_(flag_only_) {
  std::size_t want = table.record_length() > 0 ? table.record_length() - 1u : 0;
  block_ = try_make_array<char>(want + 1);
  if (block_ == nullptr) {
    report_code(kOutOfMemory);
  } else {
    bytes_ = block_.get();
    size_ = want;
  }
  clear();
}

void RecordBuffer::set_memo_edit(int index, std::string bytes) {
  for (auto& [field, text] : memo_edits_) {
    if (field == index) {
      text = std::move(bytes);
      return;
    }
  }
  memo_edits_.emplace_back(index, std::move(bytes));
}

const std::string* RecordBuffer::memo_edit(int index) const {
  for (const auto& [field, text] : memo_edits_)
    if (field == index) return &text;
  return nullptr;
}

void RecordBuffer::clear() {
  memo_edits_.clear();
  bytes_[0] = kLiveFlag;
  if (size_ == 0) return;
  // Each field its type's empty bytes: blanks for text, zeros for the
  // binary types (a blank there would be a number, or a memo block).
  const std::string& empty = table_.empty_record();
  std::memset(bytes_ + 1, ' ', size_);
  std::memcpy(bytes_ + 1, empty.data(), std::min(size_, empty.size()));
}

// Where field `index` lies in this buffer, kept inside it even when the
// buffer was made before the table's header changed.
static bool field_span(const Table& table, std::size_t size, int index, std::size_t& offset, std::size_t& length) {
  if (index < 0 || index > table.field_count()) return false;
  const FieldDesc& fd = table.field(index);
  offset = std::min<std::size_t>(fd.offset() & 0xFFFFu, size);
  length = std::min<std::size_t>(fd.length(), size - offset);
  return true;
}

bool RecordBuffer::set_field(int index, std::string_view text) {
  std::size_t offset = 0, length = 0;
  if (!field_span(table_, size_, index, offset, length)) return false;
  char* out = data() + offset;
  std::size_t n = std::min(text.size(), length);
  // Text ends at a NUL as C strings do; newlines become blanks.
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\0') {
      n = i;
      break;
    }
    out[i] = c == '\n' ? ' ' : c;
  }
  if (n < length) std::memset(out + n, ' ', length - n);
  return true;
}

FieldRef RecordBuffer::field_ref(int index) {
  std::size_t offset = 0, length = 0;
  if (!field_span(table_, size_, index, offset, length)) return FieldRef{data(), 'C', 0};
  return FieldRef{data() + offset, table_.field(index).type(), static_cast<uint16_t>(length)};
}

}  // namespace tally
