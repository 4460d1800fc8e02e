/*
 * Wraps another Ui so that each dialog that waits for the user runs between release(), which ends
 * the database command, and retake(), which begins it again in the same mode. The inner dialog's
 * answer reaches the caller only if retake() succeeds; otherwise the caller gets the cancel value.
 * lost_ ties the calls together: once retake() sets it, release() refuses and later dialogs return
 * without being shown.
 */
#include "shell/unlocked_dialogs.h"

#include "db/database.h"
#include "shell/commands.h"
#include "shell/deferred_messages.h"
#include "support/editor_page.h"
#include "support/write_generation.h"

namespace tally {

UnlockedDialogs::UnlockedDialogs(Ui& inner, Database& db, LockMode mode, DeferredMessages* deferred)
    : inner_(inner), db_(db), mode_(mode), deferred_(deferred) {}

bool UnlockedDialogs::release() {
  if (lost_) return false;
  db_.end_command();
  // What the command reported so far is shown now, before the dialog.
  if (deferred_ != nullptr) deferred_->show();
  return true;
}

bool UnlockedDialogs::retake() {
  // What was read of the files before the dialog may be another program's
  // past by now.
  forget_cached_file_contents();
  // Each failed round shows the deferred messages, then asks only if the lock is busy; any other
  // failure gives up without a question. The question goes to inner_ directly, because this
  // class's own choose() would call release() with no command begun.
  while (!db_.begin_command(mode_)) {
    if (deferred_ != nullptr) deferred_->show();
    if (!db_.lock_busy() || inner_.choose(kInUseCaption, kInUsePrompt, kInUseChoices) != 1) {
      lost_ = true;
      return false;
    }
  }
  return true;
}

int UnlockedDialogs::choose(std::string_view caption, std::string_view prompt,
                            const std::vector<std::string>& choices) {
  if (!release()) return 0;
  const int answer = inner_.choose(caption, prompt, choices);
  return retake() ? answer : 0;
}

bool UnlockedDialogs::edit_fields(std::string_view caption, std::vector<FieldRow>& rows) {
  if (!release()) return false;
  const bool answer = inner_.edit_fields(caption, rows);
  // retake() stands first so that it runs even when the user cancelled; with the operands swapped,
  // && would skip it and the command would go on without the lock.
  return retake() && answer;
}

KeyChoice UnlockedDialogs::choose_key(std::string_view caption, const KeyWindow& window) {
  if (!release()) return KeyChoice{};
  const KeyChoice answer = inner_.choose_key(caption, window);
  return retake() ? answer : KeyChoice{};
}

bool UnlockedDialogs::ask_text(std::string_view prompt, std::string_view initial, bool with_history,
                               std::string& answer) {
  if (!release()) return false;
  const bool given = inner_.ask_text(prompt, initial, with_history, answer);
  return retake() && given;
}

Ui::PromptEnd UnlockedDialogs::ask_text_or_history(std::string_view prompt, std::string_view initial,
                                                   std::string& answer) {
  if (!release()) return PromptEnd::kCancel;
  const PromptEnd end = inner_.ask_text_or_history(prompt, initial, answer);
  return retake() ? end : PromptEnd::kCancel;
}

bool UnlockedDialogs::choose_file(std::string_view prompt, std::string_view pattern, bool save, std::string& path) {
  if (!release()) return false;
  const bool chosen = inner_.choose_file(prompt, pattern, save, path);
  return retake() && chosen;
}

void UnlockedDialogs::message_box(std::string_view text, std::string_view caption) {
  if (!release()) return;
  inner_.message_box(text, caption);
  // There is no answer to turn into a cancel here: a failure is kept in lost_, where the next
  // release() finds it.
  retake();
}

int UnlockedDialogs::run_page(EditorPage& page) {
  if (!release()) return static_cast<int>(PageButton::kCancel);
  const int answer = inner_.run_page(page);
  return retake() ? answer : static_cast<int>(PageButton::kCancel);
}

}  // namespace tally
