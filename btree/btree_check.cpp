#include "btree/btree_check.h"

#include "btree/btree_internal.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace tally {

namespace {

// Collects findings of one kind up to the limit and counts the rest.
class Findings {
 public:
  Findings(std::vector<std::string>& out, const char* rest) : out_(out), rest_(rest) {}
  ~Findings() { flush(); }
  Findings(const Findings&) = delete;
  Findings& operator=(const Findings&) = delete;

  // Adds the closing count of the findings not listed, once.
  void flush() {
    if (dropped_ > 0) out_.push_back(std::to_string(dropped_) + " more " + rest_);
    dropped_ = 0;
  }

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

// The check of one tree, a method per step: the superblock's numbers, the
// walk from the root (each node read, its links, key order, balances), the
// nodes the walk never reached, and live_count.
class TreeChecker {
 public:
  TreeChecker(BTree& tree, std::vector<std::string>& out)
      : tree_(tree),
        out_(out),
        next_free_(tree_next_free(tree)),
        root_(tree_root(tree)),
        damaged_(out, "damaged nodes"),
        links_(out, "bad links"),
        order_(out, "keys out of order"),
        balance_(out, "wrong balances") {}

  void run() {
    check_superblock();
    reached_.assign(limit_ > 0 ? limit_ : 1, false);
    walk();
    // The closing counts in the order the original scope's ends gave them.
    balance_.flush();
    order_.flush();
    links_.flush();
    damaged_.flush();
    check_reached();
    check_live_count();
  }

 private:
  // next_free and root against each other and the file's size; sets the
  // number of nodes the walk may mark (no more than can lie in the file, so
  // an absurd next_free costs no memory).
  void check_superblock() {
    const std::uint64_t file_size = tree_file_size(tree_);
    const std::uint64_t in_file =
        file_size >= kSuperblockSize + kNodeSize ? (file_size - kSuperblockSize) / kNodeSize : 0;
    limit_ = next_free_;
    if (next_free_ == 0) {
      out_.push_back("next_free is 0 (node numbers start at 1)");
      limit_ = 0;
    } else if (next_free_ > in_file && next_free_ > 1) {
      out_.push_back("next_free " + num(next_free_) + " but the file holds nodes only up to " +
                     num(in_file > 0 ? in_file - 1 : 0));
      limit_ = in_file;
    }
    if (root_ != 0 && root_ >= next_free_) {
      out_.push_back("root " + num(root_) + " is not below next_free " + num(next_free_));
    } else if (root_ == 0 && next_free_ > 1) {
      out_.push_back("root is 0 but next_free is " + num(next_free_));
    }
  }

  // The in-order walk from the root on a stack of its own.
  void walk() {
    if (root_ != 0 && root_ < limit_) enter(root_);
    int finished_height = 0;  // Height of the subtree just left; -1 unknown.
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (!f.readable) {
        finished_height = -1;
        stack_.pop_back();
        continue;
      }
      if (f.state == 0) {
        if (!f.node.deleted()) ++live_;
        f.state = 1;
        f.child_height = 0;
        if (child(-1)) continue;
        finished_height = f.child_height;
      }
      // Here the frame is again the top one; `stack_` may have moved.
      Frame& g = stack_.back();
      if (g.state == 1) {
        check_order(g);
        g.left_height = finished_height;
        g.state = 2;
        g.child_height = 0;
        if (child(+1)) continue;
        finished_height = g.child_height;
      }
      finished_height = check_balance(stack_.back(), finished_height);
      stack_.pop_back();
    }
  }

