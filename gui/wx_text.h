// Texts between the program's bytes and the widgets' Unicode strings.
//
// The core hands the widgets two kinds of text. What the record form shows
// is UTF-8 already: the form decodes a field's bytes through the table's
// code page and encodes what the user typed back (editor/field_editor.h).
// Everything else is bytes as the core holds them: messages that quote file
// names (UTF-8 on this system) or a table's data, prompts, keys in a list.
// Those are shown as UTF-8 when they are valid UTF-8 and otherwise decoded
// through the loaded table's code page (cp1252 before a table is loaded;
// gui/wx_ui.h's data_codepage()), so that no byte is ever dropped or shown
// as nothing; page_to_wx decodes bytes known to be a table's through its
// page alone.
//
// Coming back, a text the user left unchanged gives back exactly the bytes
// it was made from; an edited text is UTF-8, which the core encodes where it
// meets a table. Conversions to and from wxString are wxWidgets' own UTF-8
// converter (wxConvUTF8); the 8-bit pages are the core's tables, the same
// that `tally` and the CSV commands use.
#ifndef TALLY_GUI_WX_TEXT_H_
#define TALLY_GUI_WX_TEXT_H_

#include <string>
#include <string_view>

#include <wx/string.h>

namespace tally {
class Codepage;
}

namespace tally::wx {

// Bytes shown in a widget, with what is needed to turn the widget's text
// back into bytes.
class ShownText {
 public:
  // `fallback` decodes bytes that are not valid UTF-8; it must outlive
  // the object.
  explicit ShownText(std::string_view bytes);
  ShownText(std::string_view bytes, const Codepage& fallback);

  const wxString& text() const { return text_; }
  // Were the bytes decoded through the code page (not valid UTF-8)?
  bool decoded_through_page() const { return through_page_; }
  // The bytes for `edited`: the original bytes when it equals `as_shown`,
  // else `edited` as UTF-8. `as_shown` is what the widget answered right
  // after it was given text(): a widget may drop what it cannot hold (a GTK
  // entry ends at a NUL byte), and a text only looked at must not change
  // the file.
  std::string bytes_for(const wxString& edited, const wxString& as_shown) const;
  std::string bytes_for(const wxString& edited) const { return bytes_for(edited, text_); }

 private:
  std::string bytes_;
  wxString text_;
  bool through_page_;
};

// The text a widget shows for `bytes` (display only).
wxString to_wx(std::string_view bytes);
wxString to_wx(std::string_view bytes, const Codepage& fallback);
// Bytes of a table (keys, field data) decoded through its code page.
wxString page_to_wx(std::string_view bytes, const Codepage& page);
// A text the user typed: UTF-8.
std::string from_wx(const wxString& text);
// At most `limit` bytes of `text`. A text that is valid UTF-8 is cut before
// a character that would not fit whole, so that what remains still shows
// as UTF-8.
std::string_view cut_text(std::string_view text, std::size_t limit);

}  // namespace tally::wx

#endif  // TALLY_GUI_WX_TEXT_H_
