#include "report/report.h"

#include "expr/environment.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expression.h"
#include "expr/variable.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/try_make.h"

namespace tally {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Does `line` begin with `keyword`, ASCII letter case ignored?
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (ascii_upper(line[i]) != keyword[i]) return false;
  }
  return true;
}

std::string_view skip_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  return text.substr(i);
}

// The first run of non-blank characters of `text`, after leading blanks.
std::string_view first_word(std::string_view text) {
  text = skip_space(text);
  std::size_t n = 0;
  while (n < text.size() && !is_space(text[n])) ++n;
  return text.substr(0, n);
}

// Reads a decimal integer as the C library's atoi and sscanf "%d" do:
// leading white space, an optional sign, digits. `used` is the number of
// characters read, 0 when there is no digit. Values too large for 64 bits
// are held at its ends; callers keep the low bits they store.
int64_t scan_int(std::string_view text, std::size_t& used) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !is_digit(text[i])) {
    used = 0;
    return 0;
  }
  constexpr int64_t kLimit = INT64_MAX / 10 - 10;
  int64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (value < kLimit) value = value * 10 + (text[i] - '0');
  }
  used = i;
  return negative ? -value : value;
}

// The 16-bit value a statement keeps of a number read from its line: the
// low 16 bits, as a 16-bit field stores it.
int16_t low16(int64_t value) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value))); }

// "A 27,69": read an integer, keep its low 8 bits, continue after the next
// comma; the list ends where no integer can be read or no comma follows.
std::vector<uint8_t> scan_char_codes(std::string_view text) {
  std::vector<uint8_t> codes;
  while (true) {
    std::size_t used = 0;
    int64_t value = scan_int(text, used);
    if (used == 0) break;
    codes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value)));
    std::size_t comma = text.find(',', used);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return codes;
}

// One open conditional while its branches are read.
struct OpenConditional {
  std::unique_ptr<IfStatement> statement;
  StatementList* outer;  // The list the conditional goes into at ".ENDIF".
  bool in_else;
};

enum class Section { kCover, kDetail, kTotal };

struct SectionHeader {
  std::string_view keyword;
  Section section;
  const char* second_message;
};

constexpr SectionHeader kSectionHeaders[] = {
    {":COVER", Section::kCover, "Second :COVER line on line %d of report\n"},
    {":TOTAL", Section::kTotal, "Second :TOTAL line on line %d of report\n"},
    {":DETAIL", Section::kDetail, "Second :DETAIL line on line %d of report\n"},
};

constexpr std::string_view kStringDeclaration = "SDECLARE";
constexpr std::string_view kNumberDeclaration = "FDECLARE";
static_assert(kStringDeclaration.size() == 8 && kNumberDeclaration.size() == 8,
              "the variable name follows the keyword's eight characters");

// The parse of one report file: the state the lines change.
class ReportParser {
 public:
  ReportParser(RecordBuffer& buffer, ExprEnvironment& environment, ReportSink& sink,
               std::unique_ptr<StatementList>* sections)
      : buffer_(buffer), environment_(environment), sink_(sink), sections_(sections) {}

  // Reads every line of `file`; false at the first error (reported).
  bool run(FileHandle& file, int& line_count);

 private:
  bool line(std::string_view text);
  bool section_header(const SectionHeader& header);
  bool declaration(std::string_view text, bool number);
  bool conditional_start(std::string_view rest);
  bool conditional_else();
  bool conditional_end();
  bool expression_statement(std::string_view text);
  bool append(std::unique_ptr<Statement> statement);
  // A new Expression for the report's buffer with `text` parsed; nullptr
  // when it does not parse (the parser has reported why) or there is no
  // memory (reported with `no_memory_code`).
  std::unique_ptr<Expression> parse_expression(std::string_view text, ErrorCode no_memory_code);

  RecordBuffer& buffer_;
  ExprEnvironment& environment_;
  ReportSink& sink_;
  std::unique_ptr<StatementList>* sections_;  // cover, detail, total.
  StatementList* current_ = nullptr;          // Where statements go; nullptr before a section.
  std::vector<OpenConditional> open_;         // Innermost last.
  int line_number_ = 0;
};

bool ReportParser::run(FileHandle& file, int& line_count) {
  char buffer[kReportLineBuffer];
  bool ok = true;
  while (file.read_line(buffer, kReportLineBuffer) != nullptr) {
    ++line_number_;
    if (!line(std::string_view(buffer, std::strlen(buffer)))) {
      ok = false;
      break;
    }
  }
  if (ok && !open_.empty()) {
    report(1, "Missing .ENDIF on line %d of report\n", line_number_ + 1);
    ok = false;
  }
  line_count = line_number_;
  return ok;
}

