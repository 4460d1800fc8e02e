// The journal of an index file: the bytes an index change will overwrite,
// saved beside the index before the change touches it, so that a change cut
// short (a failed write, a full disk, a program killed, a power loss) can be
// undone and the index is exactly as it was before the change.
//
// Journal file: the index file's name with ".jnl" after it, in the same
// folder. It exists only while a change is being written into the index;
// its presence when the index is opened for writing means the change may be
// half-written, and the index is rolled back from it. All integers
// little-endian and unsigned.
//
//   offset    size  field       meaning
//   0         4     magic       "TJNL" (54 4A 4E 4C)
//   4         2     version     1
//   6         2     reserved    0
//   8         8     file_size   the index file's length before the change
//   16        16    superblock  the superblock before the change
//   32        4     count       number of saved nodes
//   36        64*c  nodes       each: 4-byte node number n, then the 60 bytes
//                               node n held before the change
//   36+64c    4     note_size   bytes of the note that follow
//   40+64c    m     note        the caller's own words about the change (see
//                               below); the engine only keeps them
//   40+64c+m  4     checksum    FNV-1a (32-bit) of every byte before it
//
// Rules:
// - The journal is written whole, flushed to the disk with its folder, and
//   only then is the index changed; so a journal that is short, or whose
//   magic, version or checksum is wrong, was never complete, the index was
//   never touched, and the journal is simply removed.
// - Only nodes that existed before the change are saved: nodes the change
//   adds lie past file_size and go when the file is cut back to it.
// - Rolling back writes every saved node and the superblock back, cuts the
//   file to file_size, flushes it, and then removes the journal. Rolling
//   back twice gives the same bytes, so a roll-back cut short is simply done
//   again at the next open.
// - A complete journal is obeyed only when it fits its index (journal_fits):
//   the index no shorter than file_size, the saved superblock one of the
//   format, every saved node inside file_size. One that does not fit was not
//   written for this file: nothing of it is done, and it stays, with the
//   index, for the user to look at.
// - Only an open for writing acts on a journal, and a command that only
//   reads opens without acting on it (JournalAction::kLeave).
// - When the change is complete and flushed, the journal is removed: from
//   then on the change stays.
// - The note lets a change of the index go with a change of another file
//   that the caller makes after the index is written and before the
//   journal goes (the record of a table): finding the other file changed,
//   the caller knows the change was complete and removes the journal
//   instead of rolling back (db/database.h says what its notes hold).
#ifndef TALLY_BTREE_JOURNAL_H_
#define TALLY_BTREE_JOURNAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "btree/btree.h"

namespace tally {

inline constexpr unsigned char kJournalMagic[4] = {'T', 'J', 'N', 'L'};
inline constexpr std::uint16_t kJournalVersion = 1;
inline constexpr std::size_t kJournalHeaderSize = 36;
inline constexpr std::size_t kJournalEntrySize = 4 + kNodeSize;

// The journal's name for the index file at `index_path`.
std::string journal_name(const std::string& index_path);

// What an index change saves before it writes.
struct JournalImage {
  struct SavedNode {
    std::uint32_t number;
    BTreeNode bytes;  // As the file held them, sound or not.
  };
  std::uint64_t file_size = 0;
  unsigned char superblock[kSuperblockSize] = {};
  std::vector<SavedNode> nodes;
  std::string note;
};

// Writes `image` as the journal at `path` (replacing any file there) and
// flushes it and its folder. False when any step failed; a journal that
// could not be completed is removed.
bool write_journal(const std::string& path, const JournalImage& image);

// Reads a complete journal. False when there is none, or it is incomplete
// or damaged (see the rules above). Whether it fits its index is
// journal_fits's question.
bool read_journal(const std::string& path, JournalImage& image);

// Whether `image` can be the journal of an index file now `file_size` bytes
// long: a file that only grew since, a superblock of the format whose counts
// fit the length it had, saved nodes inside that length.
bool journal_fits(const JournalImage& image, std::uint64_t file_size);

// Puts `image` back into the index file open as `fd` (the saved nodes, the
// superblock, the length) and flushes it. False when a step failed.
bool restore_journal(int fd, const JournalImage& image);

// The note of the complete journal at `path`, when there is one.
bool read_journal_note(const std::string& path, std::string& note);

// Removes the journal at `path`. False when it could not be removed.
bool remove_journal(const std::string& path);

}  // namespace tally

#endif  // TALLY_BTREE_JOURNAL_H_
