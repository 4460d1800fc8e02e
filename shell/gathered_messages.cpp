#include "shell/gathered_messages.h"

namespace tally {
namespace {

// The gatherer now collecting: the display handler is a plain function,
// so it finds its object here. The program is single-threaded.
GatheredMessages* current = nullptr;

}  // namespace

GatheredMessages::GatheredMessages() : shown_by_(error_sink().display_handler()), outer_(current) {
  current = this;
  error_sink().set_display_handler(&GatheredMessages::gather);
}

GatheredMessages::~GatheredMessages() {
  current = outer_;
  error_sink().set_display_handler(shown_by_);
  if (text_.empty()) return;
  // Each message ends its own line; the box shows the lines together.
  while (!text_.empty() && text_.back() == '\n') text_.pop_back();
  report(code_, "%s", text_.c_str());
}

void GatheredMessages::gather(int code, std::string_view message) {
  if (current == nullptr) return;
  current->text_.append(message);
  if (current->text_.empty() || current->text_.back() != '\n') current->text_ += '\n';
  if (code > current->code_) current->code_ = code;
}

}  // namespace tally
