// A process-wide count of the writes this program makes to its tables and
// index files. A reader that keeps copies of file contents from one
// operation to the next (the lookups' record cache) keeps them only while
// the count is unchanged, so a copy never outlives a write that could have
// changed the file. The count is read and changed by the main thread
// alone: the workers of an index rebuild (support/parallel.h) write nodes
// but never note a write, which the rebuild notes once before it hands
// the writing out.
#ifndef TALLY_SUPPORT_WRITE_GENERATION_H_
#define TALLY_SUPPORT_WRITE_GENERATION_H_

#include <cstdint>

#include "support/background_readers.h"

namespace tally {

namespace internal {
inline uint64_t write_generation = 0;
inline uint64_t write_count = 0;
}  // namespace internal

inline uint64_t file_write_generation() { return internal::write_generation; }
// The writes alone, without the forgetting: a reader that can tell another
// program's changes by itself (by the files' sizes and times) watches
// this one for the program's own.
inline uint64_t file_write_count() { return internal::write_count; }
// Called before every write to a table or index file, and whenever a file
// is opened for writing. Threads reading in the background are stopped
// first (support/background_readers.h).
inline void note_file_write() {
  if (internal::background_reader_count != 0) stop_background_readers();
  ++internal::write_generation;
  ++internal::write_count;
}
// Drops every such copy, so that the next reads see what other programs
// may have written meanwhile. The command frame calls it as each command
// starts; threads reading in the background are stopped first.
inline void forget_cached_file_contents() {
  if (internal::background_reader_count != 0) stop_background_readers();
  ++internal::write_generation;
}

}  // namespace tally

#endif  // TALLY_SUPPORT_WRITE_GENERATION_H_
