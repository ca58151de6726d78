/*
 * Tests the payload encoding first and then the Sparkplug and JSON namespaces that MakeNamespace
 * returns. The namespace tests build machines with the helpers below, take one namespace object
 * through calls such as Will, Online, Update and Read, and inspect the messages or requests that
 * come back. That object remembers sequence numbers and the state last sent, so the order of calls
 * within a test matters and the expected numbers follow from the calls before them.
 */
#include "runtime/plant/Sparkplug.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/plant/PlantNamespace.h"

namespace tolvaric::runtime::plant {
namespace {

// Values at the edges of each datatype's wire field: a sign lost in the unsigned field, a 64-bit number
// cut to 32 bits or a float read as a double would each change the value read back.
TEST(SparkplugPayload, EveryDatatypeReadsBackAsWritten) {
  // Each entry gives name, datatype, value, timestamp and properties. The u32 value 4000000000
  // would come back as -294967296 if its field were read as signed. The float is 1.5 because that
  // has an exact float form; 221.3 would return slightly changed and break the comparison for
  // equality. The nulls check that an unknown value does not turn into 0.
  const std::vector<Metric> metrics = {
      {"i8", DataType::Int8, int64_t{-5}, {}, {}},
      {"i16", DataType::Int16, int64_t{-300}, {}, {}},
      {"i32", DataType::Int32, int64_t{-70000}, {}, {}},
      {"u32", DataType::UInt32, int64_t{4000000000}, {}, {}},
      {"i64", DataType::Int64, int64_t{-5000000000}, {}, {}},
      {"time", DataType::DateTime, int64_t{1790000000123}, uint64_t{1790000000000}, {}},
      {"d", DataType::Double, 221.3, {}, {}},
      {"f", DataType::Float, 1.5, {}, {}},
      {"b", DataType::Boolean, true, {}, {}},
      {"s", DataType::String, std::string("Zone 1 [°C]"), {}, {}},
      {"null", DataType::Double, MetricValue(), {}, {}},
      {"with properties",
       DataType::Double,
       20.0,
       {},
       {{"engUnit", DataType::String, std::string("°C")},
        {"max", DataType::Double, 300.0},
        {"level", DataType::Int32, int64_t{2}},
        {"none", DataType::Double, MetricValue()}}},
  };
  Payload p{1790000000999, 17, metrics};
  // The defaulted operator== compares everything down to the timestamps and the order of the
  // properties, so no field needs an expectation of its own.
  EXPECT_EQ(Decode(Encode(p)), p);
  Payload death{5, std::nullopt, {metrics[0]}};
  // An absent seq must stay absent and not be read as 0, which is a valid number.
  EXPECT_FALSE(Decode(Encode(death)).seq.has_value());
}

TEST(SparkplugPayload, AValueOfAnotherTypeIsRefusedWhenWritten) {
  // A double under a Boolean datatype: Put refuses it and does not turn it into true.
  Payload p{1, 0, {{"x", DataType::Boolean, 3.0, {}, {}}}};
  EXPECT_THROW(Encode(p), PayloadError);
}

TEST(SparkplugPayload, MalformedPayloadsAreRefusedWithTheMetricNamed) {
  // Payload.metrics (field 2) holding one Metric of name "x", datatype 12 (String) and the value in a
  // field of another type.
  const std::string string_with_double("\x12\x0e\x0a\x01x\x20\x0c\x69\0\0\0\0\0\0\xf0\x3f", 16);
  const std::string no_name("\x12\x04\x20\x0b\x70\x01", 6);
  // Decode reads a metric's value before its properties, so this metric must have an acceptable
  // value for the count of keys and values to be reached.
  const std::string properties_uneven("\x12\x0f\x0a\x01y\x20\x0b\x70\x01\x4a\x06\x0a\x01k\x0a\x01l", 17);
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"\xff\xff\xff", "no Sparkplug B message"},
      {string_with_double, "metric 'x': its value does not fit its datatype 12"},
      {no_name, "metric 1 has no name"},
      {properties_uneven, "metric 'y': its properties have 2 keys and 0 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Decode(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const PayloadError& e) {
      // Compares a part of the message only, so the text around it may change without breaking the
      // case.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// --- the namespace ---------------------------------------------------------------------------------

PresetPoint Setpoint(const std::string& id, int row, std::optional<double> value) {
  PresetPoint p;
  p.id = id;
  p.page = 1;
  p.row = row;
  p.value = value;
  p.label = "Zone [°C]";
  p.unit = "°C";
  p.abs_min = 0;
  p.abs_max = 350;
  p.min = 20;
  p.max = 300;
  p.pass = 2;
  return p;
}

// Gives a machine a switch that is on, a known value and an unknown one, so each way of reporting
// a value occurs. Two calls with the same arguments describe the same state, and zone1 changes
// just the preset input/0. The order matters too: a later test reaches input/0 as presets[1].
MachineView Machine(const std::string& name, double zone1) {
  MachineView v;
  v.designation = name;
  PresetPoint heat = Setpoint("schalter1/3", 4, 1);
  heat.is_switch = true;
  v.presets = {heat, Setpoint("input/0", 21, zone1), Setpoint("input/2", 23, std::nullopt)};
  return v;
}

// The pointer refers into p and is null when no metric has that name. Using it on a temporary
// Payload works only within the same full expression, as the bdSeq checks do.
const Metric* Find(const Payload& p, const std::string& name) {
  for (const Metric& m : p.metrics)
    if (m.name == name) return &m;
  return nullptr;
}

NamespaceNames Sparkplug() {
  return NamespaceNames{Form::Sparkplug, "plant/line3", "hall1", "line3"};
}

TEST(SparkplugNamespace, BirthsCarryEveryPresetWithItsLimitsAndTheSessionsNumbers) {
  auto ns = MakeNamespace(Sparkplug());
  // The Will is requested before Online because MQTT hands it to the broker on connecting. Its
  // bdSeq must reappear in the NBIRTH that follows, which ties a death to its birth.
  Message will = ns->Will(1000);
  EXPECT_EQ(will.topic, "spBv1.0/hall1/NDEATH/line3");
  EXPECT_EQ(will.qos, 1);
  EXPECT_FALSE(will.retain);
  Payload death = Decode(will.payload);
  EXPECT_FALSE(death.seq.has_value());
  // ASSERT instead of EXPECT, since the next line dereferences the pointer.
  ASSERT_NE(Find(death, "bdSeq"), nullptr);
  EXPECT_EQ(Find(death, "bdSeq")->value, MetricValue(int64_t{0}));

  // Two machines give three messages: the node's birth first, then one device birth per machine in
  // the order given. They share a single sequence, hence 0, 1 and 2.
  auto births = ns->Online({Machine("EX1", 185), Machine("WI1", 180)}, 2000);
  ASSERT_EQ(births.size(), 3u);
  EXPECT_EQ(births[0].topic, "spBv1.0/hall1/NBIRTH/line3");
  Payload nbirth = Decode(births[0].payload);
  EXPECT_EQ(nbirth.seq, 0u);
  EXPECT_EQ(Find(nbirth, "bdSeq")->value, MetricValue(int64_t{0}));
  EXPECT_EQ(Find(nbirth, "Node Control/Rebirth")->value, MetricValue(false));
  EXPECT_EQ(births[1].topic, "spBv1.0/hall1/DBIRTH/line3/EX1");
  EXPECT_EQ(births[2].topic, "spBv1.0/hall1/DBIRTH/line3/WI1");
  Payload dbirth = Decode(births[1].payload);
  EXPECT_EQ(dbirth.seq, 1u);
  EXPECT_EQ(Decode(births[2].payload).seq, 2u);
  const Metric* zone = Find(dbirth, "Presets/input/0");
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->type, DataType::Double);
  EXPECT_EQ(zone->value, MetricValue(185.0));
  // Compared as a vector, so the order of the properties is fixed as well; "max" at index 7 is
  // relied on by the test of definition changes.
  const std::vector<Property> expected = {{"engUnit", DataType::String, std::string("°C")},
                                          {"label", DataType::String, std::string("Zone [°C]")},
                                          {"page", DataType::Int32, int64_t{1}},
                                          {"row", DataType::Int32, int64_t{21}},
                                          {"absMin", DataType::Double, 0.0},
                                          {"absMax", DataType::Double, 350.0},
                                          {"min", DataType::Double, 20.0},
                                          {"max", DataType::Double, 300.0},
                                          {"level", DataType::Int32, int64_t{2}}};
  EXPECT_EQ(zone->properties, expected);
  // The preset holds the number 1, but as a switch it is published as a boolean.
  EXPECT_EQ(Find(dbirth, "Presets/schalter1/3")->value, MetricValue(true));
  EXPECT_EQ(Find(dbirth, "Presets/input/2")->value, MetricValue());  // not known: null, not 0
  EXPECT_EQ(Find(dbirth, "Pending/Count")->value, MetricValue(int64_t{0}));
  for (const Message& m : births) {
    EXPECT_EQ(m.qos, 0);
    EXPECT_FALSE(m.retain);
  }

  // The next connection's Will counts bdSeq on, and its NBIRTH carries the same number.
  Payload second = Decode(ns->Will(3000).payload);
  EXPECT_EQ(Find(second, "bdSeq")->value, MetricValue(int64_t{1}));
  // Even without machines Online returns the node's birth, so index 0 exists. Online itself leaves
  // bdSeq alone; it repeats the number of the latest Will.
  EXPECT_EQ(Find(Decode(ns->Online({}, 3000)[0].payload), "bdSeq")->value, MetricValue(int64_t{1}));
}

TEST(SparkplugNamespace, ChangesGoOutAsDataAndDefinitionChangesAsANewBirth) {
  auto ns = MakeNamespace(Sparkplug());
  ns->Will(0);
  ns->Online({Machine("EX1", 185), Machine("WI1", 180)}, 0);  // seq 0..2

  // Update compares with the state last sent. An unchanged state yields no message and uses up no
  // sequence number, which is why the next one carries 3.
  EXPECT_TRUE(ns->Update({Machine("EX1", 185), Machine("WI1", 180)}, 1).empty());

  // One value: a DDATA with that metric alone.
  auto data = ns->Update({Machine("EX1", 190), Machine("WI1", 180)}, 2);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].topic, "spBv1.0/hall1/DDATA/line3/EX1");
  Payload d = Decode(data[0].payload);
  EXPECT_EQ(d.seq, 3u);
  ASSERT_EQ(d.metrics.size(), 1u);
  EXPECT_EQ(d.metrics[0].name, "Presets/input/0");
  EXPECT_EQ(d.metrics[0].value, MetricValue(190.0));

