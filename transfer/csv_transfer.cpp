#include "transfer/csv_transfer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/criterion.h"
#include "db/database.h"
#include "dbf/memo_file.h"
#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "dbf/field_value.h"
#include "dbf/table.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/progress.h"
#include "support/utf16_input.h"
#include "db/output_guard.h"
#include "dbf/record_appender.h"
#include "transfer/row_walk.h"
#include "transfer/walk_selected.h"
#include "transfer/sdf_transfer.h"

namespace tally {

namespace {

// Bytes of rows gathered before they are written.
constexpr std::size_t kWriteBlockBytes = 1 << 20;

// A column of an export: field `field`, decoded as text (C, V) straight
// from its bytes, or by its codec.
struct Column {
  int field;
  bool text;
  const char* name;
  bool warned = false;  // An invalid value was reported for this column.
  bool memo = false;    // A memo field: its memo's text (dbf/memo_file.h).
};

// The bytes that make a value need quotes. One look-up per byte: a search
// for each of the four would cost four passes over every value written.
constexpr std::array<bool, 256> kQuoted = [] {
  std::array<bool, 256> t{};
  t[','] = t['"'] = t['\r'] = t['\n'] = true;
  return t;
}();

// Sixteen bytes at a time (the compiler's vectors, on any processor), for
// the long values (memos) whose bytes one look-up each would cost most of
// an export's time.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool any_set(Bytes16 v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

bool needs_quotes(std::string_view value) {
  std::size_t i = 0;
  for (; i + 16 <= value.size(); i += 16) {
    const Bytes16 v = load16(value.data() + i);
    if (any_set((v == ',') | (v == '"') | (v == '\r') | (v == '\n'))) return true;
  }
  bool quoted = false;
  for (; i < value.size(); ++i) quoted |= kQuoted[static_cast<unsigned char>(value[i])];
  return quoted;
}

// Appends `value` in quotes, each quote doubled.
void append_quoted(std::string_view value, std::string& out);

// Appends `value` to `out` as one CSV value.
void append_value(std::string_view value, std::string& out) {
  if (!needs_quotes(value)) {
    out.append(value);
    return;
  }
  append_quoted(value, out);
}

// What one pass over a memo's text finds, sixteen bytes at a time: a memo
// is long, and three passes (binary? ASCII? quotes?) would cost three times
// its bytes.
struct MemoScan {
  bool nul = false;     // A NUL: binary data (memo_is_binary).
  bool high = false;    // A byte past ASCII.
  bool quoted = false;  // A byte that needs quotes.
  bool quote = false;   // A quote, which is doubled.
};

MemoScan scan_memo(std::string_view text) {
  Bytes16 nul{}, high{}, quoted{}, quote{};
  auto take = [&](const char* at) {
    const Bytes16 v = load16(at);
    nul |= v == 0;
    high |= v & 0x80;
    quote |= v == '"';
    quoted |= (v == ',') | (v == '\r') | (v == '\n');
  };
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16) take(text.data() + i);
  // The last bytes as the sixteen that end the text (some seen twice, which
  // changes nothing), when there are sixteen.
  if (i < text.size() && text.size() >= 16) {
    take(text.data() + text.size() - 16);
    i = text.size();
  }
  MemoScan s{any_set(nul), any_set(high), any_set(quoted | quote), any_set(quote)};
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    s.nul |= c == 0;
    s.high |= c >= 0x80;
    s.quoted |= kQuoted[c];
    s.quote |= c == '"';
  }
  return s;
}

void append_quoted(std::string_view value, std::string& out) {
  out += '"';
  // Each quote doubled: the runs between them copied whole.
  for (std::size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
    out.append(value.substr(0, quote + 1));
    out += '"';
    value.remove_prefix(quote + 1);
  }
  out.append(value);
  out += '"';
}


bool is_ascii(std::string_view bytes) {
  for (; bytes.size() >= 16; bytes.remove_prefix(16))
    if (any_set(load16(bytes.data()) & 0x80)) return false;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}


// Writes the rows of an export, a block at a time.
// Gathers rows into blocks and writes each full block to the file. The
// writing is done on a thread of its own while the next rows are made: an
// export of long texts (memos) writes several times the bytes it reads, and
// the kernel's share of a write (new pages for the file, the copy into
// them) is then as long as making the rows. Rows made elsewhere (the
// buffers of a walk's ranges) are handed over as they are, without a copy,
// and the caller keeps them until wait_written says they are written. The
// thread only writes what is handed to it, in order, through the file's
// stream, which nothing else touches meanwhile; it reports nothing: a
// failed write is reported here, at the next hand-over or at finish().
// Without a thread (the system refuses one) everything is written here, in
// turn. Memory: the block gathered and at most kBlocksQueued more.
class RowWriter {
 public:
  RowWriter(FileHandle& file, std::string name) : file_(file), name_(std::move(name)) {
    block_.reserve(kWriteBlockBytes + 4096);
    try {
      thread_ = std::thread([this] { write_jobs(); });
    } catch (...) {  // std::system_error or std::bad_alloc: written here.
    }
  }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  ~RowWriter() { stop(); }

