#include "btree/btree_check.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace tally {

namespace {

// Collects findings of one kind up to the limit and counts the rest.
class Findings {
 public:
  Findings(std::vector<std::string>& out, const char* rest) : out_(out), rest_(rest) {}
  ~Findings() {
    if (dropped_ > 0) out_.push_back(std::to_string(dropped_) + " more " + rest_);
  }
  Findings(const Findings&) = delete;
  Findings& operator=(const Findings&) = delete;

  void add(std::string line) {
    if (listed_ < kMaxFindingsPerKind) {
      out_.push_back(std::move(line));
      ++listed_;
    } else {
      ++dropped_;
    }
  }

 private:
  std::vector<std::string>& out_;
  const char* rest_;
  std::size_t listed_ = 0;
  std::size_t dropped_ = 0;
};

// A key shown in a finding: printable ASCII as it is, other bytes as \xNN.
std::string shown(std::string_view key) {
  std::string s = "\"";
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s + "\"";
}

std::string num(std::uint64_t n) { return std::to_string(n); }

// One node on the walk's stack.
struct Frame {
  std::uint32_t n;
  BTreeNode node;
  int state = 0;        // 0 entering, 1 left subtree done, 2 right subtree done.
  int left_height = 0;  // -1 when unknown (a damaged subtree).
  int child_height = 0;
  bool readable = true;
};

}  // namespace

std::vector<std::string> check_tree(BTree& tree) {
  std::vector<std::string> out;
  const std::uint32_t next_free = tree_next_free(tree);
  const std::uint32_t root = tree_root(tree);
  const std::uint64_t file_size = tree_file_size(tree);

  // Nodes that can lie in the file at all; the marks cover no more, so an
  // absurd next_free costs no memory.
  const std::uint64_t in_file =
      file_size >= kSuperblockSize + kNodeSize ? (file_size - kSuperblockSize) / kNodeSize : 0;
  std::uint64_t limit = next_free;
  if (next_free == 0) {
    out.push_back("next_free is 0 (node numbers start at 1)");
    limit = 0;
  } else if (next_free > in_file && next_free > 1) {
    out.push_back("next_free " + num(next_free) + " but the file holds nodes only up to " +
                  num(in_file > 0 ? in_file - 1 : 0));
    limit = in_file;
  }
  if (root != 0 && root >= next_free) {
    out.push_back("root " + num(root) + " is not below next_free " + num(next_free));
  } else if (root == 0 && next_free > 1) {
    out.push_back("root is 0 but next_free is " + num(next_free));
  }

  std::vector<bool> reached(limit > 0 ? limit : 1, false);
  std::uint64_t live = 0;
  {
    Findings damaged(out, "damaged nodes");
    Findings links(out, "bad links");
    Findings order(out, "keys out of order");
    Findings balance(out, "wrong balances");

    std::vector<Frame> stack;
    // Starts node n (already known to be a valid, unreached number).
    auto enter = [&](std::uint32_t n) {
      reached[n] = true;
      Frame f;
      f.n = n;
      if (read_node_raw(tree, n, f.node) < 0) {
        damaged.add("node " + num(n) + ": cannot be read (the file ends inside it)");
        f.readable = false;
      } else if (f.node.self() != n) {
        damaged.add("node " + num(n) + ": self is " + num(f.node.self()));
        f.readable = false;
      } else if (!std::memchr(f.node.data() + 16, 0, kKeyFieldSize)) {
        damaged.add("node " + num(n) + ": key has no NUL");
        f.readable = false;
      } else if (f.node.balance() < -1 || f.node.balance() > 1) {
        damaged.add("node " + num(n) + ": balance " + std::to_string(f.node.balance()) + " is not -1, 0 or +1");
        f.readable = false;
      } else if (f.node.deleted_field() > 1) {
        damaged.add("node " + num(n) + ": deleted field is " + num(f.node.deleted_field()));
      }
      stack.push_back(std::move(f));
    };
    // Enters the child of the top frame on `side`, or answers false when
    // there is none to enter (no child, or a bad link already reported).
    auto child = [&](int side) {
      Frame& f = stack.back();
      std::uint32_t c = f.node.link(side);
      if (c == 0) return false;
      const char* which = side < 0 ? "left" : "right";
      if (c >= next_free || c >= limit) {
        links.add("node " + num(f.n) + ": " + which + " link " + num(c) +
                  (c >= next_free ? " is not below next_free " + num(next_free) : " lies beyond the end of the file"));
        f.child_height = -1;
        return false;
      }
      if (reached[c]) {
        links.add("node " + num(f.n) + ": " + which + " link " + num(c) + " reaches a node a second time");
        f.child_height = -1;
        return false;
      }
      enter(c);
      return true;
    };

    if (root != 0 && root < limit) enter(root);
    // The node before the current one in an in-order walk.
    std::string previous_key;
    std::uint32_t previous = 0;
    int finished_height = 0;  // Height of the subtree just left; -1 unknown.
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (!f.readable) {
        finished_height = -1;
        stack.pop_back();
        continue;
      }
      if (f.state == 0) {
        if (!f.node.deleted()) ++live;
        f.state = 1;
        f.child_height = 0;
        if (child(-1)) continue;
        finished_height = f.child_height;
      }
      // Here the frame is again the top one; `stack` may have moved.
      Frame& g = stack.back();
      if (g.state == 1) {
        // In order: keys never decrease, and equal keys keep the order in
        // which they were inserted, which is that of their node numbers.
        std::string_view key = g.node.key();
        if (previous != 0) {
          if (key < previous_key)
            order.add("node " + num(g.n) + ": key " + shown(key) + " follows " + shown(previous_key) + " of node " +
                      num(previous) + " in key order");
          else if (key == previous_key && g.n < previous)
            order.add("node " + num(g.n) + ": equal key " + shown(key) + " follows the newer node " + num(previous) +
                      " in key order");
        }
        previous_key.assign(key);
        previous = g.n;
        g.left_height = finished_height;
        g.state = 2;
        g.child_height = 0;
        if (child(+1)) continue;
        finished_height = g.child_height;
      }
      Frame& h = stack.back();
      int right_height = finished_height;
      int height = -1;
      if (h.left_height >= 0 && right_height >= 0) {
        if (h.node.balance() != right_height - h.left_height)
          balance.add("node " + num(h.n) + ": balance " + std::to_string(h.node.balance()) +
                      " but the heights differ by " +
                      std::to_string(right_height - h.left_height));
        height = 1 + (h.left_height > right_height ? h.left_height : right_height);
      }
      finished_height = height;
      stack.pop_back();
    }
  }
  {
    Findings unreached(out, "nodes not reached from the root");
    for (std::uint64_t n = 1; n < limit; ++n)
      if (!reached[n]) unreached.add("node " + num(n) + ": not reached from the root");
  }
  if (live != tree_live_count(tree))
    out.push_back("live_count " + num(tree_live_count(tree)) + " but " + num(live) + " live nodes were reached");
  return out;
}

}  // namespace tally
