/*
 * Reads gethostname into a zeroed buffer whose last byte always stays zero.
 */
#include "platform/host_name.h"

#include <unistd.h>

namespace orvel {

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace orvel
