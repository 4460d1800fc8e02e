// tally reindex / create / make-header / list / add / modify / delete /
// undelete: the definition, index and record commands over one
// loaded Database. add and modify type their arguments into the record
// form's rules (RecordEditor::type_into), apply the calculations and write
// the record through the database's record changes; no dialog is shown.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cli/database_command.h"
#include "cli/stdio_path.h"
#include "dbf/codepage.h"
#include "dbf/memo_file.h"
#include "dbf/field_codec.h"
#include "editor/field_editor.h"
#include "editor/record_editor.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "db/database.h"
#include "index/index_file.h"
#include "index/ordered_walk.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally::cli {

namespace {

// The status lines of a rebuild, as the Reindex command shows them.
constexpr const char* kRebuildingLine = "Rebuilding indices...";
constexpr const char* kOkLine = "..OK";

// The page the texts of FIELD=TEXT arguments are in: --encoding NAME, else
// UTF-8. Null after an unknown name (reported).
const Codepage* argument_encoding(Args& args) {
  std::string name;
  if (!args.take_option("--encoding", name)) return &Codepage::utf8();
  const Codepage* page = Codepage::by_name(name);
  if (page == nullptr) report(1, "Unknown codepage %s", name.c_str());
  return page;
}

// FIELD=TEXT arguments: each field must be in the table and have an entry
// box on the record form. The texts are given to the form as UTF-8, what a
// person types; the form encodes them in the table's page.
bool parse_assignments(const Database& db, const std::vector<std::string>& words, std::size_t from,
                       const Codepage& encoding, std::vector<std::pair<int, std::string>>& texts) {
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      report(1, "Expected FIELD=TEXT, not %s", word.c_str());
      return false;
    }
    const std::string name = word.substr(0, eq);
    const int field = db.table()->field_index(name);
    if (field < 0 || field >= db.table()->field_count()) {
      report(1, "Field %s is not in file %s", name.c_str(), db.table_name().c_str());
      return false;
    }
    bool on_form = false;
    for (const std::unique_ptr<FieldEditor>& item : db.editor()->field_editors()) {
      const CalcFieldEditor* calc = item->as_calc();
      if (calc != nullptr && calc->field_index() == field && item->has_field()) on_form = true;
    }
    if (!on_form) {
      report(1, "Field %s is not on the record form", name.c_str());
      return false;
    }
    const std::string_view text = std::string_view(word).substr(eq + 1);
    texts.emplace_back(field, encoding.is_utf8() ? std::string(text) : encoding.decode(text));
  }
  return true;
}

// Types `texts` into the form over the record buffer. A text the form
// refuses is told on stderr as the form's message box tells it, and the
// command fails.
bool type_into_form(Database& db, const std::vector<std::pair<int, std::string>>& texts) {
  std::string refusal;
  if (db.editor()->type_into(*db.record_buffer(), texts, refusal)) return true;
  print_message_to_stderr(0, refusal);
  return false;
}

int run_reindex(Args& args) {
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 1, 1); status != kExitOk) return status;
  Database db;
  // The load's own messages (an index file that could not be opened is the
  // usual reason to rebuild) belong to the load, not to the rebuild.
  if (!load_database(db, args.positional()[0], options)) return kExitFailed;
  args.status(kRebuildingLine);
  if (!db.rebuild_indices()) return kExitFailed;
  args.status(kOkLine);
  return kExitOk;
}

int run_create(Args& args) {
  if (args.has_unknown_option() || args.positional().size() != 1) return args.usage();
  Database db;
  db.set_names_beside_definition(true);
  return db.create_table_from_definition(args.positional()[0]) ? kExitOk : kExitFailed;
}

int run_make_header(Args& args) {
  if (args.has_unknown_option() || args.positional().size() != 2) return args.usage();
  const std::string& table_name = args.positional()[0];
  if (!table_path_usable(table_name)) return kExitFailed;
  FileLock lock;
  if (!lock.acquire(table_name, LockMode::kShared) && lock.busy())
    return report(1, "%s is in use by another program", table_name.c_str()), kExitFailed;
  FileHandle file;
  if (!file.open(table_name, "rb")) return kExitFailed;
  auto table = try_make<Table>(file, 3);
  if (!table) return report_code(kOutOfMemory), kExitFailed;
  if (!table->read_header()) return kExitFailed;
  const std::string& out = args.positional()[1];
  return Database::write_definition_from_table(*table, out, dbf_line_for(table_name, out)) ? kExitOk : kExitFailed;
}

