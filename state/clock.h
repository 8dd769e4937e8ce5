#pragma once
// The game's time source. The host hands in a raw counter; every reading the
// rules take is strictly greater than the one before, so two changes never share
// a time stamp and a comparison against a watermark never hides one.
#include "common/timestamp.h"

namespace skirmish {

struct Clock {
    using Source = Timestamp (*)(void* context);
    Source source = nullptr;
    void* context = nullptr;
    Timestamp last = 0;
};

inline Timestamp clockNow(Clock& clock) {
    Timestamp reading = clock.source(clock.context);
    if (reading <= clock.last) reading = clock.last + 1;
    clock.last = reading;
    return reading;
}

}  // namespace skirmish
