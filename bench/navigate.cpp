// bench_navigate DEF.hdc KEY: what "&Load header" and the "&Modify records"
// chooser cost on a large table, through the command frame as the window
// runs them (the lock and the fresh look at the files at each command's
// start, the status line's summary after it), with every dialog answered
// at once by a script. Times, each from the answer to one dialog to the
// next dialog shown:
//   - load: "&Load header" from the menu to its end, then the summary;
//   - first: the command's start to the first record's page ("First");
//   - last, next: "Last", then "Next" from the first record;
//   - match: "Match" with KEY typed to the record's page;
//   - select: "Select" to its window of keys, then a typed prefix (KEY
//     without its last letter) to the window near it, then the next
//     window ("later"), then a key chosen; then "Select" again, KEY typed
//     and the first entry of KEY chosen;
//   - summary: the status line's summary after the command.
// Goal: each under 0.1 s on ten million records.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "shell/command_frame.h"
#include "shell/loaded_summary.h"
#include "shell/menu.h"
#include "shell/status_window.h"
#include "support/editor_page.h"
#include "support/error_sink.h"
#include "support/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Answers each dialog from a script and prints, for each one, the time
// since the previous dialog was answered under the script step's name.
class TimingUi : public tally::Ui {
 public:
  struct Step {
    std::string name;    // what the time up to this dialog is printed as
    std::string answer;  // a chooser's label, a text, a file name
    tally::KeyChoice key{};
  };

  void add(Step step) { steps_.push_back(std::move(step)); }
  void mark() { since_ = Clock::now(); }
  bool done() const { return steps_.empty(); }
  bool failed = false;

  int choose(std::string_view, std::string_view, const std::vector<std::string>& choices) override {
    Step s = take();
    const auto it = std::find(choices.begin(), choices.end(), s.answer);
    mark();
    return it == choices.end() ? 0 : static_cast<int>(it - choices.begin()) + 1;
  }
  tally::KeyChoice choose_key(std::string_view, const tally::KeyWindow& window) override {
    Step s = take();
    if (window.keys.empty()) failed = true;
    // An index past the window's end chooses the entry it stands on.
    if (s.key.kind == tally::KeyChoice::Kind::kChoose && s.key.index >= window.keys.size())
      s.key.index = window.current;
    mark();
    return s.key;
  }
  bool ask_text(std::string_view, std::string_view, bool, std::string& answer) override {
    answer = take().answer;
    mark();
    return true;
  }
  PromptEnd ask_text_or_history(std::string_view, std::string_view, std::string& answer) override {
    answer = take().answer;
    mark();
    return PromptEnd::kOk;
  }
  bool choose_file(std::string_view, std::string_view, bool, std::string& path) override {
    path = take().answer;
    mark();
    return true;
  }
  void message_box(std::string_view text, std::string_view) override {
    std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  void status_write(std::string_view) override {}
  void status_clear() override {}
  void status_minimise() override {}
  void status_restore() override {}
  tally::CharCell char_cell() const override { return tally::CharCell{8, 16}; }
  int run_page(tally::EditorPage&) override {
    take();
    mark();
    return static_cast<int>(tally::PageButton::kCancel);
  }

 private:
  Step take() {
    const double took = seconds_since(since_);
    if (steps_.empty()) {
      failed = true;
      return Step{};
    }
    Step s = steps_.front();
    steps_.pop_front();
    if (!s.name.empty()) std::printf("%-12s %8.4f s\n", s.name.c_str(), took);
    return s;
  }

  std::deque<Step> steps_;
  Clock::time_point since_ = Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_navigate DEF.hdc KEY\n");
    return 2;
  }
  const std::string key = argv[2];
  TimingUi ui;
  tally::StatusWindow status(tally::StatusWindow::kTitle, tally::StatusWindow::kTopRow,
                             tally::StatusWindow::kLeftColumn, tally::StatusWindow::kBottomRow,
                             tally::StatusWindow::kRightColumn);
  tally::CommandFrame frame(ui, status);
  const char* const args[] = {"bench_navigate"};
  frame.start(1, args, &tally::print_message_to_stderr);

  auto summary = [&] {
    const Clock::time_point start = Clock::now();
    const tally::LoadedSummary s = tally::summarise(frame);
    std::printf("%-12s %8.4f s  (%s, %s)\n", "summary", seconds_since(start), s.records.c_str(), s.index.c_str());
  };

  ui.add({"", argv[1]});
  Clock::time_point start = Clock::now();
  frame.run_command(tally::kLoadHeader);
  std::printf("%-12s %8.4f s\n", "load", seconds_since(start));
  if (!frame.definition_loaded()) return 1;
  summary();

  // One "&Modify records": every page is cancelled, back to the chooser.
  using Kind = tally::KeyChoice::Kind;
  ui.add({"", "First"});
  ui.add({"first", ""});
  ui.add({"", "Last"});
  ui.add({"last", ""});
  ui.add({"", "First"});
  ui.add({"", ""});
  ui.add({"", "Next"});
  ui.add({"next", ""});
  ui.add({"", "Match"});
  ui.add({"", key});
  ui.add({"match", ""});
  ui.add({"", "Select"});
  ui.add({"select", "", {Kind::kPrefix, 0, key.substr(0, key.size() > 1 ? key.size() - 1 : 1)}});
  ui.add({"prefix", "", {Kind::kLater, 0, ""}});
  ui.add({"next window", "", {Kind::kChoose, 0, ""}});
  ui.add({"chosen", ""});
  // The first entry of KEY's run: with many equal keys, the search lands
  // inside the run and the entry of the record is looked for from there.
  ui.add({"", "Select"});
  ui.add({"select 2", "", {Kind::kPrefix, 0, key}});
  ui.add({"KEY typed", "", {Kind::kChoose, static_cast<std::size_t>(-1), ""}});
  ui.add({"first of KEY", ""});
  ui.add({"", ""});  // the chooser, cancelled (no such label)
  start = Clock::now();
  ui.mark();
  frame.run_command(tally::kModifyRecords);
  std::printf("%-12s %8.4f s in all\n", "modify", seconds_since(start));
  summary();
  // A command that shows nothing: what the frame alone costs.
  start = Clock::now();
  ui.add({"", ""});
  frame.run_command(tally::kModifyRecords);
  std::printf("%-12s %8.4f s (the frame and First)\n", "again", seconds_since(start));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak     %.1f MiB resident\n", usage.ru_maxrss / 1024.0);
  if (ui.failed || !ui.done()) {
    std::fprintf(stderr, "the dialogs were not those expected\n");
    return 1;
  }
  return 0;
}