  std::string& block() { return block_; }
  // Whether the block gathered is due to be handed to the writing.
  bool block_full() const { return block_.size() >= kWriteBlockBytes; }
  bool end_row() {
    block_ += "\r\n";
    return block_.size() < kWriteBlockBytes || flush();
  }
  // Hands the block gathered so far to the writing (false, reported, when
  // a write has failed).
  bool flush() {
    if (block_.empty()) return !failed() || report_failure();
    Job job;
    job.owned.swap(block_);
    job.view = job.owned;
    if (!hand_over(std::move(job), true)) return report_failure();
    return true;
  }
  // Hands `bytes` to the writing after what was handed before, without a
  // copy: they must stay as they are until wait_written(handed()) (as it
  // is now) answers. Short runs are copied into the block instead.
  bool write_view(std::string_view bytes) {
    constexpr std::size_t kCopiedBelow = 64 << 10;
    if (bytes.size() < kCopiedBelow) {
      block_.append(bytes);
      return !block_full() || flush();
    }
    if (!block_.empty() && !flush()) return false;
    Job job;
    job.view = bytes;
    if (!hand_over(std::move(job), false)) return report_failure();
    return true;
  }
  // Bytes handed to the writing so far.
  uint64_t handed() const { return handed_; }
  // Waits until the writing has done with the first `bytes` handed over
  // (written, or given up after a failure).
  void wait_written(uint64_t bytes) {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return done_ >= bytes || (failed_ && queue_.empty()); });
  }
  // Writes what is left and flushes the stream.
  bool finish() {
    if (!flush()) return false;
    stop();
    if (failed()) return report_failure();
    if (std::fflush(file_.stream()) != 0 || std::ferror(file_.stream()) != 0)
      return report(1, "Problem writing file %s", name_.c_str());
    return true;
  }

 private:
  // Owned blocks waiting in the queue at most.
  static constexpr std::size_t kBlocksQueued = 2;
  struct Job {
    std::string owned;      // A block of rows gathered here, or empty.
    std::string_view view;  // The bytes to write: `owned`, or the caller's.
  };

  bool failed() {
    if (!thread_.joinable()) return failed_;
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  // False when a write has failed (not reported yet).
  bool hand_over(Job job, bool owned) {
    if (!thread_.joinable()) {
      handed_ += job.view.size();
      if (!failed_) failed_ = !write(job.view);
      if (owned) recycle(std::move(job.owned));
      return !failed_;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (owned) idle_.wait(lock, [this] { return owned_queued_ < kBlocksQueued || failed_; });
    if (failed_) return false;
    owned_queued_ += owned;
    handed_ += job.view.size();
    queue_.push_back(std::move(job));
    if (owned && !spare_.empty()) {
      block_.swap(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    wake_.notify_one();
    if (block_.capacity() < kWriteBlockBytes) block_.reserve(kWriteBlockBytes + 4096);
    return true;
  }
  void recycle(std::string block) {
    block.clear();
    if (block_.empty() && block_.capacity() < block.capacity()) block_.swap(block);
  }
  bool write(std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file_.stream()) == bytes.size();
  }
  bool report_failure() {
    if (reported_) return false;
    reported_ = true;
    return report(1, "Problem writing file %s", name_.c_str());
  }
  void write_jobs() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) return;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      const bool failed = failed_;
      lock.unlock();
      // After a failure nothing more is written: the file is given up.
      const bool ok = failed || write(job.view);
      // The block starts on its way to the disk now, beside the making of
      // the next one, rather than all of the file at the final flush.
      if (ok && !failed) {
        start_writeback(fileno(file_.stream()), written_, job.view.size());
        written_ += job.view.size();
      }
      lock.lock();
      failed_ = failed_ || !ok;
      done_ += job.view.size();
      if (!job.owned.empty()) {
        --owned_queued_;
        job.owned.clear();
        if (spare_.size() < kBlocksQueued) spare_.push_back(std::move(job.owned));
      }
      idle_.notify_all();
    }
  }
  // Waits for what was handed over, then ends the thread.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  FileHandle& file_;
  std::string name_;
  std::string block_;  // Rows being gathered.
  uint64_t handed_ = 0;  // Bytes handed to the writing (this thread's count).
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;  // A job is due, or the thread is to stop.
  std::condition_variable idle_;  // A job was done.
  std::deque<Job> queue_;         // Jobs not done yet, in order.
  std::vector<std::string> spare_;  // Written blocks, for the next ones.
  std::size_t owned_queued_ = 0;  // Owned blocks in the queue.
  uint64_t done_ = 0;             // Bytes of the jobs done.
  bool stopping_ = false;
  bool failed_ = false;           // A write failed.
  bool reported_ = false;
  uint64_t written_ = 0;          // Bytes the thread has written (its own).
};

// The rows of a CSV file, one at a time, as raw values (bytes as in the
// file, quotes undone), values separated by `separator`.
class RowReader {
 public:
  explicit RowReader(std::FILE* f) : f_(f), start_(std::max<off_t>(0, ::ftello(f))) {}

