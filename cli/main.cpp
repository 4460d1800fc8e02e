// tally: the operations of Tallywin without a window, for scripts and tests.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/command.h"
#include "cli/terminal_progress.h"
#include "support/file_lock.h"
#include "support/error_sink.h"
#include "support/parallel.h"

#ifndef TALLY_VERSION
#error "TALLY_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace tally::cli {

namespace {

constexpr const char* kShortUsage = "usage: tally COMMAND [ARGUMENTS] (tally --help lists the commands)\n";

// A function's static is built at the first call, so registrars in other source files can add
// commands during static initialization, whatever order those files are initialized in.
std::vector<Command>& registry() {
  static std::vector<Command> all;
  return all;
}

// The size test leaves out a bare "--". A word with one dash, such as "-x" or the "-" for standard
// input, is not an option and counts as positional.
bool is_option(std::string_view word) { return word.size() > 2 && word.compare(0, 2, "--") == 0; }

int print_help() {
  std::printf(
      "usage: tally COMMAND [ARGUMENTS]\n"
      "       tally COMMAND --help | tally help [COMMAND] | tally --version\n"
      "Runs the operations of Tallywin without a window. Messages go to stderr.\n"
      "Every command takes --quiet (no status or progress lines) and --wait[=SECONDS] (wait for a table\n"
      "another program holds, as long as it takes or SECONDS, instead of failing), --opt=value as well as --opt value,\n"
      "and -- before arguments that start with '-'. A text file argument '-' is standard\n"
      "input or output. Exit status: 0 done, 1 failed, 2 usage error.\n"
      "Wherever a command takes DEF.hdc, a table TABLE.dbf (a name ending in .dbf, in any case) may\n"
      "stand instead: it is read through the definition make-header would write for it (every field,\n"
      "no index, the table's own code page), made in memory; no file is written.\n\n"
      "Commands:\n");
  // Sorted in a copy: the registration order depends on how the source files are initialized,
  // which the language does not fix between files.
  std::vector<Command> sorted = registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : sorted) std::printf("  %s %s\n      %s\n", c.name, c.arguments, c.summary);
  return finish_stdout();
}

int print_command_help(const Command& c) {
  std::printf("usage: tally %s %s\n%s\n", c.name, c.arguments, c.summary);
  return finish_stdout();
}

}  // namespace

const std::vector<Command>& commands() { return registry(); }

int finish_stdout() {
  // A write that failed while the buffer was flushed on its own (output
  // longer than the buffer) leaves only the error flag to say so.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return kExitOk;
  report(kFailed, "Error writing output");
  return kExitFailed;
}

// Copies the Command but not the strings it points to, so these must last as long as the program,
// as literals do.
CommandRegistrar::CommandRegistrar(const Command& command) { registry().push_back(command); }

// Keeps a reference to `command`, which must outlive the object. For "T.dbf --quiet -- --where",
// options_ ends as {T.dbf}, after_ as {--where} and positional() as both words in that order.
Args::Args(const Command& command, std::vector<std::string> words) : command_(command) {
  auto end = std::find(words.begin(), words.end(), "--");
  if (end != words.end()) after_.assign(end + 1, words.end());
  options_.assign(words.begin(), end);
  // after_ and options_ must be filled by now, because take_flag rebuilds the positional words
  // from both.
  quiet_ = take_flag("--quiet");
  // --wait alone, or --wait=SECONDS (a whole or decimal number, not
  // negative); never the next word, which is an argument.
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const std::string& word = options_[i];
    if (word == "--wait") {
      wait_seconds_ = -1;
    } else if (word.rfind("--wait=", 0) == 0) {
      const std::string text = word.substr(7);
      char* end = nullptr;
      // A first character that is not a digit skips strtod, leaving `end` null and the result -1.
      // So "2.5" is accepted, while "-1", ".5", "inf" and an empty text are usage errors.
      const double seconds = text.empty() || text[0] < '0' || text[0] > '9' ? -1 : std::strtod(text.c_str(), &end);
      if (seconds < 0 || end == nullptr || *end != '\0') {
        usage_error_ = true;
      } else {
        wait_seconds_ = seconds;
      }
    } else {
      continue;
    }
    // The word is removed even when malformed. Only the first --wait is handled; a second one
    // stays behind and is found by has_unknown_option.
    options_.erase(options_.begin() + static_cast<long>(i));
    break;
  }
  update_positional();
}

