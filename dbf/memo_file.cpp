#include "dbf/memo_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbf/field_codec.h"
#include "dbf/table.h"
#include "dbf/table_path.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/little_endian.h"
#include "support/write_generation.h"

namespace tally {

namespace {

constexpr unsigned char kDbase3End = 0x1A;
constexpr unsigned char kDbase4Marker[4] = {0xFF, 0xFF, 0x08, 0x00};
// Bytes before a dBASE IV or FoxPro memo's data: marker or type, length.
constexpr uint32_t kBlockHeaderSize = 8;

uint32_t get_be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

std::string_view memo_dialect_name(MemoDialect dialect) {
  switch (dialect) {
    case MemoDialect::kDbase3: return "dBASE III";
    case MemoDialect::kDbase4: return "dBASE IV";
    case MemoDialect::kFoxPro: return "FoxPro";
  }
  return "dBASE III";
}

bool is_memo_field(const FieldDesc& field) { return field.type() == kMemoType; }

bool has_memo_fields(const Table& table) {
  for (int i = 0; i < table.field_count(); ++i)
    if (is_memo_field(table.field(i))) return true;
  return false;
}

MemoDialect memo_dialect_for_version(uint8_t version) {
  // FoxPro 2 (0xF5, and 0xFB) and Visual FoxPro (0x30-0x32) keep .fpt;
  // dBASE III with memo is 0x83; the other memo versions are dBASE IV's.
  if (version == 0x83 || version == 0x03) return MemoDialect::kDbase3;
  if (version == 0xF5 || version == 0xFB || (version >= 0x30 && version <= 0x32)) return MemoDialect::kFoxPro;
  return MemoDialect::kDbase4;
}

std::string_view memo_extension(MemoDialect dialect) {
  return dialect == MemoDialect::kFoxPro ? ".fpt" : ".dbt";
}

namespace {

bool has_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::string memo_path_for(std::string_view table_path, MemoDialect dialect) {
  std::string_view folder, stem, extension;
  split_table_path(table_path, folder, stem, extension);
  std::string ext(memo_extension(dialect));
  if (has_upper(extension) || (extension.empty() && has_upper(stem)))
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return std::string(folder) + std::string(stem) + ext;
}

std::string find_memo_file(std::string_view table_path, MemoDialect preferred) {
  const std::string_view first = memo_extension(preferred);
  const std::string_view second = preferred == MemoDialect::kFoxPro ? ".dbt" : ".fpt";
  return find_file_beside(table_path, {first, second});
}

bool memo_pointer(const FieldDesc& field, const char* bytes, uint32_t& block) {
  block = 0;
  const std::size_t length = field.length();
  if (length == 4) {
    block = get_le32(reinterpret_cast<const unsigned char*>(bytes));
    return true;
  }
  // Digits, with blanks (or NULs, as some writers leave an empty pointer)
  // around them.
  std::size_t i = 0;
  while (i < length && (bytes[i] == ' ' || bytes[i] == '\0')) ++i;
  uint64_t value = 0;
  std::size_t digits = 0;
  while (i < length && bytes[i] >= '0' && bytes[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(bytes[i] - '0');
    if (value > UINT32_MAX) return false;
    ++i;
    ++digits;
  }
  while (i < length && (bytes[i] == ' ' || bytes[i] == '\0')) ++i;
  if (i != length) return false;
  block = static_cast<uint32_t>(value);
  return digits > 0 || value == 0;
}

bool set_memo_pointer(const FieldDesc& field, char* bytes, uint32_t block) {
  const std::size_t length = field.length();
  if (length == 4) {
    put_le32(reinterpret_cast<unsigned char*>(bytes), block);
    return true;
  }
  std::memset(bytes, ' ', length);
  if (block == 0) return true;
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", block);
  if (n <= 0 || static_cast<std::size_t>(n) > length) return false;
  std::memcpy(bytes + length - static_cast<std::size_t>(n), digits, static_cast<std::size_t>(n));
  return true;
}

// --- MemoFile ----------------------------------------------------------------

MemoFile::MemoFile(std::string path, MemoDialect dialect, int fd, bool writable)
    : path_(std::move(path)), dialect_(dialect), fd_(fd), writable_(writable) {}

MemoFile::~MemoFile() {
  // Blocks gathered and never flushed reach the file as they would have
  // unbuffered: uncounted, pointed at by no record made final.
  if (!pending_.empty()) (void)image_.write(fd_, pending_at_, pending_.data(), pending_.size());
  image_.drop();
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<MemoFile> MemoFile::open(const std::string& path, MemoDialect dialect, bool writable,
                                         std::string& problem) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0 && writable && errno == EACCES) {
    // A memo file that cannot be written still shows its texts.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
  }
  if (fd < 0) {
    problem = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<MemoFile> file(new MemoFile(path, dialect, fd, writable));
  if (!file->read_header(problem)) return nullptr;
  return file;
}

bool MemoFile::read_at(uint64_t position, void* out, std::size_t size) {
  if (position > file_size_ || size > file_size_ - position) return false;
  if (!no_image_) {
    if (image_.copy(position, out, size)) return true;
    image_.miss(fd_, 0, file_size_, 1);
  }
  return pread_exact(fd_, out, size, position);
}

std::unique_ptr<MemoFile> MemoFile::reader() {
  if (!write_pending()) return nullptr;
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<MemoFile> file(new (std::nothrow) MemoFile(path_, dialect_, fd, false));
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  file->no_image_ = true;
  file->block_size_ = block_size_;
  file->next_free_ = next_free_;
  file->file_size_ = file_size_;
  return file;
}

bool MemoFile::replaced() const {
  struct stat named {};
  struct stat open_file {};
  if (::stat(path_.c_str(), &named) != 0 || ::fstat(fd_, &open_file) != 0) return true;
  return named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino;
}

bool MemoFile::refresh(std::string& problem) {
  if (!write_pending()) {
    problem = "it could not be written";
    return false;
  }
  image_.drop();
  ahead_size_ = 0;
  return read_header(problem);
}

bool MemoFile::read_header(std::string& problem) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    problem = std::strerror(errno);
    return false;
  }
  file_size_ = static_cast<uint64_t>(st.st_size);
  unsigned char h[kMemoHeaderSize] = {};
  // A header cut short is damage; a dBASE III file is at least its
  // first 512 bytes, a FoxPro one its 512-byte header.
  if (file_size_ < 24 || !pread_exact(fd_, h, std::min<uint64_t>(file_size_, kMemoHeaderSize), 0)) {
    problem = "its header is cut short";
    return false;
  }
  switch (dialect_) {
    case MemoDialect::kDbase3:
      block_size_ = kMemoHeaderSize;
      next_free_ = get_le32(h);
      break;
    case MemoDialect::kDbase4: {
      next_free_ = get_le32(h);
      const uint16_t size = get_le16(h + 20);
      block_size_ = size == 0 ? kMemoHeaderSize : size;
      break;
    }
    case MemoDialect::kFoxPro: {
      next_free_ = get_be32(h);
      block_size_ = static_cast<uint32_t>(h[6]) << 8 | h[7];
      // FoxPro allows block sizes from 1 (then the header's 512 bytes are
      // blocks too) upwards; 0 is no size at all.
      break;
    }
  }
  if (block_size_ == 0) {
    problem = "its block size is 0";
    return false;
  }
  return true;
}

bool MemoFile::extent(uint32_t block, uint32_t& blocks, std::string& problem) {
  blocks = 0;
  if (block == 0) return true;
  std::string scratch;
  std::string_view bytes;
  if (!view(block, bytes, scratch, problem)) return false;
  uint64_t stored = bytes.size();
  if (dialect_ == MemoDialect::kDbase3) stored += 2;
  else stored += kBlockHeaderSize;
  blocks = static_cast<uint32_t>((stored + block_size_ - 1) / block_size_);
  return true;
}

bool MemoFile::read(uint32_t block, std::string& out, std::string& problem, uint32_t* kind) {
  std::string_view text;
  if (!view(block, text, out, problem, kind)) return false;
  if (text.data() != out.data()) out.assign(text);
  return true;
}

const char* MemoFile::ahead(uint64_t position, std::size_t need, std::size_t& available, bool refill) {
  available = 0;
  if (ahead_generation_ != file_write_generation()) {
    // Something in the program wrote a table or memo file: the bytes held
    // may be out of date. A walk that writes as it reads (a copy of each
    // memo into another memo file) drops the window at every memo: the
    // next ones are small again, as a read of one memo would be.
    if (ahead_size_ > 0) ahead_want_ = kAheadLeast;
    ahead_size_ = 0;
    ahead_generation_ = file_write_generation();
  }
  if (!refill && ahead_size_ > 0 && position >= ahead_at_ && position - ahead_at_ < ahead_size_ &&
      ahead_size_ - (position - ahead_at_) >= need) {
    available = ahead_size_ - static_cast<std::size_t>(position - ahead_at_);
    return ahead_.get() + (position - ahead_at_);
  }
  if ((!refill && in_order_ < kInOrderBeforeAhead) || need > kAheadBytes || position >= file_size_) return nullptr;
  if (!ahead_) {
    ahead_.reset(new (std::nothrow) char[kAheadBytes]);
    if (!ahead_) return nullptr;  // No memory for it: each read on its own.
  }
  // A walk that went through the window gets one twice as large, up to
  // kAheadBytes.
  if (ahead_size_ > 0 && position >= ahead_at_ + ahead_size_ / 2) ahead_want_ = std::min(ahead_want_ * 2, kAheadBytes);
  // Never past the length the file had when last looked at: a file another
  // program cut shorter since reads short, and only what was read counts.
  uint64_t wanted = ahead_want_;
  if (window_end_ > position) wanted = std::min<uint64_t>(wanted, window_end_ - position);
  const std::size_t want =
      static_cast<std::size_t>(std::min<uint64_t>(std::max<uint64_t>(wanted, need), file_size_ - position));
  ahead_at_ = position;
  ahead_size_ = pread_all(fd_, ahead_.get(), want, position);
  if (ahead_size_ < need) return nullptr;
  available = ahead_size_;
  return ahead_.get();
}

bool MemoFile::view_dbase3(uint32_t block, uint64_t position, std::string_view& text, std::string& scratch,
                           std::string& problem) {
  // The memo runs to 0x1A 0x1A; a file that ends first is damage.
  auto end_in = [](const char* bytes, std::size_t size) -> std::size_t {
    for (std::size_t from = 0; from + 1 < size;) {
      const void* hit = std::memchr(bytes + from, kDbase3End, size - from - 1);
      if (hit == nullptr) break;
      const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
      if (static_cast<unsigned char>(bytes[i + 1]) == kDbase3End) return i;
      from = i + 1;
    }
    return std::string_view::npos;
  };
  std::size_t available = 0;
  if (const char* bytes = ahead(position, 2, available, false)) {
    std::size_t end = end_in(bytes, available);
    // A memo that began inside the window may end past it: once more with
    // the window filled from the memo's start.
    if (end == std::string_view::npos && position != ahead_at_ &&
        (bytes = ahead(position, 2, available, true)) != nullptr)
      end = end_in(bytes, available);
    if (end != std::string_view::npos) {
      text = std::string_view(bytes, end);
      return true;
    }
  }
  // Longer than the window, or read where the window is not used. Most
  // memos end in their first block: read that, then twice as much each
  // time the end is not found.
  uint64_t at = position;
  std::size_t want = block_size_;
  while (at < file_size_) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(want, file_size_ - at));
    const std::size_t before = scratch.size();
    scratch.resize(before + n);
    if (!read_at(at, scratch.data() + before, n)) break;
    // The end may straddle two reads: look from one byte back.
    const std::size_t from = before > 0 ? before - 1 : 0;
    const std::size_t end = end_in(scratch.data() + from, scratch.size() - from);
    if (end != std::string_view::npos) {
      scratch.resize(from + end);
      text = scratch;
      return true;
    }
    if (scratch.size() > kMaxMemoBytes) break;
    at += n;
    want = std::min<std::size_t>(want * 2, 1 << 20);
  }
  scratch.clear();
  problem = format("the memo at block %u has no end", block);
  return false;
}

