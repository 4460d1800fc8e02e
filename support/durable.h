// Durable files: flushing what was written to the disk, and putting a new
// file in the place of an old one so that the name always leads to one or
// the other, whole, whatever happens in between (a full disk, a kill, a
// power loss).
//
// The replacement of a file works in three steps: the new file is written
// beside the old one under replacement_name(), flushed with sync_path,
// then rename_into_place renames it over the old name (one atomic step)
// and flushes the folder, so that the rename itself survives a power loss.
//
// None of these report: the callers know what the files are to the user.
// Each answers false with errno set when a system call failed.
#ifndef TALLY_SUPPORT_DURABLE_H_
#define TALLY_SUPPORT_DURABLE_H_

#include <cstdint>
#include <string>

namespace tally {

// The name a new file is built under beside `path` before it replaces it:
// the same name with ".new" after it, in the same folder.
std::string replacement_name(const std::string& path);

// Where a replacement of `path` must be put: the file a symbolic link leads
// to (so that the link stays a link), else `path` itself.
std::string replacement_target(const std::string& path);

// Copies all of `from` to `to` (both open, `to` empty), in the kernel
// where it can. False on any failure, errno set.
bool copy_whole_file(int from, int to);

// fsync of an open descriptor.
bool sync_descriptor(int fd);
// Starts writing the `length` bytes at `offset` of `fd` to the disk without
// waiting for them, so that a later fsync of a file written in one long
// stretch finds most of it there already. A hint: nothing is flushed for
// sure, and a failure shows at that fsync.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
// fsync of the file at `path` (the data of a file is flushed through any
// descriptor on it, so a read-only one is enough).
bool sync_path(const std::string& path);
// fsync of the folder that holds `path`, which makes a rename or a new name
// in it durable.
bool sync_folder_of(const std::string& path);

// Renames `from` over `to` and flushes their folder. The new file takes the
// permission bits of the file it replaces (a table or index a user made
// readable by a group stays so), and its owner and group as far as the
// user may set them. REQUIRES: both in the same folder, `from` already
// flushed, `to` no symbolic link (see replacement_target).
bool rename_into_place(const std::string& from, const std::string& to);

// The same, telling a rename that failed (kNotPlaced: `to` as it was, errno
// set) from one that was done but whose folder could not be flushed
// (kUnflushed: `to` is the new file, errno set; only a power loss could
// still undo the rename).
enum class Placed { kPlaced, kNotPlaced, kUnflushed };
Placed place_file(const std::string& from, const std::string& to);

}  // namespace tally

#endif  // TALLY_SUPPORT_DURABLE_H_
