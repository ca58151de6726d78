#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// A view of the children is built again only when the log's change count moved: every write that changes
// what a child holds counts, recorded or not, and a write of what it holds already does not.
TEST(CallLogTest, TheChangeCountMovesWithEveryChangedValueAndOnlyThen) {
  MemoryHost host;
  host.log.recording_only = "Fußzeile";
  MemoryFooterBar footer(host.log, Design{});
  MemoryValueBox box(host.log, 21, Design{});
  MemoryInputMask mask(host.log, Design{});
  struct Case {
    const char* what;
    std::function<void()> step;
    bool counts;
  } cases[] = {
      {"a value set anew", [&] { box.SetValue(Variant(6.0)); }, true},
      {"the same value again", [&] { box.SetValue(Variant(6.0)); }, false},
      {"the same number of another type", [&] { box.SetValue(Variant(int16_t{6})); }, true},
      {"a property read", [&] { box.Value(); }, false},
      {"a runtime write", [&] { box.props.Put("TextColour", int32_t{0x008000}); }, true},
      {"the same runtime write", [&] { box.props.Put("TextColour", int32_t{0x008000}); }, false},
      {"a footer key enabled", [&] { footer.SetKeyEnabled(4, true); }, true},
      {"the same key enabled again", [&] { footer.SetKeyEnabled(4, true); }, false},
      {"a key's text, colour and picture",
       [&] {
         footer.SetKeyTextNumber(4, 17);
         footer.SetKeyColour(4, 0xFF0000);
         footer.SetKeyPicture(4, "a.gif");
       },
       true},
      {"the same again",
       [&] {
         footer.SetKeyTextNumber(4, 17);
         footer.SetKeyColour(4, 0xFF0000);
         footer.SetKeyPicture(4, "a.gif");
       },
       false},
      {"the mask's target", [&] { mask.SetTarget(&box); }, true},
      {"an operator's entry",
       [&] {
         mask.SetActive(true);
         mask.Enter(Variant(12.0));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = host.log.changes;
    c.step();
    EXPECT_EQ(host.log.changes > before, c.counts);
  }
  EXPECT_EQ(box.props.Raw("Value"), Variant(12.0));
}

// Names are told apart by their whole text: ones that share a length and their first bytes, a name and
// its own prefix, and the empty name each keep a slot of their own that stays where it was made.
TEST(PropertiesTest, NamesThatShareTheirFirstBytesKeepTheirOwnSlots) {
  CallLog log;
  Properties props(log, "Wert(1)");
  const std::vector<std::string> names = {"FrameColour", "FrameColouR", "FrameCo",  "FrameCol", "Frame", "",
                                          "LowerLimit",  "UpperLimit",  "Fußzeile", "Fußzeilf"};
  std::vector<Variant*> slots;
  for (size_t i = 0; i < names.size(); ++i) {
    slots.push_back(&props.Raw(names[i]));
    *slots.back() = static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(&props.Raw(names[i]), slots[i]) << names[i];
    EXPECT_EQ(props.Get(names[i]), Variant(static_cast<int32_t>(i))) << names[i];
  }
  EXPECT_FALSE(props.Has("FrameColou"));
  EXPECT_FALSE(props.Has("FrameColourX"));
}

}  // namespace
}  // namespace tolvaric::host::memory