  // Pending entries: the pending metrics, with who and since when.
  MachineView pending = Machine("EX1", 190);
  pending.pending = Pending{"anna", "MES", 1790000000000, {{"input/0", 200}}};
  // at(0) throws if Update returned nothing, where an unchecked index would be undefined
  // behaviour.
  d = Decode(ns->Update({pending, Machine("WI1", 180)}, 3).at(0).payload);
  EXPECT_EQ(d.seq, 4u);
  EXPECT_EQ(Find(d, "Pending/User")->value, MetricValue(std::string("anna")));
  EXPECT_EQ(Find(d, "Pending/Requester")->value, MetricValue(std::string("MES")));
  EXPECT_EQ(Find(d, "Pending/Since")->value, MetricValue(int64_t{1790000000000}));
  // The entries travel as JSON text in one string metric. The value is a double, so 200 is written
  // as 200.0.
  EXPECT_EQ(Find(d, "Pending/Entries")->value,
            MetricValue(std::string(R"([{"preset":"input/0","value":200.0}])")));
  // The value 190 was already sent, so a change in the pending entries does not repeat it.
  EXPECT_EQ(Find(d, "Presets/input/0"), nullptr);

  // A limit changed: the device dies and is born again with the new definition.
  MachineView narrowed = pending;
  // Index 1 is input/0. The copy keeps the pending entries, so the maximum, lowered from 300 to
  // 250, is the only difference from the state last sent.
  narrowed.presets[1].max = 250;
  auto rebirth = ns->Update({narrowed, Machine("WI1", 180)}, 4);
  ASSERT_EQ(rebirth.size(), 2u);
  EXPECT_EQ(rebirth[0].topic, "spBv1.0/hall1/DDEATH/line3/EX1");
  // Death and birth each take a number of their own, 5 and 6, and the sequence runs on without
  // restarting.
  EXPECT_EQ(Decode(rebirth[0].payload).seq, 5u);
  EXPECT_EQ(rebirth[1].topic, "spBv1.0/hall1/DBIRTH/line3/EX1");
  Payload born = Decode(rebirth[1].payload);
  EXPECT_EQ(born.seq, 6u);
  EXPECT_EQ(Find(born, "Presets/input/0")->properties.at(7).value, MetricValue(250.0));
}

