#include <gtest/gtest.h>

#include "host/memory/MemoryHost.h"

namespace tolvaric::host::memory {
namespace {

// The runtime records the footer's accesses alone; the other children still fail by their rules, and a
// read that was not recorded never amends the entry of the one before it.
TEST(CallLogTest, RecordingOnlyOneObjectKeepsItsCallsAndTheRulesOfAll) {
  MemoryHost host;
  host.log.recording_only = "Fußzeile";
  MemoryFooterBar footer(host.log, Design{});
  MemoryValueBox box(host.log, 21, Design{});
  box.props.Raw("Value") = 4.5;
  footer.KeyColour(3);
  EXPECT_EQ(box.Value(), Variant(4.5));
  box.SetValue(Variant(6.0));
  footer.SetKeyEnabled(4, true);
  host.log.Fail("Wert(21)", "Value", true, false);
  EXPECT_THROW(box.Value(), Fehler);

  const auto& calls = host.log.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].property, "KeyColour");
  EXPECT_EQ(calls[0].value, Variant(int32_t{0xC0C0C0})) << "the value the footer returned, not the box's";
  EXPECT_EQ(calls[1].property, "KeyEnabled");
  EXPECT_EQ(box.props.Raw("Value"), Variant(6.0));
}

}  // namespace
}  // namespace tolvaric::host::memory
