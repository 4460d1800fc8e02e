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
// `pattern` as its wildcard (kAnyFilePattern when empty); `save` tells the
// Ui that the file is to be written, and the dialog then proposes `name`
// when it holds a file name from before, else `proposed`. On a chosen path
// stores it in `name` and answers true. A cancelled dialog, or one that
// answers an empty path, answers false with `name` unchanged. A file to be
// written whose name holds a wildcard ("*" or "?") is refused: "%s is a
// pattern, not a file name" (code 1), and false.
//
// A path of any length is taken whole: cutting it would name another file,
// and refusing it would make deep folders unusable. A name the system
// cannot open is reported where it is opened.
bool file_chooser(Ui& ui, std::string& name, std::string_view pattern, std::string_view prompt,
                  bool save = false, std::string_view proposed = {});

// A name for a new file beside the working directory: the stem of
// `table_name` (its file name without folder and extension; "output" when
// empty) followed by `suffix` (".csv", "_copy.dbf").
std::string proposed_name(std::string_view table_name, std::string_view suffix);

}  // namespace tally

#endif  // TALLY_SHELL_FILE_CHOOSER_H_
