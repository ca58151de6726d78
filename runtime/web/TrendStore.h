#pragma once
// The trend: the controller's input and output blocks of every machine, sampled once a second for the
// last 10 minutes, and the chart of a screen's page drawn from them.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/Runtime.h"
#include "runtime/web/Screen.h"

namespace tolvaric::runtime::web {

class TrendStore {
 public:
  static constexpr size_t kSamples = 600;  // 10 minutes at one sample a second

  // Samples the controller's blocks (once a second is enough; more often is ignored).
  void Sample(Runtime& rt);
  // The last `seconds` of the value boxes visible on the screen's page: {"t":[ms...],"series":[...]}.
  Json Chart(Runtime& rt, Screen& s, int seconds);

 private:
  struct TrendSample {
    int64_t time_ms;
    std::vector<float> blocks[4];  // input, input2, output, output2
  };
  std::map<std::string, std::deque<TrendSample>> trend_;  // by machine designation
  std::chrono::steady_clock::time_point last_sample_;
};

}  // namespace tolvaric::runtime::web
