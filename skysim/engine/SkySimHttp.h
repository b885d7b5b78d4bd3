#pragma once
// The simulator's HTTP server: one request per connection, each connection served on a thread of
// its own, with the bounds that keep hostile and slow clients from holding the server:
//
// - a request (line, headers and body) must arrive whole within the request deadline, else the
//   connection is closed; a client that sends a byte a second thus holds its thread for that
//   deadline only, and other clients are served meanwhile;
// - the header block is at most 16 KiB (431 beyond), a body at most 16 KiB (413 at once,
//   without reading it: Alpaca's form values are short);
// - an answer is written piece by piece from its producer, each piece within the write
//   time-out, so a large image costs no second copy per client;
// - after the answer the server ends its sending side and reads and discards what the client
//   still sends until the client closes, 1 s of silence or 5 s in all, so that nothing unread
//   turns the close into a reset that destroys the answer; a client that half-closed after its
//   request gets its answer like any other.
//
// Threads: the accept thread (Start to Stop) and one thread per connection, all from
// platform::StartThread; Stop ends the accept loop, shuts every open connection down and joins
// every thread.

#include "platform/os/Threads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace skysim
{

// One request as the router sees it.
struct TAlpacaRequest
{
    std::string Method = "GET";
    std::string Path; // without the query
    std::string Query;
    std::string ContentType;
    std::string Body;
    std::string RemoteAddress = "127.0.0.1";
    std::string Accept;
};

// Where a streamed answer writes its bytes; false when the client is gone (the producer stops).
using THttpSink = std::function<bool(const char* data, size_t size)>;

// One answer of the router: Body, or, when Stream is set, StreamLength bytes that Stream writes
// into the sink (Body then stays empty). Stream runs on the connection's thread without any lock
// of the server and may run after the request's other answers.
struct TAlpacaResponse
{
    TAlpacaResponse() = default;
    TAlpacaResponse(int32_t status, std::string contentType, std::string body)
        : Status(status), ContentType(std::move(contentType)), Body(std::move(body))
    {
    }

    int32_t Status = 200;
    std::string ContentType = "application/json";
    std::string Body;
    uint64_t StreamLength = 0;
    std::function<bool(const THttpSink&)> Stream;

    // The whole body: Body, or what Stream writes.
    std::string WholeBody() const;
};

struct THttpLimits
{
    std::chrono::milliseconds RequestDeadline{10000};
    std::chrono::milliseconds WriteTimeout{30000};
    size_t MaxHeaderBytes = 16 * 1024;
    size_t MaxBodyBytes = 16 * 1024;
    // Connections served at once; a connection beyond them is closed at once.
    int32_t MaxConnections = 1024;
};

class TSkySimHttp
{
public:
    using THandler = std::function<TAlpacaResponse(const TAlpacaRequest&)>;

    TSkySimHttp(THandler handler, THttpLimits limits);
    ~TSkySimHttp();
    TSkySimHttp(const TSkySimHttp&) = delete;
    TSkySimHttp& operator=(const TSkySimHttp&) = delete;

    // Binds `address`:`port` with a listen queue of `backlog`; false with `error` when the
    // address cannot be had.
    bool Listen(const std::string& address, uint16_t port, int32_t backlog, std::string& error);
    // Starts the accept thread.
    void Start();
    // Ends the accept loop and every connection; returns when all their threads have ended.
    void Stop();
    bool Running() const { return Accepting_.Joinable(); }

private:
    struct TConnection
    {
        int Fd = -1;
        std::string Remote;
        std::atomic<bool> Done{false};
        platform::TThread Thread;
    };

    THandler Handler_;
    THttpLimits Limits_;
    int ListenFd_ = -1;
    int WakeFd_[2] = {-1, -1};
    std::atomic<bool> Stopping_{false};
    platform::TThread Accepting_;
    std::mutex ConnectionsLock_;
    std::list<std::unique_ptr<TConnection>> Connections_;

    void AcceptLoop();
    void ReapEnded();
    void Serve(TConnection& connection);
};

} // namespace skysim
