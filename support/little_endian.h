// Little-endian integers in file images: the .dbf header and descriptors,
// the index file's superblock and nodes. Assembled byte by byte, so they
// are right on any host and at any alignment.
#ifndef TALLY_SUPPORT_LITTLE_ENDIAN_H_
#define TALLY_SUPPORT_LITTLE_ENDIAN_H_

#include <cstdint>

namespace tally {

inline std::uint16_t get_le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t get_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void put_le16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put_le32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace tally

#endif  // TALLY_SUPPORT_LITTLE_ENDIAN_H_
