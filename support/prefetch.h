// A hint to start bringing the cache line at an address into the
// processor's cache, for walks that know where they go next before they get
// there. It changes nothing and never faults. On x86 it is written as the
// instruction itself: GCC drops __builtin_prefetch from code whose other
// results are unused, which is exactly where a walk ahead puts it.
#ifndef TALLY_SUPPORT_PREFETCH_H_
#define TALLY_SUPPORT_PREFETCH_H_

namespace tally {

inline void prefetch_line(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace tally

#endif  // TALLY_SUPPORT_PREFETCH_H_
