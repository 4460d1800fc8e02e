// The messages of a command that holds the table's lock, held back until
// the lock is let go: a message box waits for the user like any dialog, so
// it is shown when the command next lets the lock go (before its next
// dialog) or when the command ends, in the order reported. A message
// reported in the middle of a change is thus shown once the change has
// finished or been undone, never with the table locked.
#ifndef TALLY_SHELL_DEFERRED_MESSAGES_H_
#define TALLY_SHELL_DEFERRED_MESSAGES_H_

#include <string>
#include <utility>
#include <vector>

#include "support/error_sink.h"

namespace tally {

class DeferredMessages {
 public:
  DeferredMessages();
  DeferredMessages(const DeferredMessages&) = delete;
  DeferredMessages& operator=(const DeferredMessages&) = delete;
  // Restores the display and shows what is still held.
  ~DeferredMessages();

  // Shows the messages held so far through the display in place before.
  void show();

 private:
  static void hold(int code, std::string_view message);

  DisplayHandler shown_by_;
  DeferredMessages* outer_;
  std::vector<std::pair<int, std::string>> held_;
};

}  // namespace tally

#endif  // TALLY_SHELL_DEFERRED_MESSAGES_H_
