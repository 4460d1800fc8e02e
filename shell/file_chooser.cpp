#include "shell/file_chooser.h"

#include <string>


namespace tally {

bool file_chooser(Ui& ui, std::string& name, std::string_view pattern, std::string_view prompt, bool save) {
  if (prompt.empty()) prompt = kDefaultFilePrompt;
  if (pattern.empty()) pattern = kAnyFilePattern;
  std::string path;
  if (!ui.choose_file(prompt, pattern, save, path) || path.empty()) return false;
  name = std::move(path);
  return true;
}

}  // namespace tally
