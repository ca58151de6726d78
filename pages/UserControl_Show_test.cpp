/*
 * Runs UserControl_Show against a temporary ini file and in-memory host objects, then compares the
 * control's key table, the footer, the surface picture and the message boxes. ShowTest adds the
 * ini and a background picture to the machine "M1" set up by SeitenTest. A test first changes
 * machine, password level, resolution or files, and only then calls UserControl_Show, since the
 * results are built from these. Reports and messages have to be taken before the next round of a
 * loop, or they would count towards it.
 */
#include <gtest/gtest.h>

#include "pages/SeitenTest.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric::testing {
namespace {

// The entries differ on purpose: the switches mix letter cases, F3 is only a stem to which level
// and resolution are added, F7 is blank, and F8 is switched on for machine 1 but has no [Footer]
// entry.
const char kShowMaschinenIni[] =
    "[Machine1]\r\n"
    "F1=TRUE\r\n"
    "F2=false\r\n"
    "F3=true\r\n"
    "F7=TRUE\r\n"
    "F8=TRUE\r\n"
    "F10=TRUE\r\n"
    "[Machine3]\r\n"
    "F1=TRUE\r\n"
    "F2=True\r\n"
    "[Footer]\r\n"
    "F1=Standard\\F1.gif\r\n"
    "F2=Standard\\F2.gif\r\n"
    "F3=Standard\\Stufe\r\n"
    "F7=  \r\n"
    "F10=Standard\\F10.gif\r\n";

class ShowTest : public SeitenTest {
 protected:
  // Runs before each test, so a test may delete the ini without affecting another. The returned
  // path is kept because the expected messages quote it.
  void SetUp() override {
    SeitenTest::SetUp();
    host.file_names.root = ordner.str();
    ini_ = ordner.Schreibe("Tolvaric/Tolvaric.ini", kShowMaschinenIni);
    Hintergrund("1280");
  }
  // Registers the picture with the in-memory platform only; no bitmap file is written. A
  // resolution not registered here counts as a picture that cannot be loaded.
  void Hintergrund(const std::string& aufloesung) {
    std::string pfad = ordner.str() + "/Tolvaric/Tolvaric_" + aufloesung + ".bmp";
    host.platform.pictures[pfad] = host::Picture{pfad, "bmp", 1280, 1024};
  }
  // Footer keys count from 1, the control's Tasten from 0: Taste(3) belongs to Tasten[2].
  host::memory::MemoryFooterBar::Key& Taste(int k) { return host.footer->key(k); }

  TempOrdner ordner;
  std::string ini_;
};

// Text numbers are 1000 + 100 * machine + key, so key 1 of machine 1 has 1101.
TEST_F(ShowTest, ConfiguredKeysGetTheirPicturesAndTextNumbersPerMachine) {
  c().PasswortStufe = 2;
  c().UserControl_Show();

  const bool belegt[] = {true, false, true, false, false, false, true, true, false, true};
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    EXPECT_EQ(c().Tasten[k - 1].Belegt, belegt[k - 1]);
    EXPECT_EQ(Taste(k).text_number, 1100 + k);
  }
  EXPECT_EQ(Taste(1).picture, "Standard\\F1.gif");
  EXPECT_TRUE(Taste(1).enabled);
  EXPECT_EQ(c().Tasten[1].Bild, "Standard\\empty_1280.gif");  // kept, not drawn
  EXPECT_EQ(Taste(2).picture, "");
  EXPECT_FALSE(Taste(2).enabled);
  EXPECT_EQ(c().Tasten[2].Bild, "Standard\\Stufe2_1280.gif");
  EXPECT_EQ(Taste(3).picture, "Standard\\Stufe2_1280.gif");
  EXPECT_TRUE(Taste(3).enabled);
  EXPECT_EQ(Taste(7).picture, "");  // blank entry
  EXPECT_EQ(Taste(8).picture, "");  // no entry: the line model's message
  EXPECT_EQ(Taste(10).picture, "Standard\\F10.gif");
  EXPECT_EQ(Taste(4).picture, "");  // level 2
  EXPECT_EQ(Taste(9).picture, "");  // one machine
  EXPECT_EQ(Taste(11).picture, "Standard\\F_Exit_1280.gif");
  EXPECT_TRUE(Taste(11).enabled);
  // The first page was shown: its page keys were sent although Tasten held picture names.
  EXPECT_EQ(Taste(5).picture, "standard\\empty_1280.gif");
  // Page 1 of 2 has no page before it, so key 5 is idle while key 6 leads on.
  EXPECT_FALSE(Taste(5).enabled);
  EXPECT_EQ(Taste(6).picture, "standard\\F_PageDown_1280.gif");
  EXPECT_TRUE(Taste(6).enabled);
  EXPECT_EQ(host.title->props.Raw("TextKey"), Variant("@Tolvaric.0"));
  EXPECT_TRUE(host.timer->props.Raw("Enabled").RohBool());
  EXPECT_EQ(host.surface->props.Raw("Picture"), Variant(ordner.str() + "/Tolvaric/Tolvaric_1280.bmp"));
  EXPECT_EQ(Nachrichten(),
            std::vector<std::string>{"Section [Footer] or Entry 'F8' in file '" + ini_ + "' not found"});
  EXPECT_FALSE(modul.IniGeoeffnet);
}

