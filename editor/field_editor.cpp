#include "editor/field_editor.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "dbf/codepage.h"
#include "dbf/field_codec.h"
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

int FieldEditor::calc_mode() const { return kCalcNever; }

// --- CalcFieldEditor

CalcFieldEditor::CalcFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                                 int display_width, int field_length, CalcMode calc_mode, int field_index)
    : FieldEditor(row, column, prompt, field_data, display_width, field_length),
      calc_mode_(calc_mode),
      field_index_(field_index) {}

CalcFieldEditor::~CalcFieldEditor() = default;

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
  if (rules_ != nullptr && rules_->codec != nullptr && field_index_ >= 0 &&
      field_index_ < rules_->codec->field_count() && !rules_->codec->stores_text(field_index_)) {
    // A binary field's bytes from its codec, exactly as encoded.
    if (text.size() == length) std::memcpy(field_data(), text.data(), length);
    return;
  }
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

namespace {

// A refusal of the field codecs names the stored field ("for field JOINED",
// "Field JOINED cannot hold"); the form's user knows it by its prompt, which
// is said first: 'for "Customer since" (field JOINED)'. A prompt that is the
// field's name (as "&Header from DBF" writes them) is not said twice.
std::string in_terms_of_prompt(std::string message, const std::string& name, std::string prompt) {
  while (!prompt.empty() && (prompt.back() == ' ' || prompt.back() == ':')) prompt.pop_back();
  std::size_t lead = 0;
  while (lead < prompt.size() && prompt[lead] == ' ') ++lead;
  prompt.erase(0, lead);
  if (prompt.empty() || name.empty()) return message;
  std::string folded = prompt;
  for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (folded == name) return message;
  const std::string quoted = "\"" + prompt + "\" (field " + name + ")";
  for (const std::string& stored : {"field " + name, "Field " + name}) {
    for (std::size_t at = message.find(stored); at != std::string::npos; at = message.find(stored, at)) {
      // Only the whole name: JOINED, not JOINED2.
      const std::size_t end = at + stored.size();
      if (end < message.size() && (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '_')) {
        at = end;
        continue;
      }
      message.replace(at, stored.size(), quoted);
      at += quoted.size();
    }
  }
  return message;
}

}  // namespace

std::optional<std::string> CalcFieldEditor::validate() const {
  if (control() == nullptr || unchanged()) return std::nullopt;
  std::string bytes, message;
  if (!typed_bytes(bytes, message)) return in_terms_of_prompt(message, field_name(), prompt());
  return std::nullopt;
}

void CalcFieldEditor::store_typed() {
  if (control() == nullptr || unchanged()) return;
  std::string bytes, message;
  // validate() has refused what the rules do not take; should a caller
  // store without it, the field keeps its bytes.
  if (!typed_bytes(bytes, message)) return;
  put_field(bytes);
  if (rules_ != nullptr && rules_->codec != nullptr && rules_->record != nullptr && field_index_ >= 0 &&
      field_index_ < rules_->codec->field_count()) {
    const std::string& typed = control()->text;
    const bool blank = typed.find_first_not_of(" \t") == std::string::npos;
    rules_->codec->settle_flags(field_index_, rules_->record->data(), rules_->record->size(), blank);
  }
}

// --- TextFieldEditor

TextFieldEditor::TextFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                                 int display_width, int field_length, CalcMode calc_mode, int field_index)
    : CalcFieldEditor(row, column, prompt, field_data, display_width, field_length, calc_mode, field_index) {}

// A field whose codec knows more than its bytes (a binary type, a NULL, a
// varying length, an empty marker): the field as its codec shows it.
static bool shown_by_codec(const EntryRules* rules, int field) {
  if (rules == nullptr || rules->codec == nullptr || rules->record == nullptr) return false;
  if (field < 0 || field >= rules->codec->field_count()) return false;
  const FieldSlot& s = rules->codec->slot(field);
  if (!rules->codec->stores_text(field) || s.null_bit >= 0 || s.varying_bit >= 0) return true;
  // An empty marker (a number of '*', a logical '?', NULs) shows blank.
  return s.type != 'C' &&
         rules->codec->value(field, rules->record->data(), rules->record->size()).kind == ValueKind::kEmpty;
}

void TextFieldEditor::load_value() { show_field(); }

std::string TextFieldEditor::shown_text(std::string_view bytes, int& shown_year) const {
  shown_year = 0;
  if (shown_by_codec(rules(), field_index())) {
    std::string shown;
    rules()->codec->append_shown(field_index(), rules()->record->data(), rules()->record->size(), shown);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    while (!shown.empty() && shown.front() == ' ') shown.erase(0, 1);
    return rules()->codepage != nullptr ? rules()->codepage->decode(shown) : shown;
  }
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
  const bool by_codec = rules()->codec != nullptr && field_index() >= 0 && field_index() < rules()->codec->field_count();
  if (by_codec) {
    if (!rules()->codec->bytes_from_text(field_index(), *rules()->codepage, text, rules()->this_year, out, message))
      return false;
  } else if (!field_bytes_from_text(*field_desc(), *rules()->codepage, text, rules()->this_year, out, message)) {
    return false;
  }
  // A text longer than its character field is refused, as a number too long
  // is, rather than cut without a word. Trailing blanks are the field's
  // padding.
  const FieldDesc& field = *field_desc();
  if (field.type() == 'C') {
    std::string bytes;
    if (rules()->codepage->encode(text, bytes, nullptr)) {
      while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
      if (bytes.size() > field.length()) {
        // Counted in the field's bytes: one a character but in UTF-8.
        message = format("The text is %zu characters long; field %s holds %u", bytes.size(), field.name(),
                         static_cast<unsigned>(field.length()));
        return false;
      }
    }
  }
  return true;
}

// --- DateFieldEditor

DateFieldEditor::DateFieldEditor(int row, int column, std::string_view prompt, char* field_data,
                                 int display_width, int field_length, CalcMode calc_mode, int field_index)
    : CalcFieldEditor(row, column, prompt, field_data, display_width, field_length, calc_mode, field_index) {}

void DateFieldEditor::load_value() { show_field(); }

void DateFieldEditor::create_items(EditorPage& page) {
  FieldEditor::create_items(page);
  // The box keeps the width its visible width gives it on the grid; a Ui
  // drawing it in a fixed-pitch font makes room for a whole dd/mm/yyyy.
  if (control() != nullptr) control()->columns = std::max(control()->columns, kShownDateLength);
}

std::string DateFieldEditor::shown_text(std::string_view field, int& shown_year) const {
  // A C string of the field's bytes: the scan's widths keep it inside.
  const std::string bytes(field);
  int year = 0, month = 0, day = 0;
  std::sscanf(bytes.c_str(), "%4d%2d%2d", &year, &month, &day);
  shown_year = is_real_date(year, month, day) ? year : 0;
  // An empty date (blanks, zeros, NULs) or bytes that are no date show
  // blank; left blank, the field keeps its bytes.
  return shown_year != 0 ? format("%02d/%02d/%04d", day, month, year) : std::string();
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
