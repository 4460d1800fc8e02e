// The file selection step of the commands: the Ui's file dialog preset with
// the pattern of one file kind, its answer kept in the caller's name buffer.
#ifndef TALLY_SHELL_FILE_CHOOSER_H_
#define TALLY_SHELL_FILE_CHOOSER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "support/ui.h"

namespace tally {

// The dialog's message when the caller gives no prompt, and its pattern
// when the caller gives none.
inline constexpr std::string_view kDefaultFilePrompt = "Choose file";
inline constexpr std::string_view kAnyFilePattern = "*.*";

// Shows the file dialog with `prompt` (kDefaultFilePrompt when empty) and
// `pattern` as both initial name and wildcard (kAnyFilePattern when empty);
// `save` tells the Ui that the file is to be written. On a chosen path
// stores it in `name` and answers true. A cancelled dialog, or one that
// answers an empty path, answers false with `name` unchanged.
//
// A path of any length is taken whole: cutting it would name another file,
// and refusing it would make deep folders unusable. A name the system
// cannot open is reported where it is opened.
bool file_chooser(Ui& ui, std::string& name, std::string_view pattern, std::string_view prompt,
                  bool save = false);

}  // namespace tally

#endif  // TALLY_SHELL_FILE_CHOOSER_H_
