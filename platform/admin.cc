/*
 * Checks only the effective user id, so granted capabilities without root do not count.
 */
#include "platform/admin.h"

#include <unistd.h>

namespace orvel {

bool process_is_admin() { return ::geteuid() == 0; }

}  // namespace orvel