  // Reads the header row's bytes ahead (they are read again as the first
  // row) and answers them.
  const std::string& read_header_ahead() {
    bool quoted = false;
    for (int c = getc_unlocked(f_); c != EOF; c = getc_unlocked(f_)) {
      ++taken_;
      ahead_ += static_cast<char>(c);
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == '\n' || c == '\r')) break;
    }
    return ahead_;
  }
  void set_separator(char separator) { separator_ = separator; }
  // Takes the bytes read ahead as a line of their own that is no row.
  void drop_ahead() {
    ahead_.erase(0, ahead_used_);
    ahead_used_ = 0;
    if (!ahead_.empty() && ahead_.back() == '\r') {
      // A CR LF line end: its LF is still to come.
      const int c = getc_unlocked(f_);
      if (c == '\n') ++taken_;
      else if (c != EOF) ungetc(c, f_);
    }
    ahead_.clear();
    ++line_;
  }

  // The next row into `values`; false at the end of the file. A malformed
  // row sets `error` (and answers true).
  bool next(std::vector<std::string>& values, std::string& error) {
    values.clear();
    error.clear();
    int c = get();
    if (c == EOF) return false;
    row_line_ = line_;
    std::string value;
    const int sep = static_cast<unsigned char>(separator_);
    while (true) {
      value.clear();
      if (c == '"') {
        while (true) {
          c = get();
          if (c == EOF) {
            error = "a quoted value is not closed";
            return true;
          }
          if (c == '"') {
            c = get();
            if (c != '"') break;
          }
          if (c == '\n') ++line_;
          value += static_cast<char>(c);
        }
        if (c != sep && c != '\n' && c != '\r' && c != EOF) {
          error = "text after the closing quote of a value";
          skip_row(c);
          return true;
        }
      } else {
        while (c != sep && c != '\n' && c != '\r' && c != EOF) {
          value += static_cast<char>(c);
          c = get();
        }
      }
      values.push_back(value);
      if (c == sep) {
        c = get();
        continue;
      }
      end_row(c);
      return true;
    }
  }

  // The line the last row started on (1 for the first).
  unsigned row_line() const { return row_line_; }
  bool failed() const { return std::ferror(f_) != 0; }
  // Where in the file the reading is: counted, not asked of the stream,
  // which would cost a system call a row.
  std::uint64_t offset() const { return static_cast<std::uint64_t>(start_) + taken_; }

 private:
  int get() {
    last_from_ahead_ = ahead_used_ < ahead_.size();
    if (last_from_ahead_) return static_cast<unsigned char>(ahead_[ahead_used_++]);
    const int c = getc_unlocked(f_);
    if (c != EOF) ++taken_;
    return c;
  }
  // Puts back the character the last get() gave.
  void unget(int c) {
    if (last_from_ahead_) {
      --ahead_used_;
      return;
    }
    if (c != EOF && ungetc(c, f_) != EOF) --taken_;
  }

  // After the CR or LF (or end) that ended a row.
  void end_row(int c) {
    if (c == '\r') {
      const int n = get();
      if (n != '\n' && n != EOF) unget(n);
    }
    if (c != EOF) ++line_;
  }

  void skip_row(int c) {
    while (c != '\n' && c != '\r' && c != EOF) c = get();
    end_row(c);
  }

  std::FILE* f_;
  off_t start_;              // The stream's offset when reading began.
  std::uint64_t taken_ = 0;  // Bytes taken from the stream since.
  char separator_ = ',';
  std::string ahead_;  // Bytes read ahead by find_separator.
  std::size_t ahead_used_ = 0;
  bool last_from_ahead_ = false;  // Did the last get() take a byte read ahead?
  unsigned line_ = 1;
  unsigned row_line_ = 1;
};

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The spellings of a logical that databases, spreadsheets and scripts
// write, as the letter the field stores; the value itself when it is none
// of them (the field's rules then say why it is refused).
std::string_view logical_letter(std::string_view value) {
  static const struct {
    const char* spelling;
    const char* letter;
  } kSpellings[] = {{"true", "T"}, {"false", "F"}, {".t.", "T"}, {".f.", "F"}, {"1", "T"},  {"0", "F"},
                    {"yes", "Y"},  {"no", "N"},    {"on", "T"},  {"off", "F"}, {".y.", "Y"}, {".n.", "N"}};
  const std::string_view t = trimmed(value);
  if (t.empty() || t.size() > 5) return value;
  const std::string lower = lower_ascii(t);
  for (const auto& s : kSpellings) {
    if (lower == s.spelling) return s.letter;
  }
  return value;
}

// Is `time` (after a date) a time of midnight: HH:MM[:SS[.fff]], then an
// optional zone (Z, +HH, +HH:MM, +HHMM, -...)?
bool is_midnight(std::string_view time) {
  std::size_t i = 0;
  auto zeros = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++i) {
      if (i >= time.size() || time[i] != '0') return false;
    }
    return true;
  };
  if (!zeros(2) || i >= time.size() || time[i++] != ':' || !zeros(2)) return false;
  if (i < time.size() && time[i] == ':') {
    ++i;
    if (!zeros(2)) return false;
    if (i < time.size() && (time[i] == '.' || time[i] == ',')) {
      ++i;
      while (i < time.size() && time[i] == '0') ++i;
    }
  }
  if (i == time.size()) return true;
  if (time[i] == 'Z' || time[i] == 'z') return i + 1 == time.size();
  if (time[i] != '+' && time[i] != '-') return false;
  ++i;
  std::size_t digits = 0;
  for (; i < time.size(); ++i) {
    if (is_digit(time[i])) {
      ++digits;
    } else if (time[i] != ':') {
      return false;
    }
  }
  return digits == 2 || digits == 4;
}