  // Starts node n (already known to be a valid, unreached number).
  void enter(std::uint32_t n) {
    reached_[n] = true;
    Frame f;
    f.n = n;
    if (tree_failed(read_node_raw(tree_, n, f.node))) {
      damaged_.add("node " + num(n) + ": cannot be read (the file ends inside it)");
      f.readable = false;
    } else if (f.node.self() != n) {
      damaged_.add("node " + num(n) + ": self is " + num(f.node.self()));
      f.readable = false;
    } else if (!std::memchr(f.node.data() + 16, 0, kKeyFieldSize)) {
      damaged_.add("node " + num(n) + ": key has no NUL");
      f.readable = false;
    } else if (f.node.balance() < -1 || f.node.balance() > 1) {
      damaged_.add("node " + num(n) + ": balance " + std::to_string(f.node.balance()) + " is not -1, 0 or +1");
      f.readable = false;
    } else if (f.node.deleted_field() > 1) {
      damaged_.add("node " + num(n) + ": deleted field is " + num(f.node.deleted_field()));
    }
    stack_.push_back(std::move(f));
  }

  // Enters the child of the top frame on `side`, or answers false when
  // there is none to enter (no child, or a bad link already reported).
  bool child(int side) {
    Frame& f = stack_.back();
    std::uint32_t c = f.node.link(side);
    if (c == 0) return false;
    const char* which = side < 0 ? "left" : "right";
    if (c >= next_free_ || c >= limit_) {
      links_.add("node " + num(f.n) + ": " + which + " link " + num(c) +
                 (c >= next_free_ ? " is not below next_free " + num(next_free_) : " lies beyond the end of the file"));
      f.child_height = -1;
      return false;
    }
    if (reached_[c]) {
      links_.add("node " + num(f.n) + ": " + which + " link " + num(c) + " reaches a node a second time");
      f.child_height = -1;
      return false;
    }
    enter(c);
    return true;
  }

  // In order: keys never decrease, and equal keys keep the order in which
  // they were inserted, which is that of their node numbers.
  void check_order(const Frame& g) {
    std::string_view key = g.node.key();
    if (previous_ != 0) {
      if (key < previous_key_)
        order_.add("node " + num(g.n) + ": key " + shown(key) + " follows " + shown(previous_key_) + " of node " +
                   num(previous_) + " in key order");
      else if (key == previous_key_ && g.n < previous_)
        order_.add("node " + num(g.n) + ": equal key " + shown(key) + " follows the newer node " + num(previous_) +
                   " in key order");
    }
    previous_key_.assign(key);
    previous_ = g.n;
  }

  // The balance of a node whose subtrees are done; answers its height (-1
  // when a subtree's is unknown).
  int check_balance(const Frame& h, int right_height) {
    if (h.left_height < 0 || right_height < 0) return -1;
    if (h.node.balance() != right_height - h.left_height)
      balance_.add("node " + num(h.n) + ": balance " + std::to_string(h.node.balance()) +
                   " but the heights differ by " + std::to_string(right_height - h.left_height));
    return 1 + (h.left_height > right_height ? h.left_height : right_height);
  }

  void check_reached() {
    Findings unreached(out_, "nodes not reached from the root");
    for (std::uint64_t n = 1; n < limit_; ++n)
      if (!reached_[n]) unreached.add("node " + num(n) + ": not reached from the root");
  }

  void check_live_count() {
    if (live_ != tree_live_count(tree_))
      out_.push_back("live_count " + num(tree_live_count(tree_)) + " but " + num(live_) + " live nodes were reached");
  }

  BTree& tree_;
  std::vector<std::string>& out_;
  const std::uint32_t next_free_;
  const std::uint32_t root_;
  std::uint64_t limit_ = 0;  // Node numbers the walk may mark: 1 .. limit - 1.
  std::vector<bool> reached_;
  std::uint64_t live_ = 0;
  std::vector<Frame> stack_;
  // The node before the current one in an in-order walk.
  std::string previous_key_;
  std::uint32_t previous_ = 0;
  Findings damaged_, links_, order_, balance_;
};

}  // namespace

std::vector<std::string> check_tree(BTree& tree) {
  std::vector<std::string> out;
  // A rebuild's tree is checked as built.
  if (settle_rebuild(tree) < 0) {
    out.push_back("the rebuild's tree could not be built");
    return out;
  }
  TreeChecker(tree, out).run();
  return out;
}

}  // namespace tally
