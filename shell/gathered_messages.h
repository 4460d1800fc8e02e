// One message box for one failed step: the messages reported while a
// GatheredMessages lives are held back and shown, joined by line ends, as
// one report when it goes (with the highest code among them), rather than
// as one box after another.
#ifndef TALLY_SHELL_GATHERED_MESSAGES_H_
#define TALLY_SHELL_GATHERED_MESSAGES_H_

#include <string>

#include "support/error_sink.h"

namespace tally {

class GatheredMessages {
 public:
  GatheredMessages();
  GatheredMessages(const GatheredMessages&) = delete;
  GatheredMessages& operator=(const GatheredMessages&) = delete;
  // Restores the display and shows what was gathered, if anything.
  ~GatheredMessages();

 private:
  static void gather(int code, std::string_view message);

  DisplayHandler shown_by_;    // The display handler before this one.
  GatheredMessages* outer_;    // An enclosing gatherer, restored after.
  std::string text_;
  int code_ = 0;
};

}  // namespace tally

#endif  // TALLY_SHELL_GATHERED_MESSAGES_H_
