// The dBASE III table file (.dbf): the open Table with its header and field
// descriptors, the pseudo-field "ALL_FIELDS", the image of one record
// (RecordBuffer) and the view of one field in it (FieldRef).
//
// File layout. Integers are little-endian and unsigned.
//
//   offset  size  meaning
//   0       1     version; 3 for tables made here, any value kept as read
//   1       3     date: year - 1900, month, day (kept as read; today when new);
//                 many writers store the year's last two digits, so a byte
//                 below 80 is read as 20xx
//   4       4     record_count, deleted records included
//   8       2     header_length: 32 + 32 * fields + 1
//   10      2     record_length: 1 (deletion flag) + sum of field lengths
//   12      20    reserved, kept as read; zeros in a new table, but for
//                 byte 29, the language-driver mark of the table's code
//                 page (dbf/codepage.h; 0 for none)
//   32      32*n  field descriptors, in field order
//   32+32n  1     terminator 0x0D
//   header_length + (k - 1) * record_length: record k, counted from 1
//
// Field descriptor (32 bytes):
//
//   0   11  name, NUL-padded; read up to the first NUL or blank, upper-cased,
//           at most 10 characters significant
//   11  1   type letter, as stored ("C" character, "D" date, ...)
//   12  4   offset of the field within the record data (after the flag)
//   16  1   length
//   17  1   decimals
//   18  14  reserved, kept as read; zeros for fields made here
//
// A record is the deletion flag (' ' live, '*' deleted) followed by
// record_length - 1 bytes of fixed-width field data. Nothing follows the
// last record; a trailing byte from elsewhere is overwritten on append.
//
// Reading a header from elsewhere. Nothing read is trusted to keep a field
// inside the record:
// - descriptors are read until the terminator, the end of the file, or one
//   that would end at or after header_length (so a header without a
//   terminator, or without room for one, still opens);
// - a field stored with offset 0 (after the first) follows the previous one;
//   other offsets are taken as stored, except that offsets counted from the
//   deletion flag (the first field's is 1 and each later one is larger) are
//   read as one less, since many writers store them that way;
// - an offset that would put the field outside the record data is taken as
//   0, and a field still reaching past the end is cut to the bytes left (its
//   16-bit length; the stored length byte is kept and written back);
// - a record_length of 0 is refused with "Error reading header".
// The version byte, the date and whether the file is as long as the record
// count says are not checked. Record positions use 64-bit arithmetic.
// Tables written here carry offsets within the record data, but for Visual
// FoxPro tables (versions 0x30-0x32), whose offsets are written as Visual
// FoxPro counts them, from the deletion flag: it and python3-dbf take them
// as stored.
//
// A Table never opens or closes its file: the owner opens a FileHandle in a
// byte mode and lends it. Every read and write positions the file first.
#ifndef TALLY_DBF_TABLE_H_
#define TALLY_DBF_TABLE_H_

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/file_handle.h"
#include "support/named_item.h"
#include "support/positioned_io.h"

namespace tally {

inline constexpr uint8_t kHeaderTerminator = 0x0D;
inline constexpr char kLiveFlag = ' ';
inline constexpr char kDeletedFlag = '*';
inline constexpr std::string_view kAllFieldsName = "ALL_FIELDS";
inline constexpr int kMaxFieldNameLength = 10;
// The header byte that holds the language-driver mark.
inline constexpr int kCodepageMarkOffset = 29;

class FieldDesc : public NamedItem {
 public:
  // The name is upper-cased and cut to 10 characters; the 8-bit length is
  // the low byte of length16; reserved is copied when given, else zeroed.
  FieldDesc(std::string_view name, char type, uint16_t length16, uint32_t offset, uint8_t decimals,
            const uint8_t* reserved = nullptr);

  const char* name() const override { return name_; }
  char type() const { return type_; }
  // Offset within the record data area; in-memory use takes its low 16 bits.
  uint32_t offset() const { return offset_; }
  // The length every in-memory operation uses.
  uint16_t length() const { return length16_; }
  // The length byte as stored in the file.
  uint8_t stored_length() const { return length8_; }
  uint8_t decimals() const { return decimals_; }
  const std::array<uint8_t, 14>& reserved() const { return reserved_; }

  void set_offset(uint32_t offset) { offset_ = offset; }
  void set_length16(uint16_t length) { length16_ = length; }

 private:
  char name_[kMaxFieldNameLength + 1];
  char type_;
  uint32_t offset_;
  uint8_t length8_;
  uint16_t length16_;
  uint8_t decimals_;
  std::array<uint8_t, 14> reserved_;
};

class MemoFile;
class RecordBuffer;

class Table : public NamedItem {
 public:
  // A table in its new state on a borrowed, open handle: today's date, no
  // records, header_length 33, record_length 1, reserved 20 zeros (what
  // dBASE III and the programs that read .dbf files write: bytes 14 and 15
  // are the transaction and encryption flags to readers of later versions).
  Table(FileHandle& file, uint8_t version);
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() override;

