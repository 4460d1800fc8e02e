#include "shell/deferred_messages.h"

namespace tally {
namespace {

// The holder now collecting (the display handler is a plain function). The
// program is single-threaded.
DeferredMessages* current = nullptr;

}  // namespace

DeferredMessages::DeferredMessages() : shown_by_(error_sink().display_handler()), outer_(current) {
  current = this;
  error_sink().set_display_handler(&DeferredMessages::hold);
}

DeferredMessages::~DeferredMessages() {
  show();
  current = outer_;
  error_sink().set_display_handler(shown_by_);
}

void DeferredMessages::show() {
  std::vector<std::pair<int, std::string>> due = std::move(held_);
  held_.clear();
  // Shown through the display before, as the sink would have shown them;
  // a display that reports again (it does not) would be held anew.
  const DisplayHandler display = shown_by_ != nullptr ? shown_by_ : &print_message_to_stderr;
  for (const auto& [code, text] : due) display(code, text);
}

void DeferredMessages::hold(int code, std::string_view message) {
  if (current != nullptr) current->held_.emplace_back(code, std::string(message));
}

}  // namespace tally
