#include "gui/wx_text.h"

namespace tally::wx {

namespace {

wxString from_latin1(std::string_view bytes) {
  wxString text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) text += wxUniChar(static_cast<unsigned int>(c));  // A code point, not a locale char.
  return text;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned long code;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF do not come
    // back as the same bytes.
    if ((len == 3 && code < 0x800) || (len == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

ShownText::ShownText(std::string_view bytes) : bytes_(bytes), latin1_(!is_valid_utf8(bytes)) {
  text_ = latin1_ ? from_latin1(bytes) : wxString::FromUTF8(bytes.data(), bytes.size());
}

std::string ShownText::bytes_for(const wxString& edited, const wxString& as_shown) const {
  if (edited == as_shown) return bytes_;
  return latin1_ ? to_latin1(edited) : from_wx(edited);
}

std::string_view cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::string_view cut = text.substr(0, limit);
  if (is_valid_utf8(text)) {
    // Drop the continuation bytes of a character cut in two, then its
    // lead byte.
    while (!cut.empty() && (static_cast<unsigned char>(text[cut.size()]) & 0xC0) == 0x80)
      cut.remove_suffix(1);
  }
  return cut;
}

wxString to_wx(std::string_view bytes) { return ShownText(bytes).text(); }

std::string from_wx(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

std::string to_latin1(const wxString& text) {
  std::string bytes;
  bytes.reserve(text.length());
  for (wxUniChar c : text) {
    const wxUint32 code = c.GetValue();
    bytes += code <= 0xFF ? static_cast<char>(code) : '?';
  }
  return bytes;
}

}  // namespace tally::wx
