#include "editor/field_editor.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "dbf/codepage.h"
#include "dbf/field_value.h"
#include "dbf/table.h"
#include "expr/expression.h"
#include "support/editor_page.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {
namespace {

bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trim_trailing_white(std::string_view text) {
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int calc_mode_of(std::string_view calculation) {
  const std::string_view text = trim_trailing_white(calculation);
  if (text.size() < 2) return CalcFieldEditor::kNever;
  const std::size_t n = text.size() - 1;
  if (text[n - 1] != '*') return CalcFieldEditor::kBoth;
  if (text[n] == 'A') return CalcFieldEditor::kOnAdd;
  if (text[n] == 'M') return CalcFieldEditor::kOnModify;
  return CalcFieldEditor::kNever;
}

// --- FieldEditor

FieldEditor::FieldEditor(int row, int column, std::string_view prompt)
    : row_(row), column_(column), prompt_(prompt) {}

FieldEditor::FieldEditor(int row, int column, std::string_view prompt, char* field_data,
                         int display_width, int field_length)
    : row_(row),
      column_(column),
      prompt_(prompt),
      field_data_(field_data),
      display_width_(display_width),
      field_length_(field_length == -1 ? display_width : field_length) {
  // A negative length other than the -1 above, or no bytes to point at,
  // leaves an editor without a field.
  if (field_length_ < 0 || field_data_ == nullptr) field_length_ = 0;
}

FieldEditor::~FieldEditor() = default;

std::optional<std::string> FieldEditor::validate() const { return std::nullopt; }

void FieldEditor::store_value() {}

void FieldEditor::load_value() {}

void FieldEditor::create_items(EditorPage& page) {
  if (!prompt_.empty()) {
    const PageItem& message = page.add_message(prompt_);
    right_edge_ = message.x + message.width;
    page.set_horizontal_spacing(EditorPage::kItemSpacing);
  }
  if (field_length_ != 0) {
    const long long width = (static_cast<long long>(display_width_) + 2) * page.cell().width;
    PageItem& text = page.add_text(static_cast<int>(std::clamp<long long>(width, 0, INT_MAX)));
    text.columns = display_width_;
    control_ = &text;
    right_edge_ = text.x + text.width;
  }
}

void FieldEditor::confine_to(const char* begin, std::size_t size) {
  if (field_length_ == 0) return;
  const char* end = begin + size;
  if (field_data_ < begin || field_data_ >= end) {
    field_data_ = nullptr;
    field_length_ = 0;
    return;
  }
  const std::size_t room = static_cast<std::size_t>(end - field_data_);
  if (static_cast<std::size_t>(field_length_) > room) field_length_ = static_cast<int>(room);
}

int FieldEditor::calc_mode() const { return CalcFieldEditor::kNever; }

// --- CalcFieldEditor

CalcFieldEditor::CalcFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                                 int display_width, int field_length, std::string_view calculation,
                                 int field_index)
    : FieldEditor(row, column, prompt, field_data, display_width, field_length),
      calculation_(trim_trailing_white(calculation)),
      calc_mode_(calc_mode_of(calculation_)),
      field_index_(field_index) {}

CalcFieldEditor::~CalcFieldEditor() = default;

std::string_view CalcFieldEditor::expression_text() const {
  std::string_view text = calculation_;
  if (calc_mode_ == kOnAdd || calc_mode_ == kOnModify) text.remove_suffix(2);
  return text;
}

void CalcFieldEditor::show_field() {
  if (control() == nullptr) return;
  shown_ = shown_text(field_bytes(), shown_year_);
  control()->text = shown_;
}

std::string_view CalcFieldEditor::field_bytes() const {
  return std::string_view(field_data(), static_cast<std::size_t>(field_length()));
}

bool CalcFieldEditor::typed_bytes(std::string& out, std::string& message) const {
  return bytes_of(control()->text, shown_year_, out, message);
}

bool CalcFieldEditor::unchanged() const { return control() != nullptr && control()->text == shown_; }

void CalcFieldEditor::put_field(std::string_view text) {
  const std::size_t length = static_cast<std::size_t>(field_length());
  // The entry box's text ends at a NUL as a C string does: the record never
  // receives a terminator byte.
  text = text.substr(0, std::min(text.find('\0'), length));
  std::memcpy(field_data(), text.data(), text.size());
  std::memset(field_data() + text.size(), ' ', length - text.size());
}

void CalcFieldEditor::attach(const FieldDesc& field, const EntryRules& rules) {
  field_desc_ = &field;
  rules_ = &rules;
}

std::string CalcFieldEditor::field_name() const { return field_desc_ != nullptr ? field_desc_->name() : prompt(); }

std::optional<std::string> CalcFieldEditor::validate() const {
  if (control() == nullptr || unchanged()) return std::nullopt;
  std::string bytes, message;
  if (!typed_bytes(bytes, message)) return message;
  return std::nullopt;
}

void CalcFieldEditor::store_typed() {
  if (control() == nullptr || unchanged()) return;
  std::string bytes, message;
  // validate() has refused what the rules do not take; should a caller
  // store without it, the field keeps its bytes.
  if (typed_bytes(bytes, message)) put_field(bytes);
}

bool CalcFieldEditor::bind(RecordBuffer& buffer) {
  if (expression_ != nullptr && bound_to_ == &buffer) return true;
  expression_.reset();
  bound_to_ = nullptr;
  auto expression = try_make<Expression>(buffer);
  if (expression == nullptr) return report_code(kOutOfMemory);
  if (field_index_ >= 0 && field_index_ < buffer.table().field_count())
    expression->set_subject(std::string("the calculation of field ") + buffer.table().field(field_index_).name());
  // A calculation that does not parse has been reported by the parser, once;
  // from now on the field shows that its calculation is faulty.
  if (!expression->parse(expression_text()) && !expression->parse(kBadExpression)) return false;
  expression_ = std::move(expression);
  bound_to_ = &buffer;
  return true;
}

std::unique_ptr<Value> CalcFieldEditor::evaluate_calculation(RecordBuffer& buffer) {
  if (!bind(buffer)) return nullptr;
  return expression_->evaluate();
}

bool CalcFieldEditor::evaluate_calculation(RecordBuffer& buffer, Value& out) {
  if (!bind(buffer)) return false;
  return expression_->evaluate(out);
}

// --- TextFieldEditor

TextFieldEditor::TextFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                                 int display_width, int field_length, std::string_view calculation,
                                 int field_index)
    : CalcFieldEditor(row, column, prompt, field_data, display_width, field_length, calculation,
                      field_index) {}

