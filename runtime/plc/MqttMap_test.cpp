/*
 * Tests how a section that links a machine through an MQTT broker is read by ParseSettings, and
 * how payloads turn into numbers and back. The section tests build a whole settings file around
 * one good section, as it stands or with a change, and compare either the parsed machine or the
 * file, line and field of the SettingsError thrown. The payload tests call DecodePayload,
 * EncodePayload and NumberProblem directly and need no broker. The expected line numbers are
 * counted from File and kGood, so a line added or moved there shifts them.
 */
#include "runtime/plc/MqttMap.h"

#include <gtest/gtest.h>

#include "runtime/Settings.h"

namespace tolvaric::runtime {
namespace {

// A settings file with machine P linked through a broker; `section` follows the header line (line 7).
std::string File(const std::string& section, const std::string& more = "") {
  return "[Runtime]\nLanguages=en\nLanguage=en\nBlockElementType=double\nMachines=P,Q\n" + more +
         "[MQTT.P]\n" + section;
}
const std::string kGood =
    "Broker=mqtt://127.0.0.1:1883\n"  // 7
    "Status=p/status\n"               // 8
    "schalter1.Read=p/state/sw1\n"    // 9
    "schalter1.Write=p/set/sw1\n"     // 10
    "schalter2.Read=p/state /sw2\n"   // 11
    "schalter2.Write=p/set /sw2\n"    // 12
    "input.Read=p/state/in/{i}\n"     // 13
    "input.Write=p/set/in/{i}\n"      // 14
    "output.Read=p/state /out\n"      // 15
    "aender.Read=p/state /flag\n"     // 16
    "aender.Write=p/set/flag\n";      // 17

// The indexes follow kMqttKeys: 1 is schalter2, 4 is input, 5 is input2 and 8 is aender. input2 is
// not given here, and the section is still taken because the second page group is absent as a
// whole.
TEST(MqttMapTest, AGoodSectionGivesEveryTopicAndPointer) {
  Settings s = ParseSettings(File(kGood + "MaxAge=1500\nClientId=hmi-p\n"), "Runtime.ini");
  const MqttMachine& m = s.mqtt.at("P");
  EXPECT_EQ(m.broker.port, 1883);
  EXPECT_EQ(m.broker.client_id, "hmi-p");
  EXPECT_EQ(m.status_topic, "p/status");
  EXPECT_EQ(m.max_age_ms, 1500);
  EXPECT_EQ(m.variables[1].read.pointer, "/sw2");
  EXPECT_TRUE(m.variables[4].write.per_element());
  // 63 is the last element of a block, whose 64 elements count from 0.
  EXPECT_EQ(m.variables[4].write.TopicOf(63), "p/set/in/63");
  EXPECT_FALSE(m.variables[5].mapped());
  EXPECT_EQ(m.variables[8].write.line, 17);
  // Without a ClientId the machine's designation makes one.
  EXPECT_EQ(ParseSettings(File(kGood), "Runtime.ini").mqtt.at("P").broker.client_id, "tolvaric-P");
}

TEST(MqttMapTest, EveryMistakeIsNamedWithItsFileLineAndKey) {
  // The text must occur in kGood: otherwise find returns npos and replace throws std::out_of_range
  // instead of testing an unchanged section.
  auto Replaced = [](const std::string& line, const std::string& by) {
    std::string s = kGood;
    s.replace(s.find(line), line.size(), by);
    return s;
  };
  auto without = [](const std::string& line) {
    std::string s = kGood;
    // The extra character is the line break. Without it an empty line would stay behind and the
    // entries after it would keep their old numbers.
    s.erase(s.find(line), line.size() + 1);
    return s;
  };
  // `line` and `field` must match exactly, while `says` needs to be just a part of the message.
  struct Row {
    std::string text;
    int line;
    std::string field, says;
  } rows[] = {
      {File(without("Broker=mqtt://127.0.0.1:1883")), 6, "[MQTT.P] Broker", "key missing"},
      {File(kGood + "Password=hunter2\n"), 18, "[MQTT.P] Password", "never kept in Runtime.ini"},
      {File(kGood + "Broker=mqtt://x\n"), 18, "[MQTT.P] Broker", "key appears twice"},
      {File("Broker=mqtt://plant-broker\n" + without("Broker=mqtt://127.0.0.1:1883")), 6, "[MQTT.P] Broker",
       "not on this machine"},
      {File(kGood + "output.Write=p/set/out\n"), 18, "[MQTT.P] output.Write", "never writes an output block"},
      {File(kGood + "schalter21.Read=p/state/{i}\n"), 18, "[MQTT.P] schalter21.Read", "only for a block"},
      {File(kGood + "input2.Read=p/state/in2/#\n"), 18, "[MQTT.P] input2.Read", "no wildcard"},
      {File(kGood + "input2.Read=p/state zone\n"), 18, "[MQTT.P] input2.Read", "starting with '/'"},
      {File(kGood + "input2.Read=p/state /a~2\n"), 18, "[MQTT.P] input2.Read", "is no JSON pointer"},
      {File(kGood + "input2.Read=p/in2/{i} /x/{i}\n"), 18, "[MQTT.P] input2.Read", "not in both"},
      {File(kGood + "input.Sideways=p\n"), 18, "[MQTT.P] input.Sideways", "unknown key"},
      {File(kGood + "MaxAge=-1\n"), 18, "[MQTT.P] MaxAge", "milliseconds from 0"},
      {File(without("input.Write=p/set/in/{i}")), 13, "[MQTT.P] input.Write", "key missing"},
      {File(without("output.Read=p/state /out")), 6, "[MQTT.P] output.Read", "key missing"},
      {File(kGood + "input2.Read=p/state/in2/{i}\ninput2.Write=p/set/in2/{i}\n"), 6,
       "[MQTT.P] schalter21.Read", "go together"},
      {File(Replaced("Status=p/status", "Status=p/set/flag")), 17, "[MQTT.P] aender.Write",
       "is the status topic"},
      {File(Replaced("schalter1.Write=p/set/sw1", "schalter1.Write=p/state/sw1")), 10,
       "[MQTT.P] schalter1.Write", "is the read topic of schalter1"},
      {File(kGood,
            "[Modbus.P]\nHost=127.0.0.1\nschalter1=holding:0\nschalter2=holding:2\n"
            "input=holding:10:int16\noutput=holding:100:int16\naender=holding:200\n"),
       13, "[MQTT.P]", "linked over Modbus already"},
      {"[Runtime]\nLanguages=en\nLanguage=en\nBlockElementType=double\nMachines=Q\n[MQTT.P]\n" + kGood, 6,
       "[MQTT.P]", "not listed in [Runtime] Machines"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.field + ": " + r.says);
    try {
      ParseSettings(r.text, "Runtime.ini");
      // Reached only when ParseSettings accepts the faulty text. ADD_FAILURE does not leave the
      // test, so the remaining rows are still tried.
      ADD_FAILURE() << "taken";
    } catch (const SettingsError& e) {
      EXPECT_EQ(e.file(), "Runtime.ini");
      EXPECT_EQ(e.line(), r.line) << e.what();
      EXPECT_EQ(e.field(), r.field) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
      // Checked for each row, so that a message quoting the refused line cannot reveal the
      // password in it.
      EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << "a password shown: " << e.what();
    }
  }
}

// The rows probe both sides of a limit: 32768 is one above the int16 range and refused,
// -2147483648 is the lowest 32-bit value and taken. In JSON, 3.0 counts as whole, whereas a number
// in quotes is refused.
TEST(MqttMapTest, PayloadsDecodeOnlyToNumbersTheirTypeCanHold) {
  struct Row {
    std::string payload, pointer;
    MqttValueType type;
    std::optional<double> value;  // nullopt: refused
    std::string says;
  } rows[] = {
      {"42", "", MqttValueType::Int16, 42, ""},
      {" -7\n", "", MqttValueType::Int32, -7, ""},
      {"+5", "", MqttValueType::Int16, 5, ""},
      {"32768", "", MqttValueType::Int16, std::nullopt, "outside -32768..32767"},
      {"-2147483648", "", MqttValueType::Int32, -2147483648.0, ""},
      {"2147483648", "", MqttValueType::Int32, std::nullopt, "outside the 32-bit range"},
      {"4.9", "", MqttValueType::Double, 4.9, ""},
      {"4.9", "", MqttValueType::Int32, std::nullopt, "no whole number"},
      {"0x10", "", MqttValueType::Int32, std::nullopt, "no number"},
      {"inf", "", MqttValueType::Double, std::nullopt, "no finite number"},
      {"1 2", "", MqttValueType::Double, std::nullopt, "no number"},
      {"{\"zone1\":{\"set\":21.5}}", "/zone1/set", MqttValueType::Double, 21.5, ""},
      {"{\"zone1\":{\"set\":3.0}}", "/zone1/set", MqttValueType::Int16, 3, ""},
      {"{\"a\":[5,6]}", "/a/1", MqttValueType::Int16, 6, ""},
      {"{\"zone1\":{\"set\":\"21\"}}", "/zone1/set", MqttValueType::Double, std::nullopt, "no number"},
      {"{\"zone1\":{}}", "/zone1/set", MqttValueType::Double, std::nullopt, "no field /zone1/set"},
      {"{\"zone1\":{\"set\":true}}", "/zone1/set", MqttValueType::Int16, std::nullopt, "no number"},
      {"[1,", "/a", MqttValueType::Double, std::nullopt, "no JSON"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.payload + " " + r.pointer);
    std::string problem;
    auto got = DecodePayload(r.payload, r.pointer, false, r.type, problem);
    if (r.value) {
      // An ASSERT ends the whole test on failure, which keeps the lines below from reading an
      // empty result.
      ASSERT_TRUE(got) << problem;
      ASSERT_EQ(got->numbers.size(), 1u);
      EXPECT_EQ(got->numbers[0], *r.value);
    } else {
      EXPECT_FALSE(got);
      EXPECT_NE(problem.find(r.says), std::string::npos) << problem;
    }
  }
}

// Covers both payload forms, plain text and a JSON object holding one field, and then a whole
// block in each form, written and read back.
TEST(MqttMapTest, WritesCarryOnlyTheirFieldAndReadBackAsWritten) {
  EXPECT_EQ(EncodePayload({21.5}, "/zone1/set", false, MqttValueType::Double), "{\"zone1\":{\"set\":21.5}}");
  // A numeric token makes an object, not an array padded with nulls.
  EXPECT_EQ(EncodePayload({7}, "/in/3", false, MqttValueType::Int16), "{\"in\":{\"3\":7}}");
  EXPECT_EQ(EncodePayload({-2147483648.0}, "", false, MqttValueType::Int32), "-2147483648");
  EXPECT_EQ(EncodePayload({4.9}, "", false, MqttValueType::Double), "4.9");
  std::vector<double> block;
  // Products such as 3 * 0.1 = 0.30000000000000004 need 17 significant digits, so an encoder that
  // rounds would fail the exact comparison below.
  for (int i = 0; i < 64; ++i) block.push_back(i * 0.1);
  // The empty pointer makes the array the payload itself; the other puts it into a field.
  for (const std::string pointer : {"", "/block"}) {
    std::string payload = EncodePayload(block, pointer, true, MqttValueType::Double);
    std::string problem;
    auto back = DecodePayload(payload, pointer, true, MqttValueType::Double, problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(back->numbers, block);
  }
  std::string problem;
  // A valid JSON array is still refused when it holds 3 numbers instead of 64.
  EXPECT_FALSE(DecodePayload("[1,2,3]", "", true, MqttValueType::Double, problem));
  EXPECT_NE(problem.find("no array of 64"), std::string::npos) << problem;
  EXPECT_EQ(NumberProblem(1.5, MqttValueType::Int16), "'1.5' is no whole number");
  EXPECT_EQ(NumberProblem(1.5, MqttValueType::Double), "");
}

}  // namespace
}  // namespace tolvaric::runtime
