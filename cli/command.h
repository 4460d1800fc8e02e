// The commands of `tally`. Each family of commands lives in its own file and
// registers its commands with a static CommandRegistrar:
//
//   static const CommandRegistrar info_command{{
//       "info", "TABLE.dbf", "print the header and field descriptors", &run_info}};
//
// Arguments follow the usual conventions of command-line tools: an option
// is "--name VALUE" or "--name=VALUE" and may stand anywhere; "--" ends the
// options, so that every word after it is positional (an expression that
// starts with "-", a file named "--where"); "-h" or "--help" before it
// prints the command's usage on stdout; "--quiet" drops the status lines
// ("Rebuilding indices...", "..OK"); a file argument "-" is standard input
// or output where the command reads or writes a text (see stdio_path.h).
//
// Exit status: 0 success, 1 a failed operation (after its message on
// stderr), 2 a usage error (the usage line follows on stderr).
#ifndef TALLY_CLI_COMMAND_H_
#define TALLY_CLI_COMMAND_H_

#include <string>
#include <string_view>
#include <vector>

namespace tally::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Command;

// The arguments after the command's name, with the option helpers.
class Args {
 public:
  // Splits `words` at the first "--" and takes "--quiet" and
  // "--wait[=SECONDS]" from the options.
  Args(const Command& command, std::vector<std::string> words);

  // Removes "--name VALUE" or "--name=VALUE" from the options; false when
  // absent. A missing value is a usage error (usage_error() is set).
  bool take_option(std::string_view name, std::string& value);
  // Removes a "--name" flag from the options; "--name=VALUE" is a usage
  // error.
  bool take_flag(std::string_view name);
  // The positional words, in order: those left among the options, then
  // every word after "--". Updated by each take_option and take_flag.
  const std::vector<std::string>& positional() const { return positional_; }
  // Prints the command's usage line on stderr and answers kExitUsage.
  int usage() const;
  // True after a malformed option; the command should answer usage().
  bool usage_error() const { return usage_error_; }
  // Any word left among the options that starts with "--" is an unknown
  // option.
  bool has_unknown_option() const;
  const Command& command() const { return command_; }
  // Was "--quiet" given?
  bool quiet() const { return quiet_; }
  // How long to wait for a table another program holds: 0 without
  // --wait, a negative number for --wait alone (as long as it takes), else
  // the seconds of --wait=SECONDS.
  double wait_seconds() const { return wait_seconds_; }
  // Prints a status line ("Exporting records...", "..OK") on stderr unless
  // --quiet was given.
  void status(std::string_view line) const;

  // True when "-h" or "--help" stands among the options of `words`.
  static bool asks_for_help(const std::vector<std::string>& words);

 private:
  void update_positional();

  const Command& command_;
  std::vector<std::string> options_;  // The words before "--".
  std::vector<std::string> after_;    // The words after "--".
  std::vector<std::string> positional_;
  bool usage_error_ = false;
  bool quiet_ = false;
  double wait_seconds_ = 0;
};

struct Command {
  const char* name;
  const char* arguments;  // As shown in the usage line.
  const char* summary;    // One line for --help.
  int (*run)(Args& args);
};

const std::vector<Command>& commands();

// Flushes what a command printed on stdout: kExitOk, or kExitFailed after
// reporting "Error writing output" (a full disk, a closed pipe).
int finish_stdout();

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command);
};

}  // namespace tally::cli

#endif  // TALLY_CLI_COMMAND_H_
