// The file selection step of the commands: the Ui's file dialog preset with
// the pattern of one file kind, its answer kept in the caller's name buffer.
#ifndef TALLY_SHELL_FILE_CHOOSER_H_
#define TALLY_SHELL_FILE_CHOOSER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "support/ui.h"

namespace tally {

// The longest file name the remembered name buffers (the definition's name,
// the report, output, criterion, import and export names) hold.
inline constexpr std::size_t kFileNameLimit = 99;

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
// A path longer than `limit` characters is not cut to fit, which would name
// another file: it is refused with "File name too long (more than %d
// characters): %s" (code 1), `name` unchanged, and the answer is false.
bool file_chooser(Ui& ui, std::string& name, std::string_view pattern, std::string_view prompt,
                  bool save = false, std::size_t limit = kFileNameLimit);

// Reports a name longer than `limit` as file_chooser does and answers
// false; answers true for a name that fits.
bool file_name_fits(std::string_view name, std::size_t limit = kFileNameLimit);

}  // namespace tally

#endif  // TALLY_SHELL_FILE_CHOOSER_H_