// A date value as the field's rules read it: a timestamp's midnight time
// left out, a slashed date put in day/month/year order. False (with the
// refusal in `message`) for a time of day other than midnight.
// `ambiguous` tells whether the date was slashed with its first two numbers
// both 1-12 and different, so that the other order would read it too.
bool date_text(std::string_view value, DateOrder order, const char* field, std::string& out, bool& ambiguous,
               std::string& message) {
  std::string_view t = trimmed(value);
  // A time follows the date after a blank or a 'T'.
  std::size_t split = t.find(' ');
  if (split == std::string_view::npos) {
    split = t.find('T');
    if (split != std::string_view::npos && (split + 1 >= t.size() || !is_digit(t[split + 1])))
      split = std::string_view::npos;
  }
  if (split != std::string_view::npos) {
    const std::string_view time = trimmed(t.substr(split + 1));
    if (!is_midnight(time)) {
      message = format("Value %.*s holds a time of day, which date field %s cannot hold", static_cast<int>(t.size()),
                       t.data(), field);
      return false;
    }
    t = trimmed(t.substr(0, split));
  }
  out.assign(t);
  // Three runs of digits with one other character between them; a first
  // run of four digits is ISO, whatever the order.
  std::string_view parts[3];
  char separators[2] = {0, 0};
  std::size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    const std::size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == start) return true;
    parts[k] = t.substr(start, i - start);
    if (k < 2) {
      if (i >= t.size()) return true;
      separators[k] = t[i++];
    }
  }
  if (i != t.size() || parts[0].size() == 4) return true;
  auto small = [](std::string_view digits) { return digits.size() <= 2 && std::stoi(std::string(digits)) <= 12; };
  ambiguous = order != DateOrder::kYearMonthDay && small(parts[0]) && small(parts[1]) &&
              std::stoi(std::string(parts[0])) != std::stoi(std::string(parts[1]));
  if (order == DateOrder::kDayMonthYear) return true;
  const std::string_view day = order == DateOrder::kMonthDayYear ? parts[1] : parts[2];
  const std::string_view month = order == DateOrder::kMonthDayYear ? parts[0] : parts[1];
  const std::string_view year = order == DateOrder::kMonthDayYear ? parts[2] : parts[0];
  out.assign(day);
  out += separators[0];
  out.append(month);
  out += separators[1];
  out.append(year);
  return true;
}

// A number written with a decimal comma as the field's rules read it
// (point). A point in it is refused: with a decimal comma it would be a
// thousands separator, and reading it as a decimal point would store a
// value a thousand times too small.
bool decimal_comma_text(std::string_view value, const char* field, std::string& out, std::string& message) {
  const std::string_view t = trimmed(value);
  if (t.find('.') != std::string_view::npos) {
    message = format("Value %.*s is not a number for field %s (the decimal mark is a comma here)",
                     static_cast<int>(t.size()), t.data(), field);
    return false;
  }
  out.assign(t);
  for (char& c : out) {
    if (c == ',') c = '.';
  }
  return true;
}

// A number written with an exponent ("1.166785e+001", as C's %e and
// databases write large and small reals) as plain decimal digits, which the
// field's rules then round; anything else as it is.
std::string_view plain_number(std::string_view value, std::string& out) {
  const std::string_view t = trimmed(value);
  const std::size_t e = t.find_first_of("eE");
  if (e == std::string_view::npos || e == 0) return value;
  double number = 0;
  const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), number);
  if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(number)) return value;
  char digits[400];
  const auto printed = std::to_chars(digits, digits + sizeof digits, number, std::chars_format::fixed);
  if (printed.ec != std::errc()) return value;
  out.assign(digits, printed.ptr);
  return out;
}

// The page to suggest for text that is not UTF-8: cp1252 holds every byte
// that spreadsheets' Western text uses; bytes it leaves undefined point to
// a DOS page.
std::string_view suggested_page(std::string_view bytes) {
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) return "cp850";
  }
  return "cp1252";
}

// The field a header value names, or -1: the value (UTF-8) without blanks
// around it, in the table's page, and without the type and width
// LibreOffice writes after a dBASE field's name ("NAME,C,20", "QTY,N,8,2").
// `shown` is the name as a message shows it.
int column_field(std::string_view value, const Table& table, const Codepage& page, std::string& shown) {
  shown.assign(trimmed(value));
  std::string name;
  if (!page.encode(shown, name, nullptr)) return -1;
  int field = table.field_index(name);
  const std::size_t comma = name.find(',');
  if (field < 0 && comma != std::string::npos) {
    const std::string_view rest = std::string_view(name).substr(comma + 1);
    // A type letter, then a width and decimals when the type has them
    // ("BORN,D", "NAME,C,20", "QTY,N,8,2").
    bool typed = !rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0])) && (rest.size() == 1 || rest[1] == ',');
    for (std::size_t i = 2; typed && i < rest.size(); ++i) typed = is_digit(rest[i]) || rest[i] == ',';
    if (typed) field = table.field_index(name.substr(0, comma));
  }
  return field < table.field_count() ? field : -1;
}

