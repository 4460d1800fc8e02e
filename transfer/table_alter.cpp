/*
 * Changes the fields of a loaded table by copying its records into a replacement with the new
 * structure. The rename, change, drop and add steps become a plan, a list of new fields that each
 * remember which old field they come from. Checking a plan also works out the definition's new
 * text but writes nothing; altering goes on from the same preparation. It writes the new
 * definition beside the old one, fills the new table from a second handle on the old one, then
 * makes table, indices and definition final together. A failure or a cancel while copying abandons
 * the replacement, and each way out after hold_table_change goes through release_table_change.
 */
#include "transfer/table_alter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <unistd.h>

#include "db/definition.h"
#include "db/definition_change.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/memo_file.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "index/index_file.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// Changes only a to z, whatever the locale, so bytes above ASCII in a name stay as they are.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// Takes off blanks only, not tabs. A text of nothing but blanks gives an empty string.
std::string trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// "NAME T", "NAME T(L)", "NAME T(L,D)".
bool parse_new_field(const std::string& written, FieldShape& field) {
  const std::string text = trimmed(written);
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return report(1, "Field %s: give a name and a type, as \"PHONE C(15)\"", written.c_str());
  field.name = upper(text.substr(0, space));
  // For "phone c(15)" the name is PHONE and the rest is C(15): its first letter is the type, and
  // what follows is read as the length.
  const std::string rest = upper(trimmed(text.substr(space)));
  if (rest.empty()) return report(1, "Field %s: give a name and a type, as \"PHONE C(15)\"", written.c_str());
  field.type = rest[0];
  // D and L have one possible length and may be written without it. C, N and F start at 0, so
  // leaving their length out is refused by the range check below.
  field.length = field.type == 'D' ? 8 : field.type == 'L' ? 1 : 0;
  field.decimals = 0;
  if (rest.size() > 1) {
    int length = 0, decimals = 0;
    char close = 0;
    // Tries the form with decimals first. "(12,3)" gives 3 items. "(15)" stops at the missing
    // comma with 1, and the second scan then reads the length and the bracket, 2 items. "(12,3"
    // gives 2 here, so the second scan is not tried and the form is refused.
    const int got = std::sscanf(rest.c_str() + 1, "(%d,%d%c", &length, &decimals, &close);
    const int got_plain = got >= 2 ? got : std::sscanf(rest.c_str() + 1, "(%d%c", &length, &close);
    if ((got == 3 && close == ')') || (got < 2 && got_plain == 2 && close == ')')) {
      field.length = length;
      field.decimals = got == 3 ? decimals : 0;
    } else {
      return report(1, "Field %s: the type is written as C(15) or N(12,3)", written.c_str());
    }
  }
  int most = 0, least = 1;
  switch (field.type) {
    case 'C': most = 254; break;
    case 'N': case 'F': most = 20; break;
    case 'D': least = most = 8; break;
    case 'L': least = most = 1; break;
    default: return report(1, "Field %s: type %c is not one a field is made with (C, N, F, D, L)", written.c_str(), field.type);
  }
  if (field.name.empty() || field.name.size() > static_cast<std::size_t>(kMaxFieldNameLength))
    return report(1, "Field %s: a name of 1 to %d characters", written.c_str(), kMaxFieldNameLength);
  if (field.length < least || field.length > most)
    return report(1, "Field %s: a field of type %c is %d to %d long", written.c_str(), field.type, least, most);
  if (field.decimals != 0 && (field.type == 'C' || field.type == 'D' || field.type == 'L'))
    return report(1, "Field %s: a field of type %c has no decimals", written.c_str(), field.type);
  // A number with decimals needs a place for the point and one for a digit before it: N(6,4) is
  // the limit for a length of 6, as in 0.1234.
  if (field.decimals < 0 || (field.decimals > 0 && field.decimals > field.length - 2))
    return report(1, "Field %s: %d decimals leave no room for a digit and the point", written.c_str(), field.decimals);
  return true;
}

// Gives the field's position in the list, or -1. Only the name looked for is put in upper case;
// the names in the list are compared as they stand.
int find(const std::vector<AlteredField>& fields, const std::string& name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].shape.name == upper(name)) return static_cast<int>(i);
  return -1;
}