TEST_F(ShowTest, EngineKeyAtLevel5AndMachineSymbolWithMoreThanOneMachine) {
  c().Maschine = 3;
  c().MaschinenName = "M3";
  // WerteLesen forms variable names from MaschinenName, and the base fixture filled only those of
  // M1.
  Controller("M3");
  c().PasswortStufe = 5;
  host.variables.values[MaschinenAnzahlName()] = Variant(int16_t{2});
  host.variables.values[MaschinenBezeichnungName(3)] = Variant("M3");
  c().UserControl_Show();

  for (int k = 1; k <= 10; ++k) EXPECT_EQ(Taste(k).text_number, 1300 + k) << "key " << k;
  EXPECT_EQ(Taste(4).picture, "Standard\\F_engine_1280.gif");  // not configured, still drawn
  EXPECT_EQ(Taste(9).picture, "Standard\\Machinesymbol_M3_1280.gif");
  EXPECT_EQ(Taste(1).picture, "Standard\\F1.gif");
  EXPECT_EQ(Taste(2).picture, "Standard\\F2.gif");
  EXPECT_EQ(c().Tasten[2].Bild, "Standard\\Stufe5_1280.gif");
  EXPECT_EQ(Taste(3).picture, "");  // key 3 is not configured for machine 3
  // F8 is still missing in [Footer], but machine 3 does not use it, so nothing is asked for.
  EXPECT_TRUE(Nachrichten().empty());
}

TEST_F(ShowTest, PictureNamesFollowTheResolution) {
  struct Fall {
    std::string aufloesung;
    int16_t stufe;
    bool hintergrund;
  };
  const Fall faelle[] = {{"1024", 2, true}, {"800", 0, false}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.aufloesung);
    modul.AufloesungText = f.aufloesung;
    if (f.hintergrund) Hintergrund(f.aufloesung);
    c().PasswortStufe = f.stufe;
    c().UserControl_Show();
    EXPECT_EQ(c().Tasten[2].Bild, "Standard\\Stufe" + std::to_string(f.stufe) + "_" + f.aufloesung + ".gif");
    EXPECT_EQ(c().Tasten[1].Bild, "Standard\\empty_" + f.aufloesung + ".gif");
    EXPECT_EQ(Taste(11).picture, "Standard\\F_Exit_" + f.aufloesung + ".gif");
    const std::string bild = ordner.str() + "/Tolvaric/Tolvaric_" + f.aufloesung + ".bmp";
    // The second round reuses the control, so an unloadable picture must also clear the one shown
    // for 1024.
    EXPECT_EQ(host.surface->props.Raw("Picture"), Variant(f.hintergrund ? bild : std::string()));
    std::vector<std::string> erwartet = {"Section [Footer] or Entry 'F8' in file '" + ini_ + "' not found"};
    if (!f.hintergrund) erwartet.push_back("Picture '" + bild + "' can not be loaded !");
    EXPECT_EQ(Nachrichten(), erwartet);
  }
}

TEST_F(ShowTest, MissingMachineIniLeavesEveryKeyUnconfigured) {
  std::filesystem::remove(ini_);
  c().UserControl_Show();
  for (int k = 1; k <= 10; ++k) EXPECT_FALSE(c().Tasten[k - 1].Belegt) << "key " << k;
  // Level 3 comes from the base fixture; level and resolution are appended even to an empty stem.
  EXPECT_EQ(c().Tasten[2].Bild, "3_1280.gif");  // an empty stem
  EXPECT_EQ(Taste(1).picture, "");
  EXPECT_EQ(Taste(11).picture, "Standard\\F_Exit_1280.gif");
  // Only the F3 stem asks for a message; the file itself is opened without one.
  EXPECT_EQ(Nachrichten(),
            std::vector<std::string>{"Section [Footer] or Entry 'F3' in file '" + ini_ + "' not found"});
}

// For 318 the sum is 1000 + 31800 = 32800, above 32767; for -328 the product is -32800, below
// -32768.
TEST_F(ShowTest, MachineOutsideTheSixteenBitTextNumbersOverflowsTheKeyTextNumbers) {
  // 318: the sum leaves 16 bits; -328: already the product 100 * machine does.
  for (int16_t maschine : {int16_t{318}, int16_t{-328}}) {
    SCOPED_TRACE(maschine);
    c().Maschine = maschine;
    c().UserControl_Show();
    std::vector<std::string> erwartet(10, "UserControl_Show");
    // The idle step runs under the caller's Prozedur, so its failures carry the name WerteLesen.
    erwartet.insert(erwartet.end(), 2, "WerteLesen");  // keys 10 and 11 going idle
    EXPECT_EQ(EigeneProzeduren(), erwartet);
    for (int k = 1; k <= 11; ++k) EXPECT_EQ(Taste(k).text_number, 0) << "key " << k;
    EXPECT_EQ(Taste(11).picture, "Standard\\F_Exit_1280.gif");
    Nachrichten();
  }
}

}  // namespace
}  // namespace tolvaric::testing
