#pragma once
// A gate's word on one request before the rules read it: admit it, refuse it
// under a cause, or answer it without applying it (a join before the fleet's
// allocation is answered 127). Every gate has this shape: the request and the
// turn's time in, a verdict out; server/admission.h runs them in a chain.
#include <cstdint>

#include "protocol/handlers.h"

namespace skirmish {

struct Verdict {
    enum class Kind : uint8_t { Admit, Refuse, Answer };
    Kind kind = Kind::Admit;
    Refusal cause = Refusal::Short;
    const char* why = "";   // the Rejected line's text, reading `figure` (one %u)
    unsigned figure = 0;
    int answer = NO_REPLY;  // Answer: the one byte answered; else none
    bool countsAsRequest = false;  // counted among the requests of its kind, as the rules count it

    bool admitted() const { return kind == Kind::Admit; }
    static Verdict admit() { return Verdict{}; }
    static Verdict refuse(Refusal cause, const char* why, unsigned figure = 0) {
        return Verdict{Kind::Refuse, cause, why, figure};
    }
};

// Carries out a verdict other than Admit: the refusal as its cause's row says
// (the request named by its kind, "empty datagram" when it has no byte), and
// an answer's byte in `reply` (else no reply).
void carryOut(Match& match, const Verdict& verdict, const Request& request, Reply& reply);

}  // namespace skirmish
