// The computer's name; "" when it cannot be read.
#pragma once

#include <string>

std::string host_name();
