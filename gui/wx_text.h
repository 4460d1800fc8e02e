// Texts between the program's bytes and the widgets' Unicode strings.
//
// Everything the core hands to a widget is bytes: field data read from a
// table (in whatever 8-bit code page, or UTF-8, the file was written with),
// messages that quote such data, prompts, keys. A widget needs Unicode.
// Bytes that form valid UTF-8 are shown as UTF-8; any other bytes are shown
// as Latin-1, one character per byte, so that no byte is ever dropped or
// shown as nothing.
//
// Coming back, a text the user left unchanged gives back exactly the bytes
// it was made from. An edited text is encoded the way it was decoded: UTF-8
// for UTF-8, Latin-1 for Latin-1, where a character beyond Latin-1 becomes
// '?' (the file has no byte for it).
#ifndef TALLY_GUI_WX_TEXT_H_
#define TALLY_GUI_WX_TEXT_H_

#include <string>
#include <string_view>

#include <wx/string.h>

namespace tally::wx {

// Bytes shown in a widget, with what is needed to turn the widget's text
// back into bytes.
class ShownText {
 public:
  explicit ShownText(std::string_view bytes);

  const wxString& text() const { return text_; }
  bool latin1() const { return latin1_; }
  // The bytes for `edited`: the original bytes when it equals `as_shown`,
  // else `edited` encoded as the original was decoded. `as_shown` is what
  // the widget answered right after it was given text(): a widget may drop
  // what it cannot hold (a GTK entry ends at a NUL byte), and a text only
  // looked at must not change the file.
  std::string bytes_for(const wxString& edited, const wxString& as_shown) const;
  std::string bytes_for(const wxString& edited) const { return bytes_for(edited, text_); }

 private:
  std::string bytes_;
  wxString text_;
  bool latin1_;  // Were the bytes not valid UTF-8?
};

// The text a widget shows for `bytes` (display only).
wxString to_wx(std::string_view bytes);
// A text the user typed with nothing to go back to: UTF-8.
std::string from_wx(const wxString& text);
// `text` as Latin-1 bytes; characters beyond U+00FF become '?'.
std::string to_latin1(const wxString& text);
// At most `limit` bytes of `text`. A text that is valid UTF-8 is cut before
// a character that would not fit whole, so that what remains still shows
// as UTF-8.
std::string_view cut_text(std::string_view text, std::size_t limit);
// Does `bytes` hold only complete, shortest-form UTF-8 sequences?
bool is_valid_utf8(std::string_view bytes);

}  // namespace tally::wx

#endif  // TALLY_GUI_WX_TEXT_H_
