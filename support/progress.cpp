#include "support/progress.h"

#include <limits>

#include "support/error_sink.h"

namespace tally {

namespace {

ProgressDisplay* g_display = nullptr;
ProgressTask* g_innermost = nullptr;  // The task made last and not yet ended.
bool g_in_job = false;                 // Is a ProgressJob alive?
bool g_cancel_said = false;            // Has report_cancelled spoken in this job?

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// The units at which the share reaches the hundredth after the one `done`
// is in.
std::uint64_t next_hundredth(std::uint64_t done, std::uint64_t total) {
  if (done >= total) return kNever;
  const long double per = static_cast<long double>(total) / 100;
  const std::uint64_t share = static_cast<std::uint64_t>(done / per);
  std::uint64_t at = static_cast<std::uint64_t>(per * (share + 1));
  if (at <= done) at = done + 1;
  return at > total ? total : at;
}

}  // namespace

void set_progress_display(ProgressDisplay* display) { g_display = display; }
ProgressDisplay* progress_display() { return g_display; }

ProgressJob::ProgressJob() : outermost_(!g_in_job), display_(outermost_ ? g_display : nullptr) {
  g_in_job = true;
  if (outermost_) g_cancel_said = false;
  if (display_ != nullptr) display_->begin_job();
}

ProgressJob::~ProgressJob() {
  if (!outermost_) return;
  if (display_ != nullptr) display_->end_job();
  g_in_job = false;
}

ProgressTask::ProgressTask(std::string_view what, std::uint64_t total)
    : display_(g_display), outer_(g_innermost), total_(total > 0 ? total : 1), next_(kNever) {
  // Outside any job, each outermost task is a job of its own.
  if (outer_ == nullptr && !g_in_job) g_cancel_said = false;
  g_innermost = this;
  // A task begun inside a cancelled one belongs to a job that is stopping.
  cancelled_ = outer_ != nullptr && outer_->cancelled_;
  if (display_ == nullptr) return;
  display_->start(what, total_);
  if (!display_->update(0, total_)) cancel();
  next_ = next_hundredth(0, total_);
}

ProgressTask::~ProgressTask() {
  g_innermost = outer_;
  if (display_ != nullptr) display_->finish();
}

void ProgressTask::cancel() {
  for (ProgressTask* task = this; task != nullptr; task = task->outer_) task->cancelled_ = true;
}

void ProgressTask::report(std::uint64_t done) {
  if (display_ == nullptr) return;
  if (done > total_) done = total_;
  if (!display_->update(done, total_)) cancel();
  next_ = next_hundredth(done, total_);
}

bool progress_cancelled() { return g_innermost != nullptr && g_innermost->cancelled(); }

int report_cancelled() {
  // A job whose later step stops on the same cancel (the rebuild after a
  // cancelled import) says nothing more.
  if (g_cancel_said) return 0;
  g_cancel_said = true;
  return report(kFailed, "Cancelled");
}

}  // namespace tally