  // Replaces everything in memory by the file's header and appends
  // "ALL_FIELDS". Reports "Error reading header" or "Seek error after
  // reading header" (code 1) and fails; a failed table is unusable.
  bool read_header();
  // Writes the header, the real descriptors and the terminator from offset 0.
  // Reports "Error saving header" (code 1) and fails.
  bool write_header();
  // The header as write_header writes it (the fixed part, the real
  // descriptors, the terminator), with `record_count` in place of the
  // table's own: also the header of a new file with this table's layout.
  std::vector<uint8_t> header_bytes(uint32_t record_count) const;
  // Only while the table is being created: appends a field after the others
  // (decimals are for numeric fields; 0 for any other). Answers the new
  // field_count; a field that would make the record or the header longer
  // than 65535 bytes is refused with "Too many fields for one record".
  // A character field may be up to 65534 long: past 255 the high byte of
  // its length goes into the decimals byte.
  int add_field(std::string_view name, char type, uint16_t length, uint8_t decimals = 0);
  // For a table with no file behind it (the calculator's when no definition
  // is loaded): the field list that read_header gives a header without
  // fields, "ALL_FIELDS" alone over an empty record. REQUIRES: no add_field
  // afterwards.
  void init_without_fields();
  bool write_record_count();

  // n = 0 sets current to 0 and fails. Any n >= 1 is accepted, including
  // record_count + 1 (the append position).
  bool goto_record(uint32_t n);
  // n = 0 means the current record. False when the record cannot be read.
  bool is_deleted(uint32_t n);
  // Read or write record n (0: the current one) as the flag byte and the
  // data. Fail without a message when positioning, reading or writing
  // fails, or when the buffer's size is not this table's record_length - 1
  // (a buffer made for another table, or before the header was read).
  // Writes are flushed, so success means the file has the bytes.
  bool read_record(RecordBuffer& buffer, uint32_t n);
  bool write_record(const RecordBuffer& buffer, uint32_t n);
  // True when the file holds every record its header counts, so that an
  // append lands right after them. Otherwise reports "Table file is shorter
  // than its header says (%u records): nothing is added" (code 1): an
  // append would leave a hole of zeros (or, for a count near 2^32, a file
  // of hundreds of GiB) that every later command reads. `file_size` gets the
  // file's length.
  bool check_appendable(uint64_t& file_size);
  // Cuts the file to `size` bytes (no shorter than the counted records) and
  // writes record_count: what a failed append calls to leave the file as
  // its header counts. False when either fails. Records are appended by
  // RecordAppender (dbf/record_appender.h), which calls these.
  bool cut_back_to(uint64_t size);
  // Reads the record count again from the file, for a table another program
  // may have appended to since the header was read. False, with nothing
  // changed, when the header cannot be read or its lengths are no longer
  // those in memory (the table was made anew: its definition must be loaded
  // again).
  bool refresh_record_count();
  // The end of the counted records: header_length + record_count *
  // record_length.
  uint64_t counted_end() const { return header_length_ + uint64_t{record_count_} * record_length_; }
  // Reads up to `count` whole records from record `first` on, each as its
  // flag byte and data exactly as stored, into `out` (room for count *
  // record_length bytes). Answers how many whole records were read; 0 when
  // first is 0 or nothing could be read. For bulk readers such as a dump.
  uint32_t read_raw_records(uint32_t first, uint32_t count, char* out);
  // Writes `count` records of record_length bytes each (flag and data, as
  // stored) from `bytes`, record `first` onwards; the record count is the
  // caller's. For bulk appenders.
  bool write_raw_records(uint32_t first, uint32_t count, const char* bytes);
  // Reads from several threads at once, for a walk in index order on every
  // core: prepare_shared_reads (on the owner's thread) sends what the
  // stream holds to the file and maps the records (FileImage::map_now), and
  // answers false when the file is not open; read_shared may then run on
  // any thread until the owner's thread uses the table again.
  bool prepare_shared_reads();
  // Record n's stored bytes (flag and data, record_length bytes, what
  // read_record reads) into `out`: from the mapping, else with pread.
  // False, `out` meaningless, when n is 0 or past record_count, or not all
  // bytes could be read.
  bool read_shared(uint32_t n, char* out) const;
  // prefetch_record for the threads of read_shared.
  void prefetch_shared(uint32_t n) const { image_.prefetch(record_position(n)); }
  // A hint that record n will be read soon: starts bringing it into the
  // processor's cache when the file is mapped (FileImage). Changes nothing.
  void prefetch_record(uint32_t n) const { image_.prefetch(record_position(n)); }
  // File position of record n (n >= 1), in 64-bit arithmetic so that large
  // tables never wrap into another record.
  uint64_t record_position(uint32_t n) const;

