// bench_btree_insert KEYS.txt OUT.idx [--plain] [--check]: inserts the keys
// of KEYS.txt (one a line, in file order, record numbers 1, 2, ...) into a
// new index file OUT.idx, as a Reindex does. By default the tree is built in
// memory and written once (the rebuild path); --plain inserts node by node
// through the write-through cache. Prints the seconds spent from opening the
// index to closing it; --check then runs the integrity check (not timed).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "btree/btree.h"
#include "btree/btree_check.h"

int main(int argc, char** argv) {
  bool plain = false, check = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) plain = true;
    else if (std::strcmp(argv[i], "--check") == 0) check = true;
    else files.push_back(argv[i]);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: bench_btree_insert KEYS.txt OUT.idx [--plain] [--check]\n");
    return 2;
  }
  std::FILE* in = std::fopen(files[0], "rb");
  if (!in) {
    std::perror(files[0]);
    return 1;
  }
  std::string text;
  if (std::fseek(in, 0, SEEK_END) == 0) {
    long size = std::ftell(in);
    if (size > 0) text.resize(static_cast<std::size_t>(size));
    std::rewind(in);
  }
  text.resize(std::fread(text.data(), 1, text.size(), in));
  std::fclose(in);
  std::vector<std::string_view> keys;
  keys.reserve(text.size() / 16);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    keys.emplace_back(text.data() + at, end - at);
    at = end + 1;
  }

  ::unlink(files[1]);
  auto start = std::chrono::steady_clock::now();
  tally::BTreePtr tree = tally::open_tree(files[1], tally::kTreeCreateFlags, tally::kTreeCreateMode);
  if (!tree || (!plain && tree_failed(tally::begin_rebuild(*tree)))) {
    std::fprintf(stderr, "cannot create %s\n", files[1]);
    return 1;
  }
  std::uint32_t record = 0;
  for (std::string_view key : keys) {
    if (tree_failed(tally::insert_key(*tree, key, ++record))) {
      std::fprintf(stderr, "insert %u failed\n", record);
      return 1;
    }
  }
  if (tree_failed(tally::close_tree(std::move(tree)))) {
    std::fprintf(stderr, "writing %s failed\n", files[1]);
    return 1;
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  std::printf("%zu keys in %.3f s\n", keys.size(), spent.count());
  if (check) {
    tally::BTreePtr again = tally::open_tree(files[1], tally::kTreeOpenFlags);
    if (!again) return 1;
    std::vector<std::string> problems = tally::check_tree(*again);
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    if (!problems.empty()) return 1;
    std::printf("check: sound\n");
  }
  return 0;
}
