#include "support/progress.h"

#include <limits>

namespace tally {

namespace {

ProgressDisplay* g_display = nullptr;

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

ProgressTask::ProgressTask(std::string_view what, std::uint64_t total)
    : display_(g_display), total_(total > 0 ? total : 1), next_(kNever) {
  if (display_ == nullptr) return;
  display_->start(what, total_);
  cancelled_ = !display_->update(0, total_);
  next_ = next_hundredth(0, total_);
}

ProgressTask::~ProgressTask() {
  if (display_ != nullptr) display_->finish();
}

void ProgressTask::report(std::uint64_t done) {
  if (display_ == nullptr) return;
  if (done > total_) done = total_;
  if (!display_->update(done, total_)) cancelled_ = true;
  next_ = next_hundredth(done, total_);
}

}  // namespace tally
