/*
 * Checks the admission rules without sockets, on plain ids and addresses. A table of cases replays
 * a few steps to reach a state, then admits connection 100 and compares the outcome and the count.
 * A second test sends 200 connections from one address and checks who gives way and that the
 * counts return to zero.
 */
#include "runtime/web/ConnectionTable.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvaric::runtime::web {
namespace {

struct Step {
  // Only kAdmit reads the address; the other steps find their connection by id and leave it empty.
  enum Kind { kAdmit, kBusy, kWaiting, kRemove } kind;
  uint64_t id;
  std::string address;
};

struct Case {
  const char* what;
  size_t total, per_address;
  std::vector<Step> before;
  std::string address;  // of the new connection 100
  bool admitted;
  // Empty both when there is room and when the new connection is refused; admitted tells the two
  // apart.
  std::optional<uint64_t> gives_way;
};

TEST(ConnectionTableTest, ANewConnectionIsAdmittedAtTheCostOfTheLongestSilentOne) {
  using S = Step;
  // Stamps follow the steps. In the case of waiting again, 1 and 2 get stamps 1 and 2, then 1
  // returns with stamp 3, so 2 gives way. Where the address holding most gives way, 1 has waited
  // longest of all, but "a" holds three of the four places, so its oldest, 2, goes.
  const Case cases[] = {
      {"room left", 4, 2, {{S::kAdmit, 1, "a"}}, "b", true, std::nullopt},
      {"its address full: its own longest waiting gives way",
       8,
       2,
       {{S::kAdmit, 1, "a"}, {S::kAdmit, 2, "a"}, {S::kAdmit, 3, "b"}},
       "a",
       true,
       1},
      {"its address full of busy ones: refused, another address is never taken from",
       8,
       2,
       {{S::kAdmit, 1, "a"}, {S::kBusy, 1, ""}, {S::kAdmit, 2, "a"}, {S::kBusy, 2, ""}, {S::kAdmit, 3, "b"}},
       "a",
       false,
       std::nullopt},
      {"waiting again after an answer counts from then",
       8,
       2,
       {{S::kAdmit, 1, "a"}, {S::kAdmit, 2, "a"}, {S::kBusy, 1, ""}, {S::kWaiting, 1, ""}},
       "a",
       true,
       2},
      {"server full: the address holding most gives way",
       4,
       3,
       {{S::kAdmit, 1, "b"}, {S::kAdmit, 2, "a"}, {S::kAdmit, 3, "a"}, {S::kAdmit, 4, "a"}},
       "c",
       true,
       2},
      {"server full, the biggest all busy: any waiting one",
       3,
       2,
       {{S::kAdmit, 1, "b"}, {S::kAdmit, 2, "a"}, {S::kBusy, 2, ""}, {S::kAdmit, 3, "a"}, {S::kBusy, 3, ""}},
       "c",
       true,
       1},
      {"server full of busy ones: refused",
       2,
       2,
       {{S::kAdmit, 1, "a"}, {S::kBusy, 1, ""}, {S::kAdmit, 2, "b"}, {S::kBusy, 2, ""}},
       "c",
       false,
       std::nullopt},
      {"a removed one makes room",
       2,
       2,
       {{S::kAdmit, 1, "a"}, {S::kBusy, 1, ""}, {S::kAdmit, 2, "b"}, {S::kBusy, 2, ""}, {S::kRemove, 2, ""}},
       "c",
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionTable table(c.total, c.per_address);
    for (const Step& s : c.before) {
      if (s.kind == S::kAdmit) {
        // The steps must fit the limits themselves; otherwise the case would start from a state
        // other than the one it describes.
        ASSERT_TRUE(table.Admit(s.id, s.address).admitted);
      }
      if (s.kind == S::kBusy) table.SetWaiting(s.id, false);
      if (s.kind == S::kWaiting) table.SetWaiting(s.id, true);
      if (s.kind == S::kRemove) table.Remove(s.id);
    }
    size_t count = table.Count();
    auto admission = table.Admit(100, c.address);
    EXPECT_EQ(admission.admitted, c.admitted);
    EXPECT_EQ(admission.gives_way, c.gives_way);
    // A replacement leaves the count as it was (plus one, minus one), and so does a refusal.
    EXPECT_EQ(table.Count(), count + (c.admitted ? 1 : 0) - (c.gives_way ? 1 : 0));
    EXPECT_LE(table.Count(), c.total);
  }
}

TEST(ConnectionTableTest, AFloodFromOneAddressStaysWithinItsShareAndCountsStayRight) {
  // With one address the share of 16 is reached long before the total of 64, so only the limit per
  // address is at work.
  ConnectionTable table(64, 16);
  std::vector<uint64_t> gave_way;
  for (uint64_t id = 1; id <= 200; ++id) {
    auto admission = table.Admit(id, "127.0.0.1");
    ASSERT_TRUE(admission.admitted);
    if (admission.gives_way) gave_way.push_back(*admission.gives_way);
  }
  EXPECT_EQ(table.CountOf("127.0.0.1"), 16u);
  // The first 16 find room; each of the other 184 displaces the oldest left, so ids 1 to 184 go in
  // order.
  ASSERT_EQ(gave_way.size(), 184u);
  EXPECT_EQ(gave_way.front(), 1u);  // oldest first
  EXPECT_EQ(gave_way.back(), 184u);
  for (uint64_t id : gave_way) table.Remove(id);  // their sockets end later: no second count
  EXPECT_EQ(table.Count(), 16u);
  // 16 of 64 places are taken, so a second address displaces nobody.
  EXPECT_FALSE(table.Admit(500, "127.0.0.2").gives_way);
  EXPECT_EQ(table.CountOf("127.0.0.2"), 1u);
  // Ids 185 to 200 are the 16 still held.
  for (uint64_t id = 185; id <= 200; ++id) table.Remove(id);
  table.Remove(500);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.CountOf("127.0.0.1"), 0u);
}

}  // namespace
}  // namespace tolvaric::runtime::web
