/*
 * Reads a definition in two stages over one open file. The settings stage consumes lines until the
 * first field line and leaves it in a shared buffer, and the field stage starts from that buffer,
 * so the two must run in this order. Names come out as written, and place_beside_definition is a
 * separate later step that ties relative ones to the definition's folder. The path functions at
 * the top work from the definition's path alone, giving the default table name and the text a DBF=
 * line would need.
 */
#include "db/definition.h"

#include <cctype>
#include <climits>
#include <filesystem>

#include "dbf/codepage.h"
#include "support/error_sink.h"
#include "support/file_handle.h"

namespace tally {

namespace {

// The white space skipped before a line is examined (as C's isspace).
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view skip_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return text.substr(i);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string without_line_end(std::string_view text) {
  // Just the one '\n' goes, so blanks typed at the end of a prompt survive.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

std::string without_trailing_space(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// a - b held inside the range of int.
int minus(int a, int b) {
  // The subtraction is done in long long because INT_MIN - 1 would overflow an int. Checking the
  // lower end is enough while b is positive, as it is for the callers' 1 and 3.
  const long long d = static_cast<long long>(a) - b;
  return d < INT_MIN ? INT_MIN : static_cast<int>(d);
}

}  // namespace

std::string default_table_name(std::string_view definition_path) {
  std::string name(definition_path);
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.find_last_of('.');
  // The dot counts only when it lies in the last path component: "a.b/form" becomes
  // "a.b/form.dbf", while "a.b/form.hdc" loses its extension first.
  if (dot != std::string::npos && dot >= base) name.erase(dot);
  name += ".dbf";
  return name;
}

std::string dbf_line_for(std::string_view table_path, std::string_view definition_path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path table = fs::absolute(fs::path(table_path), error).lexically_normal();
  if (error) return std::string(table_path);
  const fs::path by_default = fs::absolute(fs::path(default_table_name(definition_path)), error).lexically_normal();
  // An empty answer means that no DBF= line is needed. Both paths are absolute and normalised by
  // now, so "./a.dbf" and "a.dbf" compare equal.
  if (!error && by_default == table) return {};
  const fs::path folder = fs::absolute(fs::path(definition_path), error).lexically_normal().parent_path();
  if (error) return table.string();
  // For the table /d/t/x.dbf and the definition /d/f/a.hdc this gives "../t/x.dbf". It is empty
  // when no relative path exists, such as between different roots, and the absolute path is used
  // then.
  const fs::path relative = table.lexically_relative(folder);
  return relative.empty() ? table.string() : relative.string();
}

namespace definition_line {

int to_int(std::string_view text) {
  text = skip_space(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Once value has passed INT_MAX further digits are skipped, so a long run of digits cannot
    // overflow the long long. The bound is INT_MAX + 1 so that value can still reach the magnitude
    // of INT_MIN before the sign is applied.
    if (value < static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string first_word(std::string_view text) {
  text = skip_space(text);
  std::size_t end = 0;
  while (end < text.size() && !is_space(text[end])) ++end;
  return std::string(text.substr(0, end));
}

std::optional<int> decimals_of(std::string_view text) {
  text = skip_space(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // A point with nothing before it gives no decimals, so ".2" answers none while "10.2" answers 2.
  if (i == 0 || i >= text.size() || text[i] != '.') return std::nullopt;
  ++i;
  const std::size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  return to_int(text.substr(start, i - start));
}

bool scan_index(std::string_view text, DefinitionIndex& index) {
  text = skip_space(text);
  std::size_t end = 0;
  while (end < text.size() && !is_space(text[end])) ++end;
  if (end == 0) return false;
  std::string file(text.substr(0, end));
  // The blanks after the name, line ends included, then the rest of the
  // line, which must hold at least one character.
  std::string_view rest = skip_space(text.substr(end));
  const std::size_t line_end = rest.find('\n');
  if (line_end != std::string_view::npos) rest = rest.substr(0, line_end);
  if (rest.empty()) return false;
  // The caller's index is written only after both parts were found, so a false answer leaves it
  // untouched.
  index.file_name = std::move(file);
  index.key_text = std::string(rest);
  return true;
}

}  // namespace definition_line

void place_beside_definition(std::string_view definition_path, Definition& definition) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(definition_path).parent_path();
  if (folder.empty()) return;
  const auto beside = [&folder](const std::string& name) {
    return name.empty() || fs::path(name).is_absolute() ? name : (folder / name).string();
  };
  // The default name already carries the definition's folder, and joining again would turn
  // "forms/a.dbf" into "forms/forms/a.dbf". A named table is overwritten in place, so call this
  // once per definition; the index paths start afresh from file_name.
  if (definition.table_named) definition.table_name = beside(definition.table_name);
  for (DefinitionIndex& index : definition.indices) index.path = beside(index.file_name);
}

namespace {

using namespace definition_line;

// The settings section: every line up to the first "N" line, which is left
// in `buffer` (kDefinitionLineBuffer bytes) for the field section. False,
// reported, on a DBF= line without a name, an unknown CODEPAGE=, an INDEX=
// line that cannot be read, or when no "N" line comes.
bool read_settings(FileHandle& file, std::string_view path, char* buffer, Definition& definition) {
  while (file.read_line(buffer, kDefinitionLineBuffer) != nullptr) {
    const std::string_view line = skip_space(buffer);
    if (starts_with(line, "N")) return true;
    if (starts_with(line, "DBF=")) {
      std::string name = first_word(line.substr(4));
      if (name.empty()) return report(1, "No DBF filename: %s", std::string(line).c_str());
      definition.table_name = std::move(name);
      definition.table_named = true;
    } else if (starts_with(line, "TOP=")) {
      definition.geometry.top = to_int(line.substr(4));
    } else if (starts_with(line, "LEFT=")) {
      definition.geometry.left = to_int(line.substr(5));
    } else if (starts_with(line, "WIDE=")) {
      definition.geometry.wide = to_int(line.substr(5));
    } else if (starts_with(line, "HIGH=")) {
      definition.geometry.high = to_int(line.substr(5));
    } else if (starts_with(line, "CODEPAGE=")) {
      const std::string name = without_trailing_space(skip_space(line.substr(9)));
      definition.codepage = Codepage::by_name(name);
      // A null codepage also stands for a definition without this line, so an unknown name has to
      // be refused here or it would pass as absent.
      if (definition.codepage == nullptr)
        return report(1, "Unknown codepage %s in %s", name.c_str(), std::string(path).c_str());
    } else if (starts_with(line, "INDEX=")) {
      DefinitionIndex index;
      if (!scan_index(line.substr(6), index)) return report(1, "Could not read legal index file definition: ");
      index.path = index.file_name;
      definition.indices.push_back(std::move(index));
    }
  }
  return report(1, "No fields defined in HDC file %s", std::string(path).c_str());
}

// The field section, from the first "N" line, which `buffer` holds, to the
// end of the file, a line that starts with "|" or "Z", or a blank line.
void read_fields(FileHandle& file, char* buffer, Definition& definition) {
  std::string_view line = skip_space(buffer);
  DefinitionEntry entry;
  // The name is copied out as a string because the view points into buffer, which the next read
  // overwrites.
  entry.name = first_word(line.substr(1));
  entry.prompt = entry.name;
  while (true) {
    const char* raw = file.read_line(buffer, kDefinitionLineBuffer);
    // These two marks are tested in the raw buffer, before white space is skipped: an indented "Z"
    // does not end the section and falls through to the comment case.
    bool section_ends = raw == nullptr || buffer[0] == '|' || buffer[0] == 'Z';
    line = raw == nullptr ? std::string_view() : skip_space(buffer);
    if (!section_ends && line.empty()) section_ends = true;  // A blank line.
    // section_ends is tested first because line may be empty then, and line[0] would read past it.
    if (section_ends || line[0] == 'N') {
      entry.ended_at = std::string(line);
      DefinitionEntry next;
      // The position is taken over before entry is moved away. After "C12" and "R5" the entry
      // holds column 11 and row 2, and the next one starts there.
      next.column = entry.column;
      next.row = entry.row;
      definition.entries.push_back(std::move(entry));
      if (section_ends) return;
      entry = std::move(next);
      entry.name = first_word(line.substr(1));
      entry.prompt = entry.name;
      continue;
    }
    const std::string_view rest = line.substr(1);
    switch (line[0]) {
      case 'P':
        entry.prompt = without_line_end(rest);
        break;
      case 'T':
        entry.type = rest.empty() ? '\0' : rest[0];
        break;
      case 'L':
        // Both conversions read the same text: for "L10.2" to_int stops at the point and gives 10,
        // and decimals_of gives 2.
        entry.length = to_int(rest);
        entry.decimals = decimals_of(rest);
        break;
      case 'C':
        entry.column = minus(to_int(rest), 1);
        break;
      case 'R':
        entry.row = minus(to_int(rest), 3);
        // The maximum starts at 0, so rows above the first page, which come out negative, never
        // lower it.
        if (entry.row > definition.largest_row) definition.largest_row = entry.row;
        break;
      case 'V':
        entry.visible = to_int(rest);
        break;
      case '(':
        // The whole line is kept, not rest, because the opening parenthesis belongs to the
        // expression.
        entry.calculation = without_trailing_space(line);
        break;
      default:
        break;  // Any other line is a comment.
    }
  }
}

}  // namespace

bool read_definition(std::string_view path, Definition& definition) {
  // Clearing first keeps entries and indices of an earlier read from mixing in. After a false
  // answer the definition may be partly filled.
  definition = Definition{};
  FileHandle file;
  if (!file.open(path, "r")) return false;
  // Set before the settings are read, so that a DBF= line can replace it.
  definition.table_name = default_table_name(path);
  char buffer[kDefinitionLineBuffer];
  if (!read_settings(file, path, buffer, definition)) return false;
  read_fields(file, buffer, definition);
  return true;
}

}  // namespace tally
