// Progress of a long operation (a reindex, an import, an export, a report,
// a recalculation), for whoever shows it: tally's progress line on a
// terminal, tallywin's progress dialog. The core only reports, through a
// ProgressTask; each program decides how to show it by installing a
// ProgressDisplay (none is installed by default, and then a task costs one
// comparison per step). Tasks are made and stepped on the main thread only.
#ifndef TALLY_SUPPORT_PROGRESS_H_
#define TALLY_SUPPORT_PROGRESS_H_

#include <cstdint>
#include <string_view>

namespace tally {

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  // A task starts: `what` names it ("Rebuilding indices"), `total` is the
  // number of its units (records, bytes), at least 1. Tasks may nest (an
  // import, then the rebuild after it); each start has its finish.
  virtual void start(std::string_view what, std::uint64_t total) = 0;
  // `done` of the innermost task's `total` units are done (done <= total).
  // Called about once per hundredth, never for the same share twice.
  // Answers false once the user has asked to cancel the job (a Cancel
  // button, Escape); the job then stops as a failure would, leaving the
  // files as they were, and its tasks finish as usual.
  virtual bool update(std::uint64_t done, std::uint64_t total) = 0;
  // The innermost task ended (done, failed or stopped).
  virtual void finish() = 0;
  // One job (a command) begins or ends: its tasks, one after another (an
  // import, then the rebuild after it), are one run for the user, whose
  // time counts from the job's start. Never nested.
  virtual void begin_job() {}
  virtual void end_job() {}
};

// The display tasks report to from now on; nullptr for none. The caller
// keeps it alive while it is installed.
void set_progress_display(ProgressDisplay* display);
ProgressDisplay* progress_display();

// One job for the installed display, from construction to destruction (a
// command frame makes one around each command). One made inside another is
// part of it and tells the display nothing.
class ProgressJob {
 public:
  ProgressJob();
  ~ProgressJob();
  ProgressJob(const ProgressJob&) = delete;
  ProgressJob& operator=(const ProgressJob&) = delete;

 private:
  const bool outermost_;            // Not made inside another job?
  ProgressDisplay* const display_;  // Told of the job; nullptr for a nested one or none.
};

// One task, from construction to destruction. step() tells how many units
// are done; the display hears of it only when the share reaches its next
// hundredth, so a per-record call is cheap. step() answers false once the
// user asked to cancel (and from then on); a job that can stop checks it.
// Tasks nest (a rebuild's phases inside the rebuild): a cancel heard by an
// inner task is the whole job's, so every task around it is cancelled too.
class ProgressTask {
 public:
  // A total of 0 is taken as 1.
  ProgressTask(std::string_view what, std::uint64_t total);
  ~ProgressTask();
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;

  bool step(std::uint64_t done) {
    if (done >= next_) report(done);
    return !cancelled_;
  }

  // Whether the user asked to cancel while this task (or one inside it) ran.
  bool cancelled() const { return cancelled_; }

 private:
  void report(std::uint64_t done);
  // Marks this task and every task around it cancelled.
  void cancel();

  ProgressDisplay* const display_;  // As installed at construction.
  ProgressTask* const outer_;       // The task running around this one, if any.
  const std::uint64_t total_;
  std::uint64_t next_;  // The units at which the display hears again.
  bool cancelled_ = false;
};

// Whether the innermost running task was cancelled; false when none runs.
// For code below a job's own task (a phase that cannot hold the task) that
// must tell a cancel from a failure.
bool progress_cancelled();

// The one message of a job stopped by the user's cancel ("Cancelled", code
// 1): the job reports it instead of its own failure messages, after leaving
// its files as they were; said once in a job (ProgressJob, else the
// outermost task), however many of its steps stop on it. Answers 0, as
// report does.
int report_cancelled();

}  // namespace tally

#endif  // TALLY_SUPPORT_PROGRESS_H_
