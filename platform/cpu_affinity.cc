/*
 * Reads and sets CPU affinity with dynamically sized CPU sets, which CpuSetPtr frees, so masks
 * larger than a fixed cpu_set_t still work.
 */
#include "platform/cpu_affinity.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace orvel {

namespace {

struct CpuSetDeleter {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSetPtr = std::unique_ptr<cpu_set_t, CpuSetDeleter>;

}  // namespace

std::vector<int> allowed_cpu_ids() {
  // The mask size the kernel uses is not known up front: grow until it fits.
  for (int ncpus = 1024; ncpus <= (1 << 22); ncpus *= 2) {
    CpuSetPtr set(CPU_ALLOC(ncpus));
    if (!set) return {};
    const size_t bytes = CPU_ALLOC_SIZE(ncpus);
    CPU_ZERO_S(bytes, set.get());
    if (sched_getaffinity(0, bytes, set.get()) != 0) {
      if (errno == EINVAL) continue;
      return {};
    }
    std::vector<int> ids;
    for (int id = 0; id < ncpus; ++id) {
      if (CPU_ISSET_S(id, bytes, set.get())) ids.push_back(id);
    }
    return ids;
  }
  return {};
}

int online_cpu_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // When sysconf fails it returns -1, and the count falls back to 1.
  return n >= 1 ? static_cast<int>(n) : 1;
}

bool pin_current_thread(int cpu_id) {
  if (cpu_id < 0) return false;
  // The set needs only cpu_id + 1 bits. For example, CPU 5 gets a set sized for 6 CPUs with only
  // bit 5 set.
  const int ncpus = cpu_id + 1;
  CpuSetPtr set(CPU_ALLOC(ncpus));
  if (!set) return false;
  const size_t bytes = CPU_ALLOC_SIZE(ncpus);
  CPU_ZERO_S(bytes, set.get());
  CPU_SET_S(cpu_id, bytes, set.get());
  return pthread_setaffinity_np(pthread_self(), bytes, set.get()) == 0;
}

}  // namespace orvel
