// The memo file beside a table (.dbt or .fpt): the text of its memo fields
// ("M"), kept in numbered blocks; the record holds the number of the first
// block of its memo.
//
// Three dialects. Integers are little-endian unless marked BE.
//
// dBASE III .dbt (tables with version 0x83):
//   header, block 0 (512 bytes)
//   0     4   next free block: the block number past the last one in use
//   16    1   0x03
//   other bytes zero as written here, kept as read
//   memo: its bytes from the start of its block, ended by 0x1A 0x1A; it runs
//   on over as many 512-byte blocks as it needs. It cannot hold 0x1A 0x1A
//   nor end in 0x1A.
//
// dBASE IV .dbt (versions 0x8B, 0x8E, 0xCB and the other memo versions):
//   header, block 0
//   0     4   next free block
//   8     8   the table's file name without extension, NUL-padded
//   16    1   0x00
//   20    2   block size in bytes (512 when 0)
//   memo: FF FF 08 00, then 4 bytes: the memo's length counting these
//   8 bytes, then the text.
//
// FoxPro and Visual FoxPro .fpt (versions 0x30-0x32, 0xF5, 0xFB), found by
// its extension whatever the version byte says:
//   header, 512 bytes
//   0     4   next free block (BE)
//   6     2   block size in bytes (BE)
//   memo: type (4 bytes BE: 1 text, 0 picture, 2 object), length of the
//   data (4 bytes BE), then the data. Block numbers start past the header
//   (512 / block size).
//
// The pointer in the record: a field of length 4 (Visual FoxPro) holds the
// block number as a 32-bit little-endian integer, 0 for no memo; any other
// length holds it as decimal digits, right-aligned, blanks for no memo.
// Block 0 is the header, never a memo.
//
// Nothing read from the file is trusted: a block number past the end of the
// file, a length that reaches past it, a missing dBASE IV marker or a
// dBASE III memo without its end are damage, reported as such, and no read
// goes outside the file.
//
// Writing. A memo is never written over a block that a record or an old
// value may still use: a new or changed memo goes into new blocks after the
// last block of the file (and after the header's next free block, whichever
// is further), the header's next free block is moved past them, and both
// are flushed to the disk; only then may the record point at them. (Since a
// new memo always goes past the end of the file too, a header that did not
// reach the disk cannot lead a later memo over these blocks.) A program
// killed part-way leaves blocks nobody points at (space that a pack gives
// back), never a record pointing at half a memo. The table's lock covers
// its memo file: only a program that holds the table's lock exclusive
// writes it.
#ifndef TALLY_DBF_MEMO_FILE_H_
#define TALLY_DBF_MEMO_FILE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/positioned_io.h"

namespace tally {

class FieldDesc;
class RecordBuffer;
class Table;

enum class MemoDialect { kDbase3, kDbase4, kFoxPro };

// "dBASE III", "dBASE IV", "FoxPro", as `tally info` names them.
std::string_view memo_dialect_name(MemoDialect dialect);

// The type letter of a memo field.
inline constexpr char kMemoType = 'M';
// The version byte of a dBASE III table with a memo file.
inline constexpr uint8_t kDbase3MemoVersion = 0x83;
// The length of a memo field in a table made here (ten digits).
inline constexpr int kMemoFieldLength = 10;
// The size of the header and of a dBASE III block.
inline constexpr uint32_t kMemoHeaderSize = 512;
// The block size of the .fpt files made here (what FoxPro itself uses).
inline constexpr uint32_t kFoxProBlockSize = 64;
// The longest memo read or written: a bound for damaged lengths and for
// the memory one memo may take.
inline constexpr uint32_t kMaxMemoBytes = 64u << 20;
// The kind of a FoxPro memo, the type word before its length: 1 text (what
// dBASE memos all are), 0 a picture, 2 an object.
inline constexpr uint32_t kTextMemoKind = 1;

// Is `field` a memo field whose text is kept in the memo file?
bool is_memo_field(const FieldDesc& field);
// Does the table have any memo field?
bool has_memo_fields(const Table& table);

// The dialect of the memo file a table of `version` uses, and the
// extension of its name (".dbt" or ".fpt").
MemoDialect memo_dialect_for_version(uint8_t version);
std::string_view memo_extension(MemoDialect dialect);
// The name a new memo file beside `table_path` gets: the extension replaced
// (".DBT" beside a table whose extension is upper case).
std::string memo_path_for(std::string_view table_path, MemoDialect dialect);
// The memo file beside `table_path` whatever the case of its name (T.DBT,
// t.dbt, T.FPT), the one of `preferred`'s extension first; empty when there
// is none.
std::string find_memo_file(std::string_view table_path, MemoDialect preferred);

// The block number a memo field's bytes point at; 0 for none. False for
// bytes that are no number.
bool memo_pointer(const FieldDesc& field, const char* bytes, uint32_t& block);
// Writes block (0: none) into the field's bytes. False when it does not fit.
bool set_memo_pointer(const FieldDesc& field, char* bytes, uint32_t block);

class MemoFile {
 public:
  // Opens the memo file at `path` of `dialect` (read and write when
  // `writable`). nullptr, with the reason in `problem`, when it cannot be
  // opened or its header is damaged.
  static std::unique_ptr<MemoFile> open(const std::string& path, MemoDialect dialect, bool writable,
                                        std::string& problem);
  // Creates an empty memo file at `path` (an existing file is replaced) for
  // the table file named `table_path`. Reports "Could not create file %s".
  static bool create(const std::string& path, MemoDialect dialect, std::string_view table_path);