// The values of a header row's bytes split at `separator` (quotes undone;
// the row's line end left out).
std::vector<std::string> split_header(std::string_view row, char separator) {
  std::vector<std::string> values(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (c == '"') {
      if (quoted && i + 1 < row.size() && row[i + 1] == '"') {
        values.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && (c == '\r' || c == '\n')) {
      break;
    } else if (!quoted && c == separator) {
      values.emplace_back();
    } else {
      values.back() += c;
    }
  }
  if (values[0].compare(0, 3, "\xEF\xBB\xBF") == 0) values[0].erase(0, 3);
  return values;
}

// The separator of a header row: of ',', ';' and tab, the one that splits
// it into the most columns naming fields of `table` (',' before ';' before
// tab on a tie; LibreOffice's "NAME,C,20;QTY,N,8,2" holds commas in its
// names and is split at its semicolons).
char find_separator(std::string_view row, const Table& table, const Codepage& page, const Codepage& encoding) {
  char best = ',';
  std::size_t best_named = 0;
  for (const char separator : {',', ';', '\t'}) {
    std::size_t named = 0;
    std::string shown;
    for (const std::string& value : split_header(row, separator))
      named += column_field(encoding.is_utf8() ? value : encoding.decode(value), table, page, shown) >= 0;
    if (named > best_named) {
      best = separator;
      best_named = named;
    }
  }
  return best;
}


// The rows of a CSV export, made on the caller's thread (with the
// messages due, once for each column) or on a walk's workers (which leave
// a row that would say anything to the caller's thread: walk_rows).
class CsvRows : public RowMaker {
 public:
  CsvRows(const Table& table, const RecordCodec& codec, const Codepage& page, const Codepage& encoding,
          std::vector<Column>& columns)
      : table_(table), codec_(codec), page_(page), encoding_(encoding), same_page_(&page == &encoding),
        columns_(columns) {}

  // Per thread: room for texts, and the memo file read through a handle
  // of its own.
  struct Scratch {
    std::string text;     // A text decoded.
    std::string in_page;  // And encoded in the file's page.
    std::string memo, memo_problem;  // Room for a memo's text, and why it could not be read.
    std::unique_ptr<MemoFile> own_memo;
    MemoFile* memo_file = nullptr;
  };

  bool begin(unsigned workers) override {
    const bool memo = has_memo();
    try {
      workers_.clear();
      workers_.resize(workers);
      for (Scratch& w : workers_) {
        if (!memo || table_.memo() == nullptr) continue;
        w.own_memo = table_.memo()->reader();
        if (w.own_memo == nullptr) return false;
        w.memo_file = w.own_memo.get();
      }
    } catch (const std::bad_alloc&) {
      workers_.clear();
      return false;
    }
    return true;
  }

  bool make(unsigned worker, uint32_t record, const char* data, std::size_t size, std::string& out) override {
    return row(workers_[worker], record, data, size, out, false) == Made::kRow;
  }

  void ahead(unsigned worker, const char* records, std::size_t count, std::size_t record_length) override {
    // The window of the worker's memo reads ends a block past the highest
    // memo of the range (its records' memos are read in block order when
    // they were written in record order).
    Scratch& w = workers_[worker];
    if (w.memo_file == nullptr) return;
    uint32_t highest = 0;
    for (const Column& c : columns_) {
      if (!c.memo) continue;
      const FieldDesc& field = table_.field(c.field);
      const std::size_t offset = field.offset() & 0xFFFFu;
      if (offset + field.length() + 1 > record_length) continue;
      for (std::size_t k = 0; k < count; ++k) {
        uint32_t block = 0;
        if (memo_pointer(field, records + k * record_length + 1 + offset, block)) highest = std::max(highest, block);
      }
    }
    w.memo_file->limit_window((uint64_t{highest} + 2) * w.memo_file->block_size());
  }

  std::size_t row_bytes_hint() const override {
    // The record's text, a memo's 200 bytes or so.
    return table_.record_length() + (has_memo() ? 256 : 0) + 8;
  }

  enum class Made { kRow, kLeft, kRefused };
  // Appends the row of the record with `data` (`size` bytes after its
  // flag), ended by CR LF. Reporting (the caller's thread): an invalid
  // value or a memo that cannot be read goes out empty, said once for its
  // column; a character that the file's page cannot hold is reported and
  // kRefused (the row in `out` cut short). Not reporting (a worker): any
  // of these is kLeft, with nothing appended.
  Made row(Scratch& s, uint32_t record, const char* data, std::size_t size, std::string& out, bool reporting) {
    const std::size_t start = out.size();
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      Column& c = columns_[k];
      if (k > 0) out += ',';
      std::string_view bytes;
      if (c.memo) {
        const Made m = memo_column(s, c, record, data, size, out, bytes, reporting);
        if (m == Made::kLeft) {
          out.resize(start);
          return m;
        }
        if (bytes.data() == nullptr) continue;
      } else if (c.text) {
        const FieldSlot& slot = codec_.slot(c.field);
        const std::size_t at = std::min<std::size_t>(slot.offset, size);
        bytes = std::string_view(data + at, std::min<std::size_t>(slot.length, size - at));
        // The text ends at a NUL (the padding some writers use); trailing
        // blanks are padding.
        bytes = bytes.substr(0, bytes.find('\0'));
        while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
      } else {
        const FieldValue v = codec_.append_csv(c.field, data, size, out);
        if (v.kind == ValueKind::kInvalid) {
          if (!reporting) {
            out.resize(start);
            return Made::kLeft;
          }
          if (!c.warned) {
            // Exported empty, and said so once for the column.
            c.warned = true;
            std::string shown;
            for (char ch : v.text) shown += static_cast<unsigned char>(ch) < 0x20 ? '?' : ch;
            report(kNoError, "Field %s of record %u holds %s, which is not a valid value: exported empty (and so is every such value of the field)",
                   c.name, static_cast<unsigned>(record), page_.decode(shown).c_str());
          }
        }
        if (v.kind != ValueKind::kText) continue;
        bytes = v.text;
      }
      if (!append_text(s, bytes, out)) {
        if (!reporting) {
          out.resize(start);
          return Made::kLeft;
        }
        report(1, "Record %u: field %s holds a character that %s cannot hold", static_cast<unsigned>(record), c.name,
               std::string(encoding_.name()).c_str());
        return Made::kRefused;
      }
    }
    out += "\r\n";
    return Made::kRow;
  }

  // Appends text in the table's page to the row, in the file's page. False
  // when the file's page cannot hold one of its characters.
  bool append_text(Scratch& s, std::string_view bytes, std::string& row) const {
    if (is_ascii(bytes) || (same_page_ && !page_.is_utf8())) {
      append_value(bytes, row);
      return true;
    }
    if (encoding_.is_utf8()) {
      // Decoded straight into the row; quoted afterwards in the rare case
      // that the text needs it.
      const std::size_t start = row.size();
      page_.decode(bytes, row);
      if (needs_quotes(std::string_view(row).substr(start))) {
        s.text.assign(row, start, std::string::npos);
        row.resize(start);
        append_value(s.text, row);
      }
      return true;
    }
    s.text.clear();
    page_.decode(bytes, s.text);
    s.in_page.clear();
    if (!encoding_.encode(s.text, s.in_page, nullptr)) return false;
    append_value(s.in_page, row);
    return true;
  }

 private:
  bool has_memo() const {
    for (const Column& c : columns_)
      if (c.memo) return true;
    return false;
  }

  // A memo column: the memo's text in place of its block number, taken
  // from the memo file's read-ahead bytes straight into the row (`bytes`
  // left null), or into `bytes` to decode into the row (text past ASCII in
  // another page). A memo that cannot be read, or binary data, goes out
  // empty, said once for its field (kLeft when not reporting). Out of line:
  // it keeps the loop over the plain columns short.
  __attribute__((noinline)) Made memo_column(Scratch& s, Column& c, uint32_t record, const char* data,
                                             std::size_t size, std::string& row, std::string_view& bytes,
                                             bool reporting) {
    bytes = {};
    std::string_view text;
    if (!memo_view_stored(table_, s.memo_file, data, size, c.field, text, s.memo, &s.memo_problem)) {
      if (!reporting) return Made::kLeft;
      if (!c.warned) {
        c.warned = true;
        report(kNoError, "Record %u: memo field %s cannot be read (%s): exported empty",
               static_cast<unsigned>(record), c.name, s.memo_problem.c_str());
      }
    }
    text = memo_without_padding(text);
    const MemoScan scan = scan_memo(text);
    if (scan.nul) {  // Binary data: no text (memo_is_binary).
      if (!reporting) return Made::kLeft;
      if (!c.warned)
        report(kNoError, "Record %u: memo field %s holds binary data: exported empty (and so is every such memo)",
               static_cast<unsigned>(record), c.name);
      c.warned = true;
      return Made::kRow;
    }
    // Text in the file's page already: straight into the row.
    if (scan.high && !(same_page_ && !page_.is_utf8())) {
      // An empty view of a memo is no null view: the caller decodes it.
      bytes = text.data() != nullptr ? text : std::string_view("", 0);
      return Made::kRow;
    }
    if (scan.quote) {
      append_quoted(text, row);
    } else if (scan.quoted) {
      row += '"';
      row.append(text);
      row += '"';
    } else {
      row.append(text);
    }
    return Made::kRow;
  }

  const Table& table_;
  const RecordCodec& codec_;
  const Codepage& page_;
  const Codepage& encoding_;
  const bool same_page_;
  std::vector<Column>& columns_;
  std::vector<Scratch> workers_;
};

}  // namespace