// A memo field's text in place of its block number, on the record's one
// line: a line end inside the memo shows as "\\n"; a memo that cannot be
// read as "(memo unavailable)", binary data as "(binary)".
void append_memo_for_list(const RecordBuffer& buffer, int field, std::string& memo, std::string& line) {
  if (!memo_text(buffer, field, memo)) memo = kMemoUnavailable;
  if (memo_is_binary(memo)) memo = kMemoBinary;
  memo.resize(memo_without_padding(memo).size());
  for (std::size_t k = 0; k < memo.size(); ++k) {
    if (memo[k] == '\r' || memo[k] == '\n') {
      line += "\\n";
      if (memo[k] == '\r' && k + 1 < memo.size() && memo[k + 1] == '\n') ++k;
    } else {
      line += memo[k];
    }
  }
}

// A record's line of list, from its data bytes (after the flag): the
// number, a tab, each field as its codec shows it, a line end. Memo fields
// are shown by the caller (append_memo_for_list).
void append_plain_list_line(const RecordCodec& codec, std::uint32_t record, const char* data, std::size_t size,
                            std::string& out) {
  char number[16];
  const int length = std::snprintf(number, sizeof number, "%u\t", unsigned{record});
  out.append(number, static_cast<std::size_t>(length));
  if (codec.shows_as_stored(data, size))
    out.append(data, size);
  else
    codec.append_shown_fields(data, size, out);
  out += '\n';
}

// The lines of a table without memo fields, made on the cores that walk the
// index (the codec only reads what it was built with).
class ListLines : public EntryFormatter {
 public:
  ListLines(const RecordCodec& codec, std::size_t record_length) : codec_(codec), record_length_(record_length) {}
  void format(unsigned, std::string_view, std::uint32_t record, const char* bytes, std::string& out) override {
    if (bytes != nullptr) append_plain_list_line(codec_, record, bytes + 1, record_length_ - 1, out);
  }

 private:
  const RecordCodec& codec_;
  const std::size_t record_length_;
};

bool write_out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
  report(1, "Error writing output");
  return false;
}

// list in index order: the index walked on every core. A table without
// memo fields has its lines made there too; a memo is read here, on this
// thread, as is every criterion (a lookup or a variable in it belongs to
// one thread).
int list_in_index_order(Database& db, Expression* criterion) {
  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  const RecordCodec codec(table);
  bool memo = false;
  for (int i = 0; i < table.field_count(); ++i) memo = memo || is_memo_field(table.field(i));
  const std::size_t record_length = table.record_length();
  ListLines lines(codec, record_length);
  IndexFile& index = *db.current_index();
  OrderedWalk walk(*index.tree(), &table, false, memo ? nullptr : &lines);
  std::string line;
  std::string memo_text;
  std::string note;
  Value value;
  OrderedWalk::Fill fill;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      const OrderedWalk::Slot& slot = walk.slot(s);
      std::size_t written = 0;  // Entries of the slot whose text is out.
      for (std::size_t k = 0; k < slot.size(); ++k) {
        const std::uint32_t record = slot.records[k];
        // An entry past the count while a change cut short waits in the
        // journal is that change's (an add killed before it wrote the
        // count): passed over, as the navigation passes over it.
        if (record > table.record_count() && index.interrupted_change_note(note)) {
          if (!memo && !write_out(slot.text_before(k).substr(slot.text_before(written).size()))) return kExitFailed;
          written = k + 1;
          continue;
        }
        // Navigation stops at an entry of no record, as at the end.
        if (record == 0 || !slot.readable[k]) {
          if (!memo && !write_out(slot.text_before(k).substr(slot.text_before(written).size()))) return kExitFailed;
          table.goto_record(0);
          if (record == 0) return std::fflush(stdout) != 0 ? (report(1, "Error writing output"), kExitFailed) : kExitOk;
          std::fflush(stdout);
          // An entry past the counted records: the index is of another
          // state of the table, whatever its file's time says.
          if (record > table.record_count())
            return db.index_differs(index, format("an entry for record %u, of %u records", unsigned{record},
                                                  unsigned{table.record_count()})),
                   kExitFailed;
          return report(1, "Problem reading record"), kExitFailed;
        }
        const char* bytes = slot.bytes.data() + k * record_length;
        if (criterion != nullptr) {
          buffer.assign_stored(bytes, record_length);
          if (!criterion->evaluate(value)) return kExitFailed;
          if (static_cast<float>(value.number()) == 0.0f) {
            if (!memo && !write_out(slot.text_before(k).substr(slot.text_before(written).size()))) return kExitFailed;
            written = k + 1;
            continue;
          }
        }
        if (memo) {
          buffer.assign_stored(bytes, record_length);
          line.clear();
          char number[16];
          line.append(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%u\t", unsigned{record})));
          for (int i = 0; i < codec.field_count(); ++i) {
            if (codec.slot(i).system) continue;
            if (is_memo_field(table.field(i)))
              append_memo_for_list(buffer, i, memo_text, line);
            else
              codec.append_shown(i, buffer.data(), buffer.size(), line);
          }
          line += '\n';
          if (!write_out(line)) return kExitFailed;
        }
      }
      if (!memo) {
        const std::string_view before = slot.text_before(written);
        if (!write_out(std::string_view(slot.text).substr(before.size()))) return kExitFailed;
      }
    }
  }
  if (std::fflush(stdout) != 0) return report(1, "Error writing output"), kExitFailed;
  index.note_walk_end(fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd, walk.failed_at_first(),
                      walk.failure_reported());
  table.goto_record(0);
  return index.walk_failed() ? kExitFailed : kExitOk;
}

