// The items of the record editor's form: a label (a prompt alone), and the
// field editors that show one field of the editor's working copy in an entry
// box and store what the user typed back into it.
//
//   kind               shows                                stores
//   label              the prompt                           nothing
//   TextFieldEditor    the field's bytes, trailing blanks   the typed text by the rules
//                      cut, decoded from the table's code   of the field's type
//                      page                                 (dbf/field_value.h)
//   DateFieldEditor    YYYYMMDD as "%02d/%02d/%04d" of      the typed date as YYYYMMDD
//                      day, month, year; blank when the     (dbf/field_value.h)
//                      field holds no date
//
// Entry texts are UTF-8, what a person sees: an editor attached to its
// table's field (attach) decodes the field's bytes through the table's code
// page and encodes what was typed back into it. A typed text the field's
// rules refuse (a number that does not fit, a date that does not exist, a
// character the code page cannot hold) is refused by validate with a message
// that names the field, and nothing is stored. An editor not attached (a
// form without a table) shows and stores bytes as they are.
//
// A field editor whose entry text the user left as it was loaded leaves the
// field's bytes alone (a field holding bytes that are no date shows blank). A
// date typed with two digits of year is read through the window of
// dbf/field_value.h, except that the same two digits as the shown year keep
// the shown date's century.
//
// A field editor knows the mode of its field's calculation (a rule of the
// definition, expr/calculation.h, owned by the Database), so that the form
// can show the field read-only while an operation replaces what would be
// typed there; it neither owns nor evaluates the calculation.
//
// Ownership: the record editor owns its field editors; a field editor points
// into the editor's working copy (valid while the editor lives) and, once the
// pages are built, at its entry box on a page the editor owns.
#ifndef TALLY_EDITOR_FIELD_EDITOR_H_
#define TALLY_EDITOR_FIELD_EDITOR_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "expr/calculation.h"

namespace tally {

class CalcFieldEditor;
class Codepage;
class EditorPage;
class FieldDesc;
class Expression;
class RecordBuffer;
class RecordCodec;
struct PageItem;

// What an attached editor needs to turn entry texts into field bytes: the
// table's code page and this year (for two-digit years). Owned by the record
// editor; field editors point at it.
struct EntryRules {
  const Codepage* codepage = nullptr;
  int this_year = 0;
  // The codecs of the form's table and the record the form edits, for the
  // fields whose bytes are not their text (dbf/field_codec.h) and the
  // _NullFlags bits kept in step with a typed value. Null: every field is
  // taken as text.
  const RecordCodec* codec = nullptr;
  RecordBuffer* record = nullptr;
};

// A plain FieldEditor is a label: a prompt on the grid, no field.
class FieldEditor {
 public:
  // A label at `row` (0 is the form's first row) and `column`.
  FieldEditor(int row, int column, std::string_view prompt);
  FieldEditor(const FieldEditor&) = delete;
  FieldEditor& operator=(const FieldEditor&) = delete;
  virtual ~FieldEditor();

  // A message that refuses the entry box's value, or none. Every kind in use
  // accepts every value.
  virtual std::optional<std::string> validate() const;
  // Writes the entry box's value into the field. Nothing for a label, or
  // before the items were created.
  virtual void store_value();
  // Puts the field's bytes into the entry box. Nothing for a label, or
  // before the items were created.
  virtual void load_value();
  // Adds the prompt (when not empty) and then, 2 pixels further, the entry
  // box (when there is a field), (display width + 2) cells wide, at the
  // page's next positions; right_edge() becomes the right edge of the last
  // item added.
  virtual void create_items(EditorPage& page);

  int row() const { return row_; }
  int column() const { return column_; }
  const std::string& prompt() const { return prompt_; }
  // 0 for a label.
  int field_length() const { return field_length_; }
  int display_width() const { return display_width_; }
  bool has_field() const { return field_length_ != 0; }
  // Right edge in pixels of the last item create_items added; 0 before.
  int right_edge() const { return right_edge_; }
  // The entry box, or nullptr for a label or before create_items.
  PageItem* control() const { return control_; }

  // Shortens the field to the bytes that lie in [begin, begin + size); a
  // field that starts outside has none from then on (it shows its prompt
  // only). The record editor confines every field editor to its working
  // copy, so that no editor reads or writes past the record.
  void confine_to(const char* begin, std::size_t size);

  // The mode of the field's calculation (kCalcNever for a label or a field
  // without one) and, for an editor of a field, the editor itself.
  virtual int calc_mode() const;
  virtual CalcFieldEditor* as_calc() { return nullptr; }