bool csv_export(Database& db, std::string_view criterion, std::string_view file_name, const Codepage& encoding) {
  const std::string name(file_name);
  if (!output_spares_database(db, file_name, "export to")) return false;
  Criterion selection(*db.record_buffer(), db.environment());
  if (!selection.set(criterion)) return false;
  // Built beside the file it replaces: a failed export leaves that as it was.
  FileHandle out;
  if (!out.open_beside(name, "wb")) return false;

  const Table& table = *db.table();
  const RecordCodec codec(table);
  std::vector<Column> columns;
  RowWriter writer(out, name);
  CsvRows made(table, codec, db.codepage(), encoding, columns);
  CsvRows::Scratch scratch;  // The caller's thread's.
  scratch.memo_file = table.memo();
  for (int i = 0; i < table.field_count(); ++i) {
    const FieldSlot& slot = codec.slot(i);
    // _NullFlags is no column: its bits are in the other columns' values.
    if (slot.system) continue;
    const bool plain_text = codec.stores_text(i) && (slot.type == 'C') && slot.null_bit < 0;
    columns.push_back(Column{i, plain_text, table.field(i).name()});
    columns.back().memo = is_memo_field(table.field(i));
    if (columns.size() > 1) writer.block() += ',';
    if (!made.append_text(scratch, table.field(i).name(), writer.block()))
      return report(1, "Field name %s holds a character that %s cannot hold", table.field(i).name(),
                    std::string(encoding.name()).c_str());
  }
  if (!writer.end_row()) return false;

  // A table without records gets the header row alone; a read failure keeps
  // the rows written before it. Rows are made on every core (walk_rows);
  // a row that says something is made here, in its turn.
  // The rows made on the workers go to the writer as they are; the
  // writer is done with a batch's before its buffers are used again.
  struct Sink : RowSink {
    RowWriter& writer;
    CsvRows& made;
    CsvRows::Scratch& scratch;
    const RecordBuffer& buffer;
    uint64_t before_last = 0;  // Bytes handed over before the last release.
    Sink(RowWriter& w, CsvRows& m, CsvRows::Scratch& s, const RecordBuffer& b)
        : writer(w), made(m), scratch(s), buffer(b) {}
    bool take(std::string_view rows) override { return writer.write_view(rows); }
    bool visit(uint32_t record) override {
      std::string& row = writer.block();
      if (made.row(scratch, record, buffer.data(), buffer.size(), row, true) != CsvRows::Made::kRow) {
        writer.flush();
        return false;
      }
      return !writer.block_full() || writer.flush();
    }
    void release() override {
      writer.wait_written(before_last);
      before_last = writer.handed();
    }
    void settle() override { writer.wait_written(writer.handed()); }
  } sink(writer, made, scratch, *db.record_buffer());
  const WalkEnd end = walk_rows(db, selection, "Exporting records", made, sink);
  if (end == WalkEnd::kStopped) return false;
  if (end == WalkEnd::kReadFailed) {
    writer.finish();
    return false;
  }
  return writer.finish() && out.put_in_place();
}

