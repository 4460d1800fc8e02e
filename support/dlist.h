// dlist: a doubly linked list of untyped element pointers with one cursor.
//
// Invariant: the cursor designates a node whenever the list is not empty.
// insert() puts the new element after the cursor and moves the cursor onto
// it, so inserts into a list nobody walked in between append in order.
// Status results: 0 success, 12 out of memory, 60 empty list, 61 no further
// element. get() and linkout() on an empty list report code 60.
//
// A list made with owns_elements releases its elements with the deleter it
// was given (std::free for a plain dlist) on clear() and destruction; other
// lists are emptied by their owner with linkout(). typed_dlist<T> is the thin
// typed front that every use of the list goes through.
#ifndef TALLY_SUPPORT_DLIST_H_
#define TALLY_SUPPORT_DLIST_H_

#include <cstdlib>

namespace tally {

class dlist {
 public:
  using Deleter = void (*)(void*);

  static constexpr int kOk = 0;
  static constexpr int kOutOfMemory = 12;
  static constexpr int kEmpty = 60;
  static constexpr int kNoFurther = 61;

  explicit dlist(bool owns_elements, Deleter deleter = &std::free);
  dlist(void* element, bool owns_elements, Deleter deleter = &std::free);
  dlist(const dlist&) = delete;
  dlist& operator=(const dlist&) = delete;
  ~dlist();

  int count() const { return count_; }
  int first();
  int last();
  int next();
  // The cursor's element; reports "dlist is empty (get)" on an empty list.
  void* get();
  // Inserts after the cursor (appends when there is none); the new node
  // becomes the cursor.
  int insert(void* element);
  // Unlinks the cursor's node and returns its element without releasing it.
  // The cursor moves to the following node, or to the preceding one when
  // the last node was removed.
  void* linkout();
  void clear();

 private:
  struct Node {
    Node* prev;
    Node* next;
    void* element;
  };

  bool owns_elements_;
  Deleter deleter_;
  int count_ = 0;
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* cursor_ = nullptr;
};

// The typed front: forwards to dlist and converts the element pointer.
// Owning fronts delete their elements with `delete`.
template <typename T>
class typed_dlist {
 public:
  explicit typed_dlist(bool owns_elements)
      : list_(owns_elements, [](void* p) { delete static_cast<T*>(p); }) {}

  int count() const { return list_.count(); }
  int first() { return list_.first(); }
  int last() { return list_.last(); }
  int next() { return list_.next(); }
  T* get() { return static_cast<T*>(list_.get()); }
  int insert(T* element) { return list_.insert(element); }
  T* linkout() { return static_cast<T*>(list_.linkout()); }
  void clear() { list_.clear(); }

 private:
  dlist list_;
};

}  // namespace tally

#endif  // TALLY_SUPPORT_DLIST_H_
