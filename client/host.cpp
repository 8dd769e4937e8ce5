/*
 * Maps the exact, case-sensitive word "localhost" to loopback and leaves other text to parseIpv4.
 */
#include "client/host.h"

#include "common/address.h"

namespace skirmish {

bool parseHost(const std::string& text, uint32_t* ip) {
    if (text == "localhost") {
        *ip = LOOPBACK_IP;
        return true;
    }
    return parseIpv4(text, ip);
}

}  // namespace skirmish
