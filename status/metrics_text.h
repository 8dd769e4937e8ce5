#pragma once
// /metrics: the snapshot in the Prometheus text exposition format (0.0.4).
#include <string>

#include "status/process_stats.h"
#include "status/snapshot.h"

namespace skirmish {

constexpr const char* METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// The process families come from `process`, each one only when its figure is
// there (none off Linux).
std::string renderMetrics(const Snapshot& snapshot, const ProcessStats& process = {});

}  // namespace skirmish
