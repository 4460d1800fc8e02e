// tally: the operations of Tallywin without a window, for scripts and tests.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cli/command.h"
#include "support/error_sink.h"

namespace tally::cli {

namespace {

std::vector<Command>& registry() {
  static std::vector<Command> all;
  return all;
}

void print_usage_line(const Command& c) { std::fprintf(stderr, "usage: tally %s %s\n", c.name, c.arguments); }

int print_help(std::FILE* out) {
  std::fprintf(out,
               "usage: tally COMMAND [ARGUMENTS]\n"
               "Runs the operations of Tallywin without a window. Messages go to stderr.\n\n"
               "Commands:\n");
  std::vector<Command> sorted = registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : sorted) std::fprintf(out, "  %s %s\n      %s\n", c.name, c.arguments, c.summary);
  return kExitOk;
}

}  // namespace

const std::vector<Command>& commands() { return registry(); }

CommandRegistrar::CommandRegistrar(const Command& command) { registry().push_back(command); }

bool Args::take_option(std::string_view name, std::string& value) {
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i] != name) continue;
    if (i + 1 >= words_.size()) {
      usage_error_ = true;
      words_.erase(words_.begin() + static_cast<long>(i));
      return false;
    }
    value = words_[i + 1];
    words_.erase(words_.begin() + static_cast<long>(i), words_.begin() + static_cast<long>(i) + 2);
    return true;
  }
  return false;
}

bool Args::take_flag(std::string_view name) {
  auto it = std::find(words_.begin(), words_.end(), name);
  if (it == words_.end()) return false;
  words_.erase(it);
  return true;
}

bool Args::has_unknown_option() const {
  return std::any_of(words_.begin(), words_.end(),
                     [](const std::string& w) { return w.size() > 2 && w.compare(0, 2, "--") == 0; });
}

int Args::usage() const {
  print_usage_line(command_);
  return kExitUsage;
}

}  // namespace tally::cli

int main(int argc, char** argv) {
  using namespace tally::cli;
  // Numbers are formatted and scanned in the C locale whatever the
  // environment says; setlocale is never called with "".
  std::setlocale(LC_ALL, "C");
  tally::error_sink().set_fatal(false);
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);

  if (argc < 2) {
    std::fprintf(stderr, "usage: tally COMMAND [ARGUMENTS] (tally --help lists the commands)\n");
    return kExitUsage;
  }
  std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") return print_help(stdout);
  for (const Command& c : commands()) {
    if (name != c.name) continue;
    std::vector<std::string> words(argv + 2, argv + argc);
    if (std::find(words.begin(), words.end(), "--help") != words.end()) {
      std::printf("usage: tally %s %s\n%s\n", c.name, c.arguments, c.summary);
      return kExitOk;
    }
    Args args(c, std::move(words));
    return c.run(args);
  }
  std::fprintf(stderr, "tally: unknown command '%s'\n", argv[1]);
  std::fprintf(stderr, "usage: tally COMMAND [ARGUMENTS] (tally --help lists the commands)\n");
  return kExitUsage;
}
