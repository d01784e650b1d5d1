#include "desktop/base/util/shared_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korva::desktop {
namespace {

// A sum, counting how often one was worked out.
struct SumFacts {
  static inline std::atomic<int> made{0};
  int total = 0;
  static SumFacts of(std::span<const int> values) {
    ++made;
    SumFacts f;
    for (int v : values) f.total += v;
    return f;
  }
};
using Ints = SharedList<int, SumFacts>;

TEST(SharedList, CopiesShareOneVersionUntilOneOfThemChanges) {
  SumFacts::made = 0;
  Ints a = std::vector<int>{1, 2, 3};
  const Ints b = a;
  EXPECT_TRUE(a.shares(b));
  EXPECT_NE(a.serial(), 0u);
  EXPECT_EQ(a.serial(), b.serial());
  EXPECT_EQ(b.facts().total, 6);
  EXPECT_TRUE(a.facts_ready());
  EXPECT_EQ(a.facts().total, 6);
  EXPECT_EQ(SumFacts::made, 1);

  // The copy that changes gets a version of its own; the other keeps its.
  a.push_back(4);
  EXPECT_FALSE(a.shares(b));
  EXPECT_NE(a.serial(), b.serial());
  EXPECT_EQ(b, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(a.facts_ready());
  EXPECT_EQ(a.facts().total, 10);
  EXPECT_EQ(b.facts().total, 6);
  EXPECT_EQ(SumFacts::made, 2);
  // Equal contents compare equal whether shared or not.
  EXPECT_EQ(b, Ints(std::vector<int>{1, 2, 3}));
  // Copies whose facts nobody asked for part the same way.
  Ints c = std::vector<int>{1};
  const Ints d = c;
  c.edit()[0] = 2;
  EXPECT_FALSE(c.shares(d));
  EXPECT_EQ(d, (std::vector<int>{1}));
  EXPECT_EQ(c, (std::vector<int>{2}));
}

TEST(SharedList, AChangeInPlaceIsANewVersion) {
  SumFacts::made = 0;
  // Alone and not yet asked for its facts: changed where it is.
  Ints c = std::vector<int>{5};
  const int* before = &c[0];
  const uint64_t first = c.serial();
  c.edit()[0] = 7;
  EXPECT_EQ(&c[0], before);
  EXPECT_NE(c.serial(), first);
  EXPECT_EQ(c.facts().total, 7);
  // Once they are worked out, a change makes a version with facts of its own.
  const uint64_t second = c.serial();
  c.push_back(1);
  EXPECT_NE(c.serial(), second);
  EXPECT_EQ(c.facts().total, 8);
  EXPECT_EQ(SumFacts::made, 2);
  // Empty lists have no version and no contents to count.
  c.clear();
  EXPECT_EQ(c.serial(), 0u);
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.facts().total, 0);
}

TEST(SharedList, FactsAreWorkedOutOnceWhicheverThreadAsksFirst) {
  SumFacts::made = 0;
  std::vector<int> values(10'000, 1);
  const Ints list = values;
  std::vector<std::thread> askers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&list, &wrong] {
      const Ints copy = list;
      if (copy.facts().total != 10'000) ++wrong;
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(SumFacts::made, 1);
}

}  // namespace
}  // namespace korva::desktop
