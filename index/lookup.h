// The lookup functions of the expression language: prefix operators that
// fetch a field of a record of another table, found by key through one of
// that table's index files.
//
//   LU_DBF name    opens the lookup table (read only); number 1 or 0
//   LU_IDC name    opens the lookup index (read only); number 1 or 0
//   LU_KEY key     loads the record whose key equals `key` exactly (blanks
//                  and letter case count); number 1 or 0
//   LU_FIELD name  the named field of the loaded record, whole, as a string;
//                  or a marker text when a step before it is missing
//
// They are meant to be chained with the comma operator and evaluated record
// after record:
//   LU_DBF "cities.dbf", LU_IDC "cities.idx", LU_KEY [CITY], LU_FIELD "NAME"
// One LookupContext per expression environment (the database's), shared
// by the expressions parsed in it, remembers the names of the open table
// and index and the key of the loaded record; a function whose
// name or key equals the remembered one does nothing, so such a chain opens
// each file once and searches the index once per change of key. Names and
// keys are compared exactly, letter case included.
//
// The functions report nothing themselves: the layers below report a file
// that cannot be opened ("Could not open file %s\n", code 2), a bad header,
// an index that cannot be opened or a failed search, and the function then
// yields 0. A key absent from the index is no error: LU_KEY yields 0 without
// a message. The marker texts are ordinary results, not errors.
#ifndef TALLY_INDEX_LOOKUP_H_
#define TALLY_INDEX_LOOKUP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "expr/environment.h"
#include "expr/value.h"
#include "support/file_handle.h"
#include "index/index_file.h"
#include "dbf/table.h"

namespace tally {

inline constexpr std::string_view kBadDbfMarker = "!!!BAD DBF!!!";
inline constexpr std::string_view kBadIdcMarker = "!!!BAD IDC!!!";
inline constexpr std::string_view kBadKeyMarker = "!!!BAD KEY!!!";
inline constexpr std::string_view kBadFieldMarker = "!!!BAD FIELD!!!";

// The version the lookup table is made with before its header is read.
inline constexpr uint8_t kLookupTableVersion = 3;

class LookupContext : public ExprEnvironment::Part {
 public:
  LookupContext();
  LookupContext(const LookupContext&) = delete;
  LookupContext& operator=(const LookupContext&) = delete;
  ~LookupContext() override;

  // LU_DBF: true when the table `name` is open afterwards. An unchanged
  // name opens nothing. Otherwise the remembered table and record are
  // dropped first, so a failure leaves no lookup table usable.
  bool open_table(std::string_view name);
  // LU_IDC: true when the index `name` is open afterwards. An unchanged
  // name opens nothing; opening another index drops the loaded record.
  bool open_index(std::string_view name);
  // LU_KEY: true when the record with `key` is loaded afterwards. An
  // unchanged key searches nothing. Needs an open table and index.
  bool load_key(std::string_view key);
  // LU_FIELD: writes the whole field `name` of the loaded record (ASCII
  // case ignored, "ALL_FIELDS" included) into `out`, or the marker of the
  // first missing step: table, index, record, field. False only when the
  // text cannot be stored (reported).
  bool field(std::string_view name, Value& out) const;

  // Forgets the three remembered names (a definition was loaded), closing
  // nothing: the next LU_DBF, LU_IDC and LU_KEY open and search again.
  void forget_names();

  // What is remembered: empty when nothing is open or loaded.
  const std::string& table_name() const { return table_name_; }
  const std::string& index_name() const { return index_name_; }
  const std::string& key() const { return key_; }
  bool has_record() const { return record_loaded_; }

 private:
  FileHandle file_;  // Declared before table_, which borrows it.
  Table table_;
  std::unique_ptr<RecordBuffer> record_;  // For table_; none until LU_DBF.
  std::unique_ptr<IndexFile> index_;      // None until the first LU_IDC.
  std::string table_name_;
  std::string index_name_;
  std::string key_;
  // Is a record loaded? Kept apart from key_ so that a record found under
  // the empty key counts as loaded.
  bool record_loaded_ = false;

  // Keys searched before, with the record each found (flag byte, then the
  // data) or an empty string for a key the index lacks. A report whose
  // lookup keys come in no order would otherwise search and read once per
  // record. The copies are kept only while no table or index file has been
  // written (file_write_generation) and while the table and index names
  // stay; kMaxCachedBytes bounds them.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  static constexpr std::size_t kMaxCachedBytes = 16u << 20;
  void drop_cache();
  std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>> cache_;
  std::size_t cached_bytes_ = 0;
  uint64_t cache_generation_ = 0;
};

// Appends "LU_DBF", "LU_IDC", "LU_KEY" and "LU_FIELD" to the prefix
// operators of `environment`, with the LookupContext they share, which the
// environment owns; answers that context, or nullptr when memory failed
// (reported, code 12) or the operators are there already.
LookupContext* install_lookup_functions(ExprEnvironment& environment);

}  // namespace tally

#endif  // TALLY_INDEX_LOOKUP_H_