int run_list(Args& args) {
  DatabaseOptions options;
  if (int status = take_database_options(args, kOrderOptions | kWhereOption, options, 1, 1); status != kExitOk)
    return status;
  Database db;
  if (!load_database(db, args.positional()[0], options)) return kExitFailed;
  std::unique_ptr<Expression> criterion;
  if (options.with_where) {
    criterion = try_make<Expression>(*db.record_buffer(), db.environment());
    if (!criterion) return report_code(kOutOfMemory), kExitFailed;
    if (!criterion->parse(options.where)) return kExitFailed;
  }
  Table& table = *db.table();
  RecordBuffer& buffer = *db.record_buffer();
  // Each field as its codec shows it: no NUL or binary byte reaches the
  // output, and an empty marker is blank.
  const RecordCodec codec(table);
  std::string line;
  std::string memo;
  Value value;
  // An index that no longer matches the table is refused (reported).
  if (!db.current_index_matches()) return kExitFailed;
  if (db.current_index() != nullptr) return list_in_index_order(db, criterion.get());
  for (bool more = db.first(true, true); more; more = db.next(true, true)) {
    if (!table.read_record(buffer, table.current())) return report(1, "Problem reading record"), kExitFailed;
    if (criterion) {
      if (!criterion->evaluate(value)) return kExitFailed;
      if (static_cast<float>(value.number()) == 0.0f) continue;
    }
    std::printf("%u\t", unsigned{table.current()});
    if (codec.shows_as_stored(buffer.data(), buffer.size())) {
      std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    } else {
      // A memo field, an empty marker or a byte to blank: field by field.
      line.clear();
      for (int i = 0; i < codec.field_count(); ++i) {
        if (codec.slot(i).system) continue;
        if (is_memo_field(table.field(i)))
          append_memo_for_list(buffer, i, memo, line);
        else
          codec.append_shown(i, buffer.data(), buffer.size(), line);
      }
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::putchar('\n');
  }
  if (std::fflush(stdout) != 0) return report(1, "Error writing output"), kExitFailed;
  if (db.current_index() != nullptr && db.current_index()->walk_failed()) return kExitFailed;
  return kExitOk;
}

int run_add(Args& args) {
  const Codepage* encoding = argument_encoding(args);
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 1, SIZE_MAX); status != kExitOk) return status;
  if (encoding == nullptr) return kExitFailed;
  const std::vector<std::string>& words = args.positional();
  Database db;
  if (!load_database(db, words[0], options)) return kExitFailed;
  std::vector<std::pair<int, std::string>> texts;
  if (!parse_assignments(db, words, 1, *encoding, texts)) return kExitFailed;
  if (!db.indices_ready_for_change()) return kExitFailed;
  db.record_buffer()->clear();
  if (!type_into_form(db, texts) || !db.apply_calc(kCalcOnAdd)) return kExitFailed;
  if (db.append_record(db.record_bytes(), db.record_buffer()->memo_edits()) == ChangeStatus::kFailed)
    return kExitFailed;
  const unsigned added = db.table()->current();
  // The record is in the table: a script that sees only the exit status
  // must learn that, or it adds the record again.
  if (std::printf("%u\n", added) < 0 || std::fflush(stdout) != 0) {
    report(1, "Record %u was added, but its number could not be written out", added);
    return kExitFailed;
  }
  return kExitOk;
}

