/*
 * Stands in for a person at the dialogs: fill_form stores the answers, run_page copies them into
 * the page's controls, and a message_box call in between turns later run_page calls into a cancel.
 */
#include "cli/cli_ui.h"

#include "support/editor_page.h"
#include "editor/field_editor.h"
#include "editor/record_editor.h"
#include "support/error_sink.h"

namespace tally::cli {

void CliUi::fill_form(const FormEditor* editor, std::vector<std::pair<int, std::string>> texts) {
  editor_ = editor;
  texts_ = std::move(texts);
}

int CliUi::choose(std::string_view, std::string_view, const std::vector<std::string>&) { return 0; }

// Leaves the answer string untouched; false alone tells the caller there is none.
bool CliUi::ask_text(std::string_view, std::string_view, bool, std::string&) { return false; }

bool CliUi::choose_file(std::string_view, std::string_view, bool, std::string&) { return false; }

void CliUi::message_box(std::string_view text, std::string_view) {
  print_message_to_stderr(0, text);
  // On a form, a message box is the form refusing what was typed: typing it
  // again would be refused again.
  if (editor_ != nullptr) refused_ = true;
}

void CliUi::status_write(std::string_view text) { print_message_to_stderr(0, text); }

// Pairs are applied in order, so with (3, "a") and (3, "b") field 3 ends up as "b". Editors
// without a control are skipped.
int CliUi::run_page(EditorPage&) {
  if (refused_) return static_cast<int>(PageButton::kCancel);
  if (editor_ != nullptr) {
    for (const std::unique_ptr<FieldEditor>& item : editor_->field_editors()) {
      CalcFieldEditor* calc = item->as_calc();
      if (calc == nullptr || item->control() == nullptr) continue;
      for (const auto& [field, text] : texts_) {
        if (calc->field_index() == field) item->control()->text = text;
      }
    }
  }
  // Also reached when no form was set: that page is confirmed with nothing typed.
  return static_cast<int>(PageButton::kOk);
}

}  // namespace tally::cli