  MemoFile(const MemoFile&) = delete;
  MemoFile& operator=(const MemoFile&) = delete;
  ~MemoFile();

  // The memo at `block` (0: the empty text) into `out`, its bytes as stored,
  // and its kind into *kind when given (kTextMemoKind but in a FoxPro
  // file). False with the damage in `problem` (out empty).
  bool read(uint32_t block, std::string& out, std::string& problem, uint32_t* kind = nullptr);
  // The same bytes without copying them where it can: `text` views either
  // the read-ahead bytes this file holds (valid until the next call on it)
  // or `scratch`, which it then fills. False with the damage in `problem`
  // (text empty).
  bool view(uint32_t block, std::string_view& text, std::string& scratch, std::string& problem,
            uint32_t* kind = nullptr);
  // How many blocks the memo at `block` takes; false with the damage.
  bool extent(uint32_t block, uint32_t& blocks, std::string& problem);
  // Writes `bytes` as a new memo in new blocks (see above), flushed with the
  // header. The first block in `block`. False, reported ("Could not write
  // memo file %s", or the text refused), with the header unchanged.
  // Without `durable` (a bulk writer appending many memos) the blocks are
  // gathered in memory and written kPendingBytes at a time, neither
  // flushed nor counted in the header until flush(); no record may be made
  // final that points at them before. A write of gathered blocks that
  // fails is reported by the call that made it (this one, flush() or a
  // read) and takes back every block gathered since the last write, as
  // cut_back would: the bulk writer then fails as a whole. `kind` is
  // written as the memo's type word in a FoxPro file (ignored in the
  // others).
  bool append(std::string_view bytes, uint32_t& block, bool durable = true, uint32_t kind = kTextMemoKind);
  // Creates at `path` (an existing file is replaced) an empty memo file
  // like this one: its dialect, its block size and the bytes of its header
  // (what other writers keep there), the next free block being the first.
  // Reports "Could not create file %s".
  bool create_like(const std::string& path);
  // Writes the blocks gathered, flushes the blocks appended since the last
  // flush and then the header that counts them. Reported ("Could not write
  // memo file %s").
  bool flush();
  // Where the file ends now: its length (the blocks gathered counted) and
  // the header's next free block.
  struct Extent {
    uint64_t size = 0;
    uint32_t next_free = 0;
  };
  Extent extent_now();
  // Takes back every memo appended since `before` was taken, for a bulk
  // append that failed or was cancelled before any record pointing at
  // them became part of the table: the file cut to its length then and the
  // header's next free block as it was, so the file is byte for byte what
  // it was. Reported ("Could not write memo file %s").
  bool cut_back(const Extent& before);
  // Reads the header and the file's length again, for a file another
  // program may have added memos to since (between two commands of a
  // program that keeps the table open). False with the damage in `problem`.
  bool refresh(std::string& problem);
  // Does the file's name now lead to another file than the one open (a new
  // memo file renamed into its place), or to none?
  bool replaced() const;
  // A handle of its own on the same open file, for reading on another
  // thread: read-only, with its own read-ahead window, reading with pread
  // alone (no mapping, whose set-up is shared by the whole program), seeing
  // the file as this handle sees it now (the blocks gathered written
  // first). Nothing of this handle is shared with it, but this handle (or
  // anything else) must not write the file while the reader is used.
  // nullptr when the blocks gathered cannot be written or the system gives
  // no descriptor or memory.
  std::unique_ptr<MemoFile> reader();
  // The read-ahead window of the reads that follow ends at file position
  // `end` (0: at the file's end) but for the bytes a memo needs: for a
  // reader that knows where the memos it is about to read end (a range of
  // records whose highest block it has seen), so that no window reads far
  // past them.
  void limit_window(uint64_t end) { window_end_ = end; }

