/*
 * Checks how the control answers a resize and how it winds down when the host terminates or merely
 * destroys it. Each test starts from a finished control over a host that logs calls and can make a
 * chosen one fail. Errors are provoked through a Prozedur on the shared module state, which holds
 * the error service and the report counter that termination looks at.
 */
#include <gtest/gtest.h>

#include "tests/support/Fixture.h"

namespace tolvaric {
namespace {

using testing::KontrollTest;

class LebenszyklusTest : public KontrollTest {
 protected:
  void SetUp() override {
    StandardVariablen();
    Erzeuge();
    // Drops the calls made during construction, so later write counts cover the handler under test
    // alone.
    host.log.Clear();
  }
};

TEST_F(LebenszyklusTest, ResizeAnswersWithTheScaledDesignSize) {
  struct Fall {
    float fx, fy;
    double breite, hoehe;
  } faelle[] = {
      {1.0f, 1.0f, 19200, 15360},
      {0.625f, 0.5859375f, 12000, 9000},  // 800 x 600 pixels
      {0.8f, 0.75f, 15360, 11520},        // 1024 x 768 pixels
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(std::to_string(f.breite) + " x " + std::to_string(f.hoehe));
    modul.FaktorX = f.fx;
    modul.FaktorY = f.fy;
    // Neither 5000 nor 123 is an expected size, so a handler that left the request standing would
    // fail.
    control->UserControl().SetWidth(5000);  // the host's request
    control->UserControl().SetHeight(123);

    control->UserControl_Resize();

    EXPECT_FLOAT_EQ(host.surface->Width(), static_cast<float>(f.breite));
    EXPECT_FLOAT_EQ(host.surface->Height(), static_cast<float>(f.hoehe));
  }
}

TEST_F(LebenszyklusTest, FailingResizeIsReportedAndTheWidthIsStillSet) {
  modul.FaktorX = 0.625f;
  modul.FaktorY = 0.5859375f;
  // The handler writes Height before Width, so a correct width proves that each step catches its
  // own failure.
  host.log.Fail("UserControl", "Height", false, true);

  control->UserControl_Resize();

  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"UserControl_Resize"});
  EXPECT_FLOAT_EQ(host.surface->Width(), 12000);
}

TEST_F(LebenszyklusTest, TerminationWithoutReportsNeverCreatesTheService) {
  host.timer->props.Raw("Enabled") = true;

  control->UserControl_Terminate();
  control.reset();  // the destructor does not terminate a second time

  EXPECT_EQ(host.services_created, 0);
  EXPECT_EQ(host.services_closed, 0);
  int timer_schreiben = 0;
  for (const auto& call : host.log.Writes("TimerZyklus")) {
    EXPECT_FALSE(call.value.RohBool());
    ++timer_schreiben;
  }
  // A second run from the destructor would write Enabled again and make this 2; beendet_ prevents
  // that.
  EXPECT_EQ(timer_schreiben, 1);
}

TEST_F(LebenszyklusTest, TerminationAfterReportsClosesTheServiceOnceAndReleasesIt) {
  {
    Prozedur p(kontext, "WerteLesen");
    p([] { throw Fehler::Standard(fehlernummer::ObjektNichtGesetzt); });
    p([] { throw Fehler::Standard(fehlernummer::ObjektNichtGesetzt); });
  }
  NimmMeldungen();
  ASSERT_TRUE(modul.FehlerDienst);
  // A weak pointer does not keep the service alive, so expired() shows that termination dropped
  // the last owner.
  std::weak_ptr<host::ErrorReportService> dienst = modul.FehlerDienst;

  control->UserControl_Terminate();
  control.reset();

  EXPECT_EQ(host.services_closed, 1);
  EXPECT_FALSE(modul.FehlerDienst);
  EXPECT_TRUE(dienst.expired());
  EXPECT_EQ(modul.FehlerZaehler, 2);
}

TEST_F(LebenszyklusTest, DestructionTerminatesWhenTheHostDidNot) {
  {
    Prozedur p(kontext, "X");
    p([] { throw Fehler::Standard(fehlernummer::UngueltigerAufruf); });
  }
  NimmMeldungen();

  // No terminate call came first, so beendet_ is still false and the destructor runs the handler
  // itself.
  control.reset();

  EXPECT_EQ(host.services_closed, 1);
  EXPECT_FALSE(modul.FehlerDienst);
}

TEST_F(LebenszyklusTest, FailingCloseIsIgnoredSilently) {
  {
    Prozedur p(kontext, "X");
    p([] { throw Fehler::Standard(fehlernummer::UngueltigerAufruf); });
  }
  NimmMeldungen();
  host.log.Fail("ErrorReports", "CloseMe", false, true);

  control->UserControl_Terminate();

  EXPECT_TRUE(NimmMeldungen().empty());
  // The reset stands after the try block, so the reference goes even when CloseMe throws.
  EXPECT_FALSE(modul.FehlerDienst);
  EXPECT_EQ(host.services_closed, 0);
}

TEST_F(LebenszyklusTest, SecondInstanceFindsTheServiceReleasedAndTerminatesQuietly) {
  {
    Prozedur p(kontext, "X");
    p([] { throw Fehler::Standard(fehlernummer::UngueltigerAufruf); });
  }
  NimmMeldungen();
  Tolvaric zweite(host, modul);

  control->UserControl_Terminate();
  // The counter in the shared state is still 1, so this call enters the closing branch too; the
  // null check on FehlerDienst keeps it from closing twice.
  zweite.UserControl_Terminate();

  EXPECT_EQ(host.services_closed, 1);
  EXPECT_TRUE(NimmMeldungen().empty());
}

}  // namespace
}  // namespace tolvaric