TEST(SparkplugNamespace, SeqWrapsAfter255AndARebirthStartsAgainAtZero) {
  auto ns = MakeNamespace(Sparkplug());
  ns->Will(0);
  ns->Online({Machine("EX1", 0)}, 0);  // seq 0, 1
  std::optional<uint64_t> last;
  // Starting at 1 makes every value differ from the one before, beginning with the 0 in the birth,
  // so each Update has a message at index 0. Update i carries (i + 1) mod 256: i = 254 gives 255,
  // i = 255 gives 0 and i = 256 gives 1.
  for (int i = 1; i <= 256; ++i) last = Decode(ns->Update({Machine("EX1", i)}, i).at(0).payload).seq;
  EXPECT_EQ(last, 1u);  // 2..255, then 0, 1
  // Online is called again without a new Will here, and the sequence still starts over.
  auto births = ns->Online({Machine("EX1", 0)}, 300);
  EXPECT_EQ(Decode(births[0].payload).seq, 0u);
  EXPECT_EQ(Decode(births[1].payload).seq, 1u);
}

TEST(SparkplugNamespace, CommandsAreReadIntoRebirthsAndProposals) {
  auto ns = MakeNamespace(Sparkplug());
  // The flag adds the device commands, with '+' covering all machines of the node. The node's own
  // command topic is subscribed either way, so rebirth requests work with proposals switched off.
  auto subs = ns->Subscriptions(true);
  EXPECT_EQ(subs, (std::vector<std::string>{"spBv1.0/hall1/NCMD/line3", "spBv1.0/hall1/DCMD/line3/+"}));
  EXPECT_EQ(ns->Subscriptions(false).size(), 1u);

  Request r = ns->Read("spBv1.0/hall1/NCMD/line3",
                       Encode(Payload{1, 0, {{"Node Control/Rebirth", DataType::Boolean, true, {}, {}}}}));
  EXPECT_TRUE(r.rebirth);
  EXPECT_EQ(r.error, "");
  // A rebirth metric set to false asks for nothing and is answered with an error text.
  r = ns->Read("spBv1.0/hall1/NCMD/line3",
               Encode(Payload{1, 0, {{"Node Control/Rebirth", DataType::Boolean, false, {}, {}}}}));
  EXPECT_FALSE(r.rebirth);
  EXPECT_NE(r.error, "");

  // Mixes good and bad entries to show that each is judged separately. The text for input/2 and
  // the name without "Presets/" end up in refused, while the other two presets are kept in their
  // order. The requester is taken out as a field of its own and counts as neither.
  r = ns->Read("spBv1.0/hall1/DCMD/line3/EX1",
               Encode(Payload{1,
                              0,
                              {{"Command/Requester", DataType::String, std::string("MES"), {}, {}},
                               {"Presets/input/0", DataType::Double, 200.0, {}, {}},
                               {"Presets/schalter1/3", DataType::Boolean, false, {}, {}},
                               {"Presets/input/2", DataType::String, std::string("hot"), {}, {}},
                               {"Temperature", DataType::Double, 1.0, {}, {}}}}));
  ASSERT_TRUE(r.proposal);
  EXPECT_EQ(r.proposal->machine, "EX1");
  EXPECT_EQ(r.proposal->requester, "MES");
  ASSERT_EQ(r.proposal->values.size(), 2u);
  EXPECT_EQ(r.proposal->values[0].id, "input/0");
  EXPECT_EQ(r.proposal->values[0].value, 200.0);
  // The switch was sent as the boolean false and arrives in the proposal as the number 0.
  EXPECT_EQ(r.proposal->values[1].value, 0.0);
  ASSERT_EQ(r.proposal->refused.size(), 2u);
  EXPECT_EQ(r.proposal->refused[0].id, "input/2");
  EXPECT_EQ(r.proposal->refused[1].id, "Temperature");

  // An unreadable payload must come back as an error in the Request and not escape as a
  // PayloadError.
  EXPECT_NE(ns->Read("spBv1.0/hall1/DCMD/line3/EX1", "\xff\xff").error, "");
  // The payload is acceptable to Decode, but the topic names another group than the namespace's
  // own hall1.
  EXPECT_NE(ns->Read("spBv1.0/other/DCMD/line3/EX1", Encode(Payload{})).error, "");
}

