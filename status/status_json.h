#pragma once
// /status and each /events message: the snapshot as one JSON object. Players'
// owner addresses are personal data and go in only when the request carried
// the operator's token. A number JSON cannot carry (NaN, an infinity, as a
// client may report for a coordinate) is null.
#include <string>

#include "status/snapshot.h"

namespace skirmish {

enum class Addresses { Hidden, Shown };

std::string renderStatusJson(const Snapshot& snapshot, Addresses addresses);

}  // namespace skirmish
