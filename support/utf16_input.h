// Utf16Input: a text input read as UTF-8 whatever of UTF-8 or UTF-16 it
// holds. Spreadsheets save "Unicode text" as UTF-16 (little-endian from
// most, big-endian from some), always with a byte order mark first; every
// reader of text built for UTF-8 or a one-byte code page then reads such a
// file through this.
//
// The first two bytes of the input decide: FF FE (little-endian) or FE FF
// (big-endian) make stream() a stream of the text as UTF-8, its byte order
// mark given as EF BB BF (which a reader of UTF-8 already takes off);
// anything else leaves the input as it is, the bytes looked at put back, and
// stream() is the input itself. The input may be a pipe.
//
// A UTF-16 text that is not one (a surrogate without its pair, an odd byte
// at the end) is no text to guess at: reading stops there as on a read
// error (ferror on stream()) once the reading comes to it, and problem()
// then says what was wrong (empty until then).
#ifndef TALLY_SUPPORT_UTF16_INPUT_H_
#define TALLY_SUPPORT_UTF16_INPUT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tally {

class Utf16Input {
 public:
  // Looks at the first bytes of `in`, which must stay open while this
  // lives. When the decoding stream cannot be made (no memory), stream() is
  // nullptr.
  explicit Utf16Input(std::FILE* in);
  Utf16Input(const Utf16Input&) = delete;
  Utf16Input& operator=(const Utf16Input&) = delete;
  ~Utf16Input();

  std::FILE* stream() const { return stream_; }
  // The input is UTF-16 (stream() decodes it).
  bool decoding() const { return decoder_ != nullptr; }
  // The bytes taken from the input so far, for a share of its length (only
  // meaningful while decoding: otherwise stream() is the input itself).
  std::uint64_t consumed() const;
  // Why the decoding stopped, empty while it did not.
  const std::string& problem() const;

  struct Decoder;

 private:
  std::FILE* stream_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace tally

#endif  // TALLY_SUPPORT_UTF16_INPUT_H_
