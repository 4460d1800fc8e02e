#include "transfer/table_alter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <unistd.h>

#include "db/database.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/file_lock.h"
#include "support/progress.h"

namespace tally {

namespace {

struct NewField {
  std::string name;
  char type = 'C';
  int length = 0;
  int decimals = 0;
  int source = -1;  // The old field carried into it, or -1 (blank).
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

std::string trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(begin, end - begin + 1));
}

// "NAME T", "NAME T(L)", "NAME T(L,D)".
bool parse_new_field(const std::string& written, NewField& field) {
  const std::string text = trimmed(written);
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return report(1, "Field %s: give a name and a type, as \"PHONE C(15)\"", written.c_str());
  field.name = upper(text.substr(0, space));
  const std::string rest = upper(trimmed(text.substr(space)));
  if (rest.empty()) return report(1, "Field %s: give a name and a type, as \"PHONE C(15)\"", written.c_str());
  field.type = rest[0];
  field.length = field.type == 'D' ? 8 : field.type == 'L' ? 1 : 0;
  field.decimals = 0;
  if (rest.size() > 1) {
    int length = 0, decimals = 0;
    char close = 0;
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
  if (field.decimals < 0 || (field.decimals > 0 && field.decimals > field.length - 2))
    return report(1, "Field %s: %d decimals leave no room for a digit and the point", written.c_str(), field.decimals);
  return true;
}

int find(const std::vector<NewField>& fields, const std::string& name) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == upper(name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool alter_table(const std::string& table_path, const AlterSteps& steps) {
  FileLock lock;
  if (!lock.acquire(table_path, LockMode::kExclusive) && lock.busy())
    return report(1, "%s is in use by another program", table_path.c_str());
  FileHandle file;
  if (!file.open(table_path, "rb")) return false;
  Table old(file, 3);
  if (!old.read_header()) return false;
  if (old.unwritable_field() >= 0) return old.refuse_read_only();
  CodepageSource source;
  const Codepage& page = table_codepage(old, table_path, nullptr, source);

  std::vector<NewField> fields;
  for (int i = 0; i < old.field_count(); ++i) {
    const FieldDesc& f = old.field(i);
    fields.push_back({f.name(), f.type(), static_cast<int>(f.length()), static_cast<int>(f.decimals()), i});
  }
  for (const std::string& step : steps.rename) {
    const std::size_t equals = step.find('=');
    const std::string from = equals == std::string::npos ? step : trimmed(step.substr(0, equals));
    const std::string to = equals == std::string::npos ? "" : upper(trimmed(step.substr(equals + 1)));
    const int at = find(fields, from);
    if (at < 0) return report(1, "No field %s in %s", from.c_str(), table_path.c_str());
    if (to.empty() || to.size() > static_cast<std::size_t>(kMaxFieldNameLength))
      return report(1, "Rename %s: a new name of 1 to %d characters, as CITY=TOWN", step.c_str(), kMaxFieldNameLength);
    if (find(fields, to) >= 0 && find(fields, to) != at) return report(1, "Field %s is there already", to.c_str());
    fields[static_cast<std::size_t>(at)].name = to;
  }
  for (const std::string& step : steps.change) {
    NewField changed;
    if (!parse_new_field(step, changed)) return false;
    const int at = find(fields, changed.name);
    if (at < 0) return report(1, "No field %s in %s", changed.name.c_str(), table_path.c_str());
    changed.source = fields[static_cast<std::size_t>(at)].source;
    fields[static_cast<std::size_t>(at)] = changed;
  }
  for (const std::string& step : steps.drop) {
    const int at = find(fields, trimmed(step));
    if (at < 0) return report(1, "No field %s in %s", step.c_str(), table_path.c_str());
    fields.erase(fields.begin() + at);
  }
  for (const std::string& step : steps.add) {
    NewField added;
    if (!parse_new_field(step, added)) return false;
    if (find(fields, added.name) >= 0) return report(1, "Field %s is there already", added.name.c_str());
    fields.push_back(added);
  }
  if (fields.empty()) return report(1, "A table keeps at least one field");

  // The new table, beside the old one, locked before it can take its place.
  const std::string target = replacement_target(table_path);
  const std::string fresh = replacement_name(target);
  ::unlink(fresh.c_str());
  FileHandle out;
  if (!out.open(fresh, "w+b")) return false;
  FileLock fresh_lock;
  bool ok = fresh_lock.acquire(fresh, LockMode::kExclusive);
  Table made(out, old.version() == 0x83 || old.version() == 0x8B ? old.version() : 3);
  for (const NewField& f : fields)
    made.add_field(f.name, f.type, static_cast<uint16_t>(f.length), static_cast<uint8_t>(f.decimals));
  made.set_codepage_mark(old.codepage_mark());
  ok = ok && made.write_header();
  bool cancelled = false;
  {
    RecordBuffer from(old);
    RecordBuffer to(made);
    const RecordCodec codec(old);
    RecordAppender appender(made);
    TableScan scan(old, TableScan::Which::kAll);
    ProgressTask progress("Altering", old.record_count());
    TableScan::Step step = TableScan::Step::kEnd;
    const int year = current_year();
    std::string scratch, text, bytes, message;
    while (ok && (step = scan.next_into(from)) == TableScan::Step::kRecord) {
      if (!progress.step(scan.record())) {
        cancelled = true;
        ok = false;
        break;
      }
      to.clear();
      to.set_deleted_flag(from.deleted_flag());
      for (std::size_t j = 0; ok && j < fields.size(); ++j) {
        const NewField& f = fields[j];
        if (f.source < 0) continue;
        const FieldDesc& was = old.field(f.source);
        FieldRef in = from.field_ref(f.source);
        FieldRef into = to.field_ref(static_cast<int>(j));
        if (was.type() == f.type && was.length() == f.length && was.decimals() == f.decimals) {
          std::memcpy(into.data, in.data, into.length);
          continue;
        }
        const std::string_view value = codec.expression_text(f.source, from.data(), from.size(), scratch);
        text = was.type() == 'C' ? page.decode(trimmed(value)) : trimmed(value);
        if (!field_bytes_from_text(made.field(static_cast<int>(j)), page, text, year, bytes, message)) {
          ok = report(1, "Record %u, field %s: %s", unsigned{scan.record()}, f.name.c_str(), message.c_str());
          break;
        }
        std::memcpy(into.data, bytes.data(), std::min<std::size_t>(bytes.size(), into.length));
      }
      if (ok && !appender.append(to)) ok = false;
    }
    if (ok && step == TableScan::Step::kReadFailed) ok = report(1, "Problem reading record");
    if (ok) {
      ok = appender.finish();
    } else {
      appender.abandon();
    }
  }
  ok = ok && std::fflush(out.stream()) == 0 && sync_descriptor(fileno(out.stream()));
  out.close();
  if (ok && !rename_into_place(fresh, target)) ok = report(1, "Could not put %s in place of %s", fresh.c_str(), table_path.c_str());
  if (!ok) {
    ::unlink(fresh.c_str());
    if (cancelled) return report_cancelled();
    return report(1, "Nothing was changed: %s is as it was", table_path.c_str());
  }
  return true;
}

}  // namespace tally