bool ReportParser::line(std::string_view raw) {
  std::string_view text = skip_space(raw);
  if (text.empty() || text[0] == ';') return true;
  if (text.substr(0, 3) == "PCF") return true;
  for (const SectionHeader& header : kSectionHeaders) {
    if (starts_with_keyword(text, header.keyword)) return section_header(header);
  }
  if (starts_with_keyword(text, ".ENDIF")) return conditional_end();
  if (starts_with_keyword(text, ".ELSE")) return conditional_else();
  if (current_ == nullptr) {
    if (starts_with_keyword(text, kStringDeclaration)) return declaration(text.substr(8), false);
    if (starts_with_keyword(text, kNumberDeclaration)) return declaration(text.substr(8), true);
    std::string shown(text);
    return report(1, "Statement before :COVER line on line %d of report:\n%s", line_number_, shown.c_str());
  }
  if (starts_with_keyword(text, ".IF")) return conditional_start(text.substr(3));

  std::unique_ptr<Statement> statement;
  std::size_t used = 0;
  if (text[0] == '=') {
    statement = try_make<TabStatement>(sink_, low16(scan_int(text.substr(1), used)));
  } else if (text[0] == '/') {
    statement = try_make<NewLineStatement>(sink_, low16(scan_int(text.substr(1), used)));
  } else if (text.size() >= 2 && ascii_upper(text[0]) == 'A' && text[1] == ' ') {
    statement = try_make<CharCodeStatement>(sink_, scan_char_codes(text.substr(2)));
  } else {
    return expression_statement(text);
  }
  if (statement == nullptr) return report(kOutOfMemory, "Out of memory setting up report");
  return append(std::move(statement));
}

bool ReportParser::section_header(const SectionHeader& header) {
  if (!open_.empty()) return report(1, "Missing .ENDIF on line %d of report\n", line_number_);
  std::unique_ptr<StatementList>& list = sections_[static_cast<int>(header.section)];
  if (list != nullptr) return report(1, header.second_message, line_number_);
  list = try_make<StatementList>();
  if (list == nullptr) return report(kOutOfMemory, "Out of memory parsing report");
  current_ = list.get();
  return true;
}

bool ReportParser::declaration(std::string_view rest, bool number) {
  std::string name(first_word(rest));
  if (name.empty()) {
    // The design leaves a declaration without a name undefined; it can only
    // be a slip, so it is refused instead of declaring a nameless variable.
    return report(1, "Missing variable name on line %d of report", line_number_);
  }
  std::unique_ptr<Variable> variable;
  if (number) {
    variable = try_make<NumberVariable>(name);
  } else {
    variable = try_make<StringVariable>(name);
  }
  if (variable == nullptr) return report_code(kOutOfMemory);
  // insert reports a failure itself.
  return environment_.variables().insert(std::move(variable)) != nullptr;
}

bool ReportParser::conditional_start(std::string_view rest) {
  std::unique_ptr<Expression> condition = parse_expression(rest, kOutOfMemory);
  if (condition == nullptr) return false;
  auto statement = try_make<IfStatement>(sink_, std::move(condition));
  if (statement == nullptr) return report_code(kOutOfMemory);
  StatementList* then_list = &statement->then_list();
  open_.push_back({std::move(statement), current_, false});
  current_ = then_list;
  return true;
}

bool ReportParser::conditional_else() {
  if (open_.empty() || open_.back().in_else) {
    return report(1, "Unexpected .ELSE on line %d of report", line_number_);
  }
  OpenConditional& top = open_.back();
  if (!top.statement->open_else()) return report_code(kOutOfMemory);
  top.in_else = true;
  current_ = top.statement->else_list();
  return true;
}

bool ReportParser::conditional_end() {
  if (open_.empty()) return report(1, "Unexpected .ENDIF on line %d of report", line_number_);
  OpenConditional top = std::move(open_.back());
  open_.pop_back();
  current_ = top.outer;
  return append(std::move(top.statement));
}

bool ReportParser::expression_statement(std::string_view text) {
  bool print = true;
  std::size_t note = text.find("::");
  if (note != std::string_view::npos) {
    text = text.substr(0, note);
    print = false;
  }
  Variable* target = nullptr;
  std::size_t assign = text.find(":=");
  if (assign != std::string_view::npos) {
    std::string name(first_word(text.substr(0, assign)));
    std::string_view source = text.substr(assign + 2);
    target = environment_.variables().find(name);
    if (target == nullptr) {
      std::string shown(source);
      return report(1, "Undeclared variable:\n%s := %s", name.c_str(), shown.c_str());
    }
    text = source;
  }
  std::unique_ptr<Expression> expression = parse_expression(text, kFailed);
  if (expression == nullptr) return false;
  std::unique_ptr<Statement> statement(
      try_make<ExpressionStatement>(sink_, std::move(expression), target, print));
  if (statement == nullptr) return report(kOutOfMemory, "Out of memory setting up report");
  return append(std::move(statement));
}

bool ReportParser::append(std::unique_ptr<Statement> statement) {
  if (!current_->append(std::move(statement))) return report(kOutOfMemory, "Out of memory setting up report");
  return true;
}

std::unique_ptr<Expression> ReportParser::parse_expression(std::string_view text, ErrorCode no_memory_code) {
  auto expression = try_make<Expression>(buffer_, environment_);
  if (expression == nullptr) {
    if (no_memory_code == kOutOfMemory) {
      report_code(kOutOfMemory);
    } else {
      report(no_memory_code, "Out of memory setting up report");
    }
    return nullptr;
  }
  if (!expression->parse(text)) return nullptr;
  return expression;
}

}  // namespace

Report::~Report() = default;

bool Report::parse(FileHandle& file, RecordBuffer& buffer, ExprEnvironment& environment, ReportSink& sink) {
  cover_.reset();
  detail_.reset();
  total_.reset();
  line_count_ = 0;
  environment.variables().clear();
  std::unique_ptr<StatementList> sections[3];
  ReportParser parser(buffer, environment, sink, sections);
  bool ok = parser.run(file, line_count_);
  cover_ = std::move(sections[static_cast<int>(Section::kCover)]);
  detail_ = std::move(sections[static_cast<int>(Section::kDetail)]);
  total_ = std::move(sections[static_cast<int>(Section::kTotal)]);
  return ok;
}

}  // namespace tally
