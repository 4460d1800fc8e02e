#include "gui/progress_dialog.h"

#include <ctime>

#include <wx/progdlg.h>

#include "gui/wx_ui.h"

namespace tally::wx {

// The toolkit's progress dialog, whose elapsed time can start before the
// dialog does: at the start of the job it belongs to.
class JobProgressDialog : public wxGenericProgressDialog {
 public:
  JobProgressDialog(const wxString& message, int range, wxWindow* parent, std::int64_t started)
      : wxGenericProgressDialog(ProgressDialog::kCaption, message, range, parent,
                                wxPD_APP_MODAL | wxPD_SMOOTH | wxPD_ELAPSED_TIME | wxPD_CAN_ABORT) {
    // The toolkit counts its times in whole seconds of the wall clock.
    m_timeStart = static_cast<unsigned long>(started);
    // Room for a phase's name ("Building index customers.idc..."), so
    // that a longer name than the first is not cut.
    SetMinClientSize(wxSize(GetCharWidth() * kMinimumColumns, -1));
    Fit();
  }

  // Shows `done` of kRange under `label`; false once the user cancelled.
  // A label that outgrows the dialog widens it.
  bool show(int done, const wxString& label) {
    const bool changed = label != GetMessage();
    const bool going = Update(done, label);
    if (changed) Fit();
    return going;
  }

 private:
  static constexpr int kMinimumColumns = 48;
};

namespace {

// The dialog's range: the share done in hundredths.
constexpr int kRange = 100;

wxString label_of(const std::string& what) { return wxString::FromUTF8(what) + "..."; }

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

ProgressDialog::ProgressDialog() = default;

ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::begin_job() {
  in_job_ = true;
  job_started_ = now_seconds();
  shown_in_job_ = false;
  cancelled_ = false;
}

void ProgressDialog::end_job() {
  in_job_ = false;
  shown_in_job_ = false;
  cancelled_ = false;
}

void ProgressDialog::start(std::string_view what, std::uint64_t /*total*/) {
  if (tasks_.empty()) {
    started_ = std::chrono::steady_clock::now();
    // A task outside any job is a job of its own.
    if (!in_job_) {
      job_started_ = now_seconds();
      cancelled_ = false;
    }
  }
  tasks_.emplace_back(what);
  if (dialog_ && !cancelled_) dialog_->show(0, label_of(tasks_.back()));
}

bool ProgressDialog::update(std::uint64_t done, std::uint64_t total) {
  if (cancelled_) return false;
  if (tasks_.empty() || total == 0) return true;
  const int share = static_cast<int>(done * kRange / total);
  if (!dialog_) {
    if (!shown_in_job_ && std::chrono::steady_clock::now() - started_ < kShowAfter) return true;
    // Modal to the whole program while it shows: the menus wait for the
    // operation, as they do while it runs.
    dialog_ = std::make_unique<JobProgressDialog>(label_of(tasks_.back()), kRange, main_window(), job_started_);
    shown_in_job_ = in_job_;
  }
  // Never full while the job runs: a full bar would say it is done.
  if (!dialog_->show(std::min(share, kRange - 1), label_of(tasks_.back()))) cancelled_ = true;
  return !cancelled_;
}

void ProgressDialog::finish() {
  if (tasks_.empty()) return;
  tasks_.pop_back();
  if (tasks_.empty()) {
    dialog_.reset();
    if (!in_job_) cancelled_ = false;
  } else if (dialog_ && !cancelled_) {
    dialog_->show(0, label_of(tasks_.back()));
  }
}

}  // namespace tally::wx
