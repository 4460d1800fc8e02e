/*
 * Implements the list operations around one shared cursor: first(), last() and next() move it,
 * get() and linkout() act on its node, and insert() places after it. A move that cannot be made
 * returns a status and leaves the cursor alone, without reporting. The list frees its nodes, but
 * releases elements only in clear() and only when it owns them.
 */
#include "support/dlist.h"

#include <new>

#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

dlist::dlist(bool owns_elements, Deleter deleter) : owns_elements_(owns_elements), deleter_(deleter) {}

dlist::dlist(void* element, bool owns_elements, Deleter deleter) : dlist(owns_elements, deleter) {
  insert(element);
}

dlist::~dlist() { clear(); }

int dlist::first() {
  if (first_ == nullptr) return kEmpty;
  cursor_ = first_;
  return kOk;
}

int dlist::last() {
  if (last_ == nullptr) return kEmpty;
  cursor_ = last_;
  return kOk;
}

int dlist::next() {
  if (cursor_ == nullptr || cursor_->next == nullptr) return kNoFurther;
  cursor_ = cursor_->next;
  return kOk;
}

void* dlist::get() {
  if (cursor_ == nullptr) {
    report(kEmpty, "dlist is empty (get)");
    return nullptr;
  }
  return cursor_->element;
}

int dlist::insert(void* element) {
  Node* node = try_make<Node>(nullptr, nullptr, element).release();
  if (node == nullptr) {
    report_code(tally::kOutOfMemory);
    return kOutOfMemory;
  }
  Node* after = cursor_ != nullptr ? cursor_ : last_;
  if (after == nullptr) {
    first_ = last_ = node;
  } else {
    node->prev = after;
    node->next = after->next;
    if (after->next != nullptr)
      after->next->prev = node;
    else
      last_ = node;
    after->next = node;
  }
  cursor_ = node;
  ++count_;
  return kOk;
}

void* dlist::linkout() {
  if (cursor_ == nullptr) {
    report(kEmpty, "dlist is empty (linkout)");
    return nullptr;
  }
  Node* node = cursor_;
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    first_ = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    last_ = node->prev;
  // From 2 in 1, 2, 3 the cursor moves to 3; from 3 it falls back to 2. Removing the sole node
  // leaves it null.
  cursor_ = node->next != nullptr ? node->next : node->prev;
  void* element = node->element;
  delete node;
  --count_;
  return element;
}

void dlist::clear() {
  if (owns_elements_) {
    // Elements go in the cursor's order: starting on 2 of 1, 2, 3 they are released as 2, 3, 1,
    // each unlinked before the deleter sees it.
    while (count_ != 0) {
      void* element = linkout();
      if (element != nullptr && deleter_ != nullptr) deleter_(element);
    }
  }
  // Frees the bare nodes of a list that does not own its elements; for an owning list the loop
  // above has left none.
  while (first_ != nullptr) {
    Node* next = first_->next;
    delete first_;
    first_ = next;
  }
  last_ = cursor_ = nullptr;
  count_ = 0;
}

}  // namespace tally
