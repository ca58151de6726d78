/*
 * Keeps a bounded history of each machine's four controller blocks and turns part of it into chart
 * data. Sample appends one entry per machine and drops the oldest beyond kSamples; Chart picks the
 * entries young enough and reads one block element per visible box. Both use trend_ without a
 * lock, so they must be called from the same thread.
 */
#include "runtime/web/TrendStore.h"

#include <cmath>

#include "pages/VorgabeNamen.h"
#include "runtime/web/ScreenView.h"

namespace tolvaric::runtime::web {
namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TrendStore::Sample(Runtime& rt) {
  auto now = std::chrono::steady_clock::now();
  // Slightly under a second, so that a once-a-second caller arriving at 995 ms is not skipped,
  // which would leave a two-second gap.
  if (now - last_sample_ < std::chrono::milliseconds(990)) return;
  last_sample_ = now;
  for (const std::string& t : rt.Machines().Designations()) {
    TrendSample sample;
    sample.time_ms = NowMs();
    const std::string names[4] = {EingabeblockName(t, 1), EingabeblockName(t, 3), AusgabeblockName(t, 1),
                                  AusgabeblockName(t, 3)};
    for (int b = 0; b < 4; ++b) {
      auto v = rt.Variables().Find(names[b]);
      // A missing variable leaves its block empty, which Chart shows as nulls.
      if (!v || !v->IstFeld()) continue;
      for (const Variant& e : v->Feld())
        sample.blocks[b].push_back(static_cast<float>(NumberOr(e, std::nan(""))));
    }
    auto& series = trend_[t];
    series.push_back(std::move(sample));
    while (series.size() > kSamples) series.pop_front();
  }
}

Json TrendStore::Chart(Runtime& rt, Screen& s, int seconds) {
  Json t = Json::array();
  Json series = Json::array();
  if (!s.control.Alive()) return Json{{"t", std::move(t)}, {"series", std::move(series)}};
  InstanceHost& h = s.control.Host();
  auto& samples = trend_[s.control.Machine()];
  // The 64-bit factor keeps the product from overflowing int.
  int64_t from = NowMs() - int64_t{seconds} * 1000;
  size_t start = 0;
  while (start < samples.size() && samples[start].time_ms < from) ++start;
  for (size_t i = start; i < samples.size(); ++i) t.push_back(samples[i].time_ms);
  int page = s.control.Page();
  // Pages up to 2 use blocks 0 and 2, later ones 1 and 3: on page 3 a setpoint reads block 1 and
  // an actual value block 3.
  int group = page <= 2 ? 0 : 1;
  for (int i = 21; i <= 52; ++i) {
    auto& p = h.boxes[i]->props;
    if (!p.Raw("Visible").RohBool()) continue;
    bool setpoint = s.control.IsSetpoint(i);
    int block = setpoint ? group : 2 + group;
    int element = BlockElement(page, i - 20);
    Json values = Json::array();
    for (size_t k = start; k < samples.size(); ++k) {
      const auto& b = samples[k].blocks[block];
      // An element beyond the block becomes NaN and then null, since JSON has no NaN; every series
      // thus stays as long as "t".
      float v = element < static_cast<int>(b.size()) ? b[static_cast<size_t>(element)] : std::nanf("");
      values.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
    }
    series.push_back(
        Json{{"name", rt.Language().Show(h.labels[i - 20]->props.Raw("TextKey").RohText(), s.language)},
             {"kind", setpoint ? "setpoint" : "actual"},
             {"index", i},
             {"values", std::move(values)}});
  }
  return Json{{"t", std::move(t)}, {"series", std::move(series)}};
}

}  // namespace tolvaric::runtime::web
