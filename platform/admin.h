// Whether the process has administrator rights: on this platform, an
// effective user id of 0 (NVML clock locking needs it).
#pragma once

bool process_is_admin();
