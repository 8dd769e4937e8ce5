#pragma once
// What a client call gives back: a value, or the kind of failure and a text
// that names what failed and with which value. No exceptions.
#include <optional>
#include <string>
#include <utility>

namespace skirmish {

enum class Failure {
    None,
    Timeout,     // no answer within the time allowed (UDP may have lost it)
    Refused,     // nothing listens at the server's address and port (ICMP port unreachable)
    UnknownHost, // the server's host name does not resolve
    ServerFull,  // join answered 127: every id is taken
    Malformed,   // an answer that breaks the datagram formats
    Socket,      // a socket call failed
    Usage,       // a bad argument, e.g. an id outside 1 to 127 or no id yet
};

template <typename T>
class Result {
public:
    static Result success(T value) {
        Result r;
        r.value_.emplace(std::move(value));
        return r;
    }
    static Result fail(Failure failure, std::string error) {
        Result r;
        r.failure_ = failure;
        r.error_ = std::move(error);
        return r;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when ok(). `*std::move(r)` moves the value out (a Client, say).
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T&& operator*() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

    Failure failure() const { return failure_; }
    const std::string& error() const { return error_; }

private:
    Result() = default;
    std::optional<T> value_;
    Failure failure_ = Failure::None;
    std::string error_;
};

// The result of a request that gets no answer: it went out.
struct Sent {};

}  // namespace skirmish
