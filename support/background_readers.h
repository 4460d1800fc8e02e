// Threads that read the program's files while the main thread goes on (the
// browse grid's long jobs: learning an index order, a filter, a sort) stop
// before anything could change what they read. Each owner of such a thread
// registers here; every write to a table or index file (note_file_write)
// and every command's start (forget_cached_file_contents: a command may
// load another definition, and with it drop the tables those threads read
// the layout of) first calls stop_background_readers(), which asks each
// owner to stop its thread and waits until it has ended. An owner may start
// its work again afterwards, from its beginning, once it is polled on the
// main thread.
//
// Registration and the calls happen on the main thread only.
#ifndef TALLY_SUPPORT_BACKGROUND_READERS_H_
#define TALLY_SUPPORT_BACKGROUND_READERS_H_

namespace tally {

class BackgroundReader {
 public:
  virtual ~BackgroundReader() = default;
  // Stops the owner's threads and waits for them; returns once none reads.
  virtual void stop_reading() = 0;
};

void add_background_reader(BackgroundReader* reader);
void remove_background_reader(BackgroundReader* reader);
// Stops every registered reader's threads (see above).
void stop_background_readers();

namespace internal {
// Registered readers, for the inline callers' quick test.
inline unsigned background_reader_count = 0;
}  // namespace internal

}  // namespace tally

#endif  // TALLY_SUPPORT_BACKGROUND_READERS_H_