bool MemoFile::view(uint32_t block, std::string_view& text, std::string& scratch, std::string& problem,
                    uint32_t* kind) {
  text = {};
  scratch.clear();
  if (kind != nullptr) *kind = kTextMemoKind;
  if (block == 0) return true;
  if (!pending_.empty() && !write_pending()) {
    problem = "it could not be written";
    return false;
  }
  const uint64_t position = uint64_t{block} * block_size_;
  if (block < first_block() || position >= file_size_) {
    problem = format("block %u is outside the memo file", block);
    return false;
  }
  // Reads that go forward by less than a window each are a walk in block
  // order, for which the window pays.
  const bool in_order = position >= last_position_ && position - last_position_ <= kAheadBytes;
  in_order_ = in_order ? in_order_ + 1 : 0;
  last_position_ = position;
  if (dialect_ == MemoDialect::kDbase3) return view_dbase3(block, position, text, scratch, problem);
  unsigned char h[kBlockHeaderSize];
  std::size_t available = 0;
  const char* bytes = ahead(position, kBlockHeaderSize, available, false);
  if (bytes != nullptr) {
    std::memcpy(h, bytes, sizeof h);
  } else if (!read_at(position, h, sizeof h)) {
    problem = format("the memo at block %u is cut short", block);
    return false;
  }
  uint64_t length = 0;
  if (dialect_ == MemoDialect::kDbase4) {
    if (std::memcmp(h, kDbase4Marker, 4) != 0) {
      problem = format("block %u holds no memo", block);
      return false;
    }
    const uint32_t stored = get_le32(h + 4);
    if (stored < kBlockHeaderSize) {
      problem = format("the memo at block %u has a length of %u", block, stored);
      return false;
    }
    length = stored - kBlockHeaderSize;
  } else {
    length = get_be32(h + 4);
    if (kind != nullptr) *kind = get_be32(h);
  }
  if (length > kMaxMemoBytes || position + kBlockHeaderSize + length > file_size_) {
    problem = format("the memo at block %u reaches past the end of the memo file", block);
    return false;
  }
  const std::size_t whole = kBlockHeaderSize + static_cast<std::size_t>(length);
  if (bytes != nullptr && (available >= whole || (bytes = ahead(position, whole, available, true)) != nullptr)) {
    text = std::string_view(bytes + kBlockHeaderSize, static_cast<std::size_t>(length));
    return true;
  }
  scratch.resize(static_cast<std::size_t>(length));
  if (length > 0 && !read_at(position + kBlockHeaderSize, scratch.data(), scratch.size())) {
    scratch.clear();
    problem = format("the memo at block %u cannot be read", block);
    return false;
  }
  text = scratch;
  return true;
}

