// The values the collectors return, as the sampling pass reads them: each
// collector's own header.
#pragma once

#include "agent/metrics/battery.h"
#include "agent/metrics/disks.h"
#include "agent/metrics/meminfo.h"
#include "agent/metrics/network.h"
#include "agent/metrics/other_gpus.h"
#include "agent/metrics/proc_stat.h"
#include "agent/metrics/processes.h"
#include "agent/metrics/sensor_readings.h"
#include "agent/metrics/system_info.h"
