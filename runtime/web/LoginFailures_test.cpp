#include "runtime/web/LoginFailures.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime::web {
namespace {

using namespace std::chrono_literals;
using Clock = LoginFailures::Clock;

std::string Address(int n) {
  return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(n % 256);
}

// One failed login of `address` at `when`, as the server records it.
void Fail(LoginFailures& table, const std::string& address, Clock::time_point when) {
  LoginFailures::Entry* e = table.Of(address, when);
  ASSERT_NE(e, nullptr) << address;
  ++e->count;
  e->last = when;
}

TEST(LoginFailures, AFullTableLetsTheAddressThatFailedLongestAgoGiveWayAndNeverGrows) {
  constexpr int kCapacity = 1024;
  LoginFailures table(kCapacity);
  Clock::time_point t0{};
  // Three times the bound, each address one millisecond after the one before (all within 15 minutes).
  constexpr int kAddresses = 3 * kCapacity;
  for (int n = 0; n < kAddresses; ++n) {
    Fail(table, Address(n), t0 + n * 1ms);
    ASSERT_LE(table.Count(), static_cast<size_t>(kCapacity)) << "after address " << n;
  }
  EXPECT_EQ(table.Count(), static_cast<size_t>(kCapacity));
  // The newest kCapacity are kept with their counts, every older one is gone.
  for (int n : {0, 1, kAddresses - kCapacity - 1}) EXPECT_EQ(table.Find(Address(n)), nullptr) << n;
  for (int n : {kAddresses - kCapacity, kAddresses - 1}) {
    ASSERT_NE(table.Find(Address(n)), nullptr) << n;
    EXPECT_EQ(table.Find(Address(n))->count, 1);
  }
  // A remembered address that fails again stays, with its count, and costs no place.
  Fail(table, Address(kAddresses - kCapacity), t0 + kAddresses * 1ms);
  EXPECT_EQ(table.Find(Address(kAddresses - kCapacity))->count, 2);
  EXPECT_EQ(table.Count(), static_cast<size_t>(kCapacity));
  // It is now the newest: the next new address pushes out the one after it instead.
  Fail(table, "192.0.2.1", t0 + (kAddresses + 1) * 1ms);
  EXPECT_NE(table.Find(Address(kAddresses - kCapacity)), nullptr);
  EXPECT_EQ(table.Find(Address(kAddresses - kCapacity + 1)), nullptr);
}

TEST(LoginFailures, AnAddressWithALoginUnderWayNeverGivesWay) {
  LoginFailures table(3);
  Clock::time_point t0{};
  for (int n = 0; n < 3; ++n) Fail(table, Address(n), t0 + n * 1s);
  table.Find(Address(0))->busy = true;  // the oldest, but its login is checked right now
  Fail(table, Address(3), t0 + 3s);
  EXPECT_NE(table.Find(Address(0)), nullptr);
  EXPECT_EQ(table.Find(Address(1)), nullptr) << "the oldest that is not busy gives way";
  // Every remembered address busy: the new one is not remembered, and nothing is pushed out.
  for (int n : {2, 3}) table.Find(Address(n))->busy = true;
  EXPECT_EQ(table.Of(Address(4), t0 + 4s), nullptr);
  EXPECT_EQ(table.Count(), 3u);
  for (int n : {0, 2, 3}) EXPECT_NE(table.Find(Address(n)), nullptr) << n;
}

TEST(LoginFailures, FailuresOlderThanTheirTimeAreForgotten) {
  LoginFailures table(3, 15min);
  Clock::time_point t0{};
  Fail(table, Address(0), t0);
  Fail(table, Address(0), t0 + 1min);
  Fail(table, Address(1), t0 + 2min);
  Fail(table, Address(2), t0 + 20min);
  EXPECT_EQ(table.Find(Address(0))->count, 2);
  // Back after more than 15 minutes: the count starts again.
  EXPECT_EQ(table.Of(Address(0), t0 + 17min)->count, 0);
  // A new address in a full table clears every forgotten one, not only the oldest.
  Fail(table, Address(3), t0 + 30min);
  EXPECT_EQ(table.Find(Address(0)), nullptr);
  EXPECT_EQ(table.Find(Address(1)), nullptr);
  EXPECT_NE(table.Find(Address(2)), nullptr);
  EXPECT_NE(table.Find(Address(3)), nullptr);
  EXPECT_EQ(table.Count(), 2u);
}

}  // namespace
}  // namespace tolvaric::runtime::web
