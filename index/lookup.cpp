#include "index/lookup.h"

#include <cstdio>
#include <new>
#include <string>

#include "dbf/memo_file.h"
#include "expr/operator_table.h"
#include "support/error_sink.h"
#include "support/try_make.h"
#include "support/write_generation.h"

namespace tally {

LookupContext::LookupContext() : table_(file_, kLookupTableVersion) {}

LookupContext::~LookupContext() = default;

bool LookupContext::open_table(std::string_view name) {
  // The empty name never counts as remembered: it is what "nothing open"
  // looks like, and no file has it.
  if (!table_name_.empty() && name == table_name_) return true;
  drop_cache();
  table_name_.clear();
  key_.clear();
  record_loaded_ = false;
  record_.reset();
  if (!file_.open(name, "rb") || !table_.read_header()) return false;
  attach_memo_file(table_, name, false);
  auto record = try_make<RecordBuffer>(table_);
  // RecordBuffer reports its own failure to get its data.
  if (!record || record->data() == nullptr) return false;
  record_ = std::move(record);
  table_name_.assign(name);
  return true;
}

bool LookupContext::open_index(std::string_view name) {
  if (!index_name_.empty() && name == index_name_) return true;
  drop_cache();
  index_name_.clear();
  // A fresh IndexFile for the new name; the old one closes as it goes.
  // Read-only: the lookup index may be one the loaded database writes, and
  // closing a writable copy would put back its older superblock.
  index_ = try_make<IndexFile>(name, "");
  if (!index_ || !index_->open_index_for_reading()) return false;
  index_name_.assign(name);
  key_.clear();
  record_loaded_ = false;
  return true;
}

bool LookupContext::load_key(std::string_view key) {
  if (record_loaded_ && key == key_) return true;
  key_.clear();
  record_loaded_ = false;
  if (table_name_.empty() || index_name_.empty() || !index_ || !record_) return false;
  if (cache_generation_ != file_write_generation()) drop_cache();
  if (auto hit = cache_.find(key); hit != cache_.end()) {
    const std::string& bytes = hit->second;
    if (bytes.empty()) return false;  // The index has no such key.
    record_->assign_stored(bytes.data(), bytes.size());
    key_.assign(key);
    record_loaded_ = true;
    return true;
  }
  uint32_t n = index_->exact_find(key);
  // An entry past the records counted when the table was opened: the table
  // may have grown since through another handle, so its count is read
  // again; bytes past that count (an index of the table before another
  // program cut its count) are no record.
  if (n > table_.record_count()) table_.refresh_record_count();
  // The lookup table may be a file the program writes through another
  // handle (the loaded table itself, say): read_record reads straight from
  // the file, never from a stream buffer filled before that write.
  bool found = n != 0 && n <= table_.record_count() && table_.read_record(*record_, n);
  if (n == 0 || found) {
    // A failed read is not remembered: the next search tries again.
    std::size_t size = key.size() + (found ? record_->size() + 1 : 0);
    if (cached_bytes_ + size > kMaxCachedBytes) drop_cache();
    std::string bytes;
    if (found) bytes.assign(record_->stored(), record_->stored_size());
    cache_.emplace(std::string(key), std::move(bytes));
    cached_bytes_ += size;
  }
  if (!found) return false;
  key_.assign(key);
  record_loaded_ = true;
  return true;
}

void LookupContext::drop_cache() {
  cache_.clear();
  cached_bytes_ = 0;
  cache_generation_ = file_write_generation();
}

bool LookupContext::field(std::string_view name, Value& out) const {
  if (table_name_.empty()) return out.set_string(kBadDbfMarker);
  if (index_name_.empty()) return out.set_string(kBadIdcMarker);
  if (!record_loaded_) return out.set_string(kBadKeyMarker);
  int i = table_.field_index(name);
  if (i < 0) return out.set_string(kBadFieldMarker);
  // A memo field of the table looked into is its text too (empty when its
  // memo file is unavailable).
  if (i < table_.field_count() && is_memo_field(table_.field(i))) {
    std::string text;
    memo_text(*record_, i, text);
    return out.set_string(text);
  }
  return out.set_string(record_->field_ref(i).text());
}

void LookupContext::forget_names() {
  drop_cache();
  table_name_.clear();
  index_name_.clear();
  key_.clear();
  record_loaded_ = false;
}

namespace {

// The routines behind the four prefix operators, each handed the context
// of its environment. Each evaluates its operand into `out` (none gives
// none), uses its text while it is still there, then writes its own result
// over it.
bool lu_dbf(void* context, const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  out.set_number(static_cast<LookupContext*>(context)->open_table(out.text()) ? 1 : 0);
  return true;
}

bool lu_idc(void* context, const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  out.set_number(static_cast<LookupContext*>(context)->open_index(out.text()) ? 1 : 0);
  return true;
}

bool lu_key(void* context, const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  out.set_number(static_cast<LookupContext*>(context)->load_key(out.text()) ? 1 : 0);
  return true;
}

bool lu_field(void* context, const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  // The field name lives in `out`, which receives the result: copy it out
  // first (a field name fits the string's own small buffer, so this does
  // not allocate).
  const std::string name(out.text());
  return static_cast<const LookupContext*>(context)->field(name, out);
}

}  // namespace

LookupContext* install_lookup_functions(ExprEnvironment& environment) {
  if (environment.find_prefix_operator("LU_DBF") != nullptr) return nullptr;
  auto context = try_make<LookupContext>();
  if (context == nullptr) {
    report_code(kOutOfMemory);
    return nullptr;
  }
  LookupContext* shared = context.get();
  // Kept before any operator refers to it.
  environment.adopt(std::move(context));
  if (!environment.append_prefix_operator("LU_DBF", &lu_dbf, shared) ||
      !environment.append_prefix_operator("LU_IDC", &lu_idc, shared) ||
      !environment.append_prefix_operator("LU_KEY", &lu_key, shared) ||
      !environment.append_prefix_operator("LU_FIELD", &lu_field, shared)) {
    report_code(kOutOfMemory);
    return nullptr;
  }
  return shared;
}

}  // namespace tally
