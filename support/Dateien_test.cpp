/*
 * Checks how file names, pictures and the component's own name are resolved against an in-memory
 * platform. Each test prepares files, pictures or a forced failure, calls the function and then
 * looks at two separate channels: the message boxes shown to the operator and the failure reports
 * collected by the fixture. The tests pin down which channel a failure uses, because
 * HoleDateiNamen can use both while BildLaden shows only a message.
 */
#include "support/Dateien.h"

#include <gtest/gtest.h>

#include "tests/support/Fixture.h"

namespace tolvaric {
namespace {

using testing::KontrollTest;

class DateienTest : public KontrollTest {};

TEST_F(DateienTest, HoleDateiNamenGivesThePathOfAnExistingFileOnly) {
  host.platform.files.insert("/project/Tolvaric/Tolvaric.mdb");
  struct Fall {
    const char* name;
    const char* ergebnis;
    const char* meldung;  // "" for none
  } faelle[] = {
      {"Tolvaric\\Tolvaric.mdb", "/project/Tolvaric/Tolvaric.mdb", ""},
      {"Tolvaric\\Fehlt.mdb", "", "File '/project/Tolvaric/Fehlt.mdb' can not be loaded !"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    // Messages pile up across calls, so they are cleared to compare the whole list for one case.
    host.platform.messages.clear();
    EXPECT_EQ(HoleDateiNamen(kontext, f.name), f.ergebnis);
    std::vector<std::string> erwartet;
    if (*f.meldung) erwartet.push_back(f.meldung);
    EXPECT_EQ(host.platform.messages, erwartet);
  }
  // A missing file is an ordinary outcome: the operator gets a message, but no failure report is
  // made.
  EXPECT_TRUE(NimmMeldungen().empty());
}

TEST_F(DateienTest, AFailedResolutionNeverGivesThePathOfAnEarlierCall) {
  host.platform.files.insert("/project/Tolvaric/Tolvaric.mdb");
  // The earlier success is the precondition of this test: without it there would be no old path
  // that could leak into the next call.
  ASSERT_EQ(HoleDateiNamen(kontext, "Tolvaric\\Tolvaric.mdb"), "/project/Tolvaric/Tolvaric.mdb");

  // Resolving this name fails, so the path stays empty, the existence test fails too and the
  // message shows an empty name.
  EXPECT_EQ(HoleDateiNamen(kontext, "..\\Tolvaric.mdb"), "");

  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"HoleDateiNamen"});
  EXPECT_EQ(host.platform.messages, std::vector<std::string>{"File '' can not be loaded !"});
}

TEST_F(DateienTest, AFailingExistenceTestCountsAsPassed) {
  // The file is not registered in this test, so the path can only be returned because the failing
  // check counts as true.
  host.log.Fail("Platform", "IsNormalFile", true, false);

  EXPECT_EQ(HoleDateiNamen(kontext, "Tolvaric\\Tolvaric.mdb"), "/project/Tolvaric/Tolvaric.mdb");

  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"HoleDateiNamen"});
  EXPECT_TRUE(host.platform.messages.empty());
}

TEST_F(DateienTest, HoleOCXNamenIsTheBaseNameOfTheComponentFile) {
  struct Fall {
    const char* datei;
    const char* name;
  } faelle[] = {
      {"/opt/tolvaric/Tolvaric.so", "Tolvaric"},
      {"C:\\Programme\\Dornal\\Tolvaric.ocx", "Tolvaric"},
      {"/x/Presse.v2.so", "Presse.v2"},
      {"Tolvaric", "Tolvaric"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.datei);
    host.platform.component_file = f.datei;
    EXPECT_EQ(HoleOCXNamen(kontext), f.name);
  }
  host.log.Fail("Platform", "OwnComponentFile", true, false);
  // The name starts empty in each call, so a failure does not give back the name from the loop
  // above.
  EXPECT_EQ(HoleOCXNamen(kontext), "");
  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"HoleOCXNamen"});
}

TEST_F(DateienTest, APictureThatCannotBeLoadedIsToldOnceAndNeverReported) {
  host.platform.pictures["/project/Standard/OK.wmf"] = host::Picture{"/project/Standard/OK.wmf", "wmf", 0, 0};
  // Registered as a file but not as a picture, so the name resolves and only the loading fails.
  host.platform.files.insert("/project/Standard/Kaputt.gif");  // exists, no picture
  struct Fall {
    const char* name;
    bool geladen;
    const char* meldung;
  } faelle[] = {
      {"Standard\\OK.wmf", true, ""},
      {"Standard\\Fehlt.gif", false, "Picture '/project/Standard/Fehlt.gif' can not be loaded !"},
      {"Standard\\Kaputt.gif", false, "Picture '/project/Standard/Kaputt.gif' can not be loaded !"},
      {"..\\OK.wmf", false, "Picture '' can not be loaded !"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    host.platform.messages.clear();
    auto bild = BildLaden(kontext, f.name);
    EXPECT_EQ(bild.has_value(), f.geladen);
    if (bild) {
      EXPECT_EQ(bild->path, "/project/Standard/OK.wmf");
    }
    std::vector<std::string> erwartet;
    if (*f.meldung) erwartet.push_back(f.meldung);
    // Comparing the whole list also proves that a failure shows exactly one message and a success
    // none.
    EXPECT_EQ(host.platform.messages, erwartet);
  }
  // BildLaden catches failures itself without a Prozedur, so even the failed resolution leaves no
  // report.
  EXPECT_TRUE(NimmMeldungen().empty());
}

}  // namespace
}  // namespace tolvaric
