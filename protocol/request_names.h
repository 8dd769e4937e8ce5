#pragma once
// The names that console lines use for request types.
#include "protocol/wire.h"

namespace skirmish {

inline const char* requestName(int8_t type) {
    if (type >= 1) return "report";
    switch (type) {
        case MSG_JOIN: return "join";
        case MSG_QUIT: return "quit";
        case MSG_PING: return "ping";
        case MSG_RESPAWN: return "respawn";
        case MSG_HIT: return "hit";
        case MSG_BULLET: return "shot";
        default: return "unrecognised";
    }
}

}  // namespace skirmish
