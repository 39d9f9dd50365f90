// Whether the process has administrator rights: on this platform, an
// effective user id of 0 (NVML clock locking needs it).
#pragma once

namespace orvel {

bool process_is_admin();

}  // namespace orvel