bool MemoFile::append(std::string_view bytes, uint32_t& block, bool durable, uint32_t kind) {
  block = 0;
  if (!writable_) return report(1, "Memo file %s cannot be written", path_.c_str());
  if (bytes.size() > kMaxMemoBytes)
    return report(1, "A memo of %zu bytes is longer than memo file %s takes", bytes.size(), path_.c_str());
  // A dBASE III memo ends at the first 0x1A 0x1A: one holding that pair, or
  // ending in 0x1A, would be read back cut. (A lone 0x1A inside, as in a
  // picture, reads back whole.)
  if (dialect_ == MemoDialect::kDbase3 &&
      (bytes.find("\x1a\x1a") != std::string_view::npos || (!bytes.empty() && bytes.back() == '\x1a')))
    return report(1, "A memo holding the bytes 0x1A 0x1A cannot be kept in dBASE III memo file %s", path_.c_str());
  // The file's length: asked of the file at the first memo of a run, known
  // while blocks are gathered (only this program writes the file).
  if (pending_.empty()) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return report(1, "Could not write memo file %s", path_.c_str());
    file_size_ = static_cast<uint64_t>(st.st_size);
  }
  // Past everything in the file and past the header's next free block:
  // nothing a record may still point at is written over.
  const uint64_t start = std::max<uint64_t>({uint64_t{next_free_}, file_blocks(), uint64_t{first_block()}});
  std::size_t stored_size = bytes.size();
  if (dialect_ == MemoDialect::kDbase3) stored_size += 2;
  else stored_size += kBlockHeaderSize + (dialect_ == MemoDialect::kDbase4 ? 1 : 0);
  const uint64_t blocks = (stored_size + block_size_ - 1) / block_size_;
  if (start + blocks > UINT32_MAX) return report(1, "Memo file %s is full", path_.c_str());
  const uint64_t position = start * block_size_;
  // Gathered blocks run on without a gap; a memo that would leave one (a
  // header counting blocks past the file's end) waits until they are written.
  if (!pending_.empty() && position != pending_at_ + pending_.size() && !write_pending()) return false;
  if (pending_.empty()) {
    pending_at_ = position;
    size_before_pending_ = file_size_;
    next_free_before_pending_ = next_free_;
    header_due_before_pending_ = header_due_;
    if (pending_.capacity() < kPendingBytes && !durable) pending_.reserve(kPendingBytes + block_size_);
  }
  const std::size_t at = pending_.size();
  const std::size_t padded = static_cast<std::size_t>(blocks * block_size_);
  pending_.resize(at + padded, '\0');
  char* out = pending_.data() + at;
  if (dialect_ == MemoDialect::kDbase3) {
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = static_cast<char>(kDbase3End);
    out[bytes.size() + 1] = static_cast<char>(kDbase3End);
  } else {
    unsigned char* h = reinterpret_cast<unsigned char*>(out);
    if (dialect_ == MemoDialect::kDbase4) {
      std::memcpy(h, kDbase4Marker, 4);
      put_le32(h + 4, static_cast<uint32_t>(bytes.size() + kBlockHeaderSize));
    } else {
      put_be32(h, kind);
      put_be32(h + 4, static_cast<uint32_t>(bytes.size()));
    }
    std::memcpy(out + kBlockHeaderSize, bytes.data(), bytes.size());
    // dBASE IV writers end the text with 0x1F, which readers that take the
    // length for the text's alone (it counts the 8 bytes before it too)
    // stop at.
    if (dialect_ == MemoDialect::kDbase4) out[kBlockHeaderSize + bytes.size()] = '\x1f';
  }
  next_free_ = static_cast<uint32_t>(start + blocks);
  file_size_ = position + padded;
  header_due_ = true;
  // The blocks first (flush puts them on the disk before the header that
  // counts them). A failed write takes back what was gathered.
  if (durable) {
    if (!write_pending()) return false;
    block = static_cast<uint32_t>(start);
    return flush();
  }
  if (pending_.size() >= kPendingBytes && !write_pending()) return false;
  block = static_cast<uint32_t>(start);
  return true;
}

