#include "support/utf16_input.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace tally {

struct Utf16Input::Decoder {
  std::FILE* in = nullptr;
  bool big_endian = false;
  std::uint64_t consumed = 0;
  std::string problem;  // Once the reading has come to the fault.
  std::string fault;    // What the decoding stopped at, ahead of the reading.

  unsigned char bytes[1 << 16];
  std::string out;      // Decoded and not given yet, from out_at.
  std::size_t out_at = 0;
  int odd_byte = -1;    // A unit's first byte, its second not read yet.
  char16_t high = 0;    // A high surrogate waiting for its low one.
  bool ended = false;   // Nothing more comes from the input.

  void put(char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // One code unit; false (problem set) when the text is no UTF-16.
  bool unit(char16_t u) {
    if (high != 0) {
      if (u < 0xDC00 || u > 0xDFFF) return fail("a surrogate without its pair");
      put(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (u - 0xDC00));
      high = 0;
      return true;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      high = u;
      return true;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return fail("a surrogate without its pair");
    put(u);
    return true;
  }

  bool fail(const char* what) {
    fault = what;
    ended = true;
    return false;
  }

  // Decodes the next piece of the input into `out`; false at its end or
  // when it stopped (problem set, or the input failed).
  bool refill() {
    out.clear();
    out_at = 0;
    if (ended) return false;
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, in);
    consumed += n;
    std::size_t at = 0;
    auto take = [&](int first, int second) {
      const char16_t u = big_endian ? static_cast<char16_t>(first << 8 | second)
                                    : static_cast<char16_t>(second << 8 | first);
      return unit(u);
    };
    if (odd_byte >= 0 && n > 0) {
      if (!take(odd_byte, bytes[0])) return !out.empty();
      odd_byte = -1;
      at = 1;
    }
    for (; at + 1 < n; at += 2) {
      if (!take(bytes[at], bytes[at + 1])) return !out.empty();
    }
    if (at < n) odd_byte = bytes[at];
    if (n == 0) {
      ended = true;
      if (std::ferror(in) != 0) fault = "the file could not be read";
      else if (odd_byte >= 0) fault = "it ends in the middle of a character";
      else if (high != 0) fault = "a surrogate without its pair";
    }
    return !out.empty() || !ended;
  }
};

namespace {

ssize_t read_decoded(void* cookie, char* buffer, std::size_t size) {
  auto& d = *static_cast<Utf16Input::Decoder*>(cookie);
  while (d.out_at == d.out.size()) {
    if (!d.refill() && d.out.empty()) {
      if (d.fault.empty()) return 0;
      d.problem = d.fault;
      errno = EILSEQ;
      return -1;
    }
  }
  const std::size_t n = std::min(size, d.out.size() - d.out_at);
  std::memcpy(buffer, d.out.data() + d.out_at, n);
  d.out_at += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

Utf16Input::Utf16Input(std::FILE* in) : stream_(in) {
  const int first = std::getc(in);
  const int second = first == EOF ? EOF : std::getc(in);
  const bool little = first == 0xFF && second == 0xFE;
  const bool big = first == 0xFE && second == 0xFF;
  if (!little && !big) {
    // The C library keeps more than one byte put back.
    if (second != EOF) std::ungetc(second, in);
    if (first != EOF) std::ungetc(first, in);
    return;
  }
  decoder_.reset(new (std::nothrow) Decoder);
  if (decoder_ == nullptr) {
    stream_ = nullptr;
    return;
  }
  decoder_->in = in;
  decoder_->big_endian = big;
  decoder_->consumed = 2;
  decoder_->put(0xFEFF);
  cookie_io_functions_t io{};
  io.read = read_decoded;
  stream_ = fopencookie(decoder_.get(), "r", io);
}

Utf16Input::~Utf16Input() {
  if (decoder_ != nullptr && stream_ != nullptr) std::fclose(stream_);
}

std::uint64_t Utf16Input::consumed() const { return decoder_ != nullptr ? decoder_->consumed : 0; }

const std::string& Utf16Input::problem() const {
  static const std::string kNone;
  return decoder_ != nullptr ? decoder_->problem : kNone;
}

}  // namespace tally
