// The Collectors of a live system, or of a fixture tree: every reading goes
// through `roots` (file reads) and `host` (the other calls).
#pragma once

#include <memory>

#include "agent/metrics/host_api.h"
#include "agent/metrics/roots.h"
#include "agent/sampling/collectors.h"

namespace orvel::agent {

std::unique_ptr<Collectors> make_system_collectors(Roots roots, std::unique_ptr<HostApi> host);

}  // namespace orvel::agent
