// The 32-bit FNV-1a hash: the checksum that closes the index journal and
// the table commit file, so that a file cut short or half written is told
// from a whole one. Changing it would make every journal and commit file
// already on disk unreadable.
#ifndef TALLY_SUPPORT_FNV1A_H_
#define TALLY_SUPPORT_FNV1A_H_

#include <cstddef>
#include <cstdint>

namespace tally {

inline std::uint32_t fnv1a(const unsigned char* bytes, std::size_t size) {
  std::uint32_t h = 2166136261u;  // The offset basis.
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 16777619u;  // The 32-bit FNV prime.
  }
  return h;
}

}  // namespace tally

#endif  // TALLY_SUPPORT_FNV1A_H_
