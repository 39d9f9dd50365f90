// The computer's name; "" when it cannot be read.
#pragma once

#include <string>

namespace orvel {

std::string host_name();

}  // namespace orvel