TEST(JsonNamespace, TopicsRetainTheStateAndTheStatusIsTheWill) {
  auto ns = MakeNamespace(NamespaceNames{Form::Json, "plant/line3", "", ""});
  Message will = ns->Will(0);
  // Retained and on the same topic as "online" below, so each replaces the other at the broker and
  // a late subscriber gets the current status.
  EXPECT_EQ(will, (Message{"plant/line3/status", "offline", 1, true}));
  auto online = ns->Online({Machine("EX1", 185)}, 0);
  ASSERT_EQ(online.size(), 3u);
  EXPECT_EQ(online[0], (Message{"plant/line3/status", "online", 1, true}));
  EXPECT_EQ(online[1].topic, "plant/line3/EX1/presets");
  EXPECT_TRUE(online[1].retain);
  auto presets = nlohmann::json::parse(online[1].payload);
  EXPECT_EQ(presets["input/0"]["value"], 185.0);
  EXPECT_EQ(presets["input/0"]["unit"], "°C");
  // As in the Sparkplug form, an unknown value is published as null and not as 0.
  EXPECT_TRUE(presets["input/2"]["value"].is_null());
  EXPECT_EQ(online[2].topic, "plant/line3/EX1/pending");
  EXPECT_TRUE(ns->Update({Machine("EX1", 185)}, 1).empty());
  auto changed = ns->Update({Machine("EX1", 186)}, 1);
  // The presets and the pending entries are separate topics, and only the one whose content
  // changed is sent again.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].topic, "plant/line3/EX1/presets");
  EXPECT_EQ(ns->AuditTopic("EX1"), "plant/line3/EX1/audit");
  // An empty machine name drops that level from the topic and leaves no empty one behind.
  EXPECT_EQ(ns->AuditTopic(""), "plant/line3/audit");

  // The text given for input/2 is refused by itself; the number for input/0 still becomes a
  // proposal.
  Request r =
      ns->Read("plant/line3/EX1/command", R"({"requester":"MES","presets":{"input/0":200,"input/2":"x"}})");
  ASSERT_TRUE(r.proposal);
  EXPECT_EQ(r.proposal->machine, "EX1");
  ASSERT_EQ(r.proposal->values.size(), 1u);
  ASSERT_EQ(r.proposal->refused.size(), 1u);
  // In turn: no text at all, JSON that is not an object, presets that are not an object, and
  // broken JSON. Each must give an error and not an exception.
  for (const char* bad : {"", "[]", "{\"presets\":3}", "{not json"})
    EXPECT_NE(ns->Read("plant/line3/EX1/command", bad).error, "") << bad;
  // The JSON is valid here, but the topic has no machine level, so the command cannot be assigned
  // to a machine.
  EXPECT_NE(ns->Read("plant/line3/command", "{}").error, "");
}

}  // namespace
}  // namespace tolvaric::runtime::plant
