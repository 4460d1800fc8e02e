// The Ui a command talks through while it holds the table's lock: every
// dialog that waits for the user runs with the lock let go, so that other
// programs can read and write the table meanwhile, and the lock is taken
// again (with what another program changed read again: the record count, a
// table or index file put in place anew or changed) before the command goes
// on. The status window's lines and the character cell pass straight
// through: they do not wait.
//
// When the lock cannot be had again (another program holds it and the user
// lets the command go, or the table changed its layout), the dialog's
// answer becomes its "Cancel", and so does every later dialog's: the
// command ends without touching the files.
#ifndef TALLY_SHELL_UNLOCKED_DIALOGS_H_
#define TALLY_SHELL_UNLOCKED_DIALOGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "support/file_lock.h"
#include "support/ui.h"

namespace tally {

class Database;
class DeferredMessages;

class UnlockedDialogs : public Ui {
 public:
  // Dialogs of `inner` for a command on `db` that holds the table's lock in
  // `mode`; the messages `deferred` holds (when given) are shown each time
  // the lock is let go. All must outlive this.
  UnlockedDialogs(Ui& inner, Database& db, LockMode mode, DeferredMessages* deferred = nullptr);

  // Has the lock been lost for good (every dialog now answers "Cancel")?
  bool lost() const { return lost_; }

  int choose(std::string_view caption, std::string_view prompt, const std::vector<std::string>& choices) override;
  KeyChoice choose_key(std::string_view caption, const KeyWindow& window) override;
  bool ask_text(std::string_view prompt, std::string_view initial, bool with_history, std::string& answer) override;
  PromptEnd ask_text_or_history(std::string_view prompt, std::string_view initial, std::string& answer) override;
  bool choose_file(std::string_view prompt, std::string_view pattern, bool save, std::string& path) override;
  void message_box(std::string_view text, std::string_view caption) override;
  void status_write(std::string_view text) override { inner_.status_write(text); }
  void status_clear() override { inner_.status_clear(); }
  void status_minimise() override { inner_.status_minimise(); }
  void status_restore() override { inner_.status_restore(); }
  CharCell char_cell() const override { return inner_.char_cell(); }
  int run_page(EditorPage& page) override;
  bool edit_fields(std::string_view caption, std::vector<FieldRow>& rows) override;

 private:
  // Lets the lock go before a dialog; false when it was lost already.
  bool release();
  // Takes it again after the dialog, offering "Try again" while another
  // program holds it; false (lost_ set) when the command must end.
  bool retake();

  Ui& inner_;
  Database& db_;
  LockMode mode_;
  DeferredMessages* deferred_;
  bool lost_ = false;
};

}  // namespace tally

#endif  // TALLY_SHELL_UNLOCKED_DIALOGS_H_
