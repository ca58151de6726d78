/*
 * Passes whole Runtime.ini texts through ParseSettings and looks at the resulting plant settings
 * or at the SettingsError thrown. The reading of single entries, the check after the section and
 * the parser around them are thus tested together. One test covers complete sections and their
 * defaults, the other a table of sections with one fault each.
 */
#include "runtime/plant/PlantSettings.h"

#include <gtest/gtest.h>

#include "runtime/Settings.h"

namespace tolvaric::runtime::plant {
namespace {

// A [Plant] section after a minimal [Runtime]; the section's header is on line 6.
std::string Ini(const std::string& plant) {
  return "[Runtime]\nLanguages=en\nLanguage=en\nBlockElementType=double\nMachines=M1\n[Plant]\n" + plant;
}

TEST(PlantSettings, ACompleteSectionIsReadWithItsDefaults) {
  Settings s = ParseSettings(
      Ini("Broker=mqtt://127.0.0.1:1883\nGroup=hall1\nNode=line3\nPrefix=plant/line3\n"), "Runtime.ini");
  ASSERT_TRUE(s.plant.configured());
  EXPECT_EQ(s.plant.names.form, Form::Sparkplug);
  EXPECT_FALSE(s.plant.commands);  // off unless switched on
  EXPECT_EQ(s.plant.broker.client_id, "tolvaric-line3");
  EXPECT_EQ(s.plant.broker.qos, 1);
  Settings j = ParseSettings(
      Ini("Broker=mqtt://localhost\nForm=json\nPrefix=plant/hall1/line3\nCommands=on\n"), "Runtime.ini");
  EXPECT_EQ(j.plant.names.form, Form::Json);
  EXPECT_TRUE(j.plant.commands);
  EXPECT_EQ(j.plant.broker.client_id, "tolvaric-line3");
  // Cutting the text just before "[Plant]" leaves only the [Runtime] section, so the header line
  // stays 0 and configured() is false.
  EXPECT_FALSE(ParseSettings(Ini("").substr(0, Ini("").find("[Plant]")), "Runtime.ini").plant.configured());
}

TEST(PlantSettings, AFaultySectionNamesItsLineAndField) {
  // Complete by itself, so a case that appends one line to it can only fail because of that line.
  const std::string ok = "Broker=mqtt://127.0.0.1\nGroup=hall1\nNode=line3\nPrefix=plant/line3\n";
  struct Case {
    std::string plant, message;
  } cases[] = {
      {ok + "Password=secret\n", "never kept in Runtime.ini"},
      {"Broker=mqtt://broker.plant.example\nGroup=g\nNode=n\nPrefix=p\n", "Broker"},  // plain text elsewhere
      {"Broker=mqtt://127.0.0.1\nGroup=g\nNode=n\n", "Prefix: key missing"},
      {"Broker=mqtt://127.0.0.1\nNode=n\nPrefix=p\n", "Group: key missing"},
      {"Broker=mqtt://127.0.0.1\nGroup=g\nPrefix=p\n", "Node: key missing"},
      {"Group=g\nNode=n\nPrefix=p\n", "Broker"},
      {ok + "Form=xml\n", "expected sparkplug or json"},
      {ok + "Commands=maybe\n", "expected on or off"},
      {"Broker=mqtt://127.0.0.1\nGroup=g/h\nNode=n\nPrefix=p\n", "one topic level"},
      {"Broker=mqtt://127.0.0.1\nGroup=g\nNode=n+\nPrefix=p\n", "one topic level"},
      {"Broker=mqtt://127.0.0.1\nGroup=g\nNode=n\nPrefix=plant/#\n", "no '+' or '#'"},
      {"Broker=mqtt://127.0.0.1\nGroup=g\nNode=n\nPrefix=/plant\n", "none empty"},
      {ok + "QoS=0\n", "QoS: the audit trail needs"},
      {ok + "Prefix=again\n", "key appears twice"},
      {ok + "Colour=green\n", "unknown key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    try {
      ParseSettings(Ini(c.plant), "Runtime.ini");
      // Reached only when no exception came; the failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << "taken";
    } catch (const SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_GE(e.line(), 6) << e.what();
      // rfind with position 0 can match only at the start, which makes this a test for the prefix
      // "[Plant]".
      EXPECT_EQ(e.field().rfind("[Plant]", 0), 0u) << e.field();
    }
  }
}

}  // namespace
}  // namespace tolvaric::runtime::plant
