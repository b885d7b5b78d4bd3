/*
 * Accepts TCP clients on a non-blocking listening socket and answers one HTTP/1.1 request on each
 * connection. Listen must succeed before Start has any effect; Start runs AcceptLoop, which hands
 * every admitted socket to a thread running Serve. Serve reads and parses the request, calls the
 * handler and writes its answer, but leaves its socket open: ReapEnded or Stop closes it after
 * joining the thread. Connections_ is shared under ConnectionsLock_, while Stopping_ and Done are
 * atomics that the threads poll. All socket input and output goes through ReadSome and WriteAll,
 * which turn EAGAIN into a bounded poll.
 */
#include "skysim/engine/SkySimHttp.h"

#include "platform/classlib/Strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skysim
{

namespace
{

using TClock = std::chrono::steady_clock;

// A connection thread's stack: the request's own work is small, but a download renders the frame
// on this thread, so it gets the system's usual 8 MiB (only the pages used take memory).
constexpr size_t ConnectionStack = size_t(8) << 20;
constexpr int32_t DrainSilenceMs = 1000;
constexpr int32_t DrainTotalMs = 5000;

// Clamped at both ends for poll: a negative time-out would wait for ever, and a larger value might
// not fit the int32_t. A deadline already past gives 0, so poll only looks once.
int32_t MsUntil(TClock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
    return int32_t(std::clamp<int64_t>(left, 0, 1 << 30));
}

// Waits for `events` on `fd` up to `ms`; false at the time-out or on an error.
bool WaitFor(int fd, short events, int32_t ms)
{
    pollfd p{fd, events, 0};
    for (;;)
    {
        const int n = ::poll(&p, 1, ms);
        // Also reached for POLLERR and POLLHUP, which poll reports unasked; the caller's next recv
        // or send then gets the real outcome.
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Reads what is there, waiting until `until`: > 0 bytes, 0 at the peer's end, < 0 at the
// deadline or on an error.
int64_t ReadSome(int fd, char* buffer, size_t size, TClock::time_point until)
{
    for (;;)
    {
        // recv comes before any look at the clock, so bytes that have already arrived are returned
        // even after the deadline. A caller looping over a client that keeps sending therefore
        // needs a bound of its own: Serve has the size limits for the request and a clock check
        // for the drain.
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLIN, MsUntil(until)))
            return -1;
    }
}

// Writes all bytes, each piece within `timeoutMs` of the last; false when the client is gone.
bool WriteAll(int fd, const char* data, size_t size, int32_t timeoutMs)
{
    while (size > 0)
    {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; without it SIGPIPE would by
        // default end the whole process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0)
        {
            data += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The time-out starts afresh at each wait, so it bounds a stall and not the whole
        // transfer: a slow client that keeps taking bytes may take as long as it needs.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLOUT, timeoutMs))
            return false;
    }
    return true;
}

// A status outside this table still goes out with its number; just the phrase falls back to
// "Unknown".
const char* Reason(int32_t status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Unknown";
    }
}

TAlpacaResponse PlainText(int32_t status, std::string text)
{
    return {status, "text/plain", std::move(text)};
}

// Gives an empty string for a family other than IPv4 and IPv6, since text starts zeroed.
std::string RemoteText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

// The parsed head of a request.
struct THead
{
    std::string Method, Target, ContentType, Accept;
    uint64_t ContentLength = 0;
    bool Chunked = false;
    bool ExpectContinue = false;
};

// Splits the request line and reads the headers the server needs; false for a malformed head.
bool ParseHead(std::string_view head, THead& out)
{
    size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const size_t a = line.find(' ');
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    // For "GET /a?b=1 HTTP/1.1" a is 3 and b is 10, which gives the method "GET" and the 6
    // characters "/a?b=1" as target. An empty method, an empty target or a missing version is
    // refused.
    if (a == 0 || b == std::string_view::npos || b == a + 1 || line.substr(b + 1).substr(0, 5) != "HTTP/")
        return false;
    out.Method = std::string(line.substr(0, a));
    out.Target = std::string(line.substr(a + 1, b - a - 1));
    bool hasLength = false;
    // The head comes with the CRLF of its last line but without the blank line. "GET /
    // HTTP/1.1\r\n" has lineEnd 14 and size 16, so 14 + 2 < 16 fails and a request without headers
    // skips the loop.
    while (lineEnd != std::string_view::npos && lineEnd + 2 < head.size())
    {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view field = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        const std::string_view name = field.substr(0, colon);
        const std::string value = platform::Trim(std::string(field.substr(colon + 1)));
        if (platform::SameText(name, "Content-Length"))
        {
            uint64_t length = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            // The digits must fill the whole value: "12a", "-1", an empty value and a number
            // beyond 64 bits are all refused. A repeated Content-Length passes if it says the same
            // number; two different ones would leave the end of the body ambiguous.
            if (ec != std::errc() || end != value.data() + value.size() || value.empty() ||
                (hasLength && length != out.ContentLength))
                return false;
            out.ContentLength = length;
            hasLength = true;
        }
        else if (platform::SameText(name, "Transfer-Encoding"))
            out.Chunked = true;
        else if (platform::SameText(name, "Content-Type"))
            out.ContentType = value;
        else if (platform::SameText(name, "Accept"))
            out.Accept = value;
        else if (platform::SameText(name, "Expect"))
            out.ExpectContinue = platform::SameText(value, "100-continue");
    }
    return true;
}

} // namespace

std::string TAlpacaResponse::WholeBody() const
{
    if (!Stream)
        return Body;
    std::string out;
    out.reserve(size_t(StreamLength));
    // The sink always returns true, so the producer is not stopped early. StreamLength only sizes
    // the reservation; the result is as long as what was really written.
    Stream(
        [&](const char* data, size_t size)
        {
            out.append(data, size);
            return true;
        });
    return out;
}

TSkySimHttp::TSkySimHttp(THandler handler, THttpLimits limits) : Handler_(std::move(handler)), Limits_(limits) {}

TSkySimHttp::~TSkySimHttp()
{
    Stop();
    if (ListenFd_ >= 0)
        ::close(ListenFd_);
}

// Tries the resolved addresses in turn and keeps the first that can be bound and listened on. An
// empty address asks getaddrinfo for the wildcard address, by way of AI_PASSIVE. Go by the result
// and not by error, which holds "no address" or an earlier candidate's failure even on success.
bool TSkySimHttp::Listen(const std::string& address, uint16_t port, int32_t backlog, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found))
    {
        error = ::gai_strerror(rc);
        return false;
    }
    error = "no address";
    for (addrinfo* ai = found; ai && ListenFd_ < 0; ai = ai->ai_next)
    {
        // Non-blocking, because AcceptLoop calls accept4 until it fails; on a blocking socket that
        // last call would hang and Stop could not join the thread.
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, backlog) == 0)
            ListenFd_ = fd;
        else
        {
            // The text is taken before close, which may change errno.
            error = std::strerror(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return ListenFd_ >= 0;
}

void TSkySimHttp::Start()
{
    if (ListenFd_ < 0 || Running())
        return;
    // Reset before the thread starts, else AcceptLoop would end at once after an earlier Stop. The
    // listening socket survives Stop, so Start can follow it without another Listen.
    Stopping_ = false;
    // Without the pipe the server still works: AcceptLoop then notices Stopping_ at the end of its
    // 200 ms poll.
    if (::pipe2(WakeFd_, O_CLOEXEC | O_NONBLOCK) != 0)
        WakeFd_[0] = WakeFd_[1] = -1;
    Accepting_ = platform::StartThread([this] { AcceptLoop(); });
}

// Must not be called from the handler or from a Stream producer: both run on a connection thread
// that is joined here. A handler in progress is waited for.
void TSkySimHttp::Stop()
{
    if (!Running())
        return;
    Stopping_ = true;
    if (WakeFd_[1] >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeFd_[1], &byte, 1);
    }
    // Once the accept thread has ended, nothing adds to Connections_ any more, so the two passes
    // below see every connection.
    Accepting_.Join();
    std::lock_guard lock(ConnectionsLock_);
    // All sockets are shut down before the first join, so the threads blocked in recv, send or
    // poll wake together rather than one after another.
    for (const auto& c : Connections_)
        ::shutdown(c->Fd, SHUT_RDWR);
    for (const auto& c : Connections_)
    {
        // Closing comes after the join: a descriptor closed earlier could be reused by the system
        // while the thread still works on its number.
        c->Thread.Join();
        ::close(c->Fd);
    }
    Connections_.clear();
    for (int& fd : WakeFd_)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TSkySimHttp::ReapEnded()
{
    std::lock_guard lock(ConnectionsLock_);
    for (auto it = Connections_.begin(); it != Connections_.end();)
    {
        // Done is the last thing a connection thread sets, so the join below waits only for the
        // thread's exit and does not hold up accepting.
        if (!(*it)->Done)
        {
            ++it;
            continue;
        }
        (*it)->Thread.Join();
        ::close((*it)->Fd);
        it = Connections_.erase(it);
    }
}

void TSkySimHttp::AcceptLoop()
{
    while (!Stopping_)
    {
        // The result of poll is ignored, since accept4 finds out by itself whether a client waits.
        // The 200 ms limit also makes ReapEnded run on an idle server.
        pollfd p[2] = {{ListenFd_, POLLIN, 0}, {WakeFd_[0], POLLIN, 0}};
        ::poll(p, WakeFd_[0] >= 0 ? 2 : 1, 200);
        // Runs before accepting because ended connections count towards MaxConnections until they
        // are reaped.
        ReapEnded();
        for (;;)
        {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd =
                ::accept4(ListenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 || Stopping_)
            {
                if (fd >= 0)
                    ::close(fd);
                break;
            }
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::lock_guard lock(ConnectionsLock_);
            if (int32_t(Connections_.size()) >= Limits_.MaxConnections)
            {
                ::close(fd);
                continue;
            }
            auto connection = std::make_unique<TConnection>();
            connection->Fd = fd;
            connection->Remote = RemoteText(peer);
            // The thread keeps this plain pointer. It stays valid when the unique_ptr moves into
            // the list, and the object is destroyed only after its thread has been joined.
            TConnection* c = connection.get();
            try
            {
                c->Thread = platform::StartThread(
                    [this, c]
                    {
                        Serve(*c);
                        c->Done = true;
                    },
                    ConnectionStack);
                Connections_.push_back(std::move(connection));
            }
            catch (const std::exception&)
            {
                ::close(fd); // the system has no thread to give: the client sees the close
            }
        }
    }
}

void TSkySimHttp::Serve(TConnection& connection)
{
    const int fd = connection.Fd;
    // One deadline covers the head and the body together; it is not renewed when bytes arrive.
    const auto until = TClock::now() + Limits_.RequestDeadline;
    const int32_t writeMs = int32_t(Limits_.WriteTimeout.count());
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[4096];
    TAlpacaResponse answer;
    THead head;
    bool answered = false;
    while (headEnd == std::string::npos)
    {
        if (data.size() > Limits_.MaxHeaderBytes)
        {
            answer = PlainText(431, "request header too large");
            answered = true;
            break;
        }
        const int64_t n = ReadSome(fd, buffer, sizeof buffer, until);
        if (n <= 0)
            return; // the client ended, or did not deliver its request in time: no answer
        data.append(buffer, size_t(n));
        // Searches from the start each time, so a blank line split between two reads is found.
        headEnd = data.find("\r\n\r\n");
    }
    // The loop checks the size before a read, and one read adds up to 4096 bytes. With the 16384
    // limit, data can grow from 16000 to 20096 bytes and hold a head end at 18000, which is
    // refused here.
    if (!answered && headEnd > Limits_.MaxHeaderBytes)
    {
        answer = PlainText(431, "request header too large");
        answered = true;
    }
    if (!answered && !ParseHead(std::string_view(data).substr(0, headEnd + 2), head))
    {
        answer = PlainText(400, "malformed request");
        answered = true;
    }
    // Any Transfer-Encoding header sets Chunked, whatever its value, because the body is read by
    // Content-Length alone.
    if (!answered && head.Chunked)
    {
        answer = PlainText(411, "a request body needs a Content-Length");
        answered = true;
    }
    if (!answered && head.ContentLength > Limits_.MaxBodyBytes)
    {
        answer = PlainText(413, "request body too large");
        answered = true;
    }
    if (!answered)
    {
        // The reads for the head may already have brought part of the body, or all of it.
        std::string body = data.substr(headEnd + 4);
        // The interim answer is for a client that holds its body back until told to go on; when
        // the body is already here it is left out.
        if (head.ExpectContinue && body.size() < head.ContentLength)
        {
            static constexpr char Continue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!WriteAll(fd, Continue, sizeof Continue - 1, writeMs))
                return;
        }
        while (body.size() < head.ContentLength)
        {
            const int64_t n = ReadSome(fd, buffer, sizeof buffer, until);
            if (n <= 0)
                return;
            body.append(buffer, size_t(n));
        }
        // Drops bytes beyond the declared length, such as a second request sent ahead, as the
        // connection serves just one.
        body.resize(size_t(head.ContentLength));
        TAlpacaRequest request;
        request.Method = head.Method;
        // "/a?b=1" gives the path "/a" and the query "b=1". Without a question mark q is npos and
        // the whole target is the path. Neither part is percent-decoded here.
        const size_t q = head.Target.find('?');
        request.Path = head.Target.substr(0, q);
        request.Query = q == std::string::npos ? std::string() : head.Target.substr(q + 1);
        request.ContentType = head.ContentType;
        request.Accept = head.Accept;
        request.Body = std::move(body);
        request.RemoteAddress = connection.Remote;
        try
        {
            answer = Handler_(request);
        }
        catch (const std::exception& e)
        {
            answer = PlainText(500, e.what());
        }
    }
    const uint64_t length = answer.Stream ? answer.StreamLength : answer.Body.size();
    const std::string status = std::to_string(answer.Status);
    const std::string top = "HTTP/1.1 " + status + " " + Reason(answer.Status) + "\r\nContent-Type: " +
                            answer.ContentType + "\r\nContent-Length: " + std::to_string(length) +
                            "\r\nConnection: close\r\n\r\n";
    bool whole = WriteAll(fd, top.data(), top.size(), writeMs);
    // A HEAD answer keeps the Content-Length of the full body but sends no body. When the head was
    // refused before parsing, Method is empty and the error text is sent.
    const bool withBody = !platform::SameText(head.Method, "HEAD");
    if (whole && withBody && answer.Stream)
    {
        uint64_t written = 0;
        try
        {
            whole = answer.Stream(
                        [&](const char* bytes, size_t size)
                        {
                            written += size;
                            return !Stopping_ && WriteAll(fd, bytes, size, writeMs);
                        }) &&
                    written == length;
        }
        catch (const std::exception&)
        {
            whole = false; // the head is out: the client sees the answer cut short
        }
    }
    else if (whole && withBody)
        whole = WriteAll(fd, answer.Body.data(), answer.Body.size(), writeMs);
    if (!whole)
        return;
    // The answer is out: end the sending side and read what the client still sends, so that the
    // close finds nothing unread (which would reset the connection and could destroy the answer).
    ::shutdown(fd, SHUT_WR);
    const auto drainUntil = TClock::now() + std::chrono::milliseconds(DrainTotalMs);
    while (!Stopping_)
    {
        const auto silence = std::min(drainUntil, TClock::now() + std::chrono::milliseconds(DrainSilenceMs));
        // The second test is needed because ReadSome returns waiting bytes without regard to the
        // deadline: a client that never pauses would otherwise hold the thread past the 5 s.
        if (ReadSome(fd, buffer, sizeof buffer, silence) <= 0 || TClock::now() >= drainUntil)
            break;
    }
}

} // namespace skysim
