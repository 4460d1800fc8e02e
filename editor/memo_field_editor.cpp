/*
 * Turns a memo into the text of a multi-line box and back. Loading fetches the memo through the
 * working copy, strips its padding, converts line ends and decodes; storing converts line ends,
 * encodes and hands the result to the working copy as a memo edit. What the last load found, a
 * memo that is unreadable or binary, is remembered and decides whether typed text is refused.
 */
#include "editor/memo_field_editor.h"

#include <algorithm>
#include <climits>

#include "dbf/codepage.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "support/editor_page.h"
#include "support/error_sink.h"

namespace tally {

std::string memo_lines_for_box(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Takes the LF of a pair along with its CR; otherwise each CR LF would show as two line
      // ends.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string memo_lines_from_box(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

MemoFieldEditor::MemoFieldEditor(int row, int column, std::string_view prompt, RecordBuffer& working,
                                 int display_width, int rows, CalcMode calc_mode, int field_index)
    : CalcFieldEditor(row, column, prompt, working.field_ref(field_index).data, display_width,
                      working.field_ref(field_index).length, calc_mode, field_index),
      working_(working),
      rows_(std::clamp(rows, 1, kMemoBoxMaxRows)) {}

void MemoFieldEditor::create_items(EditorPage& page) {
  CalcFieldEditor::create_items(page);
  // An editor without a field gets no control.
  if (control() != nullptr) control()->rows = rows_;
}

std::string MemoFieldEditor::shown_text(std::string_view, int& shown_year) const {
  shown_year = 0;
  std::string bytes;
  unavailable_ = !memo_text(working_, field_index(), bytes);
  if (unavailable_) return std::string(kMemoUnavailable);
  binary_ = memo_is_binary(bytes);
  if (binary_) return std::string(kMemoBinary);
  // Padding is measured on the raw bytes, so it comes off before line ends and code page change
  // them.
  bytes.resize(memo_without_padding(bytes).size());
  const std::string lines = memo_lines_for_box(bytes);
  return rules() != nullptr && rules()->codepage != nullptr ? rules()->codepage->decode(lines) : lines;
}

bool MemoFieldEditor::bytes_of(std::string_view text, int, std::string& out, std::string& message) const {
  out.clear();
  // Relies on the flags of the last shown_text call, which must therefore run first, as it does in
  // RecordEditor::type_into. This test precedes the binary one because shown_text leaves binary_
  // as it was when the memo is unavailable.
  if (unavailable_) {
    message = format("Field %s cannot be changed: its memo file is unavailable (%s)", field_name().c_str(),
                     working_.table().memo_problem().c_str());
    return false;
  }
  if (binary_) {
    message = format("Field %s holds binary data, which cannot be typed over", field_name().c_str());
    return false;
  }
  const std::string stored = memo_lines_from_box(text);
  if (rules() == nullptr || rules()->codepage == nullptr) {
    out = stored;
    return true;
  }
  char32_t refused = 0;
  if (!rules()->codepage->encode(stored, out, &refused)) {
    message = format("Field %s cannot hold the character U+%04X in code page %s", field_name().c_str(),
                     static_cast<unsigned>(refused), std::string(rules()->codepage->name()).c_str());
    return false;
  }
  return true;
}

// The caller's record does not change yet: the edit waits in the working copy until store_record
// passes it on.
void MemoFieldEditor::put_field(std::string_view text) { working_.set_memo_edit(field_index(), std::string(text)); }

}  // namespace tally
