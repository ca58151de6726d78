/*
 * Checks ProcessVariables against small fake machine links, and then the Texts class. The variable
 * tests drive the control's side (Read, Write) and the automation side (Set, Store, Fail) on the
 * same variables and look at the outcome through Find, ReadFailed, Version and the recorded
 * events. Steps within a test build on each other, so their order matters.
 */
#include "runtime/core/Variables.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/Texts.h"

namespace tolvaric::runtime {
namespace {

class VariablesTest : public ::testing::Test {
 protected:
  // Declared before vars, which holds a reference to it: members are built in this order and
  // destroyed in reverse.
  Events events;
  ProcessVariables vars{events};
};

TEST_F(VariablesTest, UnknownNamesFailForReadAndWriteAndCreateNothing) {
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    try {
      if (write)
        vars.Write("parameter<.nix>", Variant(int16_t{1}));
      else
        vars.Read("parameter<.nix>");
      FAIL() << "no failure";
    } catch (const Fehler& f) {
      EXPECT_NE(f.Beschreibung.find("Unknown variable 'parameter<.nix>'"), std::string::npos);
    }
    EXPECT_FALSE(vars.Has("parameter<.nix>"));
  }
  // The loop runs the read first and the write second, so the events must come in that order, each
  // marked as failed although nothing was stored.
  auto e = events.Take();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], (Json{{"kind", "read"}, {"var", "parameter<.nix>"}, {"failed", true}}));
  EXPECT_EQ(e[1], (Json{{"kind", "write"}, {"var", "parameter<.nix>"}, {"value", 1}, {"failed", true}}));
}

TEST_F(VariablesTest, FailRulesHitTheControlOnlyUntilHealed) {
  vars.Define("a", Variant(int16_t{4}), Declared{VarTyp::Integer});
  vars.Fail("a", true, false);
  EXPECT_THROW(vars.Read("a"), Fehler);
  // The rule covers reads only, so the write goes through; Find then shows the value without
  // meeting the rule.
  vars.Write("a", Variant(int16_t{5}));
  EXPECT_EQ(*vars.Find("a"), Variant(int16_t{5}));
  vars.Fail("a", false, true);
  EXPECT_THROW(vars.Write("a", Variant(int16_t{6})), Fehler);
  EXPECT_EQ(vars.Read("a"), Variant(int16_t{5}));
  // The write rule is still in force here, so this passes only because Set never looks at the
  // rules.
  vars.Set("a", Variant(int32_t{7}), std::nullopt);  // the automation interface is not hit
  vars.Fail("a", false, false);
  vars.Write("a", Variant(int16_t{8}));
  EXPECT_EQ(vars.Read("a"), Variant(int16_t{8}));
}

TEST_F(VariablesTest, SetCreatesKeepsOrRedeclaresTheType) {
  vars.Define("n", Variant(int16_t{1}), Declared{VarTyp::Integer});
  // 300 fits into 16 bits and is stored as an Integer. 40000 is above 32767, so the next Set
  // throws and leaves 300 in place.
  vars.Set("n", Variant(int32_t{300}), std::nullopt);
  EXPECT_EQ(*vars.Find("n"), Variant(int16_t{300}));
  EXPECT_THROW(vars.Set("n", Variant(int32_t{40000}), std::nullopt), Fehler);
  vars.Set("n", Variant("hallo"), "text");
  EXPECT_EQ(*vars.Find("n"), Variant("hallo"));
  vars.Write("n", Variant(int16_t{3}));
  EXPECT_EQ(*vars.Find("n"), Variant("3")) << "the new declared type holds for the control's writes";
  // No type is derived from the first value: the declared type stays Empty, which is why the text
  // written next is stored unconverted.
  vars.Set("free", Variant(int32_t{1}), std::nullopt);
  vars.Write("free", Variant("any"));
  EXPECT_EQ(*vars.Find("free"), Variant("any")) << "a variable created without a type takes what it is given";
  // The conversion throws before the entry is created, so no half-made variable "x" remains.
  EXPECT_THROW(vars.Set("x", Variant(int32_t{1}), "float"), std::invalid_argument);
  EXPECT_FALSE(vars.Has("x"));
}

// A machine link whose writes all fail, as a controller that cannot save its state.
class RefusingLink : public MachineLink {
 public:
  const std::string& Designation() const override { return designation_; }
  // 42 differs from every value the test defines or writes, so finding it proves that it came from
  // the link.
  Variant Read(const std::string&) override { return Variant(int32_t{42}); }
  // Deliberately not a Fehler, so that the write takes the branch for other exceptions.
  void Write(const std::string&, const Variant&) override { throw std::runtime_error("disk full"); }
  LinkStatus Status() const override { return {}; }

 private:
  std::string designation_ = "M1";
};