// Takes the first match only, so a caller wanting repeated options calls it until it answers
// false. False stands for both an absent option and a missing value; usage_error() tells them
// apart.
bool Args::take_option(std::string_view name, std::string& value) {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const std::string& word = options_[i];
    // Requiring "=" right after the name keeps "--map" from matching "--mapping=x". The value runs
    // to the end of the word: "--map=a=b" gives "a=b", and "--map=" gives an empty value with
    // true.
    if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=') {
      value = word.substr(name.size() + 1);
      options_.erase(options_.begin() + static_cast<long>(i));
      update_positional();
      return true;
    }
    if (word != name) continue;
    if (i + 1 >= options_.size()) {
      usage_error_ = true;
      options_.erase(options_.begin() + static_cast<long>(i));
      update_positional();
      return false;
    }
    // The next word is the value whatever it looks like, even if it starts with "--". It is copied
    // before the erase, which removes both words.
    value = options_[i + 1];
    options_.erase(options_.begin() + static_cast<long>(i), options_.begin() + static_cast<long>(i) + 2);
    update_positional();
    return true;
  }
  return false;
}

// "--name=VALUE" is removed too, but answers false and sets usage_error_, so a command that checks
// for usage errors stops there.
bool Args::take_flag(std::string_view name) {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    const std::string& word = options_[i];
    const bool with_value =
        word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=';
    if (word != name && !with_value) continue;
    if (with_value) usage_error_ = true;
    options_.erase(options_.begin() + static_cast<long>(i));
    update_positional();
    return !with_value;
  }
  return false;
}

// Meaningful only once the command has taken all its own options, since those not yet taken count
// as unknown.
bool Args::has_unknown_option() const { return std::any_of(options_.begin(), options_.end(), is_option); }

int Args::usage() const {
  std::fprintf(stderr, "usage: tally %s %s\n", command_.name, command_.arguments);
  return kExitUsage;
}

void Args::status(std::string_view line) const {
  if (!quiet_) print_message_over_progress(0, line);
}

bool Args::asks_for_help(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "-h" || word == "--help") return true;
  }
  return false;
}

// Rebuilt from scratch after each removal: in "--map out.txt T.dbf" the word "out.txt" counts as
// positional until --map takes it. Words after "--" are added without the is_option test, so they
// stay positional whatever they start with.
void Args::update_positional() {
  positional_.clear();
  for (const std::string& word : options_)
    if (!is_option(word)) positional_.push_back(word);
  positional_.insert(positional_.end(), after_.begin(), after_.end());
}

}  // namespace tally::cli

int main(int argc, char** argv) {
  using namespace tally::cli;
  // Numbers are formatted and scanned in the C locale whatever the
  // environment says; setlocale is never called with "".
  std::setlocale(LC_ALL, "C");
  // Set before anything can report, so that each message first wipes a progress line standing on
  // the terminal.
  tally::error_sink().set_display_handler(&print_message_over_progress);
  // How many cores a job may use (tests and benchmarks compare one with
  // many); the output never depends on it.
  if (const char* workers = std::getenv("TALLY_WORKERS"); workers != nullptr && *workers != '\0')
    tally::set_worker_count(static_cast<unsigned>(std::strtoul(workers, nullptr, 10)));

  if (argc < 2) {
    std::fputs(kShortUsage, stderr);
    return kExitUsage;
  }
  std::string_view name = argv[1];
  // "help" is a command too: "help -h" is its own help, the list.
  if (name == "help" && argc > 2 && std::string_view(argv[2]) != "-h" && std::string_view(argv[2]) != "--help") {
    for (const Command& c : commands())
      if (std::string_view(argv[2]) == c.name) return print_command_help(c);
    std::fprintf(stderr, "tally: unknown command '%s'\n", argv[2]);
    std::fputs(kShortUsage, stderr);
    return kExitUsage;
  }
  if (name == "--help" || name == "-h" || name == "help") return print_help();
  if (name == "--version") {
    std::printf("tally %s\n", TALLY_VERSION);
    return finish_stdout();
  }
  for (const Command& c : commands()) {
    if (name != c.name) continue;
    std::vector<std::string> words(argv + 2, argv + argc);
    // Checked before Args is built, so help is printed even when other options are malformed, as
    // in "pack --wait=x --help".
    if (Args::asks_for_help(words)) return print_command_help(c);
    Args args(c, std::move(words));
    // The display and the wait time are set before the command runs, because the command's first
    // load may already have to wait for a lock.
    install_terminal_progress(args.quiet());
    // A table another program holds is waited for, as --wait says.
    tally::FileLock::set_wait(args.wait_seconds());
    // A named object, so it lasts until c.run has returned.
    const tally::ProgressJob job;
    return c.run(args);
  }
  std::fprintf(stderr, "tally: unknown command '%s'\n", argv[1]);
  std::fputs(kShortUsage, stderr);
  return kExitUsage;
}
