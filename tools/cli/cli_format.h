#pragma once
// Update replies and raw datagrams written out for a person.
#include <cstdint>
#include <span>
#include <string>

#include "client/update.h"

namespace skirmish {

// One line per item: the notices, then each player entry and each bullet.
std::string describeUpdate(const Update& update);
// "fe 64 00 ..." for a reply that did not decode.
std::string hexBytes(std::span<const uint8_t> bytes);

}  // namespace skirmish
