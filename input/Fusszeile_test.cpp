/*
 * Tests the footer keys from two sides: the in-memory host's keys and call log, and the control's
 * own fields. One group enables and disables the bar as a whole and follows the colours kept in
 * TastenFarbe from one call to the next. The other sends single clicks and checks what they change
 * and when they are refused. The table-driven tests call SetUp again for each case, so a case does
 * not build on the one before.
 */
#include <functional>

#include "input/EingabeTest.h"

namespace tolvaric {
namespace {

using host::memory::Access;
using testing::EingabeTest;

class FusszeileTest : public EingabeTest {};

// In the first case keys 1, 3 and 10 are configured, level 5 adds key 4 and page 1 of 2 adds key
// 6. Key 5 stays off because 1 > 1 is false, and so does key 9 with one machine. Key 11 is in
// every expected set because enabling turns it on without a rule.
TEST_F(FusszeileTest, EnablingFollowsTheRuleOfEveryKeyAndNeverDisables) {
  struct Fall {
    const char* name;
    int16_t stufe;
    uint8_t seite;
    int16_t seiten;
    std::set<int> belegt;
    // Runs after SetUp, so the value it stores is the one read when the bar is enabled.
    std::function<void(host::memory::MemoryHost&)> anzahl;  // "parameter<.maschinenanzahl>"
    std::set<int> schon_an;
    std::set<int> erwartet;
  } faelle[] = {
      {"level 5, page 1 of 2",
       5,
       1,
       2,
       {1, 3, 10},
       [](host::memory::MemoryHost& h) { h.variables.values["parameter<.maschinenanzahl>"] = int16_t{1}; },
       {},
       {1, 3, 4, 6, 10, 11}},
      {"key 5 enabled before stays enabled",
       5,
       1,
       2,
       {},
       [](host::memory::MemoryHost& h) { h.variables.values["parameter<.maschinenanzahl>"] = int16_t{1}; },
       {5},
       {4, 5, 6, 11}},
      {"level 4, last page of 2, two machines",
       4,
       2,
       2,
       {2, 7, 8},
       [](host::memory::MemoryHost& h) { h.variables.values["parameter<.maschinenanzahl>"] = int16_t{2}; },
       {},
       {2, 5, 7, 8, 9, 11}},
      {"page 2 of 4, machine count as text",
       3,
       2,
       4,
       {},
       [](host::memory::MemoryHost& h) { h.variables.values["parameter<.maschinenanzahl>"] = "3"; },
       {},
       {5, 6, 9, 11}},
      {"machine count Null",
       3,
       1,
       2,
       {},
       [](host::memory::MemoryHost& h) {
         // Comparing Null gives no result, which value_or(false) turns into "no". That is not a
         // failure, so key 9 stays off and nothing is reported.
         h.variables.values["parameter<.maschinenanzahl>"] = Variant::Null();
       },
       {},
       {6, 11}},
      {"key 9 is not a configured key",
       3,
       1,
       2,
       {9},
       [](host::memory::MemoryHost& h) { h.variables.values["parameter<.maschinenanzahl>"] = int16_t{1}; },
       {},
       {6, 11}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    SetUp();
    c().PasswortStufe = f.stufe;
    c().Seite = f.seite;
    c().SeitenAnzahl = f.seiten;
    for (int k : f.belegt) c().Tasten[k - 1].Belegt = true;
    f.anzahl(host);
    for (int k : f.schon_an) host.footer->key(k).enabled = true;

    c().FußzeileFreigabe(true);

    EXPECT_EQ(Freigegeben(), f.erwartet);
    // The set of enabled keys cannot show a false written to a key that was already off, so the
    // log is searched for one as well.
    for (const auto& call : host.log.Writes("Fußzeile"))
      if (call.property == "KeyEnabled") {
        EXPECT_TRUE(call.value.RohBool()) << "key " << call.key;
      }
  }
}

// With the variable gone the read itself fails. The failing condition is reported once and its
// block is entered, which is the opposite outcome to the Null case above.
TEST_F(FusszeileTest, UnreadableMachineCountEnablesKey9) {
  host.variables.values.erase("parameter<.maschinenanzahl>");

  c().FußzeileFreigabe(true);

  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"FußzeileFreigabe"});
  EXPECT_TRUE(host.footer->key(9).enabled);
}

// Each slot gets its own colour, for example 0x030303 for key 3, so a shifted index would show.
// Slot 11 is filled too, to prove that enabling does not apply it.
TEST_F(FusszeileTest, EnablingGivesKeys1To10TheirKeptColoursAndLeavesKey11) {
  for (int k = 1; k <= 11; ++k) c().TastenFarbe[k - 1] = 0x010101 * k;
  host.footer->key(11).colour = kGrau;

  c().FußzeileFreigabe(true);

  for (int k = 1; k <= 10; ++k) EXPECT_EQ(host.footer->key(k).colour, 0x010101 * k) << "key " << k;
  EXPECT_EQ(host.footer->key(11).colour, kGrau);
}

TEST_F(FusszeileTest, DisablingGreysAllKeysAndEnablingRestoresTheirColours) {
  c().PasswortStufe = 5;
  c().Fußzeile_TasteClick(4);  // key 4 green
  // Set on the key directly and not in TastenFarbe, so it can only come back if disabling reads
  // the colour from the key first.
  host.footer->key(2).colour = 0x123456;
  for (int k = 1; k <= 11; ++k) host.footer->key(k).enabled = true;

  c().FußzeileFreigabe(false);

  for (int k = 1; k <= 11; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    EXPECT_FALSE(host.footer->key(k).enabled);
    EXPECT_EQ(host.footer->key(k).colour, kGrau);
  }
  c().FußzeileFreigabe(true);
  EXPECT_EQ(host.footer->key(4).colour, kGruenTaste);
  EXPECT_EQ(host.footer->key(2).colour, 0x123456);
  EXPECT_EQ(host.footer->key(1).colour, kGrau);
}

// The second disabling reads the grey left by the first and stores it over the green. Editing mode
// itself is not touched by this, so it is still on while key 4 is grey.
TEST_F(FusszeileTest, DisablingTwiceKeepsGreyAsTheColour) {
  c().PasswortStufe = 5;
  c().Fußzeile_TasteClick(4);

  c().FußzeileFreigabe(false);
  c().FußzeileFreigabe(false);
  c().FußzeileFreigabe(true);

  for (int k = 1; k <= 11; ++k) EXPECT_EQ(host.footer->key(k).colour, kGrau) << "key " << k;
  EXPECT_TRUE(c().EditierModus);
}

TEST_F(FusszeileTest, Key4TogglesEditingModeOnlyAtLevel5) {
  c().PasswortStufe = 4;
  c().Fußzeile_TasteClick(4);
  EXPECT_FALSE(c().EditierModus);
  EXPECT_FALSE(EtwasGeschrieben());

  c().PasswortStufe = 5;
  c().Fußzeile_TasteClick(4);
  EXPECT_TRUE(c().EditierModus);
  EXPECT_EQ(host.footer->key(4).colour, kGruenTaste);
  // The kept colour has to follow the mode as well, since the next enabling paints key 4 from this
  // slot.
  EXPECT_EQ(c().TastenFarbe[3], kGruenTaste);

  c().Fußzeile_TasteClick(4);
  EXPECT_FALSE(c().EditierModus);
  EXPECT_EQ(host.footer->key(4).colour, kGrau);
  EXPECT_EQ(c().TastenFarbe[3], kGrau);
}

// Level 5 would allow the switch, so only the state under test can stop it. Both starting modes
// are tried because switching on and switching off are separate branches.
TEST_F(FusszeileTest, Key4IsIgnoredWhileAnInputIsOpenOrOkEscIsArmed) {
  struct Fall {
    const char* name;
    std::function<void(host::memory::MemoryHost&, Tolvaric&)> zustand;
  } faelle[] = {
      {"mask open", [](host::memory::MemoryHost& h, Tolvaric&) { h.mask->props.Raw("Active") = true; }},
      {"definition input open",
       [](host::memory::MemoryHost& h, Tolvaric&) { h.definition->props.Raw("Active") = true; }},
      {"OK and ESC armed", [](host::memory::MemoryHost&, Tolvaric& c) { c.OkEscAktiv = true; }},
  };
  for (const Fall& f : faelle) {
    for (bool modus : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (modus ? ", mode on" : ", mode off"));
      SetUp();
      c().PasswortStufe = 5;
      c().EditierModus = modus;
      f.zustand(host, c());
      host.log.Clear();

      c().Fußzeile_TasteClick(4);

      EXPECT_EQ(c().EditierModus, modus);
      EXPECT_FALSE(EtwasGeschrieben());
    }
  }
}

