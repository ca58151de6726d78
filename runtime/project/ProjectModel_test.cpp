/*
 * Tests the page numbering, the conflict rules and the sizes against numbers written out by hand.
 * Fill gives all eight entries of a mask the same value, and single elements are then changed
 * where a test needs to know which entry a page reads.
 */
#include "runtime/project/ProjectModel.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime::project {
namespace {

Masks Fill(int16_t switches, int16_t inputs, int16_t outputs) {
  Masks m;
  m.switches.fill(switches);
  m.inputs.fill(inputs);
  m.outputs.fill(outputs);
  return m;
}

// The first and last label number of each kind on each page, and which mask entries a page reads.
TEST(ProjectModelTest, LabelNumbersFollowThePageAndItsGroup) {
  struct Case {
    int page;
    // Page 4 is the second page of its group, so its switches start at 200 + 300 + 16 + 1 = 517
    // and its inputs at 300 + 32 + 1 = 333.
    int first_switch, last_switch, first_input, last_input;
  } cases[] = {{1, 201, 216, 1, 32}, {2, 217, 232, 33, 64}, {3, 501, 516, 301, 332}, {4, 517, 532, 333, 364}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    PageItems switches = ItemsOfPage(Fill(-1, 0, 0), c.page);
    // ASSERT stops the test here, since begin() and rbegin() of an empty map must not be read.
    ASSERT_EQ(switches.switches.size(), 16u);
    EXPECT_EQ(switches.switches.begin()->second, c.first_switch);
    EXPECT_EQ(switches.switches.rbegin()->second, c.last_switch);
    PageItems inputs = ItemsOfPage(Fill(0, -1, 0), c.page);
    ASSERT_EQ(inputs.inputs.size(), 32u);
    EXPECT_EQ(inputs.inputs.begin()->second, c.first_input);
    EXPECT_EQ(inputs.inputs.rbegin()->second, c.last_input);
    PageItems outputs = ItemsOfPage(Fill(0, 0, -1), c.page);
    EXPECT_EQ(outputs.outputs.begin()->second, c.first_input + 100);
    EXPECT_TRUE(inputs.conflicts.empty() && outputs.conflicts.empty());
  }
  // Page 3 reads entries 5 and 6 (elements 4 and 5) only.
  Masks m = Fill(0, 0, 0);
  m.inputs[4] = 1;       // column 1: slot 1
  // Bit 7 in column 2 is switch 8 + 8 = 16, with label 200 + 300 + 16 = 516.
  m.switches[5] = 0x80;  // column 2: switch 16
  PageItems page3 = ItemsOfPage(m, 3);
  EXPECT_EQ(page3.inputs, (std::map<int, int>{{1, 301}}));
  EXPECT_EQ(page3.switches, (std::map<int, int>{{16, 516}}));
  EXPECT_TRUE(ItemsOfPage(m, 1).inputs.empty());
}

TEST(ProjectModelTest, TheOutputMaskWinsAndASwitchCoversItsTwoSlots) {
  Masks m = Fill(0, 0, 0);
  m.inputs[0] = 0x0003;    // slots 1, 2
  m.outputs[0] = 0x0002;   // slot 2 as well
  m.switches[1] = 0x0001;  // switch 9: slots 17 and 18
  m.inputs[1] = 0x0002;    // slot 18
  PageItems items = ItemsOfPage(m, 1);
  // Slot 18 is still listed although switch 9 covers it; slot 2 has moved to the outputs.
  EXPECT_EQ(items.inputs, (std::map<int, int>{{1, 1}, {18, 18}}));
  EXPECT_EQ(items.outputs, (std::map<int, int>{{2, 102}}));
  // The order is part of the test: mask conflicts come first, then slots under switches.
  ASSERT_EQ(items.conflicts.size(), 2u);
  EXPECT_NE(items.conflicts[0].find("slot 2 is set in both"), std::string::npos);
  EXPECT_NE(items.conflicts[1].find("slot 18 shares its place with the shown switch 9"), std::string::npos);
}

TEST(ProjectModelTest, SizesPerWidth) {
  struct Case {
    int width;
    Size screen, slot;
  } cases[] = {{800, {800, 600}, {72, 63}}, {1024, {1024, 768}, {93, 81}}, {1280, {1280, 1024}, {116, 108}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(ScreenSize(c.width).height, c.screen.height);
    EXPECT_EQ(KeySlot(c.width).width, c.slot.width);
    EXPECT_EQ(KeySlot(c.width).height, c.slot.height);
    // The rounded picture must still fit the cut-off slot, for instance 63 x 47 in 72 x 63 at
    // width 800.
    Size key = KeyPictureSize(c.width);
    EXPECT_TRUE(key.width <= c.slot.width && key.height <= c.slot.height);
  }
  EXPECT_EQ(WidthInUse(640), 1280);
  EXPECT_EQ(WidthInUse(1600), 1280);
  EXPECT_EQ(WidthInUse(1024), 1024);
}

}  // namespace
}  // namespace tolvaric::runtime::project
