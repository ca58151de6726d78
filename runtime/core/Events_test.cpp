/*
 * Exercises the event queue through ProcessVariables, so the recording of accesses and the
 * published JSON are checked together. One test runs a queue of three past its limit, the other
 * compares the compact entries with and without failures.
 */
#include "runtime/core/Events.h"

#include <gtest/gtest.h>

#include "runtime/core/Variables.h"

namespace tolvaric::runtime {
namespace {

TEST(EventsTest, KeepsTheNewestUpToTheLimitAndCountsWhatWasDropped) {
  Events events(3);
  ProcessVariables vars(events);
  vars.Define("a", Variant(int16_t{1}), Declared{VarTyp::Integer});
  // This read, the message and the write fill the three places. The second message pushes out the
  // read and the last read pushes out the first message, which makes two dropped.
  vars.Read("a");                                        // dropped
  events.Add(Json{{"kind", "message"}, {"text", "1"}});  // dropped
  vars.Write("a", Variant(int16_t{2}));
  EXPECT_EQ(events.Kept(), 3u);
  events.Add(Json{{"kind", "message"}, {"text", "2"}});
  EXPECT_EQ(events.Kept(), 3u) << "the queue never holds more than its limit";
  vars.Read("a");

  size_t dropped = 0;
  std::vector<Json> taken = events.Take(&dropped);
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(Json(taken), Json::parse(R"([{"kind":"write","var":"a","value":2},
                                         {"kind":"message","text":"2"},
                                         {"kind":"read","var":"a"}])"));
  EXPECT_EQ(events.Kept(), 0u);
  EXPECT_TRUE(events.Take(&dropped).empty());
  EXPECT_EQ(dropped, 0u) << "the count starts again after each take";
}

TEST(EventsTest, VariableAccessesTakeTheirPublishedForm) {
  Events events;
  ProcessVariables vars(events);
  // Defining a variable leaves no event, as the expected list begins with the read.
  vars.Define("block", Variant(std::vector<Variant>{Variant(1.5), Variant("x")}), Declared{});
  vars.Define("word", Variant(int32_t{7}), Declared{VarTyp::Long});
  vars.Read("block");
  vars.Fail("word", true, true);
  EXPECT_THROW(vars.Read("word"), Fehler);
  // The refused write is still recorded with the value it tried, 8.
  EXPECT_THROW(vars.Write("word", Variant(int32_t{8})), Fehler);
  vars.Fail("word", false, false);
  vars.Write("block", Variant(std::vector<Variant>{Variant(int16_t{3})}));
  // An undefined name throws and is recorded as a failed read.
  EXPECT_THROW(vars.Read("nix"), Fehler);
  EXPECT_EQ(Json(events.Take()), Json::parse(R"([{"kind":"read","var":"block"},
                                                 {"kind":"read","var":"word","failed":true},
                                                 {"kind":"write","var":"word","value":8,"failed":true},
                                                 {"kind":"write","var":"block","value":[3]},
                                                 {"kind":"read","var":"nix","failed":true}])"));
}

}  // namespace
}  // namespace tolvaric::runtime