bool MemoFile::write_pending() {
  if (pending_.empty()) return true;
  const bool written = image_.write(fd_, pending_at_, pending_.data(), pending_.size());
  pending_.clear();
  // A long memo's room is not kept for the file's life.
  if (pending_.capacity() > 2 * kPendingBytes) std::string().swap(pending_);
  if (written) return true;
  // The header still ends the file where it did; cut the new blocks off
  // again so that a full disk leaves the file as it was.
  (void)!::ftruncate(fd_, static_cast<off_t>(size_before_pending_));
  file_size_ = size_before_pending_;
  next_free_ = next_free_before_pending_;
  header_due_ = header_due_before_pending_;
  return report(1, "Could not write memo file %s", path_.c_str());
}

MemoFile::Extent MemoFile::extent_now() {
  struct stat st {};
  if (pending_.empty() && ::fstat(fd_, &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  return {file_size_, next_free_};
}

bool MemoFile::cut_back(const Extent& before) {
  if (!writable_) return true;
  // Gathered blocks past `before` go unwritten; those before it (gathered
  // before `before` was taken) are written.
  if (!pending_.empty()) {
    if (before.size <= pending_at_) pending_.clear();
    else if (before.size - pending_at_ < pending_.size())
      pending_.resize(static_cast<std::size_t>(before.size - pending_at_));
    if (!write_pending()) return false;
  }
  image_.drop();
  ahead_size_ = 0;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 ||
      (static_cast<uint64_t>(st.st_size) > before.size && ::ftruncate(fd_, static_cast<off_t>(before.size)) != 0))
    return report(1, "Could not write memo file %s", path_.c_str());
  file_size_ = std::min<uint64_t>(before.size, static_cast<uint64_t>(st.st_size));
  const bool counted_more = next_free_ != before.next_free;
  next_free_ = before.next_free;
  header_due_ = false;
  // A flush since may have counted the blocks now gone: the header gets
  // its old count back (the same bytes when it had not).
  if (counted_more) {
    unsigned char h[4];
    if (dialect_ == MemoDialect::kFoxPro) put_be32(h, next_free_);
    else put_le32(h, next_free_);
    if (!pwrite_all(fd_, h, sizeof h, 0) || !sync_descriptor(fd_))
      return report(1, "Could not write memo file %s", path_.c_str());
  }
  return true;
}

bool MemoFile::flush() {
  if (!write_pending()) return false;
  if (!header_due_) return true;
  unsigned char h[4];
  if (dialect_ == MemoDialect::kFoxPro) put_be32(h, next_free_);
  else put_le32(h, next_free_);
  // One flush for the blocks and the header together: the order in which
  // they reach the disk does not matter, since a new memo always goes past
  // the end of the file too, and no record points at the blocks before
  // this flush has succeeded.
  if (!image_.write(fd_, 0, h, sizeof h) || !sync_descriptor(fd_))
    return report(1, "Could not write memo file %s", path_.c_str());
  header_due_ = false;
  return true;
}

bool MemoFile::create(const std::string& path, MemoDialect dialect, std::string_view table_path) {
  unsigned char h[kMemoHeaderSize] = {};
  switch (dialect) {
    case MemoDialect::kDbase3:
      put_le32(h, 1);
      h[16] = 0x03;
      break;
    case MemoDialect::kDbase4: {
      put_le32(h, 1);
      std::string_view folder, stem, extension;
      split_table_path(table_path, folder, stem, extension);
      std::memcpy(h + 8, stem.data(), std::min<std::size_t>(stem.size(), 8));
      put_le16(h + 20, static_cast<uint16_t>(kMemoHeaderSize));
      break;
    }
    case MemoDialect::kFoxPro:
      put_be32(h, kMemoHeaderSize / kFoxProBlockSize);
      h[6] = static_cast<unsigned char>(kFoxProBlockSize >> 8);
      h[7] = static_cast<unsigned char>(kFoxProBlockSize & 0xFF);
      break;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return report(1, "Could not create file %s", path.c_str());
  note_file_write();
  const bool written = pwrite_all(fd, h, sizeof h, 0) && sync_descriptor(fd);
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return report(1, "Could not create file %s", path.c_str());
  }
  return true;
}

bool MemoFile::create_like(const std::string& path) {
  // The header is all that comes before the first block a memo can have.
  const uint64_t header_size = uint64_t{first_block()} * block_size_;
  if (!write_pending()) return false;
  std::string header(static_cast<std::size_t>(header_size), '\0');
  const std::size_t held = static_cast<std::size_t>(std::min<uint64_t>(header_size, file_size_));
  if (!read_at(0, header.data(), held)) return report(1, "Could not read memo file %s", path_.c_str());
  unsigned char* h = reinterpret_cast<unsigned char*>(header.data());
  if (dialect_ == MemoDialect::kFoxPro) put_be32(h, first_block());
  else put_le32(h, first_block());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return report(1, "Could not create file %s", path.c_str());
  note_file_write();
  const bool written = pwrite_all(fd, header.data(), header.size(), 0) && sync_descriptor(fd);
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return report(1, "Could not create file %s", path.c_str());
  }
  return true;
}