  // Index of the field called `name` (ASCII case ignored), "ALL_FIELDS"
  // included, or -1.
  int field_index(std::string_view name) const;
  // The i-th descriptor; "ALL_FIELDS" at i == field_count().
  const FieldDesc& field(int i) const;
  int field_count() const { return field_count_; }

  uint8_t version() const { return version_; }
  const std::array<uint8_t, 3>& date() const { return date_; }
  // The header's year: 2000 + the byte below 80 (writers that store two
  // digits, and years past 1999 as year - 1900 never are that low), else
  // 1900 + the byte.
  int year() const { return date_[0] < 80 ? 2000 + date_[0] : 1900 + date_[0]; }
  uint32_t record_count() const { return record_count_; }
  void set_record_count(uint32_t n) { record_count_ = n; }
  uint16_t header_length() const { return header_length_; }
  uint16_t record_length() const { return record_length_; }
  const std::array<uint8_t, 20>& reserved() const { return reserved_; }
  // Header byte 29: the language-driver mark of the table's code page.
  uint8_t codepage_mark() const { return reserved_[kCodepageMarkOffset - 12]; }
  // For a table being created: the mark its header will carry.
  void set_codepage_mark(uint8_t mark) { reserved_[kCodepageMarkOffset - 12] = mark; }
  uint32_t current() const { return current_; }
  FileHandle& file() const { return file_; }

  // The memo file of the memo fields (dbf/memo_file.h), owned; nullptr when
  // the table has none or it is unavailable, memo_problem() then saying why
  // (empty when the table has no memo fields).
  MemoFile* memo() const { return memo_.get(); }
  const std::string& memo_problem() const { return memo_problem_; }
  void set_memo(std::unique_ptr<MemoFile> memo, std::string problem);

  // The first field whose type no record can be written for (dbf/
  // field_codec.h), or -1. A table read with one is read-only: its records
  // are never written, so no field is ever blanked.
  int unwritable_field() const { return unwritable_field_; }
  // The structural index another program keeps for this table, found
  // beside it (dbf/structural_index.h), or empty. A table with one is
  // read-only too: that index would not follow a change.
  const std::string& foreign_index() const { return foreign_index_; }
  void set_foreign_index(std::string path) { foreign_index_ = std::move(path); }
  // No record of the table may be written (either reason above).
  bool read_only() const { return unwritable_field_ >= 0 || !foreign_index_.empty(); }
  // Why the table is read-only, as a message says it after "Table is
  // read-only: " ("field %s is of type %c, which cannot be written", or
  // of the index).
  std::string read_only_reason() const;
  // Reports that the table is read-only ("Table is read-only: " and the
  // reason, code 1) and answers false.
  bool refuse_read_only() const;
  // For a new table that is filled with another table's records byte for
  // byte (export to .dbf): every field is written as it was read, so a type
  // without a codec that writes is no reason to refuse.
  void permit_byte_copies() { unwritable_field_ = -1; }
  // Fields whose stored name repeats an earlier field's: their number and
  // the distinct name they are known by here (POINT_ID_2); the file keeps
  // its names.
  const std::vector<std::pair<int, std::string>>& renamed_fields() const { return renamed_; }
  // A new record's data: every field its type's empty bytes.
  const std::string& empty_record() const { return empty_record_; }

 private:
  // Reads the first `size` bytes of record n. A walk in record order (n
  // the record after the last one read, or the same again) is served from
  // a block read ahead; any other read goes to the file. The block is kept
  // only while the program has written no table or index file
  // (file_write_generation), so it never holds bytes the file lacks.
  bool read_record_bytes(uint32_t n, char* out, std::size_t size);
  // The two halves of read_header after the fixed part: the descriptors as
  // stored (up to the terminator, the end of the file or header_length),
  // then each field placed inside the record data.
  struct StoredField;
  std::vector<StoredField> read_descriptors(std::FILE* f) const;
  void place_fields(const std::vector<StoredField>& stored);
  // A read out of record order: served from the image of the records when
  // one is held, which a long walk in index order makes (FileImage).
  bool read_scattered(uint64_t position, char* out, std::size_t size);
  // Reads `size` bytes at `position` straight from the file (no stream
  // buffer, so another handle's writes are always seen). With `got`, a
  // short read that delivered something succeeds and *got says how much.
  bool read_at(uint64_t position, char* out, std::size_t size, std::size_t* got = nullptr);
  // Writes straight to the file, counted by file_write_generation; false
  // unless every byte was written.
  bool write_at(uint64_t position, const char* bytes, std::size_t size);

