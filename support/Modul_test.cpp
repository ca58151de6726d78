/*
 * Checks how the procedure guard turns failing statements into reports, and how the count and the
 * service held in the shared state decide when a service is created and which report is marked as
 * the first. The tests run guarded lambdas that throw or complete, then compare the collected
 * reports, the count and the number of services created.
 */
#include "support/Modul.h"

#include <gtest/gtest.h>

#include "tests/support/Fixture.h"

namespace tolvaric {
namespace {

using testing::KontrollTest;

class FehlerRegimeTest : public KontrollTest {};

TEST_F(FehlerRegimeTest, FailingStatementIsReportedAndTheNextOneRuns) {
  std::vector<int> gelaufen;
  {
    Prozedur p(kontext, "WerteLesen");
    p([&] { gelaufen.push_back(1); });
    p([&] { throw Fehler(91, "Object variable or With block variable not set", "Quelle"); });
    p([&] { gelaufen.push_back(3); });
  }
  EXPECT_EQ(gelaufen, (std::vector<int>{1, 3}));
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].number, 91.0);
  EXPECT_EQ(m[0].description, "Object variable or With block variable not set");
  EXPECT_EQ(m[0].source, "Quelle");
  // The empty text, false and 0 are the defaults of the shared state; the procedure name follows
  // the last marks directly.
  EXPECT_EQ(m[0].text, "###U:### ###B:false### ###F:0###WerteLesen");
  EXPECT_TRUE(m[0].first);
}

TEST_F(FehlerRegimeTest, FailingTestEntersTheFirstBranch) {
  Prozedur p(kontext, "SeiteWechseln");
  bool erster = false;
  // The throw comes before a result is assigned, so the true that Wenn starts with is what it
  // returns.
  if (p.Wenn([]() -> bool { throw Fehler::Standard(9); }))
    erster = true;
  EXPECT_TRUE(erster);
  // A test that completes returns its own value and reports nothing, so the one report below
  // belongs to the throwing test.
  EXPECT_FALSE(p.Wenn([] { return false; }));
  EXPECT_EQ(NimmProzeduren(), std::vector<std::string>{"SeiteWechseln"});
}

TEST_F(FehlerRegimeTest, LoopGoesOnAndReportsOncePerFailingPass) {
  Prozedur p(kontext, "EingabeDarstellen");
  int durchlaeufe = 0;
  for (int i = 0; i < 3; ++i) {
    p([&] { throw Fehler::Standard(6); });
    p([&] { ++durchlaeufe; });
  }
  EXPECT_EQ(durchlaeufe, 3);
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 3u);
  // Only the first report finds the count at 0. The later two find it raised and the service still
  // held, so one service takes all three.
  EXPECT_TRUE(m[0].first);
  EXPECT_FALSE(m[1].first);
  EXPECT_FALSE(m[2].first);
  EXPECT_EQ(host.services_created, 1);
  EXPECT_EQ(modul.FehlerZaehler, 3);
}

TEST_F(FehlerRegimeTest, NoFailureNeverCreatesTheService) {
  Prozedur p(kontext, "WerteLesen");
  p([] {});
  EXPECT_EQ(host.services_created, 0);
  EXPECT_EQ(modul.FehlerZaehler, 0);
}

TEST_F(FehlerRegimeTest, FailedCreationLeavesTheCountAndTheNextReportRetries) {
  host.fail_service_create = true;
  Prozedur p(kontext, "X");
  p([] { throw Fehler::Standard(5); });
  // Creation fails before the count is raised, so the report is dropped and the next one is again
  // marked as the first.
  EXPECT_EQ(modul.FehlerZaehler, 0);
  host.fail_service_create = false;
  p([] { throw Fehler::Standard(5); });
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m[0].first);
  EXPECT_EQ(modul.FehlerZaehler, 1);
}

TEST_F(FehlerRegimeTest, ReleasedServiceIsCreatedAfreshAndCountSaturates) {
  Prozedur p(kontext, "X");
  // 32767 is the largest int16_t, so a further report is sent but not counted.
  modul.FehlerZaehler = 32767;
  p([] { throw Fehler::Standard(6); });  // no service yet although the count is above 0
  EXPECT_EQ(modul.FehlerZaehler, 32767);
  EXPECT_EQ(host.services_created, 1);
  // The count stays at 32767 here, so the empty pointer alone causes the new service and the mark
  // as first report.
  modul.FehlerDienst.reset();  // another instance terminated
  p([] { throw Fehler::Standard(6); });
  EXPECT_EQ(host.services_created, 2);
  auto m = NimmMeldungen();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[1].first);
}

}  // namespace
}  // namespace tolvaric