void TextFieldEditor::load_value() { show_field(); }

std::string TextFieldEditor::shown_text(std::string_view bytes, int& shown_year) const {
  shown_year = 0;
  while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
  if (rules() != nullptr && rules()->codepage != nullptr) return rules()->codepage->decode(bytes);
  return std::string(bytes);
}

void TextFieldEditor::store_value() { store_typed(); }

bool TextFieldEditor::bytes_of(std::string_view text, int, std::string& out, std::string& message) const {
  if (field_desc() == nullptr || rules() == nullptr || rules()->codepage == nullptr) {
    out = text;
    return true;
  }
  return field_bytes_from_text(*field_desc(), *rules()->codepage, text, rules()->this_year, out, message);
}

// --- DateFieldEditor

DateFieldEditor::DateFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                                 int display_width, int field_length, std::string_view calculation,
                                 int field_index)
    : CalcFieldEditor(row, column, prompt, field_data, display_width, field_length, calculation,
                      field_index) {}

void DateFieldEditor::load_value() { show_field(); }

std::string DateFieldEditor::shown_text(std::string_view field, int& shown_year) const {
  // A C string of the field's bytes: the scan's widths keep it inside.
  const std::string bytes(field);
  int year = 0, month = 0, day = 0;
  std::sscanf(bytes.c_str(), "%4d%2d%2d", &year, &month, &day);
  shown_year = is_real_date(year, month, day) ? year : 0;
  return format("%02d/%02d/%02d", day, month, year % 100);
}

void DateFieldEditor::store_value() { store_typed(); }

bool DateFieldEditor::bytes_of(std::string_view text, int shown_year, std::string& out, std::string& message) const {
  const int this_year = rules() != nullptr && rules()->this_year != 0 ? rules()->this_year : current_year();
  if (!parse_date(text, this_year, shown_year, out)) {
    std::string_view shown = text;
    while (!shown.empty() && is_white(shown.front())) shown.remove_prefix(1);
    shown = trim_trailing_white(shown);
    message = format("Date %.*s is not a valid date for field %s", static_cast<int>(shown.size()), shown.data(),
                     field_name().c_str());
    return false;
  }
  return true;
}

}  // namespace tally