  FileHandle& file_;
  uint8_t version_;
  std::array<uint8_t, 3> date_;
  uint32_t record_count_ = 0;
  uint16_t header_length_ = 33;
  uint16_t record_length_ = 1;
  std::array<uint8_t, 20> reserved_;
  // The real fields in field order, then "ALL_FIELDS".
  std::vector<FieldDesc> fields_;
  int field_count_ = 0;  // Real fields, without "ALL_FIELDS".
  uint32_t current_ = 0;
  int unwritable_field_ = -1;  // Set by read_header.
  std::string foreign_index_;
  std::vector<std::pair<int, std::string>> renamed_;
  std::string empty_record_;  // Of the current layout (make_empty_record).
  void make_empty_record();

  // Room for one whole record (flag and data), which a read fills before
  // the buffer takes it, so that a failed read leaves the buffer as it was;
  // remade when record_length changes.
  char* record_scratch();
  std::unique_ptr<char[]> scratch_;
  std::size_t scratch_size_ = 0;

  static constexpr std::size_t kReadAheadBytes = 64 * 1024;
  std::unique_ptr<char[]> ahead_;  // Read-ahead block, made on first use.
  uint64_t ahead_start_ = 0;       // File position of ahead_[0].
  std::size_t ahead_size_ = 0;     // Valid bytes; 0 when there is no block.
  uint64_t ahead_generation_ = 0;  // file_write_generation() when read.
  uint32_t last_read_ = 0;         // Record number of the last record read.

  // Records 1.. as the file holds them, for long walks in index order.
  FileImage image_;
  int shared_fd_ = -1;  // The file's descriptor, for read_shared.

  std::unique_ptr<MemoFile> memo_;
  std::string memo_problem_;
};

// A view of one field inside a RecordBuffer; valid while the buffer lives.
struct FieldRef {
  char* data;
  char type;
  uint16_t length;

  std::string_view text() const { return std::string_view(data, length); }
};

// The image of one record as the table stores it: the deletion flag, then
// record_length - 1 bytes of field data, in one block, so that a stored
// record is taken in or written out whole.
class RecordBuffer {
 public:
  // Allocates record_length bytes, flag live and data blank. Without memory
  // (reported, code 12) the buffer holds the flag alone: size() is 0.
  explicit RecordBuffer(const Table& table);
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  // Flag and every data byte blank.
  void clear();
  void mark_deleted() { bytes_[0] = kDeletedFlag; }
  void mark_live() { bytes_[0] = kLiveFlag; }
  bool is_deleted() const { return bytes_[0] == kDeletedFlag; }
  char deleted_flag() const { return bytes_[0]; }
  void set_deleted_flag(char flag) { bytes_[0] = flag; }

  // Takes a record as stored (flag and data, `stored_length` bytes): as
  // much of it as the buffer has room for, the rest of the buffer kept.
  void assign_stored(const char* stored, std::size_t stored_length) {
    std::memcpy(bytes_, stored, stored_length < size_ + 1 ? stored_length : size_ + 1);
    // The record's own memos, no longer any edit made to another.
    memo_edits_.clear();
  }

  // Stores text into field `index`: newlines become blanks, the text is cut
  // to the field's length or padded with blanks. No NUL is stored.
  bool set_field(int index, std::string_view text);
  FieldRef field_ref(int index);

  // The record as stored: the flag byte, then the data; stored_size() bytes.
  char* stored() { return bytes_; }
  const char* stored() const { return bytes_; }
  std::size_t stored_size() const { return size_ + 1; }
  // The data after the flag.
  char* data() { return bytes_ + 1; }
  const char* data() const { return bytes_ + 1; }
  // record_length - 1.
  std::size_t size() const { return size_; }
  const Table& table() const { return table_; }

  // Memo texts typed or computed for the record's memo fields and not yet
  // written to the memo file (dbf/memo_file.h): field index and bytes in
  // the table's code page. clear() forgets them.
  void set_memo_edit(int index, std::string bytes);
  const std::string* memo_edit(int index) const;
  const std::vector<std::pair<int, std::string>>& memo_edits() const { return memo_edits_; }
  void clear_memo_edits() { memo_edits_.clear(); }

 private:
  const Table& table_;
  std::vector<std::pair<int, std::string>> memo_edits_;
  std::size_t size_;
  std::unique_ptr<char[]> block_;
  char flag_only_[1];  // The whole record when no block could be had.
  char* bytes_;        // block_, or flag_only_.
};

}  // namespace tally

#endif  // TALLY_DBF_TABLE_H_
