#include "db/definition_change.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "db/definition.h"
#include "expr/environment.h"
#include "expr/operator_table.h"
#include "expr/token.h"
#include "support/error_sink.h"

namespace tally {

namespace {

// Ctrl-Z ends a DOS text file: nothing after it is read.
constexpr char kEndOfFile = '\x1A';

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper_char(a[i]) != upper_char(b[i])) return false;
  return true;
}

bool is_operator_word(std::string_view word, const ExprEnvironment& environment) {
  if (environment.find_prefix_operator(word) != nullptr) return true;
  for (int level = 0; level < infix_level_count(); ++level)
    if (find_infix_operator(level, word) != nullptr) return true;
  return false;
}

// One line of the file: its text and its line end ("\r\n", "\n" or none).
struct Line {
  std::string text;
  std::string end;
};

// Where the text of a line starts after its leading white space.
std::size_t first_visible(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// A field line of the form, as the field section gives it.
struct Entry {
  std::string name;          // Empty for a label.
  std::size_t n_line = 0;    // Index of its "N" line.
  std::optional<std::size_t> t_line, l_line;
  std::optional<std::size_t> calc_line;
  int column = 0;  // 0-based, carried from the entry before.
  int row = 0;
};

struct Context {
  std::string_view definition_path;
  std::string_view table_path;
};

bool names_this_table(std::string_view name, const void* context) {
  namespace fs = std::filesystem;
  const Context& c = *static_cast<const Context*>(context);
  const fs::path table(c.table_path);
  const fs::path beside = fs::path(c.definition_path).parent_path() / fs::path(name);
  for (const fs::path& named : {fs::path(name), beside}) {
    std::error_code error;
    if (fs::equivalent(named, table, error) && !error) return true;
    // A file that is not there (yet) is told by its name.
    if (error && fs::absolute(named, error).lexically_normal() == fs::absolute(table, error).lexically_normal())
      return true;
  }
  return false;
}

const FieldFate* fate_of(const std::vector<FieldFate>& fates, std::string_view name) {
  for (const FieldFate& fate : fates)
    if (same_name(fate.name, name)) return &fate;
  return nullptr;
}

// The new name written where a word named the field: in brackets when the
// bare word would not read as the field.
std::string word_for(const std::string& name, const ExprEnvironment& environment) {
  bool plain = !name.empty() && !is_expr_digit(name[0]);
  for (char c : name)
    if (!is_expr_letter(c) && !is_expr_digit(c) && c != '_') plain = false;
  if (plain && !is_operator_word(name, environment)) return name;
  return "[" + name + "]";
}

// Renames the fields of expression `text` (in place); false, with the first
// dropped field it uses in `dropped`, when it uses one.
bool follow_expression(std::string& text, const std::vector<FieldFate>& fates, const ExprEnvironment& environment,
                       const Context& context, std::string& dropped) {
  const std::vector<FieldNameUse> uses = field_name_uses(text, environment, &names_this_table, &context);
  std::string out;
  std::size_t copied = 0;
  for (const FieldNameUse& use : uses) {
    const FieldFate* fate = fate_of(fates, std::string_view(text).substr(use.at, use.length));
    if (fate == nullptr) continue;  // No field of the table: a variable, a mistake.
    if (fate->dropped) {
      dropped = fate->name;
      return false;
    }
    if (same_name(fate->name, fate->now.name)) continue;  // Not renamed: the text stays as written.
    out.append(text, copied, use.at - copied);
    out += use.kind == FieldNameUse::Kind::kWord ? word_for(fate->now.name, environment) : fate->now.name;
    copied = use.at + use.length;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

std::string length_text(const FieldShape& shape, bool with_decimals) {
  char buffer[32];
  const bool numeric = shape.type == 'N' || shape.type == 'F';
  if (numeric && (with_decimals || shape.decimals > 0))
    std::snprintf(buffer, sizeof buffer, "%d.%d", shape.length, shape.decimals);
  else
    std::snprintf(buffer, sizeof buffer, "%d", shape.length);
  return buffer;
}

}  // namespace

std::vector<FieldNameUse> field_name_uses(std::string_view text, const ExprEnvironment& environment,
                                          bool (*names_table)(std::string_view name, const void* context),
                                          const void* context) {
  std::vector<FieldNameUse> uses;
  std::string token;
  bool is_number = false;
  std::size_t position = 0;
  // After LU_DBF and LU_FIELD, the string that follows is their operand.
  enum class After { kNothing, kLookupTable, kLookupField } after = After::kNothing;
  bool lookup_is_this_table = false;
  while (position < text.size()) {
    std::size_t start = position;
    while (start < text.size() && is_expr_space(text[start])) ++start;
    const std::size_t end = read_token(text, position, token, is_number);
    if (token.empty() || end <= start) {
      position = std::max(end, start) + 1;  // Nothing recognised here.
      after = After::kNothing;
      continue;
    }
    position = end;
    const After was = after;
    after = After::kNothing;
    if (is_number) continue;
    const char first = token[0];
    if (first == '"') {
      if (was == After::kLookupTable) {
        const std::size_t close = token.find('"', 1);
        lookup_is_this_table =
            names_table != nullptr && close != std::string::npos && names_table(token.substr(1, close - 1), context);
      } else if (was == After::kLookupField && lookup_is_this_table) {
        const std::size_t close = token.find('"', 1);
        if (close != std::string::npos && close > 1)
          uses.push_back({start + 1, close - 1, FieldNameUse::Kind::kLookupString});
      }
      continue;
    }
    if (first == '[') {
      // "[%s %d %d" with commas read as blanks: the name runs from the
      // first character after the blanks to the next blank.
      std::size_t i = 1;
      auto blank = [](char c) { return is_expr_space(c) || c == ','; };
      while (i < token.size() && token[i] != ']' && blank(token[i])) ++i;
      std::size_t name_end = i;
      while (name_end < token.size() && token[name_end] != ']' && !blank(token[name_end])) ++name_end;
      if (name_end > i) uses.push_back({start + i, name_end - i, FieldNameUse::Kind::kBracket});
      continue;
    }
    if (is_expr_letter(first) || first == '_') {
      if (same_name(token, "LU_DBF")) {
        after = After::kLookupTable;
      } else if (same_name(token, "LU_FIELD")) {
        after = After::kLookupField;
      } else if (!is_operator_word(token, environment)) {
        uses.push_back({start, token.size(), FieldNameUse::Kind::kWord});
      }
    }
  }
  return uses;
}

bool change_definition(std::string_view text, std::string_view definition_path, std::string_view table_path,
                       const std::vector<FieldFate>& fates, const std::vector<FieldShape>& added,
                       const ExprEnvironment& environment, std::string& out) {
  const std::size_t eof = text.find(kEndOfFile);
  const std::string_view body = text.substr(0, eof);
  const std::string_view tail = eof == std::string_view::npos ? std::string_view() : text.substr(eof);
  std::vector<Line> lines;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t newline = body.find('\n', at);
    Line line;
    if (newline == std::string_view::npos) {
      line.text = std::string(body.substr(at));
      at = body.size();
    } else {
      line.text = std::string(body.substr(at, newline - at));
      line.end = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.end = "\r\n";
      }
      at = newline + 1;
    }
    lines.push_back(std::move(line));
  }

  const Context context{definition_path, table_path};
  // Messages name the definition by its file name.
  const std::string definition(std::filesystem::path(definition_path).filename().string());
  int high = 18;
  std::vector<Entry> entries;
  std::size_t section_end = lines.size();  // The line that ends the field section, or the end.
  bool in_fields = false;
  // As the load reads them: C and R carry from one entry to the next, and
  // the largest row starts at 0.
  int column = 0, row = 0, largest_row = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i].text;
    const std::size_t v = first_visible(line);
    const std::string_view seen = std::string_view(line).substr(v);
    if (!in_fields) {
      if (seen.substr(0, 1) != "N") {
        if (seen.substr(0, 5) == "HIGH=") high = definition_line::to_int(seen.substr(5));
        if (seen.substr(0, 6) == "INDEX=") {
          DefinitionIndex index;
          if (!definition_line::scan_index(seen.substr(6), index)) continue;
          // The key is the rest of the line after the file name's blanks.
          const std::size_t key_at = line.size() - index.key_text.size();
          std::string key = index.key_text;
          std::string dropped;
          if (!follow_expression(key, fates, environment, context, dropped))
            return report(1, "Field %s cannot be dropped: the key of index %s uses it (%s)", dropped.c_str(),
                          index.file_name.c_str(), index.key_text.c_str());
          line = line.substr(0, key_at) + key;
        }
        continue;
      }
      in_fields = true;
    } else if (line.empty() || line[0] == '|' || line[0] == 'Z' || seen.empty()) {
      section_end = i;
      break;
    }
    if (seen[0] == 'N') {
      Entry entry;
      entry.name = definition_line::first_word(seen.substr(1));
      entry.n_line = i;
      entry.column = column;
      entry.row = row;
      entries.push_back(std::move(entry));
      continue;
    }
    Entry& entry = entries.back();
    switch (seen[0]) {
      case 'T': entry.t_line = i; break;
      case 'L': entry.l_line = i; break;
      case 'C': entry.column = column = definition_line::to_int(seen.substr(1)) - 1; break;
      case 'R':
        entry.row = row = definition_line::to_int(seen.substr(1)) - 3;
        largest_row = std::max(largest_row, row);
        break;
      case '(': entry.calc_line = i; break;
      default: break;
    }
  }
  // The form's fields: dropped ones refused, the others renamed and
  // reshaped.
  std::vector<std::pair<std::size_t, std::string>> inserted;  // Before line index: text.
  for (const Entry& entry : entries) {
    if (entry.name.empty()) continue;
    const FieldFate* fate = fate_of(fates, entry.name);
    if (fate == nullptr) continue;  // Not in the table: the load says so.
    if (fate->dropped)
      return report(1, "Field %s cannot be dropped: it is on the form (line %zu of %s)", fate->name.c_str(),
                    entry.n_line + 1, definition.c_str());
    if (entry.calc_line) {
      std::string& line = lines[*entry.calc_line].text;
      const std::size_t v = first_visible(line);
      // The calculation without its trailing white space; "*A", "*M" (or
      // "*" and any other letter) at its end is no part of the expression.
      std::size_t end = line.size();
      while (end > v && is_space(line[end - 1])) --end;
      std::size_t expression_end = end;
      if (end - v >= 2 && line[end - 2] == '*') expression_end = end - 2;
      std::string expression = line.substr(v, expression_end - v);
      std::string dropped;
      if (!follow_expression(expression, fates, environment, context, dropped))
        return report(1, "Field %s cannot be dropped: the calculation of field %s uses it (%s)", dropped.c_str(),
                      fate->name.c_str(), line.substr(v, end - v).c_str());
      line = line.substr(0, v) + expression + line.substr(expression_end);
    }
    if (!same_name(fate->name, fate->now.name)) {
      std::string& line = lines[entry.n_line].text;
      std::size_t at = first_visible(line) + 1;
      while (at < line.size() && is_space(line[at])) ++at;
      std::size_t end = at;
      while (end < line.size() && !is_space(line[end])) ++end;
      line = line.substr(0, at) + fate->now.name + line.substr(end);
    }
    const FieldShape& now = fate->now;
    if (entry.l_line && (now.length != fate->was.length || now.decimals != fate->was.decimals)) {
      std::string& line = lines[*entry.l_line].text;
      const std::size_t v = first_visible(line);
      const bool with_decimals = definition_line::decimals_of(std::string_view(line).substr(v + 1)).has_value();
      line = line.substr(0, v + 1) + length_text(now, with_decimals);
    }
    if (now.type != fate->was.type) {
      if (entry.t_line) {
        std::string& line = lines[*entry.t_line].text;
        const std::size_t v = first_visible(line);
        line = line.substr(0, v + 1) + std::string(1, now.type);
      } else {
        inserted.emplace_back(entry.n_line + 1, std::string("T") + now.type);
      }
    }
  }
  // A calculation of a field that is not in the table is left to the
  // load's message.

  // The added fields, on the last page below its last row.
  std::vector<std::string> appended;
  if (!added.empty()) {
    const int page = high > 0 ? largest_row / high : 0;
    int next_row = largest_row + 1;
    int first_column = -1;
    for (const Entry& entry : entries) {
      if (entry.name.empty()) continue;
      if (high <= 0 || entry.row / high == page)
        first_column = first_column < 0 ? entry.column : std::min(first_column, entry.column);
    }
    if (first_column < 0) first_column = 11;
    for (const FieldShape& shape : added) {
      const int at_column = std::max(first_column, static_cast<int>(shape.name.size()) + 1);
      appended.push_back("N" + shape.name);
      appended.push_back(std::string("T") + shape.type);
      appended.push_back("L" + length_text(shape, false));
      appended.push_back("C" + std::to_string(at_column + 1));
      appended.push_back("R" + std::to_string(next_row + 3));
      if (shape.length > 20) appended.push_back("V20");
      ++next_row;
    }
  }

  std::string line_end = "\r\n";
  for (const Line& line : lines)
    if (!line.end.empty()) {
      line_end = line.end;
      break;
    }
  std::string result;
  std::size_t next_insert = 0;
  std::sort(inserted.begin(), inserted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    while (next_insert < inserted.size() && inserted[next_insert].first == i) {
      result += inserted[next_insert].second;
      result += line_end;
      ++next_insert;
    }
    if (i == section_end && !appended.empty()) {
      // A last line without its line end gets one before the new lines.
      if (!result.empty() && result.back() != '\n') result += line_end;
      for (const std::string& a : appended) result += a + line_end;
    }
    if (i == lines.size()) break;
    result += lines[i].text;
    result += lines[i].end;
  }
  result += tail;
  out = std::move(result);
  return true;
}

}  // namespace tally
