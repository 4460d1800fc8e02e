/*
 * Tests the cursor rules, status codes and ownership of dlist, and the lookup, growth and
 * ownership of dcarray. The dlist cases mostly store small integers dressed as pointers, and
 * walk() turns a list back into numbers to compare. The dcarray cases use Item, whose destructor
 * can count itself, and the error cases read back the reported messages and last code.
 */
#include "support/dlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "support/dcarray.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;

// These two convert between an integer and an element pointer that is never dereferenced, so they
// suit only lists that do not own their elements.
int value(void* p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }
void* element(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

std::vector<int> walk(dlist& list) {
  std::vector<int> out;
  list.first();
  // Bounded by count() because next() at the end leaves the cursor in place and get() would repeat
  // the last element. The walk leaves the cursor on the last node, so a later insert appends.
  for (int i = 0; i < list.count(); ++i) {
    out.push_back(value(list.get()));
    list.next();
  }
  return out;
}

TEST(DlistTest, InsertsFollowTheCursor) {
  dlist list(false);
  for (int v : {1, 2, 3}) list.insert(element(v));
  EXPECT_THAT(walk(list), ElementsAre(1, 2, 3));

  dlist five(false);
  for (int v : {1, 2, 3, 4, 5}) five.insert(element(v));
  // first() and two next() calls put the cursor on 3, so 9 lands between 3 and 4 and becomes the
  // cursor's element.
  five.first();
  five.next();
  five.next();
  EXPECT_EQ(five.insert(element(9)), 0);
  EXPECT_EQ(value(five.get()), 9);
  EXPECT_THAT(walk(five), ElementsAre(1, 2, 3, 9, 4, 5));
}

TEST(DlistTest, LinkoutMovesTheCursor) {
  dlist list(false);
  for (int v : {1, 2, 3}) list.insert(element(v));
  list.last();
  EXPECT_EQ(value(list.linkout()), 3);
  // Removing the last node sends the cursor back to 2, while removing the first, below, sends it
  // forward to 2.
  EXPECT_EQ(value(list.get()), 2);
  list.first();
  EXPECT_EQ(value(list.linkout()), 1);
  EXPECT_EQ(value(list.get()), 2);

  dlist one(element(7), false);
  EXPECT_EQ(value(one.linkout()), 7);
  EXPECT_EQ(one.count(), 0);
  EXPECT_EQ(one.first(), dlist::kEmpty);
}

TEST(DlistTest, EndsAndEmptyList) {
  dlist list(false);
  list.insert(element(1));
  list.insert(element(2));
  // The cursor is already on 2, the element inserted last, so next() has nowhere to go and must
  // not move it.
  EXPECT_EQ(list.next(), dlist::kNoFurther);
  EXPECT_EQ(value(list.get()), 2);

  dlist empty(false);
  EXPECT_EQ(empty.first(), dlist::kEmpty);
  EXPECT_EQ(empty.last(), dlist::kEmpty);
  EXPECT_EQ(empty.next(), dlist::kNoFurther);
  // Failed moves on an empty list only return a status; the two messages checked below come from
  // get() and linkout().
  EXPECT_TRUE(testing::messages().empty());
  EXPECT_EQ(empty.get(), nullptr);
  EXPECT_EQ(empty.linkout(), nullptr);
  EXPECT_THAT(testing::message_texts(), ElementsAre("dlist is empty (get)", "dlist is empty (linkout)"));
  EXPECT_EQ(last_code(), 60);
}

TEST(DlistTest, OwningListReleasesElements) {
  typed_dlist<std::string> list(true);
  // The strings come from new because typed_dlist's deleter uses delete.
  list.insert(new std::string("a"));
  list.insert(new std::string("b"));
  list.first();
  EXPECT_EQ(*list.get(), "a");
  list.clear();
  EXPECT_EQ(list.count(), 0);
}

// A named item that adds one to the given counter when destroyed; the counter must outlive the
// item, and null means no counting.
struct Item : NamedItem {
  explicit Item(std::string n, int* destroyed = nullptr) : n(std::move(n)), destroyed(destroyed) {}
  ~Item() override {
    if (destroyed != nullptr) ++*destroyed;
  }
  const char* name() const override { return n.c_str(); }
  std::string n;
  int* destroyed;
};

TEST(DcarrayTest, FindIgnoresAsciiCaseAndPrefersTheLowerIndex) {
  dcarray items(4);
  items.append(new Item("ABC"));
  items.append(new Item("abc"));
  items.append(new Item("x\xc4"));
  EXPECT_EQ(items.find("abc"), 0);
  EXPECT_EQ(items.find("ABD"), -1);
  EXPECT_EQ(items.find("X\xe4"), -1);  // Only A-Z/a-z are folded.
  EXPECT_EQ(items.find("X\xc4"), 2);
}

TEST(DcarrayTest, GrowsByItsStepAndOwnsItsItems) {
  int destroyed = 0;
  {
    dcarray items(128);
    // The 129th append finds count and capacity both 128 and grows by the step of 128, giving 256.
    for (int i = 0; i < 129; ++i) ASSERT_TRUE(items.append(new Item("F" + std::to_string(i), &destroyed)));
    EXPECT_EQ(items.capacity(), 256);
    EXPECT_EQ(items.count(), 129);
    items.clear();
    EXPECT_EQ(destroyed, 129);
    EXPECT_EQ(items.capacity(), 256);
    // This item is left for the destructor at the end of the block, which brings the total from
    // 129 to 130.
    items.append(new Item("G", &destroyed));
  }
  EXPECT_EQ(destroyed, 130);
}

TEST(DcarrayTest, NonPositiveCapacityIsOutOfMemory) {
  // With 0 the constructor's loop is never entered, so it goes straight to the report.
  dcarray items(0);
  EXPECT_THAT(testing::message_texts(), ElementsAre("Out of memory in dcarray::dcarray()"));
  EXPECT_EQ(last_code(), 12);
}

}  // namespace
}  // namespace tally
