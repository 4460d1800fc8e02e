#include "support/background_readers.h"

#include <algorithm>
#include <vector>

namespace tally {

namespace {

std::vector<BackgroundReader*>& readers() {
  static std::vector<BackgroundReader*> registered;
  return registered;
}

}  // namespace

void add_background_reader(BackgroundReader* reader) {
  readers().push_back(reader);
  internal::background_reader_count = static_cast<unsigned>(readers().size());
}

void remove_background_reader(BackgroundReader* reader) {
  auto& all = readers();
  all.erase(std::remove(all.begin(), all.end(), reader), all.end());
  internal::background_reader_count = static_cast<unsigned>(all.size());
}

void stop_background_readers() {
  // A copy: a reader's stop may not change the list, but be safe.
  const std::vector<BackgroundReader*> all = readers();
  for (BackgroundReader* reader : all) reader->stop_reading();
}

}  // namespace tally