// --- The table's memo fields ---------------------------------------------------

bool attach_memo_file(Table& table, std::string_view table_path, bool writable) {
  if (!has_memo_fields(table)) {
    table.set_memo(nullptr, {});
    return true;
  }
  const MemoDialect dialect = memo_dialect_for_version(table.version());
  std::string path = find_memo_file(table_path, dialect);
  if (path.empty()) {
    const std::string expected = memo_path_for(table_path, dialect);
    std::string problem = format("Memo file %s is missing", expected.c_str());
    report(kNoError, "%s: the memo fields of %s are unavailable", problem.c_str(), std::string(table_path).c_str());
    table.set_memo(nullptr, std::move(problem));
    return false;
  }
  // The name says the family; a .dbt's header says III or IV when the
  // version byte does not.
  MemoDialect found = dialect;
  const bool fpt = same_ignoring_case(std::string_view(path).substr(path.size() - 4), ".fpt");
  if (fpt) found = MemoDialect::kFoxPro;
  else if (dialect == MemoDialect::kFoxPro) found = MemoDialect::kDbase4;
  std::string why;
  std::unique_ptr<MemoFile> memo = MemoFile::open(path, found, writable, why);
  if (!memo) {
    std::string problem = format("Memo file %s is damaged (%s)", path.c_str(), why.c_str());
    report(kNoError, "%s: the memo fields of %s are unavailable", problem.c_str(), std::string(table_path).c_str());
    table.set_memo(nullptr, std::move(problem));
    return false;
  }
  table.set_memo(std::move(memo), {});
  return true;
}

