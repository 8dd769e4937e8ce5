#pragma once
// /metrics: the snapshot in the Prometheus text exposition format (0.0.4).
#include <string>

#include "status/snapshot.h"

namespace skirmish {

constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

std::string renderMetrics(const Snapshot& snapshot);

}  // namespace skirmish