TEST_F(FusszeileTest, OkAndEscDoNothingWhenNotArmed) {
  c().WerteGeaendert = true;
  // Row 25: the array counts from 0, the rows from 1.
  c().ZeileGeaendert[24] = true;

  c().Fußzeile_TasteClick(10);
  c().Fußzeile_TasteClick(11);

  EXPECT_FALSE(EtwasGeschrieben());
  EXPECT_TRUE(c().WerteGeaendert);
  EXPECT_TRUE(c().ZeileGeaendert[24]);
}

// WerteGeaendert is not set here, so neither the writing nor the reading of values is started.
TEST_F(FusszeileTest, ArmedWithoutChangesOkAndEscOnlyDisarm) {
  for (int16_t taste : {10, 11}) {
    SCOPED_TRACE("key " + std::to_string(taste));
    SetUp();
    c().OkEscAktiv = true;

    c().Fußzeile_TasteClick(taste);

    EXPECT_FALSE(c().OkEscAktiv);
    EXPECT_FALSE(EtwasGeschrieben());
  }
}

TEST_F(FusszeileTest, KeysWithoutActionChangeNothing) {
  // Armed on purpose: a key that strayed into the OK or ESC branch would give itself away by
  // clearing the flag.
  c().OkEscAktiv = true;
  c().PasswortStufe = 5;
  for (int16_t taste : {0, 1, 2, 3, 7, 8, 9, 12, -1}) c().Fußzeile_TasteClick(taste);
  EXPECT_FALSE(EtwasGeschrieben());
  EXPECT_TRUE(c().OkEscAktiv);
  EXPECT_FALSE(c().EditierModus);
  EXPECT_EQ(c().Seite, 1);
}

