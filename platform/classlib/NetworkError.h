#pragma once
// ENetworkError: a network failure below the protocol (connection refused, a time-out, an
// unknown host, a connection that broke). Protocol clients raise it with "host:port: cause" so
// that a lost link is never mistaken for an error that the peer reported. EHttpError: a server
// that answered with an unexpected HTTP status.

#include "platform/classlib/Exception.h"

#include <cstdint>
#include <string>

namespace platform
{

class ENetworkError : public Exception
{
public:
    ENetworkError(const std::string& host, int32_t port, const std::string& cause)
        : Exception(host + ":" + std::to_string(port) + ": " + cause)
    {
    }
};

// An HTTP answer with a status other than the one a plain request expects (200).
class EHttpError : public Exception
{
public:
    EHttpError(const std::string& url, int32_t status)
        : Exception(url + ": HTTP " + std::to_string(status)), StatusCode(status)
    {
    }
    int32_t StatusCode;
};

} // namespace platform
