/*
 * Turns the core's bytes into widget text and back. ShownText tests the bytes once and takes them
 * as UTF-8 or through a code page, and both ways end in from_utf8; to_wx is a ShownText used for
 * its text alone.
 */
#include "gui/wx_text.h"

#include "dbf/codepage.h"

namespace tally::wx {

namespace {

// The input must be valid UTF-8, since FromUTF8 answers an empty string for anything else.
wxString from_utf8(std::string_view utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

}  // namespace

ShownText::ShownText(std::string_view bytes) : ShownText(bytes, Codepage::fallback()) {}

ShownText::ShownText(std::string_view bytes, const Codepage& fallback)
    : bytes_(bytes), through_page_(!is_valid_utf8(bytes)) {
  // Set here rather than in the initializer list because text_ is declared before through_page_,
  // which this choice reads.
  text_ = through_page_ ? page_to_wx(bytes, fallback) : from_utf8(bytes);
}

std::string ShownText::bytes_for(const wxString& edited, const wxString& as_shown) const {
  if (edited == as_shown) return bytes_;
  return from_wx(edited);
}

std::string_view cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::string_view cut = text.substr(0, limit);
  // The text is longer than the cut, so text[cut.size()] exists. "ab" and a euro sign (E2 82 AC)
  // at limit 4: AC and 82 shorten the cut to 2, E2 stops it.
  if (is_valid_utf8(text)) {
    // Drop the continuation bytes of a character cut in two, then its
    // lead byte.
    while (!cut.empty() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80)
      cut.remove_suffix(1);
  }
  return cut;
}

wxString to_wx(std::string_view bytes) { return ShownText(bytes).text(); }

wxString to_wx(std::string_view bytes, const Codepage& fallback) { return ShownText(bytes, fallback).text(); }

wxString page_to_wx(std::string_view bytes, const Codepage& page) { return from_utf8(page.decode(bytes)); }

std::string from_wx(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  // The explicit length keeps NUL characters inside the text.
  return std::string(utf8.data(), utf8.length());
}

}  // namespace tally::wx