bool csv_import(Database& db, bool overwrite, std::string_view file_name, const Codepage& encoding) {
  CsvReadOptions options;
  options.encoding = &encoding;
  options.separator = ',';
  return csv_import(db, overwrite, file_name, options);
}

bool csv_import(Database& db, bool overwrite, std::string_view file_name, const CsvReadOptions& options) {
  const std::string name(file_name);
  if (!output_differs(file_name, db.table_name(), "table", "import from")) return false;
  FileHandle in;
  if (!in.open(name, "rb")) return false;
  // A file of UTF-16 text ("Unicode text" from a spreadsheet) is read as
  // the UTF-8 it decodes to; its length is still that of the file.
  Utf16Input text_input(in.stream());
  if (text_input.stream() == nullptr) return report_code(kOutOfMemory);
  std::FILE* f = text_input.stream();
  RowReader reader(f);
  const Codepage& encoding = text_input.decoding()            ? Codepage::utf8()
                             : options.encoding != nullptr ? *options.encoding
                                                           : Codepage::utf8();
  if (text_input.decoding()) report(kNoError, "%s is read as UTF-16 text (its byte order mark)", name.c_str());
  char separator = options.separator;
  // A first line "sep=;", which some programs write for a spreadsheet to
  // take the separator from, names it and is no row.
  std::string header_row = reader.read_header_ahead();
  {
    std::string_view first = header_row;
    if (first.compare(0, 3, "\xEF\xBB\xBF") == 0) first.remove_prefix(3);
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.remove_suffix(1);
    if (first.size() == 5 && first.compare(0, 4, "sep=") == 0) {
      const char named = first[4];
      reader.drop_ahead();
      header_row = reader.read_header_ahead();
      if (separator == 0) {
        separator = named;
        report(kNoError, "Separator %s named by the first line of %s",
               named == '\t' ? "tab" : ("'" + std::string(1, named) + "'").c_str(), name.c_str());
      }
    }
  }
  if (separator == 0) {
    separator = find_separator(header_row, *db.table(), db.codepage(), encoding);
    if (separator == ';') report(kNoError, "Separator ';' found in the header row of %s", name.c_str());
    if (separator == '\t') report(kNoError, "Separator tab found in the header row of %s", name.c_str());
  }
  reader.set_separator(separator);
  const bool decimal_comma = options.decimal_comma < 0 ? separator == ';' : options.decimal_comma == 1;
  // A UTF-8 file must be valid UTF-8: checked row by row, so that the
  // refusal can name the page the file is more likely in.
  const bool check_utf8 = encoding.is_utf8();
  std::vector<std::string> values;
  std::string error;
  // Text that is no UTF-16 ends the reading as the end of the file would:
  // that, not what the reading then made of it, is what went wrong.
  auto not_utf16 = [&] {
    return report(1, "Line %u of %s is not UTF-16 text: %s", reader.row_line(), name.c_str(),
                  text_input.problem().c_str());
  };
  const bool header = reader.next(values, error);
  if (!text_input.problem().empty()) return not_utf16();
  if (!header) return report(1, "%s is empty!", name.c_str());
  if (!error.empty()) return report(1, "Line %u: %s", reader.row_line(), error.c_str());
  // A byte order mark before the header row is no part of it (nor the quotes
  // of a first name quoted after it). Taken off the value rather than the
  // stream, which may be a pipe.
  if (values[0].compare(0, 3, "\xEF\xBB\xBF") == 0) {
    values[0].erase(0, 3);
    if (values[0].size() >= 2 && values[0].front() == '"' && values[0].back() == '"')
      values[0] = values[0].substr(1, values[0].size() - 2);
  }
  auto not_utf8 = [&](unsigned line, const std::vector<std::string>& row) {
    for (const std::string& v : row) {
      if (!is_valid_utf8(v))
        return report(1, "Line %u of %s is not UTF-8 text: name its code page (--encoding %s)", line, name.c_str(),
                      std::string(suggested_page(v)).c_str()),
               true;
    }
    return false;
  };
  if (check_utf8 && not_utf8(reader.row_line(), values)) return false;
  // UTF-16 without its byte order mark reads as letters between NUL bytes:
  // no name would match, and the refusal would not say why.
  for (const std::string& header : values) {
    if (header.find('\0') != std::string::npos)
      return report(1, "The header row of %s holds NUL bytes: if it is UTF-16 text, save it with its byte order mark "
                    "or as UTF-8", name.c_str());
  }

  Table& table = *db.table();
  // Column k's field, or -1.
  std::vector<int> fields;
  std::vector<std::string> skipped;
  for (const std::string& header : values) {
    std::string n;
    const int field = column_field(encoding.is_utf8() ? header : encoding.decode(header), table, db.codepage(), n);
    if (field < 0) {
      skipped.push_back(n);
      fields.push_back(-1);
    } else {
      fields.push_back(field);
    }
  }
  if (skipped.size() == fields.size()) {
    return report(1, "No column of %s names a field of %s: nothing was imported", name.c_str(),
                  db.table_name().c_str());
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& n : skipped) list += (list.empty() ? "" : ", ") + n;
    if (skipped.size() == 1)
      report(kNoError, "Column %s is not a field of %s: skipped", list.c_str(), db.table_name().c_str());
    else
      report(kNoError, "Columns %s are not fields of %s: skipped", list.c_str(), db.table_name().c_str());
  }
  const std::size_t width = fields.size();
  if (!begin_import(db, overwrite)) return false;

  RecordBuffer& buffer = *db.record_buffer();
  RecordAppender appender(table, db.table_change_held());
  const Codepage& page = db.codepage();
  const RecordCodec codec(table);
  const int this_year = current_year();
  std::string text, bytes, message, taken;
  std::string exponent;
  bool said_order = false;  // Has the notice of the date order been given?
  // All or nothing: a bad row leaves the table as it was.
  auto stop = [&](const char* format_text, auto... args) {
    report(1, format_text, args...);
    appender.abandon();
    return end_import(db, false);
  };
  // By the bytes of the file read; a pipe, whose length is not known, shows
  // no share (and hears no cancel).
  struct stat st {};
  const bool sized = ::fstat(fileno(in.stream()), &st) == 0 && S_ISREG(st.st_mode);
  ProgressTask progress("Importing records", sized ? static_cast<std::uint64_t>(st.st_size) : 0);
  while (reader.next(values, error)) {
    const unsigned line = reader.row_line();
    if (sized && !progress.step(text_input.decoding() ? text_input.consumed() : reader.offset())) {
      report_cancelled();
      appender.abandon();
      return end_import(db, false);
    }
    if (!text_input.problem().empty()) {
      not_utf16();
      appender.abandon();
      return end_import(db, false);
    }
    if (!error.empty()) return stop("Line %u: %s", line, error.c_str());
    // A line with nothing on it is no row.
    if (values.size() == 1 && values[0].empty() && width != 1) continue;
    if (values.size() != width)
      return stop("Line %u: %zu values where the header row has %zu", line, values.size(), width);
    if (check_utf8) {
      for (const std::string& v : values) {
        if (!is_valid_utf8(v))
          return stop("Line %u of %s is not UTF-8 text: name its code page (--encoding %s)", line, name.c_str(),
                      std::string(suggested_page(v)).c_str());
      }
    }
    buffer.clear();
    for (std::size_t k = 0; k < width; ++k) {
      if (fields[k] < 0) continue;
      const FieldDesc& field = table.field(fields[k]);
      std::string_view value = values[k];
      if (!encoding.is_utf8()) {
        text.clear();
        encoding.decode(values[k], text);
        value = text;
      }
      if (is_memo_field(field)) {
        // The text goes to the memo file; the field gets its block number.
        bytes.clear();
        char32_t refused = 0;
        if (!page.encode(value, bytes, &refused))
          return stop("Line %u: field %s holds the character U+%04X, which %s cannot hold", line, field.name(),
                      static_cast<unsigned>(refused), std::string(page.name()).c_str());
        buffer.set_memo_edit(fields[k], bytes);
        continue;
      }
      const std::string_view original = value;
      const char type = field.type();
      if (type == 'C') {
        // A text the field cannot hold whole is refused, not cut: a cut
        // value would be a record misstated without a word.
        std::string_view kept = value;
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
        bytes.clear();
        if (page.encode(kept, bytes, nullptr) && bytes.size() > field.length())
          return stop("Line %u: the text of field %s is longer than its %u characters", line, field.name(),
                      unsigned{field.length()});
      }
      if (type == 'L') {
        value = logical_letter(value);
      } else if (type == 'D') {
        bool ambiguous = false;
        if (!date_text(value, options.date_order.value_or(DateOrder::kDayMonthYear), field.name(), taken, ambiguous,
                       message))
          return stop("Line %u: %s", line, message.c_str());
        if (ambiguous && !options.date_order && !said_order) {
          report(kNoError, "Line %u: slashed dates are read as day/month/year (--date-order mdy reads month/day/year)",
                 line);
          said_order = true;
        }
        value = taken;
      } else if (is_number_type(type)) {
        if (decimal_comma) {
          if (!decimal_comma_text(value, field.name(), taken, message))
            return stop("Line %u: %s", line, message.c_str());
          value = taken;
        }
        value = plain_number(value, exponent);
      }
      // A number with an exponent that fits as written but not at the
      // field's decimals (N 19.17 holding 1.166785e+001) is kept as written,
      // right-aligned, as its writer stored it.
      const bool taken_ok = codec.store_text(fields[k], buffer.data(), buffer.size(), page, value, this_year, message);
      const bool from_exponent = value.data() == exponent.data();
      if (!taken_ok && from_exponent && trimmed(original).size() <= field.length()) {
        const std::string_view t = trimmed(original);
        bytes.assign(field.length() - t.size(), ' ');
        bytes.append(t);
        const FieldRef ref = buffer.field_ref(fields[k]);
        std::memcpy(ref.data, bytes.data(), std::min<std::size_t>(ref.length, bytes.size()));
      } else if (!taken_ok) {
        // The refusal shows the value as the file has it.
        const std::string_view as_read = trimmed(original);
        const std::string_view as_taken = trimmed(value);
        if (as_read != as_taken && !as_taken.empty()) {
          const std::size_t at = message.find(as_taken);
          if (at != std::string::npos) message.replace(at, as_taken.size(), as_read);
        }
        return stop("Line %u: %s", line, message.c_str());
      }
    }
    if (!write_memo_edits(buffer, false)) {
      appender.abandon();
      return end_import(db, false);
    }
    if (!appender.append(buffer)) return end_import(db, false);
  }
  if (!text_input.problem().empty()) {
    not_utf16();
    appender.abandon();
    return end_import(db, false);
  }
  if (reader.failed()) return stop("Problem reading file %s", name.c_str());
  return end_import(db, appender.finish());
}

}  // namespace tally
