// The record form's editor of a memo field: a box of several lines (word
// wrap, a scroll bar) holding the memo's text, not the block number the
// record keeps (dbf/memo_file.h).
//
// It shows the text of the working copy's memo, decoded from the table's
// code page, with its CR LF line ends as lines; what is typed becomes a
// memo edit of the working copy (RecordBuffer::set_memo_edit), lines ended
// by CR LF as dBASE and FoxPro keep them, which the record change writes
// into new blocks of the memo file. A text left as it was loaded is no
// edit: the record keeps its memo. A memo that cannot be read shows
// "(memo unavailable)", binary data "(binary)", and typing over either is
// refused.
#ifndef TALLY_EDITOR_MEMO_FIELD_EDITOR_H_
#define TALLY_EDITOR_MEMO_FIELD_EDITOR_H_

#include <string>
#include <string_view>

#include "editor/field_editor.h"

namespace tally {

class RecordBuffer;

// The lines a memo's box takes at most.
inline constexpr int kMemoBoxMaxRows = 8;

class MemoFieldEditor : public CalcFieldEditor {
 public:
  // `working` is the record editor's working copy, which outlives the
  // editor; `rows` the lines of the box (at least 1).
  MemoFieldEditor(int row, int column, std::string_view prompt, RecordBuffer& working, int display_width,
                  int rows, CalcMode calc_mode, int field_index);

  void load_value() override { show_field(); }
  void store_value() override { store_typed(); }
  // The memo's text for the working copy's record (`bytes`, its pointer,
  // is the working copy's own).
  std::string shown_text(std::string_view bytes, int& shown_year) const override;
  // The typed text as the memo's bytes (CR LF line ends, the table's code
  // page), or the refusal.
  bool bytes_of(std::string_view text, int shown_year, std::string& out, std::string& message) const override;
  // Keeps `text` as the working copy's memo edit; the pointer is left.
  void put_field(std::string_view text) override;
  void create_items(EditorPage& page) override;

  int rows() const { return rows_; }

 private:
  RecordBuffer& working_;
  int rows_;
  mutable bool unavailable_ = false;  // The memo could not be read when shown.
  mutable bool binary_ = false;       // It holds binary data (memo_is_binary).
};

// A memo's bytes as the lines of a box (CR LF and lone CR become LF), and
// back (every line end becomes CR LF).
std::string memo_lines_for_box(std::string_view text);
std::string memo_lines_from_box(std::string_view text);

}  // namespace tally

#endif  // TALLY_EDITOR_MEMO_FIELD_EDITOR_H_