// Two different refusals are told apart. 0 - 1 = -1 and 255 + 1 = 256 do not fit the byte and are
// reported as an overflow; 1 - 1 = 0 and 255 - 1 = 254 fit it but lie outside the pages, so they
// are dropped without a report.
TEST_F(FusszeileTest, PageStepOutsideThePagesIsRefused) {
  struct Fall {
    const char* name;
    uint8_t seite;
    int16_t seiten;
    int16_t taste;
    int meldungen;  // overflow of the byte
  } faelle[] = {
      {"back from page 1", 1, 2, 5, 0},      {"on from the last of 2", 2, 2, 6, 0},
      {"on from the last of 4", 4, 4, 6, 0}, {"back from page 0", 0, 2, 5, 1},
      {"on from page 255", 255, 4, 6, 1},    {"back from page 255", 255, 4, 5, 0},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    SetUp();
    c().Seite = f.seite;
    c().SeitenAnzahl = f.seiten;
    host.log.Clear();

    c().Fußzeile_TasteClick(f.taste);

    EXPECT_EQ(c().Seite, f.seite);
    auto m = NimmMeldungen();
    ASSERT_EQ(m.size(), static_cast<size_t>(f.meldungen));
    for (const auto& r : m) {
      EXPECT_EQ(r.number, 6.0);
      // SeitenSchritt works with the Prozedur handed to it and opens none of its own, so the
      // report carries the click handler's name.
      EXPECT_EQ(testing::ProzedurAus(r.text), "Fußzeile_TasteClick");
    }
    // No page was built: nothing but the report was written.
    EXPECT_FALSE(EtwasGeschrieben());
  }
}

}  // namespace
}  // namespace tolvaric
