/*
 * Checks ParseScreenMessage from the outside, through its text input and the variant it returns.
 * The first two tests take well-formed messages and look at the fields they fill; std::get throws
 * if an error came back instead, which fails the test. The last one runs a table of bad frames and
 * compares the error text and the echoed id.
 */
#include "runtime/web/ScreenMessages.h"

#include <gtest/gtest.h>

namespace tolvaric::runtime::web {
namespace {

// One message per way of filling the struct: the index and id of a press, an entry as text or
// number, limits given or left out, and an id that serves as a box number.
TEST(ParseScreenMessage, OperatorEventsAreTakenWithTheirFields) {
  auto press =
      std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"press","child":"Wert","index":40,"id":3})"));
  EXPECT_EQ(press.kind, MessageKind::Press);
  EXPECT_EQ(press.child, "Wert");
  EXPECT_EQ(press.index, 40);
  EXPECT_EQ(press.id, 3);
  auto mask = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"mask","value":"-12.5"})"));
  EXPECT_EQ(mask.text, "-12.5");
  // A bare number arrives as the text "7", just as if it had been sent in quotes.
  auto number = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"mask","value":7})"));
  EXPECT_EQ(number.text, "7");
  auto def = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"definition","min":1,"max":2.5,"pass":3})"));
  EXPECT_EQ(def.min, 1.0);
  EXPECT_EQ(def.max, 2.5);
  EXPECT_EQ(def.pass, 3);
  // Limits are optional but "pass" is not; a missing "min" leaves the optional empty instead of 0.
  auto sw = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"definition","pass":2})"));
  EXPECT_FALSE(sw.min);
  auto ok = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"message_ok","id":12})"));
  EXPECT_EQ(ok.number, 12);
  auto answer = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"confirm_answer","id":4,"yes":false})"));
  EXPECT_FALSE(answer.yes);
  auto res = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"choose","resolution":1024})"));
  EXPECT_EQ(res.kind, MessageKind::ChooseResolution);
  EXPECT_EQ(res.index, 1024);
}

// The same three fields serve each action: child holds the action, text the name or the filter,
// yes the overwrite flag.
TEST(ParseScreenMessage, TheRecipeViewsActions) {
  auto save = std::get<ScreenMessage>(
      ParseScreenMessage(R"({"t":"recipe","action":"save","name":"B","overwrite":true})"));
  EXPECT_EQ(save.kind, MessageKind::Recipe);
  EXPECT_EQ(save.child, "save");
  EXPECT_EQ(save.text, "B");
  EXPECT_TRUE(save.yes);
  auto list = std::get<ScreenMessage>(ParseScreenMessage(R"({"t":"recipe","action":"list","filter":"pro"})"));
  EXPECT_EQ(list.child, "list");
  EXPECT_EQ(list.text, "pro");
  // Only a save takes the overwrite flag.
  auto load = std::get<ScreenMessage>(
      ParseScreenMessage(R"({"t":"recipe","action":"load","name":"B","overwrite":true})"));
  EXPECT_FALSE(load.yes);
}

// The sizes in the last rows are chosen around the 4096-byte limit: 3000 + 3000 brackets are
// refused by length, while 2000 + 2000 (4000 bytes) pass it, are parsed and then fail as an array.
// The 100 digits of the mask row exceed only that field's 64 bytes. 1e400 overflows a double and
// already fails in the JSON parser, before any field is looked at.
TEST(ParseScreenMessage, AnythingElseGetsAClearErrorWithItsId) {
  // `error` is a part of the expected text, `ref` the id to be echoed, null where the message has
  // none.
  struct Case {
    std::string text;
    const char* error;
    Json ref;
  } cases[] = {
      {"{bad", "malformed JSON", nullptr},
      {"[1,2]", "JSON object", nullptr},
      {R"({"id":5})", "no \"t\"", 5},
      {R"({"t":"write","var":"Ch1.x","value":1,"id":"a"})", "unknown message 'write'", "a"},
      {R"({"t":"press","child":"Wert","index":53,"id":1})", "21 to 52", 1},
      {R"({"t":"press","child":"Wert","index":21.5})", "whole number", nullptr},
      {R"({"t":"press","child":"Fußzeile","index":1})", "\"Wert\"", nullptr},
      {R"({"t":"press","child":"Wert","index":21,"force":true})", "unknown field 'force'", nullptr},
      {R"({"t":"key","index":12})", "1 to 11", nullptr},
      {R"({"t":"key"})", "needs the field 'index'", nullptr},
      {R"({"t":"mask","value":null})", "must be a string", nullptr},
      {R"({"t":"mask","value":")" + std::string(100, '1') + "\"}", "longer than", nullptr},
      {R"({"t":"definition","min":1e400,"max":2,"pass":1})", "malformed JSON", nullptr},
      {R"({"t":"definition","min":"1","max":2,"pass":1})", "finite number", nullptr},
      {R"({"t":"definition","min":1,"max":2,"pass":70000})", "whole number", nullptr},
      {R"({"t":"choose","machine":1,"language":"de"})", "exactly one", nullptr},
      {R"({"t":"choose","resolution":900})", "800, 1024 or 1280", nullptr},
      {R"({"t":"confirm_answer","id":1,"yes":1})", "true or false", 1},
      {R"({"t":"recipe","action":"write","name":"A"})", "\"list\", \"save\"", nullptr},
      {R"({"t":"recipe","action":"load"})", "needs the field 'name'", nullptr},
      {R"({"t":"recipe","action":"save","name":"A","overwrite":"yes"})", "true or false", nullptr},
      {R"({"t":"recipe","action":"list","machine":"M2"})", "unknown field 'machine'", nullptr},
      {"\"" + std::string(5000, 'x') + "\"", "longer than 4096", nullptr},
      {std::string(3000, '[') + std::string(3000, ']'), "longer than 4096", nullptr},
      {std::string(2000, '[') + std::string(2000, ']'), "JSON object", nullptr},
  };
  for (const Case& c : cases) {
    // Names the failing row; cut to 80 bytes because some inputs are thousands long.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto parsed = ParseScreenMessage(c.text);
    // An ASSERT, because the std::get below would throw on a parsed message. It ends the test, so
    // rows after a failing one do not run.
    ASSERT_TRUE(std::holds_alternative<MessageError>(parsed));
    const auto& e = std::get<MessageError>(parsed);
    // Only a part is compared, so the rest of the wording may change freely.
    EXPECT_NE(e.error.find(c.error), std::string::npos) << e.error;
    EXPECT_EQ(e.ref, c.ref);
  }
}

}  // namespace
}  // namespace tolvaric::runtime::web