std::string_view memo_without_padding(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

bool memo_is_binary(std::string_view text) {
  return memo_without_padding(text).find('\0') != std::string_view::npos;
}

bool memo_view(const RecordBuffer& buffer, int field, std::string_view& text, std::string& scratch,
               std::string* problem) {
  text = {};
  scratch.clear();
  if (const std::string* edit = buffer.memo_edit(field)) {
    text = *edit;
    return true;
  }
  const Table& table = buffer.table();
  return memo_view_stored(table, table.memo(), buffer.data(), buffer.size(), field, text, scratch, problem);
}

bool memo_view_stored(const Table& table, MemoFile* memo, const char* data, std::size_t size, int field,
                      std::string_view& text, std::string& scratch, std::string* problem) {
  text = {};
  scratch.clear();
  if (field < 0 || field >= table.field_count()) return true;
  const FieldDesc& fd = table.field(field);
  const std::size_t offset = fd.offset() & 0xFFFFu;
  if (offset + fd.length() > size) return true;
  uint32_t block = 0;
  if (!memo_pointer(fd, data + offset, block)) {
    if (problem) *problem = "its block number is no number";
    return false;
  }
  if (block == 0) return true;
  if (memo == nullptr) {
    if (problem) *problem = table.memo_problem();
    return false;
  }
  std::string why;
  if (!memo->view(block, text, scratch, why)) {
    if (problem) *problem = why;
    return false;
  }
  return true;
}

bool memo_text(const RecordBuffer& buffer, int field, std::string& out, std::string* problem) {
  std::string_view text;
  if (!memo_view(buffer, field, text, out, problem)) return false;
  if (text.data() != out.data()) out.assign(text);
  return true;
}

bool write_memo_edits(RecordBuffer& buffer, bool durable) {
  if (buffer.memo_edits().empty()) return true;
  const Table& table = buffer.table();
  MemoFile* memo = table.memo();
  const std::string before(buffer.data(), buffer.size());
  for (const auto& [field, text] : buffer.memo_edits()) {
    if (field < 0 || field >= table.field_count()) continue;
    const FieldDesc& fd = table.field(field);
    const std::size_t offset = fd.offset() & 0xFFFFu;
    if (offset + fd.length() > buffer.size()) continue;
    uint32_t block = 0;
    if (!text.empty()) {
      if (memo == nullptr) {
        std::memcpy(buffer.data(), before.data(), before.size());
        return report(1, "Field %s cannot be changed: its memo file is unavailable (%s)", fd.name(),
                      table.memo_problem().c_str());
      }
      if (!memo->append(text, block, durable)) {
        std::memcpy(buffer.data(), before.data(), before.size());
        return false;
      }
    }
    if (!set_memo_pointer(fd, buffer.data() + offset, block)) {
      std::memcpy(buffer.data(), before.data(), before.size());
      return report(1, "Block %u of memo file %s does not fit field %s", block, memo ? memo->path().c_str() : "",
                    fd.name());
    }
  }
  buffer.clear_memo_edits();
  return true;
}

namespace {

// Fields whose bytes are a block number in the memo file: the memo fields,
// and the pictures and objects kept there (G, P; B outside Visual FoxPro,
// where B is a double).
bool holds_memo_block(const Table& table, const FieldDesc& field) {
  switch (field.type()) {
    case kMemoType:
    case 'G':
    case 'P':
      return true;
    case 'B':
      return dialect_of(table.version()) != TableDialect::kVisualFoxPro;
    default:
      return false;
  }
}

}  // namespace

bool copy_record_memos(const Table& table, char* data, MemoFile& from, MemoFile& to, std::string& problem,
                       const MemoTextConverter& convert) {
  problem.clear();
  std::string bytes;
  std::string why;
  const std::size_t length = table.record_length() - 1u;
  for (int i = 0; i < table.field_count(); ++i) {
    const FieldDesc& fd = table.field(i);
    if (!holds_memo_block(table, fd)) continue;
    const std::size_t offset = fd.offset() & 0xFFFFu;
    if (offset + fd.length() > length) continue;
    uint32_t block = 0;
    if (!memo_pointer(fd, data + offset, block)) {
      problem = format("field %s: its block number is no number", fd.name());
      return false;
    }
    if (block == 0) continue;
    uint32_t kind = kTextMemoKind;
    if (!from.read(block, bytes, why, &kind)) {
      problem = format("field %s: %s", fd.name(), why.c_str());
      return false;
    }
    if (convert && is_memo_field(fd) && kind == kTextMemoKind && !memo_is_binary(bytes) && !convert(i, bytes))
      return false;
    uint32_t copy = 0;
    if (!to.append(bytes, copy, false, kind)) return false;
    if (!set_memo_pointer(fd, data + offset, copy))
      return report(1, "Block %u of memo file %s does not fit field %s", copy, to.path().c_str(), fd.name());
  }
  return true;
}

bool check_memo_pointers(Table& table, MemoCheck& out) {
  out = MemoCheck{};
  MemoFile* memo = table.memo();
  if (memo == nullptr) {
    if (!table.memo_problem().empty()) return report(1, "%s", table.memo_problem().c_str());
    return true;
  }
  std::vector<int> fields;
  for (int i = 0; i < table.field_count(); ++i)
    if (holds_memo_block(table, table.field(i))) fields.push_back(i);
  auto problem = [&](uint32_t record, const FieldDesc& field, const std::string& text) {
    ++out.problem_count;
    if (out.problems.size() < MemoCheck::kMaxProblems)
      out.problems.push_back(format("Record %u field %s: %s", record, field.name(), text.c_str()));
  };
  struct Extent {
    uint32_t start, blocks, record;
    int field;
  };
  std::vector<Extent> extents;
  const std::size_t length = table.record_length();
  constexpr uint32_t kPerBlock = 1024;
  std::vector<char> records(kPerBlock * length);
  std::string why;
  for (uint32_t first = 1; first <= table.record_count() && table.record_count() > 0;) {
    const uint32_t want = std::min<uint32_t>(kPerBlock, table.record_count() - first + 1);
    const uint32_t got = table.read_raw_records(first, want, records.data());
    if (got == 0) return report(1, "Error reading record %u", first);
    for (uint32_t r = 0; r < got; ++r) {
      const char* data = records.data() + r * length + 1;
      const uint32_t n = first + r;
      for (int i : fields) {
        const FieldDesc& fd = table.field(i);
        const std::size_t offset = fd.offset() & 0xFFFFu;
        if (offset + fd.length() > length - 1) continue;
        uint32_t block = 0;
        if (!memo_pointer(fd, data + offset, block)) {
          problem(n, fd, "its block number is no number");
          continue;
        }
        if (block == 0) continue;
        ++out.memos;
        uint32_t blocks = 0;
        if (!memo->extent(block, blocks, why)) {
          problem(n, fd, why);
          continue;
        }
        if (uint64_t{block} + blocks > memo->next_free())
          problem(n, fd, format("block %u lies past the next free block %u of the memo file", block,
                                memo->next_free()));
        extents.push_back({block, blocks, n, i});
      }
    }
    first += got;
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
    return a.start != b.start ? a.start < b.start : a.record < b.record;
  });
  uint64_t end = 0;  // One past the last block seen so far.
  const Extent* holder = nullptr;
  for (const Extent& e : extents) {
    const uint64_t e_end = uint64_t{e.start} + e.blocks;
    if (holder != nullptr && e.start < end) {
      problem(e.record, table.field(e.field),
              format("its memo at block %u overlaps the memo of record %u field %s", e.start, holder->record,
                     table.field(holder->field).name()));
      if (e_end > end) out.blocks_in_use += e_end - end;
    } else {
      out.blocks_in_use += e.blocks;
    }
    if (e_end > end) {
      end = e_end;
      holder = &e;
    }
  }
  return true;
}

}  // namespace tally
