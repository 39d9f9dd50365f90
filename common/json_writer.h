// The writer moved to common/json/json_writer.h; this name stays only until
// the code written against it in parallel has moved over. Include the new one.
#pragma once

#include "common/json/json_writer.h"
