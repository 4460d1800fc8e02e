// The commands of `tally`. Each family of commands lives in its own file and
// registers its commands with a static CommandRegistrar:
//
//   static const CommandRegistrar info_command{{
//       "info", "TABLE.dbf", "print the header and field descriptors", &run_info}};
//
// Exit status: 0 success, 1 a failed operation (after its message on
// stderr), 2 a usage error (main prints the usage line).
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

// The arguments after the command's name, with the usual option helpers.
class Args {
 public:
  Args(const Command& command, std::vector<std::string> words) : command_(command), words_(std::move(words)) {}

  // Removes "--name VALUE" wherever it stands; false when absent. A missing
  // value is a usage error (usage_error() is set).
  bool take_option(std::string_view name, std::string& value);
  // Removes a "--name" flag wherever it stands.
  bool take_flag(std::string_view name);
  // The positional words left, in order.
  const std::vector<std::string>& positional() const { return words_; }
  // Prints the command's usage line on stderr and answers kExitUsage.
  int usage() const;
  // True after a malformed option; the command should answer usage().
  bool usage_error() const { return usage_error_; }
  // Any word left that starts with "--" is an unknown option.
  bool has_unknown_option() const;
  const Command& command() const { return command_; }

 private:
  const Command& command_;
  std::vector<std::string> words_;
  bool usage_error_ = false;
};

struct Command {
  const char* name;
  const char* arguments;  // As shown in the usage line.
  const char* summary;    // One line for --help.
  int (*run)(Args& args);
};

const std::vector<Command>& commands();

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command);
};

}  // namespace tally::cli

#endif  // TALLY_CLI_COMMAND_H_