// A character field gets 0 decimals whatever its header says, as parse_new_field also gives it, so
// that same_shape compares only the type and length of such fields.
FieldShape shape_of(const FieldDesc& f) {
  return {f.name(), f.type(), static_cast<int>(f.length()),
          f.type() == 'C' ? 0 : static_cast<int>(f.decimals())};
}

std::string shape_text(const FieldShape& f) {
  char buffer[48];
  if (f.type == 'N' || f.type == 'F')
    std::snprintf(buffer, sizeof buffer, "%c(%d,%d)", f.type, f.length, f.decimals);
  else if (f.type == 'C')
    std::snprintf(buffer, sizeof buffer, "C(%d)", f.length);
  else
    std::snprintf(buffer, sizeof buffer, "%c", f.type);
  return buffer;
}

// The name is left out on purpose: a field that is only renamed keeps its shape, and its bytes can
// be copied without conversion.
bool same_shape(const FieldShape& a, const FieldShape& b) {
  return a.type == b.type && a.length == b.length && a.decimals == b.decimals;
}

bool read_whole_file(const std::string& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return report(2, "Could not open file %s\n", path.c_str());
  bytes.clear();
  char block[1 << 14];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  // fread returns 0 both at the end and on an error, so the error flag tells them apart. It must
  // be read before the file is closed.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok || report(1, "Problem reading file %s", path.c_str());
}

// Writes `bytes` to replacement_name(target of `path`), flushed. Reports
// "Could not write file %s".
bool write_beside(const std::string& path, const std::string& bytes) {
  const std::string fresh = replacement_name(replacement_target(path));
  FileHandle out;
  if (!out.open(fresh, "wb")) return false;
  // The order matters: fflush hands the buffered bytes to the system, and only then can
  // sync_descriptor bring them to the disk. The first step that fails skips the rest.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.stream()) == bytes.size() &&
                       std::fflush(out.stream()) == 0 && sync_descriptor(fileno(out.stream()));
  out.close();
  // A partly written file is removed, so that no incomplete definition stays beside the old one.
  if (!written) {
    ::unlink(fresh.c_str());
    return report(1, "Could not write file %s", fresh.c_str());
  }
  return true;
}

// The loaded table opened a second time, for reading, while the Database
// builds its replacement. The Database's lock covers it.
struct OldTable {
  // Declared before the table, which is made over this file, so that the table is destroyed first.
  FileHandle file;
  std::unique_ptr<Table> table;

  bool open(const std::string& name) {
    if (!file.open(name, "rb")) return false;
    table = try_make<Table>(file, 3);
    if (!table) return report_code(kOutOfMemory);
    return table->read_header();
  }
};

}  // namespace

