/*
 * Turns a JournalImage into the bytes of a journal file and back, tells whether an image fits an
 * index file, and writes an image over the index. The functions share no state: all they pass on
 * is in the image. write_journal and read_journal each spell out the same offsets by hand, so a
 * change of the layout has to be made in both. For a roll-back, read_journal vouches for the bytes
 * and journal_fits for the numbers in them; restore_journal checks neither and relies on both
 * having passed.
 */
#include "btree/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "btree/node_store.h"
#include "support/durable.h"
#include "support/fnv1a.h"
#include "support/little_endian.h"
#include "support/positioned_io.h"

namespace tally {

namespace {

// The checksum is the last field and stays out of its own sum: writer and reader both hash size -
// kChecksumSize bytes.
constexpr std::size_t kChecksumSize = 4;

}  // namespace

std::string journal_name(const std::string& index_path) { return index_path + ".jnl"; }

// The file is built whole in memory, so that the sum can be taken over it before anything is
// written. Two saved nodes and an 8-byte note make 36 + 128 + 4 + 8 + 4 = 180 bytes.
bool write_journal(const std::string& path, const JournalImage& image) {
  const std::size_t size =
      kJournalHeaderSize + kJournalEntrySize * image.nodes.size() + 4 + image.note.size() + kChecksumSize;
  // The zero fill also sets the reserved bytes 6 and 7, which nothing below writes.
  std::vector<unsigned char> bytes(size, 0);
  unsigned char* p = bytes.data();
  std::memcpy(p, kJournalMagic, 4);
  put_le16(p + 4, kJournalVersion);
  put_le32(p + 8, static_cast<std::uint32_t>(image.file_size));
  put_le32(p + 12, static_cast<std::uint32_t>(image.file_size >> 32));
  std::memcpy(p + 16, image.superblock, kSuperblockSize);
  put_le32(p + 32, static_cast<std::uint32_t>(image.nodes.size()));
  p += kJournalHeaderSize;
  for (const JournalImage::SavedNode& node : image.nodes) {
    put_le32(p, node.number);
    std::memcpy(p + 4, node.bytes.data(), kNodeSize);
    p += kJournalEntrySize;
  }
  put_le32(p, static_cast<std::uint32_t>(image.note.size()));
  std::memcpy(p + 4, image.note.data(), image.note.size());
  p += 4 + image.note.size();
  put_le32(p, fnv1a(bytes.data(), size - kChecksumSize));

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = pwrite_all(fd, bytes.data(), size, 0) && sync_descriptor(fd);
  if (::close(fd) != 0) ok = false;
  // The name is an entry of the folder: without this flush a power loss could lose a journal whose
  // own bytes had reached the disk.
  ok = ok && sync_folder_of(path);
  if (!ok) {
    // The unlink may set errno too, and would hide the failure that led here.
    const int saved = errno;
    ::unlink(path.c_str());
    errno = saved;
  }
  return ok;
}

// Works in two passes: the header and note_size give the full length, then the file is read again
// from its start and summed. `image` is filled only once the sum holds, so a false return leaves
// it as it was.
bool read_journal(const std::string& path, JournalImage& image) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[kJournalHeaderSize];
  bool ok = pread_exact(fd, head, sizeof head, 0) && std::memcmp(head, kJournalMagic, 4) == 0 &&
            get_le16(head + 4) == kJournalVersion;
  const std::uint32_t count = ok ? get_le32(head + 32) : 0;
  // More nodes than any index file can hold is damage, not a count.
  if (count > (1u << 26)) ok = false;
  std::vector<unsigned char> bytes;
  std::uint32_t note_size = 0;
  if (ok) {
    const std::size_t entries_end = kJournalHeaderSize + kJournalEntrySize * std::size_t{count};
    unsigned char size_bytes[4];
    // This read also shows that the file reaches past its entries, so a damaged count fails here
    // before memory is taken for it.
    ok = pread_exact(fd, size_bytes, 4, entries_end);
    note_size = ok ? get_le32(size_bytes) : 0;
    // A note larger than any record is damage.
    if (note_size > (1u << 20)) ok = false;
    const std::size_t size = entries_end + 4 + note_size + kChecksumSize;
    if (ok) bytes.resize(size);
    ok = ok && pread_exact(fd, bytes.data(), size, 0) &&
         get_le32(bytes.data() + size - kChecksumSize) == fnv1a(bytes.data(), size - kChecksumSize);
  }
  ::close(fd);
  if (!ok) return false;
  image.file_size = std::uint64_t{get_le32(head + 8)} | std::uint64_t{get_le32(head + 12)} << 32;
  std::memcpy(image.superblock, head + 16, kSuperblockSize);
  image.nodes.clear();
  image.nodes.reserve(count);
  const unsigned char* p = bytes.data() + kJournalHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i, p += kJournalEntrySize) {
    JournalImage::SavedNode node{get_le32(p), BTreeNode()};
    std::memcpy(node.bytes.data(), p + 4, kNodeSize);
    image.nodes.push_back(node);
  }
  // The loop has left p on note_size, so the note starts 4 bytes on.
  image.note.assign(reinterpret_cast<const char*>(p + 4), note_size);
  return true;
}

bool read_journal_note(const std::string& path, std::string& note) {
  JournalImage image;
  if (!read_journal(path, image)) return false;
  note = std::move(image.note);
  return true;
}

bool journal_fits(const JournalImage& image, std::uint64_t file_size) {
  if (image.file_size > file_size || image.file_size < kSuperblockSize) return false;
  if (get_le16(image.superblock) != kBTreeMagic || get_le16(image.superblock + 2) != kBTreeVersion) return false;
  const std::uint32_t next_free = get_le32(image.superblock + 4);
  // The highest node counted is next_free - 1. A next_free of 1 means no nodes and passes; 0 is
  // refused before the subtraction could wrap.
  if (next_free == 0 || (next_free > 1 && node_offset(next_free - 1) + kNodeSize > image.file_size)) return false;
  for (const JournalImage::SavedNode& node : image.nodes) {
    if (node.number == 0 || node_offset(node.number) + kNodeSize > image.file_size) return false;
  }
  return true;
}

// Carries on after a failed write to put back as much as it can: `ok` stands last in each
// expression because && would otherwise skip the call.
bool restore_journal(int fd, const JournalImage& image) {
  bool ok = true;
  for (const JournalImage::SavedNode& node : image.nodes)
    ok = pwrite_all(fd, node.bytes.data(), kNodeSize, node_offset(node.number)) && ok;
  ok = pwrite_all(fd, image.superblock, kSuperblockSize, 0) && ok;
  ok = ::ftruncate(fd, static_cast<off_t>(image.file_size)) == 0 && ok;
  return sync_descriptor(fd) && ok;
}

bool remove_journal(const std::string& path) {
  // The folder is not flushed: a journal that comes back after a power
  // loss is either rolled back again (the same bytes) or, by its note,
  // found complete.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace tally
