// The common base of the items kept in named containers (field descriptors,
// tables): a container finds an item by calling its virtual name().
#ifndef TALLY_SUPPORT_NAMED_ITEM_H_
#define TALLY_SUPPORT_NAMED_ITEM_H_

namespace tally {

class NamedItem {
 public:
  NamedItem() = default;
  NamedItem(const NamedItem&) = default;
  NamedItem& operator=(const NamedItem&) = default;
  virtual ~NamedItem() = default;

  // The item's name for lookup, or nullptr when it has none.
  virtual const char* name() const { return nullptr; }
  // Two hooks that answer 0; no item overrides them.
  virtual int hook1() const { return 0; }
  virtual int hook2() const { return 0; }
};

}  // namespace tally

#endif  // TALLY_SUPPORT_NAMED_ITEM_H_
