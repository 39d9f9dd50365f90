#include "platform/admin.h"

#include <unistd.h>

bool process_is_admin() { return ::geteuid() == 0; }
