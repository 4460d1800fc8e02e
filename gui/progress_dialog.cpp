#include "gui/progress_dialog.h"

#include <wx/progdlg.h>

#include "gui/wx_ui.h"

namespace tally::wx {

namespace {

// The dialog's range: the share done in hundredths.
constexpr int kRange = 100;
constexpr const char* kCaption = "Tally progress";

wxString label_of(const std::string& what) { return wxString::FromUTF8(what) + "..."; }

}  // namespace

ProgressDialog::ProgressDialog() = default;

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::start(std::string_view what, std::uint64_t /*total*/) {
  if (tasks_.empty()) started_ = std::chrono::steady_clock::now();
  tasks_.emplace_back(what);
  if (dialog_) dialog_->Update(0, label_of(tasks_.back()));
}

bool ProgressDialog::update(std::uint64_t done, std::uint64_t total) {
  if (tasks_.empty() || total == 0) return true;
  const int share = static_cast<int>(done * kRange / total);
  if (!dialog_) {
    if (std::chrono::steady_clock::now() - started_ < kShowAfter) return true;
    // Modal to the whole program while it shows: the menus wait for the
    // operation, as they do while it runs.
    dialog_ = std::make_unique<wxProgressDialog>(kCaption, label_of(tasks_.back()), kRange, main_window(),
                                                 wxPD_APP_MODAL | wxPD_SMOOTH | wxPD_ELAPSED_TIME |
                                                     wxPD_REMAINING_TIME);
  }
  dialog_->Update(std::min(share, kRange - 1), label_of(tasks_.back()));
  return true;
}

void ProgressDialog::finish() {
  if (tasks_.empty()) return;
  tasks_.pop_back();
  if (tasks_.empty()) {
    dialog_.reset();
  } else if (dialog_) {
    dialog_->Update(0, label_of(tasks_.back()));
  }
}

}  // namespace tally::wx