int run_modify(Args& args) {
  const Codepage* encoding = argument_encoding(args);
  DatabaseOptions options;
  if (int status = take_database_options(args, 0, options, 2, SIZE_MAX); status != kExitOk) return status;
  if (encoding == nullptr) return kExitFailed;
  const std::vector<std::string>& words = args.positional();
  Database db;
  uint32_t n = 0;
  if (!load_record(db, words[0], words[1], n, LockMode::kExclusive)) return kExitFailed;
  // A deleted record has no index entries; editing it would give it some.
  if (db.record_buffer()->is_deleted()) return report(1, "Record %u is deleted", unsigned{n}), kExitFailed;
  std::vector<std::pair<int, std::string>> texts;
  if (!parse_assignments(db, words, 2, *encoding, texts)) return kExitFailed;
  if (!db.indices_ready_for_change()) return kExitFailed;
  const std::string stored = db.record_bytes();
  if (!type_into_form(db, texts)) return kExitFailed;
  // Every byte counts, NULs included; a record left as it was (and no memo
  // typed anew) is not written.
  if (db.record_bytes() == stored && db.record_buffer()->memo_edits().empty()) return kExitOk;
  if (!db.apply_calc(kCalcOnModify)) return kExitFailed;
  return db.write_record(n, db.record_bytes(), db.record_buffer()->memo_edits()) != ChangeStatus::kFailed
             ? kExitOk
             : kExitFailed;
}

int run_delete(Args& args) {
  DatabaseOptions options;
  if (int status = take_database_options(args, 0, options, 2, 2); status != kExitOk) return status;
  Database db;
  uint32_t n = 0;
  if (!load_record(db, args.positional()[0], args.positional()[1], n, LockMode::kExclusive)) return kExitFailed;
  if (db.record_buffer()->is_deleted())
    return report(1, "Record %u is already deleted", unsigned{n}), kExitFailed;
  return db.set_deleted(n, true) != ChangeStatus::kFailed ? kExitOk : kExitFailed;
}

int run_undelete(Args& args) {
  DatabaseOptions options;
  options.lock = LockMode::kExclusive;
  if (int status = take_database_options(args, 0, options, 2, 2); status != kExitOk) return status;
  const std::vector<std::string>& words = args.positional();
  Database db;
  if (!load_database(db, words[0], options)) return kExitFailed;
  uint32_t n = 0;
  if (!parse_record_number(db, words[1], n)) return kExitFailed;
  if (!db.table()->is_deleted(n)) return report(1, "Record %u is not deleted", unsigned{n}), kExitFailed;
  return db.set_deleted(n, false) != ChangeStatus::kFailed ? kExitOk : kExitFailed;
}

const CommandRegistrar reindex_command{
    {"reindex", "DEF.hdc", "rebuild every index file of the definition from its table", &run_reindex}};
const CommandRegistrar create_command{
    {"create", "DEF.hdc", "create the empty table (and index files) a definition describes", &run_create}};
const CommandRegistrar make_header_command{
    {"make-header", "TABLE.dbf OUT.hdc", "write a starting definition for an existing table", &run_make_header}};
const CommandRegistrar list_command{
    {"list", "DEF.hdc [--index FILE | --no-index] [--where EXPR]",
     "print the live records in the order of the current index on stdout: number, tab, each field as its type shows it", &run_list}};
const CommandRegistrar add_command{
    {"add", "DEF.hdc FIELD=TEXT... [--encoding NAME]",
     "add a record through the record form (texts in UTF-8 or NAME); prints its number", &run_add}};
const CommandRegistrar modify_command{
    {"modify", "DEF.hdc RECNO FIELD=TEXT... [--encoding NAME]",
     "change fields of a record through the record form (texts in UTF-8 or NAME)", &run_modify}};
const CommandRegistrar delete_command{{"delete", "DEF.hdc RECNO", "mark a record deleted", &run_delete}};
const CommandRegistrar undelete_command{{"undelete", "DEF.hdc RECNO", "bring a deleted record back", &run_undelete}};

}  // namespace

}  // namespace tally::cli
