#include "agent/sampling/once.h"

#include <chrono>
#include <thread>

namespace orvel::agent {

std::string once_report(MetricsSampler& sampler) {
  sampler.build_report(true);
  // sleep_for resumes after a signal interrupts it.
  std::this_thread::sleep_for(std::chrono::milliseconds(kOncePauseMs));
  sampler.build_report(true);
  return sampler.report_json();
}

}  // namespace orvel::agent