TEST_F(VariablesTest, AWriteTheLinkRefusesPutsTheOldValueBack) {
  RefusingLink link;
  vars.Define("a", Variant(int32_t{1}), Declared{VarTyp::Long}, &link);
  try {
    vars.Write("a", Variant(int32_t{2}));
    FAIL();
  } catch (const Fehler& f) {
    // Write turns the link's runtime_error into a Fehler with number 75, whereas Set below lets
    // the original exception through.
    EXPECT_EQ(f.Nummer, 75);
  }
  EXPECT_THROW(vars.Set("a", Variant(int32_t{3}), std::nullopt), std::runtime_error);
  EXPECT_EQ(*vars.Find("a"), Variant(int32_t{1}));
  EXPECT_EQ(vars.Read("a"), Variant(int32_t{42})) << "a read takes the link's value";
  // The read replaced the kept value, so Find returns 42 without asking the link again.
  EXPECT_EQ(*vars.Find("a"), Variant(int32_t{42}));
}

// A PLC that can be unplugged, and whose map leaves the variable "gap" out.
class UnpluggedLink : public MachineLink {
 public:
  const std::string& Designation() const override { return designation_; }
  Variant Read(const std::string&) override {
    if (!up) throw Fehler(5, "connection refused", "link");
    return Variant(int32_t{9});
  }
  void Write(const std::string&, const Variant&) override {
    if (!up) throw Fehler(5, "connection refused", "link");
  }
  LinkStatus Status() const override { return {}; }
  bool Maps(const std::string& name) const override { return name != "gap"; }
  // Public, so that a test can cut and restore the connection between two steps.
  bool up = true;

 private:
  std::string designation_ = "M1";
};

TEST_F(VariablesTest, AFailedReadMarksTheValueUnknownUntilTheMachineIsHeardAgain) {
  UnpluggedLink link;
  vars.Define("w", Variant(int32_t{1}), Declared{VarTyp::Long}, &link);
  vars.Define("gap", Variant(), Declared{VarTyp::Long}, &link);
  vars.Define("own", Variant(int16_t{1}), Declared{VarTyp::Integer});
  EXPECT_FALSE(vars.ReadFailed("w"));
  link.up = false;
  EXPECT_THROW(vars.Read("w"), Fehler);
  EXPECT_TRUE(vars.ReadFailed("w"));
  EXPECT_EQ(*vars.Find("w"), Variant(int32_t{1})) << "the last value is kept";
  // The new value 2 is taken back when the link throws, and the read state is not reached, so the
  // variable still counts as failed.
  EXPECT_THROW(vars.Write("w", Variant(int32_t{2})), Fehler);
  EXPECT_TRUE(vars.ReadFailed("w")) << "a failed write tells nothing new";
  link.up = true;
  EXPECT_EQ(vars.Read("w"), Variant(int32_t{9}));
  EXPECT_FALSE(vars.ReadFailed("w"));
  // Fails the read once more, so that this time a write, not a read, has to clear the state.
  link.up = false;
  EXPECT_THROW(vars.Read("w"), Fehler);
  link.up = true;
  vars.Write("w", Variant(int32_t{3}));
  EXPECT_FALSE(vars.ReadFailed("w")) << "the machine holds what was written";
  // A fail rule is a failed read too; a stored value (the controller's cycle) is known again.
  vars.Fail("own", true, false);
  EXPECT_THROW(vars.Read("own"), Fehler);
  EXPECT_TRUE(vars.ReadFailed("own"));
  // The fail rule is still set; Store clears the read state without consulting it.
  vars.Store("own", Variant(int16_t{2}));
  EXPECT_FALSE(vars.ReadFailed("own"));

  EXPECT_TRUE(vars.Mapped("w"));
  EXPECT_FALSE(vars.Mapped("gap"));
  EXPECT_TRUE(vars.Mapped("own")) << "a variable of no link is the runtime's own";
  EXPECT_FALSE(vars.Mapped("nix"));
  EXPECT_FALSE(vars.ReadFailed("nix"));
}

