#include "shell/file_chooser.h"

#include <string>

#include "support/error_sink.h"

namespace tally {

bool file_name_fits(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return true;
  const std::string text(name);
  return report(1, "File name too long (more than %zu characters): %s", limit, text.c_str());
}

bool file_chooser(Ui& ui, std::string& name, std::string_view pattern, std::string_view prompt, bool save,
                  std::size_t limit) {
  if (prompt.empty()) prompt = kDefaultFilePrompt;
  if (pattern.empty()) pattern = kAnyFilePattern;
  std::string path;
  if (!ui.choose_file(prompt, pattern, save, path) || path.empty()) return false;
  if (!file_name_fits(path, limit)) return false;
  name = std::move(path);
  return true;
}

}  // namespace tally
