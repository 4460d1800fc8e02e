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
                                 int display_width, int rows, std::string_view calculation, int field_index)
    : CalcFieldEditor(row, column, prompt, working.field_ref(field_index).data, display_width,
                      working.field_ref(field_index).length, calculation, field_index),
      working_(working),
      rows_(std::clamp(rows, 1, kMemoBoxMaxRows)) {}

void MemoFieldEditor::create_items(EditorPage& page) {
  CalcFieldEditor::create_items(page);
  if (control() != nullptr) control()->rows = rows_;
}

void MemoFieldEditor::load_value() {
  if (control() == nullptr) return;
  std::string bytes;
  unavailable_ = !memo_text(working_, field_index(), bytes);
  if (unavailable_) {
    control()->read_only = true;
    show(std::string(kMemoUnavailable));
    return;
  }
  const std::string lines = memo_lines_for_box(bytes);
  show(rules() != nullptr && rules()->codepage != nullptr ? rules()->codepage->decode(lines) : lines);
}

bool MemoFieldEditor::typed_bytes(std::string& out, std::string& message) const {
  out.clear();
  if (unavailable_) {
    const Table& table = working_.table();
    message = format("Field %s cannot be changed: its memo file is unavailable (%s)", field_name().c_str(),
                     table.memo_problem().c_str());
    return false;
  }
  const std::string text = memo_lines_from_box(control()->text);
  if (rules() == nullptr || rules()->codepage == nullptr) {
    out = text;
    return true;
  }
  char32_t refused = 0;
  if (!rules()->codepage->encode(text, out, &refused)) {
    message = format("Field %s cannot hold the character U+%04X in code page %s", field_name().c_str(),
                     static_cast<unsigned>(refused), std::string(rules()->codepage->name()).c_str());
    return false;
  }
  return true;
}

std::optional<std::string> MemoFieldEditor::validate() const {
  if (control() == nullptr || unchanged()) return std::nullopt;
  std::string bytes, message;
  if (!typed_bytes(bytes, message)) return message;
  return std::nullopt;
}

void MemoFieldEditor::store_value() {
  if (control() == nullptr || unchanged()) return;
  std::string bytes, message;
  if (typed_bytes(bytes, message)) working_.set_memo_edit(field_index(), std::move(bytes));
}

}  // namespace tally