// The steps run in a fixed order: rename, change, drop, add. Later steps must therefore use new
// names: after CITY=TOWN, a change is written "TOWN C(30)". A dropped name can be added again in
// the same call. After false the plan is not to be used, as its fields are not set.
bool plan_alter(const Database& db, const AlterSteps& steps, AlterPlan& plan) {
  const Table& old = *db.table();
  const std::string& table_path = db.table_name();
  std::vector<AlteredField> fields;
  // The number kept with each field is its position in the old table. It stays right when the list
  // is renamed or made shorter.
  for (int i = 0; i < old.field_count(); ++i) fields.push_back({shape_of(old.field(i)), i});
  for (const std::string& step : steps.rename) {
    const std::size_t equals = step.find('=');
    const std::string from = equals == std::string::npos ? step : trimmed(step.substr(0, equals));
    // A step without an equals sign leaves the new name empty, which the length check below
    // refuses.
    const std::string to = equals == std::string::npos ? "" : upper(trimmed(step.substr(equals + 1)));
    const int at = find(fields, from);
    if (at < 0) return report(1, "No field %s in %s", from.c_str(), table_path.c_str());
    if (to.empty() || to.size() > static_cast<std::size_t>(kMaxFieldNameLength) || to.find(' ') != std::string::npos)
      return report(1, "Rename %s: a new name of 1 to %d characters, as CITY=TOWN", step.c_str(), kMaxFieldNameLength);
    // Finding the new name at the same position is allowed, so a rename to the field's own name
    // passes.
    if (find(fields, to) >= 0 && find(fields, to) != at) return report(1, "Field %s is there already", to.c_str());
    fields[static_cast<std::size_t>(at)].shape.name = to;
  }
  for (const std::string& step : steps.change) {
    FieldShape changed;
    if (!parse_new_field(step, changed)) return false;
    const int at = find(fields, changed.name);
    if (at < 0) return report(1, "No field %s in %s", changed.name.c_str(), table_path.c_str());
    AlteredField& field = fields[static_cast<std::size_t>(at)];
    if (field.source >= 0 && is_memo_field(old.field(field.source)))
      return report(1, "Field %s is a memo field: its type cannot be changed", changed.name.c_str());
    field.shape = changed;
  }
  for (const std::string& step : steps.drop) {
    const int at = find(fields, trimmed(step));
    if (at < 0) return report(1, "No field %s in %s", step.c_str(), table_path.c_str());
    const AlteredField& field = fields[static_cast<std::size_t>(at)];
    // Records the name the field has in the old table, even when a rename step came before. The
    // source is a valid position here because added fields join the list only after the drops.
    plan.dropped.push_back(old.field(field.source).name());
    fields.erase(fields.begin() + at);
  }
  for (const std::string& step : steps.add) {
    FieldShape added;
    if (!parse_new_field(step, added)) return false;
    if (find(fields, added.name) >= 0) return report(1, "Field %s is there already", added.name.c_str());
    // A source of -1 marks a field with no old values; its bytes stay blank in every copied
    // record.
    fields.push_back({added, -1});
  }
  // Tested after the additions, so all old fields may be dropped as long as one is added.
  if (fields.empty()) return report(1, "A table keeps at least one field");
  plan.fields = std::move(fields);
  return true;
}

// Lists the drops first, then the other changes in the order of the new fields. A field both
// renamed and changed gets two lines, and the second one uses its new name.
std::vector<std::string> describe_alter(const Database& db, const AlterPlan& plan) {
  const Table& old = *db.table();
  std::vector<std::string> lines;
  for (const std::string& name : plan.dropped) lines.push_back("Drop " + name);
  for (const AlteredField& field : plan.fields) {
    if (field.source < 0) {
      lines.push_back("Add " + field.shape.name + " " + shape_text(field.shape));
      continue;
    }
    const FieldShape was = shape_of(old.field(field.source));
    if (was.name != field.shape.name) lines.push_back("Rename " + was.name + " to " + field.shape.name);
    if (!same_shape(was, field.shape))
      lines.push_back("Change " + field.shape.name + " " + shape_text(was) + " to " + shape_text(field.shape));
  }
  return lines;
}

namespace {

// The plan of `steps` and the definition's new text (none for a bare
// table), with nothing written; false after a refusal.
bool prepare_alter(const Database& db, const AlterSteps& steps, AlterPlan& plan, std::string& new_text) {
  const Table& loaded = *db.table();
  if (loaded.read_only()) return loaded.refuse_read_only();
  // The new header is dBASE III's (or IV's with memo): a memo field of
  // another writer's table would lose its memo file.
  const uint8_t version = loaded.version();
  // The version is part of the loop's condition, so for 0x83 and 0x8B the fields are not looked at
  // and memo fields pass.
  for (int i = 0; i < loaded.field_count() && version != 0x83 && version != 0x8B; ++i)
    if (is_memo_field(loaded.field(i)))
      return report(1, "Table %s has memo fields in a file of version 0x%02X: alter keeps memo fields only in "
                       "dBASE III and IV tables", db.table_name().c_str(), unsigned{version});
  if (!plan_alter(db, steps, plan)) return false;
  const std::string& definition_path = db.definition_path();
  // A table loaded without a definition is done here, and new_text stays as the caller gave it.
  if (is_table_path(definition_path)) return true;
  // One entry for each old field, in the old table's order. A field counts as dropped until a
  // planned field names it as its source.
  std::vector<FieldFate> fates;
  for (int i = 0; i < loaded.field_count(); ++i) {
    FieldFate fate;
    fate.name = loaded.field(i).name();
    fate.was = shape_of(loaded.field(i));
    fate.dropped = true;
    for (const AlteredField& field : plan.fields) {
      if (field.source != i) continue;
      fate.dropped = false;
      fate.now = field.shape;
    }
    fates.push_back(std::move(fate));
  }
  std::vector<FieldShape> added;
  for (const AlteredField& field : plan.fields)
    if (field.source < 0) added.push_back(field.shape);
  std::string text;
  // The text is read from the file itself, since change_definition works on the definition as
  // written.
  if (!read_whole_file(definition_path, text)) return false;
  return change_definition(text, definition_path, db.table_name(), fates, added, db.environment(), new_text);
}

}  // namespace