 protected:
  // A field editor over `field_length` bytes at `field_data`. A field length
  // of -1 stands for the display width.
  FieldEditor(int row, int column, std::string_view prompt, char* field_data, int display_width,
              int field_length);

  char* field_data() const { return field_data_; }

 private:
  int row_;
  int column_;
  std::string prompt_;
  char* field_data_ = nullptr;  // Into the record editor's working copy.
  int display_width_ = 0;
  int field_length_ = 0;
  int right_edge_ = 0;
  PageItem* control_ = nullptr;  // On a page owned by the record editor.
};

// A field editor of a table field: the entry rules of its type, and the
// mode of the field's calculation.
class CalcFieldEditor : public FieldEditor {
 public:
  ~CalcFieldEditor() override;

  int calc_mode() const override { return calc_mode_; }
  // Position of the field in the table's field list.
  int field_index() const { return field_index_; }
  CalcFieldEditor* as_calc() override { return this; }

  // Ties the editor to its field's descriptor and the rules of the form;
  // both must outlive the editor.
  void attach(const FieldDesc& field, const EntryRules& rules);
  // The typed text as the field's bytes (field_length() of them), or the
  // refusal. REQUIRES: an entry box.
  bool typed_bytes(std::string& out, std::string& message) const;
  // The rules of the entry box without one: the text the box shows for
  // the field's `bytes` (with, for a date, the year it shows in
  // `shown_year`, else 0), and the bytes a `text` typed over such a box
  // stores, or the refusal.
  virtual std::string shown_text(std::string_view bytes, int& shown_year) const = 0;
  virtual bool bytes_of(std::string_view text, int shown_year, std::string& out, std::string& message) const = 0;
  // The bytes this editor's field holds now, in the editor's working copy.
  std::string_view field_bytes() const;
  // Copies at most field_length() bytes of `text` into the field and fills
  // the rest with blanks. (A memo's editor keeps the text as a memo edit
  // instead: editor/memo_field_editor.h.)
  virtual void put_field(std::string_view text);
  // A refusal of what is typed, when it was changed.
  std::optional<std::string> validate() const override;

 protected:
  CalcFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                  int display_width, int field_length, CalcMode calc_mode, int field_index);

  // Puts what the box shows for the field's bytes into it and remembers it.
  void show_field();
  // True when the entry box holds exactly what show_field() put there: its value
  // is then not stored, so the field keeps its bytes.
  bool unchanged() const;
  // Stores the typed text when it was changed and the rules take it.
  void store_typed();

  const FieldDesc* field_desc() const { return field_desc_; }
  const EntryRules* rules() const { return rules_; }
  // The field's name for messages: the descriptor's, else the prompt.
  std::string field_name() const;

 private:
  CalcMode calc_mode_;
  int field_index_;
  std::string shown_;  // What load_value put into the entry box.
  int shown_year_ = 0;  // The year of the date shown, when it is one.
  const FieldDesc* field_desc_ = nullptr;  // Set by attach.
  const EntryRules* rules_ = nullptr;      // Set by attach.
};

// Any field type but "D": the bytes as text.
class TextFieldEditor : public CalcFieldEditor {
 public:
  TextFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                  int display_width, int field_length, CalcMode calc_mode, int field_index);

  void load_value() override;
  void store_value() override;
  std::string shown_text(std::string_view bytes, int& shown_year) const override;
  bool bytes_of(std::string_view text, int shown_year, std::string& out, std::string& message) const override;
};

// A "D" field: YYYYMMDD shown as dd/mm/yyyy, typed as day/month/year (two
// or four digits of year) or year-month-day (dbf/field_value.h); a date that
// does not exist is refused.
class DateFieldEditor : public CalcFieldEditor {
 public:
  // Characters of a date as shown: dd/mm/yyyy.
  static constexpr int kShownDateLength = 10;

  DateFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                  int display_width, int field_length, CalcMode calc_mode, int field_index);

  void load_value() override;
  // The entry box as every field's, with room for kShownDateLength
  // characters in a fixed-pitch font.
  void create_items(EditorPage& page) override;
  void store_value() override;
  std::string shown_text(std::string_view bytes, int& shown_year) const override;
  bool bytes_of(std::string_view text, int shown_year, std::string& out, std::string& message) const override;
};

}  // namespace tally

#endif  // TALLY_EDITOR_FIELD_EDITOR_H_