// What a screen shows of a variable moves only with its version: a step that leaves value and read state
// as they were must not move it (the screens would build their views for nothing), every other must.
TEST_F(VariablesTest, AVersionMovesWithEveryChangeOfValueOrReadStateAndWithNothingElse) {
  UnpluggedLink link;
  // Starts with 9, the value the link returns, so that the first read brings nothing new.
  vars.Define("w", Variant(int32_t{9}), Declared{VarTyp::Long}, &link);
  vars.Define("own", Variant(int16_t{1}), Declared{VarTyp::Integer});
  vars.Define("other", Variant(int16_t{1}), Declared{VarTyp::Integer});
  // The cases share one set of variables and run from top to bottom. For example, the fail rule on
  // "own" moves nothing by itself, the first read that meets it does, and a second failed read
  // does not, as the state is already failed.
  struct Case {
    const char* what;
    std::function<void()> step;
    const char* name;
    bool moves;
  } cases[] = {
      {"a read of the value it has", [&] { vars.Read("w"); }, "w", false},
      {"a write of the value it has", [&] { vars.Write("own", Variant(int16_t{1})); }, "own", false},
      {"a set of the value it has", [&] { vars.Set("own", Variant(int32_t{1}), std::nullopt); }, "own",
       false},
      {"a store of the value it has", [&] { vars.Store("own", Variant(int16_t{1})); }, "own", false},
      {"a fail rule alone", [&] { vars.Fail("own", true, false); }, "own", false},
      {"a failed read", [&] { EXPECT_THROW(vars.Read("own"), Fehler); }, "own", true},
      {"another failed read", [&] { EXPECT_THROW(vars.Read("own"), Fehler); }, "own", false},
      {"a store: known again", [&] { vars.Store("own", Variant(int16_t{1})); }, "own", true},
      {"a write of another value", [&] { vars.Write("own", Variant(int16_t{2})); }, "own", true},
      {"a set of another value", [&] { vars.Set("own", Variant(int32_t{3}), std::nullopt); }, "own", true},
      {"a store of another value", [&] { vars.Store("own", Variant(int16_t{4})); }, "own", true},
      {"a change of another variable", [&] { vars.Write("other", Variant(int16_t{5})); }, "own", false},
      {"a read of the link that lost its machine",
       [&] {
         // The kept value stays 9; only the change of the read state moves the version, and again
         // when the machine is back with the same 9.
         link.up = false;
         EXPECT_THROW(vars.Read("w"), Fehler);
       },
       "w", true},
      {"the machine heard again",
       [&] {
         link.up = true;
         vars.Read("w");
       },
       "w", true},
      {"a set that creates", [&] { vars.Set("new", Variant(int32_t{0}), std::nullopt); }, "new", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For "new" the version is 0 before its step, so the creation shows as a rise from 0.
    uint64_t version = vars.Version(c.name), generation = vars.Generation();
    c.step();
    EXPECT_EQ(vars.Version(c.name) > version, c.moves);
    if (c.moves) {
      // Holds because the step's last change was made to this very variable.
      EXPECT_EQ(vars.Version(c.name), vars.Generation());
    } else if (std::string(c.what) != "a change of another variable") {
      // The excluded case raises the shared counter through "other" while the version of "own"
      // stands still.
      EXPECT_EQ(vars.Generation(), generation) << "nothing at all moved";
    }
  }
  EXPECT_EQ(vars.Version("nix"), 0u);
}

TEST(Texts, ShowsTheCurrentLanguageAndTheKeyWithoutText) {
  Texts t;
  t.Add("de", "Tolvaric.M1.5", "Temperatur");
  t.Add("en", "Tolvaric.M1.5", "Temperature");
  EXPECT_EQ(t.Current(), "de");
  EXPECT_EQ(t.Show("@Tolvaric.M1.5"), "Temperatur");
  // A missing text shows the reference unchanged, with its "@". A string without "@" is plain text
  // and is not looked up, while Lookup takes the bare key.
  EXPECT_EQ(t.Show("@Tolvaric.M1.6"), "@Tolvaric.M1.6");
  EXPECT_EQ(t.Show("Beschriftung"), "Beschriftung");
  EXPECT_EQ(t.Lookup("Standard.15000"), "Standard.15000");
  EXPECT_TRUE(t.Select("en"));
  EXPECT_EQ(t.Show("@Tolvaric.M1.5"), "Temperature");
  EXPECT_FALSE(t.Select("fr"));
}

TEST(Texts, BrokenFilesNameFileAndLine) {
  std::string path = ::testing::TempDir() + "/texts_test.txt";
  struct Case {
    std::string content, problem;
  } cases[] = {{"# ok\na=1\nno equals sign\n", ":3: expected 'key=text'"},
               {"a=1\na=2\n", ":2: key 'a' appears twice"},
               {"@a=1\n", ":1: key '@a' must be written without"},
               {"a=\xC3\x28\n", ":1: the line is not UTF-8"},
               {"=x\n", ":1: key missing"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Binary mode writes the bytes as they are; each case overwrites the same file.
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(c.content.data(), 1, c.content.size(), f);
    fclose(f);
    Texts t;
    try {
      t.Load("de", path);
      FAIL() << "no error";
    } catch (const TextsError& e) {
      EXPECT_NE(std::string(e.what()).find(path + c.problem), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(IsUtf8("Überschrift – ½"));
  // ED A0 80 would decode to U+D800, and C0 AF to 2F, a slash that fits into one byte.
  EXPECT_FALSE(IsUtf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(IsUtf8("\xC0\xAF"));      // overlong
}

}  // namespace
}  // namespace tolvaric::runtime
