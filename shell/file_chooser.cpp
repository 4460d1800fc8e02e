/*
 * Asks the Ui for a path and passes it on only if usable: `name` is written on the success path
 * alone, so callers keep their earlier name otherwise.
 */
#include "shell/file_chooser.h"

#include <filesystem>
#include <string>

#include "support/error_sink.h"

namespace tally {
namespace {

// Looks at the last path component alone; a "*" in a folder name passes.
bool has_wildcard(std::string_view path) {
  const std::string name = std::filesystem::path(std::string(path)).filename().string();
  return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

bool file_chooser(Ui& ui, std::string& name, std::string_view pattern, std::string_view prompt, bool save,
                  std::string_view proposed) {
  if (prompt.empty()) prompt = kDefaultFilePrompt;
  if (pattern.empty()) pattern = kAnyFilePattern;
  std::string path;
  // An earlier "*.*" gives way to `proposed`; dialogs for reading start empty.
  if (save) path = !name.empty() && !has_wildcard(name) ? name : std::string(proposed);
  if (!ui.choose_file(prompt, pattern, save, path) || path.empty()) return false;
  if (save && has_wildcard(path)) return report(1, "%s is a pattern, not a file name", path.c_str());
  name = std::move(path);
  return true;
}

std::string proposed_name(std::string_view table_name, std::string_view suffix) {
  std::string stem = std::filesystem::path(std::string(table_name)).stem().string();
  if (stem.empty()) stem = "output";
  return stem + std::string(suffix);
}

}  // namespace tally
