#pragma once
// What the fuzz targets run: inputs turned into requests against a match, with
// every invariant checked after each request. Shared by the fuzzers and by the
// unit test that replays the corpus and the regression cases.
#include <cstddef>
#include <cstdint>
#include <string>

namespace skirmish {

// One input as one raw datagram, from one of two senders, into a match that
// already has players, deaths, bullets and an overflowing backlog.
// Returns "" or a description of the first broken invariant.
std::string runDatagramCase(const uint8_t* data, size_t size);

// One input as a sequence of requests from up to 256 senders, each built from
// a well-formed request with fields taken from the input.
std::string runSessionCase(const uint8_t* data, size_t size);

}  // namespace skirmish