  MemoDialect dialect() const { return dialect_; }
  uint32_t block_size() const { return block_size_; }
  // The header's next free block.
  uint32_t next_free() const { return next_free_; }
  // The first block a memo can have.
  uint32_t first_block() const { return (kMemoHeaderSize + block_size_ - 1) / block_size_; }
  // The blocks the file holds (its length in whole blocks, rounded up).
  uint64_t file_blocks() const { return (file_size_ + block_size_ - 1) / block_size_; }
  const std::string& path() const { return path_; }

 private:
  // The bytes of gathered blocks written at once.
  static constexpr std::size_t kPendingBytes = 1 << 20;

  MemoFile(std::string path, MemoDialect dialect, int fd, bool writable);
  bool read_header(std::string& problem);
  // Writes the gathered blocks (none: true). On failure (reported) the file
  // is cut back to where it ended before them and they are forgotten, the
  // next free block as it was before them.
  bool write_pending();
  // Reads `size` bytes at `position` (false when the file has fewer).
  bool read_at(uint64_t position, void* out, std::size_t size);
  // The bytes from `position` on in the read-ahead window, at least `need`
  // of them, their count in `available`; nullptr when the window holds
  // fewer. A window that does not hold them is filled anew from `position`
  // when the reads go through the file in block order, never when they
  // jump about (those read what they need, or through the mapping). With
  // `refill` it is filled anew from `position` whatever it holds.
  const char* ahead(uint64_t position, std::size_t need, std::size_t& available, bool refill);
  // The dBASE III memo at `position`: up to its 0x1A 0x1A.
  bool view_dbase3(uint32_t block, uint64_t position, std::string_view& text, std::string& scratch,
                   std::string& problem);