// Runs the whole preparation and throws the new text away, so a change that the definition cannot
// take is refused here as well as in alter_table.
bool check_alter(const Database& db, const AlterSteps& steps, AlterPlan& plan) {
  std::string new_text;
  return prepare_alter(db, steps, plan, new_text);
}

bool alter_table(Database& db, const AlterSteps& steps) {
  AlterPlan plan;
  std::string new_text;
  // A refusal here leaves every file as it was.
  if (!prepare_alter(db, steps, plan, new_text)) return false;
  // Both paths are copies, so they still hold while the Database changes its table and definition
  // below.
  const std::string table_path = db.table_name();
  const std::string definition_path = db.definition_path();
  const bool bare = is_table_path(definition_path);
  Definition definition;
  std::vector<FieldShape> shapes;
  for (const AlteredField& field : plan.fields) shapes.push_back(field.shape);

  OldTable old;
  // Opened before the replacement begins, because db.table() is the new table from then on and the
  // old records are reached only through this handle.
  if (!old.open(table_path)) return false;
  const Codepage& page = db.codepage();
  if (!bare) {
    if (!write_beside(definition_path, new_text)) return false;
    const std::string fresh = replacement_name(replacement_target(definition_path));
    // Reads back the file just written, so a new definition that cannot be read ends the alter
    // before any table is touched.
    if (!read_definition(fresh, definition)) {
      ::unlink(fresh.c_str());
      return false;
    }
    // The same table and index files as the loaded definition.
    definition.table_name = table_path;
    // Indices are matched by position, and the loop stops at the shorter of the two lists.
    for (std::size_t i = 0; i < definition.indices.size() && i < db.indices().size(); ++i)
      definition.indices[i].path = db.indices()[i]->path();
  }
  // Removes the new definition if there is one, and gives false, so callers can return its result
  // directly.
  auto nothing_changed = [&]() {
    if (bare) return report(1, "Nothing was changed: %s is as it was", table_path.c_str());
    ::unlink(replacement_name(replacement_target(definition_path)).c_str());
    return report(1, "Nothing was changed: %s, its indices and its definition are as they were", table_path.c_str());
  };
  db.hold_table_change("alter");
  if (!db.begin_structure_replacement(shapes, bare ? nullptr : &definition)) {
    db.release_table_change();
    return nothing_changed();
  }
  Table& made = *db.table();
  bool ok = true;
  bool cancelled = false;
  {
    // The block ends the scan, the buffers and the appender before the replacement is abandoned or
    // made final.
    RecordBuffer from(*old.table);
    RecordBuffer& to = *db.record_buffer();
    const RecordCodec codec(*old.table);
    RecordAppender appender(made, true);
    TableScan scan(*old.table, TableScan::Which::kAll);
    ProgressTask progress("Altering", old.table->record_count());
    TableScan::Step step = TableScan::Step::kEnd;
    const int year = current_year();
    std::string scratch, text, bytes, message;
    // Per field of the new table: copied as bytes, converted, or blank. The
    // bytes copied are runs of the stored record (the flag first), merged
    // where fields follow each other in both tables; the blank fields are
    // made blank once, since nothing else writes them.
    struct Run {
      std::size_t from, to, length;
    };
    // The first run is the record's flag byte, so a deletion mark is carried over. It also means
    // that runs.back() below has an element from the start.
    std::vector<Run> runs{{0, 0, 1}};
    std::vector<std::size_t> converted;
    const char* const from_start = from.stored();
    char* const to_start = to.stored();
    for (std::size_t j = 0; j < plan.fields.size(); ++j) {
      const AlteredField& f = plan.fields[j];
      if (f.source < 0) continue;
      // A memo field gets here with its old shape, since plan_alter refuses to change one, so its
      // reference is copied unchanged.
      if (!same_shape(shape_of(old.table->field(f.source)), f.shape)) {
        converted.push_back(j);
        continue;
      }
      const FieldRef in = from.field_ref(f.source);
      const FieldRef into = to.field_ref(static_cast<int>(j));
      const Run run{static_cast<std::size_t>(in.data - from_start), static_cast<std::size_t>(into.data - to_start),
                    into.length};
      Run& last = runs.back();
      // Example: NAME C8, QTY N4 and BORN D8, with QTY dropped. NAME follows the flag in both
      // records, so the first run grows from 1 to 9 bytes. BORN moves from offset 13 to 9 and
      // starts a run of its own, {13, 9, 8}.
      if (last.from + last.length == run.from && last.to + last.length == run.to) {
        last.length += run.length;
      } else {
        runs.push_back(run);
      }
    }
    // Once is enough: the same buffer serves all records, and the loop writes only to copied and
    // converted fields. Without it an added field would hold whatever the buffer had before.
    to.clear();
    while (ok && (step = scan.next_into(from)) == TableScan::Step::kRecord) {
      // A false step is a cancel. It is kept apart from other failures because it ends with its
      // own message.
      if (!progress.step(scan.record())) {
        cancelled = true;
        ok = false;
        break;
      }
      for (const Run& run : runs) std::memcpy(to_start + run.to, from_start + run.from, run.length);
      for (const std::size_t j : converted) {
        const AlteredField& f = plan.fields[j];
        const FieldDesc& was = old.table->field(f.source);
        FieldRef into = to.field_ref(static_cast<int>(j));
        const std::string_view value = codec.expression_text(f.source, from.data(), from.size(), scratch);
        // Blanks on both sides are dropped before the conversion, so the new field sets its own
        // alignment. Only character values go through the code page; the others are used as the
        // codec gives them.
        text = was.type() == 'C' ? page.decode(trimmed(value)) : trimmed(value);
        // One value that the new field cannot take ends the whole alter with the record and field
        // named. Values are not dropped silently.
        if (!field_bytes_from_text(made.field(static_cast<int>(j)), page, text, year, bytes, message)) {
          ok = report(1, "Record %u, field %s: %s", unsigned{scan.record()}, f.shape.name.c_str(), message.c_str());
          break;
        }
        // The buffer still holds the record before, so the field is blanked first. Otherwise Rome
        // written after Springfield would leave Romengfield.
        std::memset(into.data, ' ', into.length);
        std::memcpy(into.data, bytes.data(), std::min<std::size_t>(bytes.size(), into.length));
      }
      if (ok && !appender.append(to)) ok = false;
    }
    // The loop also ends when a read fails, and without this test a table cut off there would be
    // taken as complete.
    if (ok && step == TableScan::Step::kReadFailed) ok = report(1, "Problem reading record");
    if (ok) {
      // The appender is ended in one of two ways: finish can still fail and turn ok to false, and
      // abandon gives up what was appended.
      ok = appender.finish();
    } else {
      appender.abandon();
    }
  }
  // The replacement is abandoned before the hold is released, and the new definition's file is
  // removed last.
  if (!ok) {
    db.abandon_table_replacement();
    db.release_table_change();
    if (cancelled) {
      // A cancel does not go through nothing_changed, so the file beside the definition has to be
      // removed here.
      if (!bare) ::unlink(replacement_name(replacement_target(definition_path)).c_str());
      return report_cancelled();
    }
    return nothing_changed();
  }
  // Done only after every record is copied, and before the indices are rebuilt, which is the step
  // that makes everything final.
  if (!bare) db.replace_with_table(definition_path);
  // Makes the new table final together with its new indices and the new
  // definition, or undoes all of it.
  const bool rebuilt = db.rebuild_indices();
  // The result is kept in its own variable so that the release also happens when the rebuild
  // failed; written into the && below, it would be skipped.
  const bool released = db.release_table_change();
  return rebuilt && released;
}

}  // namespace tally
