/*
 * Creates the control over an in-memory host and checks what startup leaves behind: settings, the
 * order of variable accesses, error reports, and the position and size of the child controls. Each
 * test first prepares the inputs, namely host variables and a Program.ini in a temporary folder,
 * and then calls Erzeuge, because the control reads them while it starts. The results are checked
 * on the control's own fields and on the host's children and call log. The geometry tests compare
 * with fixed numbers per screen width.
 */
#include <gtest/gtest.h>

#include "host/memory/MemoryHost.h"
#include "tests/support/Fixture.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric {
namespace {

using host::memory::Access;
using testing::KontrollTest;
using testing::TempOrdner;

// Tolvaric12 and Tolvaric0 hold a single key with a value of its own (1201 and 1), so the number
// read shows which section was used, and Switch2 shows that nothing is taken over from Tolvaric1.
const char kStartupProgramIni[] =
    "[Machine1]\r\n"
    "Tolvaric_NoCancelBrandChange=3\r\n"
    "[Project]\r\n"
    "WithMoreTolvaric=TRUE\r\n"
    "[Tolvaric1]\r\n"
    "Switch1=11\r\nSwitch2=12\r\nSwitch3=13\r\nSwitch4=14\r\nSwitch5=15\r\nSwitch6=16\r\nSwitch7="
    "17\r\nSwitch8=18\r\n"
    "Input1=21\r\nInput2=22\r\nInput3=23\r\nInput4=24\r\nInput5=25\r\nInput6=26\r\nInput7=27\r\nInput8=28\r\n"
    "Output1=31\r\nOutput2=32\r\nOutput3=33\r\nOutput4=34\r\nOutput5=35\r\nOutput6=36\r\nOutput7="
    "37\r\nOutput8=38\r\n"
    "[Tolvaric12]\r\n"
    "Switch1=1201\r\n"
    "[Tolvaric0]\r\n"
    "Switch1=1\r\n";

class StartupTest : public KontrollTest {
 protected:
  // The file root must point at the temporary folder before a control is created, or Program.ini
  // would not be found there. The name the tests expect, "Tolvaric", is the file name in
  // component_file without folder and extension.
  void SetUp() override {
    StandardVariablen();
    host.file_names.root = ordner.str();
    host.platform.component_file = "/x/Tolvaric.so";
  }
  // Takes effect only for controls created afterwards.
  void ProgramIni(const std::string& text) { ordner.Schreibe("Parameter/Program.ini", text); }
  TempOrdner ordner;
};

TEST_F(StartupTest, StateAfterStartup) {
  ProgramIni(kStartupProgramIni);
  host.file_names.permission = 0;
  Tolvaric& t = Erzeuge();

  EXPECT_EQ(t.OcxName, "Tolvaric");
  EXPECT_EQ(host.variables.values["Ch-1.intern<.ocxname>"], Variant("Tolvaric"));
  EXPECT_EQ(t.Maschine, 1);
  EXPECT_EQ(t.MaschinenName, "M1");
  EXPECT_EQ(t.PasswortStufe, 3);
  EXPECT_EQ(t.EingabeErlaubt, 0);
  EXPECT_EQ(t.Seite, 1);
  EXPECT_FALSE(t.WerteGeaendert);
  EXPECT_FALSE(t.EditierModus);
  EXPECT_FALSE(t.OkEscAktiv);
  for (int32_t farbe : t.TastenFarbe) EXPECT_EQ(farbe, 0xC0C0C0);
  EXPECT_EQ(t.KeinAbbruchMarkenwechsel, 3);
  EXPECT_TRUE(t.MitMehr);
  // Four pages follow from WithMoreTolvaric=TRUE; without it there are two.
  EXPECT_EQ(t.SeitenAnzahl, 4);
  EXPECT_EQ(t.SwitchNr, (std::array<int32_t, 8>{11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(t.InputNr, (std::array<int32_t, 8>{21, 22, 23, 24, 25, 26, 27, 28}));
  EXPECT_EQ(t.OutputNr, (std::array<int32_t, 8>{31, 32, 33, 34, 35, 36, 37, 38}));
  EXPECT_EQ(modul.AufloesungText, "1280");
  EXPECT_EQ(t.UserControl().Height(), 15360);
  EXPECT_EQ(t.UserControl().Width(), 19200);

  // The variables in the order startup touches them.
  std::vector<std::pair<std::string, Access>> variablen;
  for (const auto& c : host.log.calls())
    if (c.object == "Variable") variablen.emplace_back(c.property, c.access);
  // The whole list is compared, so an additional, missing or reordered access fails the test. The
  // machine number has to come before the machine name, because it is part of that variable's
  // name: 1 leads to maschinenbez_1.
  EXPECT_EQ(variablen, (std::vector<std::pair<std::string, Access>>{
                           {"Ch-1.intern<.ocxname>", Access::Write},
                           {"Ch-1.intern<.aktuelle_maschine>", Access::Read},
                           {"parameter<.maschinenbez_1>", Access::Read},
                           {"Ch-1.intern<.passwort>", Access::Read},
                           {"parameter<.aufloesung>", Access::Read},
                           {"Ch-1.param_client<.arabisch>", Access::Read},
                       }));
  // Both input controls: active flag off, then hidden.
  std::vector<std::string> eingaben;
  for (const auto& c : host.log.calls())
    if ((c.object == "IniEingabe" || c.object == "Eingabemaske") && c.access == Access::Write)
      eingaben.push_back(c.object + "." + c.property);
  // Only writes are collected, so reads of these properties do not disturb the comparison.
  EXPECT_EQ(eingaben, (std::vector<std::string>{"IniEingabe.Active", "IniEingabe.Visible",
                                                "Eingabemaske.Active", "Eingabemaske.Visible"}));
  EXPECT_FALSE(host.mask->Visible());
  EXPECT_FALSE(host.definition->Visible());
  EXPECT_FALSE(host.mask->Active());
}

// Only the word true switches the additional pages on, in upper or lower case; "1" counts as off.
// The setting also decides how many channel numbers are read: eight with it, four without.
TEST_F(StartupTest, PagesAndChannelNumbersFollowWithMoreTolvaric) {
  struct Fall {
    const char* projekt;
    bool mit_mehr;
  } faelle[] = {{"", false},
                {"[Project]\r\nWithMoreTolvaric=true\r\n", true},
                {"[Project]\r\nWithMoreTolvaric=1\r\n", false},
                {"[Project]\r\nWithMoreTolvaric=FALSE\r\n", false}};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.projekt);
    ProgramIni(std::string(f.projekt) + "[Tolvaric1]\r\nSwitch1=1\r\nSwitch5=5\r\nInput8=8\r\nOutput4=4\r\n");
    Tolvaric& t = Erzeuge();
    EXPECT_EQ(t.MitMehr, f.mit_mehr);
    EXPECT_EQ(t.SeitenAnzahl, f.mit_mehr ? 4 : 2);
    if (f.mit_mehr) {
      // -1 marks a key that was looked up and not found, while 0 in the other branch marks an
      // element that was not looked up. Switch5=5 is in the file in every case but arrives only
      // here.
      EXPECT_EQ(t.SwitchNr, (std::array<int32_t, 8>{1, -1, -1, -1, 5, -1, -1, -1}));
      EXPECT_EQ(t.InputNr, (std::array<int32_t, 8>{-1, -1, -1, -1, -1, -1, -1, 8}));
    } else {  // elements 4..7 are never read
      EXPECT_EQ(t.SwitchNr, (std::array<int32_t, 8>{1, -1, -1, -1, 0, 0, 0, 0}));
      EXPECT_EQ(t.InputNr, (std::array<int32_t, 8>{-1, -1, -1, -1, 0, 0, 0, 0}));
    }
    EXPECT_EQ(t.OutputNr[3], 4);
    EXPECT_EQ(t.KeinAbbruchMarkenwechsel, 0);  // missing
  }
}

// A missing file gives the same values as a file without the keys and shows no message. A negative
// cancel setting is raised to 0, here from -5.
TEST_F(StartupTest, MissingFileAndNegativeCancelSetting) {
  Tolvaric& ohne = Erzeuge();  // no Program.ini at all
  EXPECT_EQ(ohne.KeinAbbruchMarkenwechsel, 0);
  EXPECT_FALSE(ohne.MitMehr);
  EXPECT_EQ(ohne.SwitchNr, (std::array<int32_t, 8>{-1, -1, -1, -1, 0, 0, 0, 0}));
  EXPECT_TRUE(host.platform.messages.empty());
  ProgramIni("[Machine1]\r\nTolvaric_NoCancelBrandChange=-5\r\n");
  EXPECT_EQ(Erzeuge().KeinAbbruchMarkenwechsel, 0);
}

TEST_F(StartupTest, MachineNumberNamesTheSection) {
  ProgramIni(kStartupProgramIni);
  host.variables.values["Ch-1.intern<.aktuelle_maschine>"] = "12";
  host.variables.values["parameter<.maschinenbez_12>"] = "Presse 12";
  Tolvaric& t = Erzeuge();
  EXPECT_EQ(t.Maschine, 12);
  EXPECT_EQ(t.MaschinenName, "Presse 12");
  EXPECT_EQ(t.SwitchNr[0], 1201);
  // Switch2 is missing in Tolvaric12, and the 12 from Tolvaric1 must not stand in for it.
  EXPECT_EQ(t.SwitchNr[1], -1);
}

TEST_F(StartupTest, UnreadableVariablesAreReportedAndStartupGoesOn) {
  ProgramIni(kStartupProgramIni);
  host.variables.values.erase("Ch-1.intern<.aktuelle_maschine>");
  host.variables.values.erase("Ch-1.intern<.passwort>");
  // With the machine number unreadable the control falls back to 0 and asks for the name of
  // machine 0. The value is supplied here so that this read succeeds and adds no further report.
  host.variables.values["parameter<.maschinenbez_0>"] = "M0";
  host.log.Fail("Variable", "Ch-1.intern<.ocxname>", false, true);
  Tolvaric& t = Erzeuge();
  EXPECT_EQ(t.OcxName, "Tolvaric");
  EXPECT_EQ(t.Maschine, 0);
  EXPECT_EQ(t.MaschinenName, "M0");
  EXPECT_EQ(t.PasswortStufe, 0);
  EXPECT_EQ(t.SwitchNr[0], 1);  // section "Tolvaric0"
  EXPECT_EQ(t.SwitchNr[1], -1);
  EXPECT_EQ(t.SeitenAnzahl, 4);  // the rest of startup ran
  // One report per failed access: writing the ocxname, reading the machine number, reading the
  // password level.
  EXPECT_EQ(NimmProzeduren(), (std::vector<std::string>{"UserControl_Initialize", "UserControl_Initialize",
                                                        "UserControl_Initialize"}));
}

// Geometry of the screen in use, hand-computed per width (twips).
struct Raster {
  int16_t aufloesung;
  float hoehe, breite;                    // the control
  int16_t abstand, oben, links1, links2;  // switch grid
  float schalter_b, schalter_h;           // switch size
  float text_versatz, text_abstand;       // label 1 below switch 1, label 2 below label 1
  float links_text1, links_text17, links_wert21, links_wert37;
  // Footer height and top add up to the control's height, e.g. 949.21875 + 8050.78125 = 9000 at
  // 800. Header and footer are scaled without rounding; these fractions are exact in a float, so
  // the test can compare for equality.
  float fuss_h, fuss_oben, kopf_h;
  const char* text_schrift;  // FontClass of labels
  const char* titel_schrift;
  double wert_schrift;
};

// The 800 row is not the 1280 row scaled down: 2340 * 9000 / 15360 would be about 1371, but the
// grid starts at 1335. Changing the 1280 values therefore does not give new values for 800.
const Raster kRaster[] = {
    {1280, 15360, 19200, 1425,  2340, 8340,  17925, 1185,    1290,    60, 630,
     165,  9765,  7815,  17400, 1620, 13740, 1560,  "LSU18", "LSU26", 16},
    {800, 9000, 12000, 840,   1335,       5190,        11190,     735,     750,     60, 375,
     90,  6090, 4875,  10875, 949.21875f, 8050.78125f, 914.0625f, "LSU10", "LSU15", 9},
    {1024, 11520, 15360, 1065,  1755, 6660,  14340, 945,     960,     45, 465,
     120,  7800,  6240,  13920, 1215, 10305, 1170,  "LSU13", "LSU19", 11},
};

TEST_F(StartupTest, SwitchGridAndChildrenAt800_1024_1280) {
  for (const auto& r : kRaster) {
    SCOPED_TRACE(r.aufloesung);
    host.variables.values["parameter<.aufloesung>"] = r.aufloesung;
    Tolvaric& t = Erzeuge();
    EXPECT_EQ(t.UserControl().Height(), r.hoehe);
    EXPECT_EQ(t.UserControl().Width(), r.breite);
    EXPECT_EQ(t.SchalterAbstand, r.abstand);
    EXPECT_EQ(t.SchalterOben, r.oben);
    EXPECT_EQ(t.SchalterLinks, (std::array<int16_t, 2>{r.links1, r.links2}));
    for (int k = 1; k <= 16; ++k) {
      SCOPED_TRACE("Schalter " + std::to_string(k));
      auto* s = host.switches[k];
      // Switches 1 to 8 form the left column and 9 to 16 the right one, so switch 9 is back at the
      // top row.
      EXPECT_EQ(s->Top(), r.oben + r.abstand * ((k - 1) % 8));
      EXPECT_EQ(s->Left(), k <= 8 ? r.links1 : r.links2);
      EXPECT_EQ(s->Width(), r.schalter_b);
      EXPECT_EQ(s->Height(), r.schalter_h);
      EXPECT_LE(s->Left() + s->Width(), r.breite);  // inside the control
    }
    for (int i = 1; i <= 32; ++i) {
      SCOPED_TRACE("Beschriftung " + std::to_string(i));
      // Two labels belong to each switch. Label 20 has zeile 9, the second row of the right
      // column, and as an even number it is the lower one: at 1280 its top is 2340 + 1425 + 60 +
      // 630 = 4455. The box beside label i has index i + 20.
      int zeile = (i - 1) / 2;  // switch row 0..15
      float oben = r.oben + r.abstand * (zeile % 8) + r.text_versatz + (i % 2 == 0 ? r.text_abstand : 0);
      EXPECT_EQ(host.labels[i]->Top(), oben);
      EXPECT_EQ(host.boxes[i + 20]->Top(), oben);
      EXPECT_EQ(host.labels[i]->Left(), i <= 16 ? r.links_text1 : r.links_text17);
      EXPECT_EQ(host.boxes[i + 20]->Left(), i <= 16 ? r.links_wert21 : r.links_wert37);
      EXPECT_EQ(host.labels[i]->FontClass(), r.text_schrift);
      EXPECT_EQ(host.boxes[i + 20]->FontSize(), r.wert_schrift);
    }
    EXPECT_EQ(host.title->FontClass(), r.titel_schrift);
    EXPECT_EQ(host.footer->Height(), r.fuss_h);
    EXPECT_EQ(host.footer->Top(), r.fuss_oben);
    EXPECT_EQ(host.footer->Width(), r.breite);
    EXPECT_EQ(host.footer->Left(), 0);
    EXPECT_EQ(host.header->Height(), r.kopf_h);
    EXPECT_EQ(host.header->Width(), r.breite);
    EXPECT_EQ(host.header->Top(), 0);
  }
  // The switch tops at 800 as the operator sees them.
  host.variables.values["parameter<.aufloesung>"] = int16_t{800};
  Erzeuge();
  std::vector<float> oben;
  for (int k = 1; k <= 8; ++k) oben.push_back(host.switches[k]->Top());
  EXPECT_EQ(oben, (std::vector<float>{1335, 2175, 3015, 3855, 4695, 5535, 6375, 7215}));
}

// A width without a row in the table above. 2340 and 8340 scale exactly to 1755 and 6255, while
// 1425 * 0.75 = 1068.75 and 17925 * 0.75 = 13443.75 come out as 1065 and 13440, the next lower
// multiples of 15.
TEST_F(StartupTest, OtherWidthScalesTheGridLikeEverythingElse) {
  host.variables.values["parameter<.aufloesung>"] = int16_t{960};  // factors 0.75 and 0.75
  Tolvaric& t = Erzeuge();
  EXPECT_EQ(t.UserControl().Height(), 11520);
  EXPECT_EQ(t.UserControl().Width(), 14400);
  EXPECT_EQ(t.SchalterAbstand, 1065);
  EXPECT_EQ(t.SchalterOben, 1755);
  EXPECT_EQ(t.SchalterLinks, (std::array<int16_t, 2>{6255, 13440}));
}

}  // namespace
}  // namespace tolvaric