  std::string path_;
  MemoDialect dialect_;
  int fd_;
  bool writable_;
  uint32_t block_size_ = kMemoHeaderSize;
  uint32_t next_free_ = 1;
  uint64_t file_size_ = 0;
  bool header_due_ = false;  // Blocks appended that the header does not count yet.
  // Blocks appended without `durable` and not written yet: they go at
  // pending_at_ in the file, and file_size_ counts them. Every read
  // writes them first, so that reads see the file as it is.
  std::string pending_;
  uint64_t pending_at_ = 0;
  uint64_t size_before_pending_ = 0;     // The file's length before them.
  uint32_t next_free_before_pending_ = 0;
  bool header_due_before_pending_ = false;
  FileImage image_;  // For long walks that read every memo.
  bool no_image_ = false;  // A reader(): pread only, image_ never used.
  // The read-ahead window: a walk in record order over a file whose memos
  // were written in record order reads them in block order, a few hundred
  // bytes each, and one positioned read of the window serves hundreds of
  // them with no copy but the one into the window.
  static constexpr std::size_t kAheadBytes = 128 << 10;
  // The first window of a walk, doubled at each window it goes through.
  static constexpr std::size_t kAheadLeast = 4 << 10;
  // Reads in block order, each within kAheadBytes past the one before,
  // before the window is filled for them.
  static constexpr uint32_t kInOrderBeforeAhead = 4;
  std::unique_ptr<char[]> ahead_;
  uint64_t ahead_at_ = 0;           // File position of ahead_[0].
  std::size_t ahead_size_ = 0;      // Bytes it holds; 0 for none.
  std::size_t ahead_want_ = kAheadLeast;  // Bytes the next fill reads.
  uint64_t ahead_generation_ = 0;   // file_write_generation() they match.
  uint64_t last_position_ = 0;      // Where the memo read before began.
  uint32_t in_order_ = 0;           // Reads in block order in a row.
  uint64_t window_end_ = 0;         // limit_window's; 0 for none.
};

// Opens the memo file of `table` (read from `table_path`) when it has memo
// fields and gives it to the table. A file that is missing or damaged
// leaves the memo fields unavailable (Table::memo_problem) and is reported
// once, naming the file: "Memo file %s is missing: the memo fields of %s are
// unavailable" or "Memo file %s is damaged (%s): ..." (code 0: the table
// opens). Answers whether the memo fields are available.
bool attach_memo_file(Table& table, std::string_view table_path, bool writable);

// The text of memo field `field` of `buffer`: the edit it holds, else the
// memo its pointer names in its table's memo file. False, with `out` empty
// and the reason in *problem when given, when the memo file is unavailable
// or the memo damaged.
bool memo_text(const RecordBuffer& buffer, int field, std::string& out, std::string* problem = nullptr);
// The same text without copying it where it can (MemoFile::view): `text`
// views the edit, the memo file's read-ahead bytes or `scratch`, and stays
// valid until the next read of the table's memo file or change of the
// buffer.
bool memo_view(const RecordBuffer& buffer, int field, std::string_view& text, std::string& scratch,
               std::string* problem = nullptr);
// The same from a record's bytes (`data`, its `size` bytes after the
// deletion flag, of `table`) without a buffer and its edits, read through
// `memo` (nullptr: the memo file is unavailable, the table's memo_problem
// said). For readers on other threads, each with its own MemoFile::reader.
bool memo_view_stored(const Table& table, MemoFile* memo, const char* data, std::size_t size, int field,
                      std::string_view& text, std::string& scratch, std::string* problem = nullptr);
// What a person is shown for a memo that cannot be read.
inline constexpr std::string_view kMemoUnavailable = "(memo unavailable)";
// Is a memo's text binary data (a picture, a document) rather than text? A
// text holds no NUL byte but at its end (some writers end a memo's text
// with one: padding, as in a character field); the images and OLE objects
// kept in memo fields all hold NULs inside. Such a memo is copied byte for
// byte by export-dbf and import-dbf, shown as "(binary)" and exported empty
// as text (it is no text), and the form refuses typing over it.
bool memo_is_binary(std::string_view text);
// A text memo as it is shown and exported: without the NULs at its end.
std::string_view memo_without_padding(std::string_view text);
inline constexpr std::string_view kMemoBinary = "(binary)";

// Writes every memo edit `buffer` holds into new blocks of its table's memo
// file and points the fields at them (an empty text points at no memo),
// then forgets the edits. False, reported, when the memo file is
// unavailable ("Field %s cannot be changed: its memo file is unavailable
// (%s)") or a write fails; the buffer's pointers are then as they were.
// `durable` as for MemoFile::append.
bool write_memo_edits(RecordBuffer& buffer, bool durable = true);

// Copies every memo that the memo fields of `data` (a record's bytes after
// its flag, of `table`) point at from `from` into new memos of `to` (the
// pictures and objects of G and P fields, and of B fields outside Visual
// FoxPro, too: they are kept in the same file), each
// with its bytes and kind as they were, and points the fields at the
// copies; an empty pointer stays empty. The copies are appended without
// flushing (MemoFile::append's `durable` false): `to` must be flushed
// before a record pointing at them is made final. False, with
// "field NAME: what is wrong" in `problem`, for a pointer that is no number
// or a memo that cannot be read, and reported for a write that failed
// (problem empty); `data` may then be changed in part.
// With `convert`, each text memo of a memo field (kind text, no binary
// data: memo_is_binary) goes through it before it is written: it gets the
// field's index and the text's bytes to change in place, and answers false
// after reporting to stop the copy (problem empty).
using MemoTextConverter = std::function<bool(int field, std::string& text)>;
bool copy_record_memos(const Table& table, char* data, MemoFile& from, MemoFile& to, std::string& problem,
                       const MemoTextConverter& convert = nullptr);

// What a check of a table's memo pointers found.
struct MemoCheck {
  uint64_t memos = 0;          // Pointers at a memo (not empty).
  uint64_t blocks_in_use = 0;  // Blocks those memos take, each counted once.
  uint64_t problem_count = 0;  // All problems, also those past kMaxProblems.
  std::vector<std::string> problems;  // The first kMaxProblems, in record order.
  static constexpr std::size_t kMaxProblems = 1000;
};

// Reads every record of `table` (deleted ones too: undelete brings their
// memos back) and the memo each memo field points at (and each G, P field,
// and B outside Visual FoxPro, whose pictures and objects are kept in the
// memo file too), and says what is
// wrong, one line each: a pointer that is no number, a block outside the
// memo file or past its next free block, a memo that is damaged (no end,
// a length past the end, no dBASE IV marker), two memos sharing blocks.
// Changes nothing. False only when records cannot be read or the memo file
// is unavailable (reported).
bool check_memo_pointers(Table& table, MemoCheck& out);

}  // namespace tally

#endif  // TALLY_DBF_MEMO_FILE_H_
