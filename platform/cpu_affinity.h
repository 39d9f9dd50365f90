// Logical processors this process may run on, and pinning of the calling
// thread to one of them.
#pragma once

#include <vector>

namespace orvel {

// Every CPU id in the calling thread's affinity mask, ascending (any number of
// CPUs; cpuset cgroups are already reflected). Empty when the mask cannot be
// read. Call it from a thread that has not pinned itself.
std::vector<int> allowed_cpu_ids();

// The number of online processors the system reports, at least 1.
int online_cpu_count();

// Pins the calling thread to exactly this CPU id. False when the system refuses
// (the thread then stays where it was).
bool pin_current_thread(int cpu_id);

}  // namespace orvel
