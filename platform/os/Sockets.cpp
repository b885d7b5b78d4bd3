/*
 * Wraps TCP client connections, a loopback TCP listener and IPv4 UDP sockets in objects that each
 * own one descriptor and close it in their destructor. The factories that take `error` finish
 * every step that can fail before they build the object, so a caller gets either a ready socket or
 * nullptr and a reason. Connecting runs non-blocking to keep a deadline; after that the socket
 * blocks again, and kernel timeouts limit each transfer. Transfers answer a byte count, or the
 * negated errno on failure. Addresses and ports are in host byte order for callers and are swapped
 * only next to the system calls.
 */
#include "platform/os/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform
{

namespace
{

// The steady clock keeps a deadline right when the system time is changed meanwhile.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SetBlocking(int fd, bool blocking)
{
    // The other status flags are read first and kept; only O_NONBLOCK changes.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// One non-blocking connect attempt, waited for at most `leftMs`. 0 on success, else an errno.
int TryConnect(int fd, const addrinfo* a, int64_t leftMs)
{
    if (!SetBlocking(fd, false))
        return errno;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0)
    {
        if (errno != EINPROGRESS)
            return errno;
        // The socket becomes writable when the attempt is over, whether it succeeded or failed.
        pollfd p{fd, POLLOUT, 0};
        int rc;
        do
        {
            // A negative time would make poll wait without limit, so an expired deadline becomes
            // 0, a single look.
            rc = poll(&p, 1, int(leftMs < 0 ? 0 : leftMs));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0)
            return ETIMEDOUT;
        if (rc < 0)
            return errno;
        // poll only tells that the attempt ended; its outcome is kept in SO_ERROR.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            return errno;
        if (soError != 0)
            return soError;
    }
    // Left non-blocking, a later Read would answer -EAGAIN at once instead of waiting for data.
    return SetBlocking(fd, true) ? 0 : errno;
}

// Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 us. 0 gives a zero
// timeval, which as a socket timeout means waiting without limit.
timeval ToTimeval(int32_t ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

} // namespace

TTcpSocket::~TTcpSocket()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// Tries the resolved addresses in order until one connects. They share one deadline: with
// `timeoutMs` 3000 and a first address refused after 200 ms, the second has about 2800 ms left.
// Resolving the name comes before the deadline is set and is not counted. When all fail, `error`
// describes the last attempt.
std::unique_ptr<TTcpSocket> TTcpSocket::Connect(const std::string& host, int32_t port, int32_t timeoutMs,
                                                std::string& error)
{
    error.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0)
    {
        error = gai_strerror(rc);
        return nullptr;
    }
    const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    int lastCode = ETIMEDOUT;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
    {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
        {
            lastCode = errno;
            continue;
        }
        lastCode = TryConnect(fd, a, deadline - NowMs());
        if (lastCode == 0)
        {
            freeaddrinfo(list);
            const int one = 1;
            // Small writes go out at once instead of being held back to be joined. The result is
            // ignored because the connection works without the option.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return std::unique_ptr<TTcpSocket>(new TTcpSocket(fd));
        }
        close(fd);
        if (NowMs() >= deadline)
            break;
    }
    freeaddrinfo(list);
    error = std::strerror(lastCode);
    return nullptr;
}

// After a timeout that moved no data, Read or Write answers -EAGAIN.
bool TTcpSocket::SetTimeouts(int32_t readMs, int32_t writeMs)
{
    const timeval r = ToTimeval(readMs), w = ToTimeval(writeMs);
    return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0 &&
           setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) == 0;
}

bool TTcpSocket::SetKeepAlive(int32_t idleMs, int32_t intervalMs)
{
    const int on = 1;
    // The kernel takes whole seconds and refuses 0, so 1500 ms becomes 1 and 400 ms is raised from
    // 0 to 1.
    const int idle = idleMs / 1000 > 0 ? idleMs / 1000 : 1;
    const int interval = intervalMs / 1000 > 0 ? intervalMs / 1000 : 1;
    return setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
}

// For a nonzero `count`, 0 means that the peer has ended its sending side.
int64_t TTcpSocket::Read(void* buffer, size_t count)
{
    const ssize_t n = recv(fd_, buffer, count, 0);
    return n < 0 ? -int64_t(errno) : int64_t(n);
}

// The answer can be less than `count`; sending the rest is up to the caller.
int64_t TTcpSocket::Write(const void* data, size_t count)
{
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE here, not a SIGPIPE that ends the program.
    const ssize_t n = send(fd_, data, count, MSG_NOSIGNAL);
    return n < 0 ? -int64_t(errno) : int64_t(n);
}

// Compares with positive errno values, whereas Read and Write answer them negated.
bool TTcpSocket::IsRetryCode(int code)
{
    return code == 0 || code == EAGAIN || code == EWOULDBLOCK || code == EINTR;
}

// The descriptor stays open and owned until the destructor, so its number cannot be reused while
// another thread is still in Read; that thread is woken.
void TTcpSocket::Shutdown()
{
    if (fd_ >= 0)
        shutdown(fd_, SHUT_RDWR);
}

TTcpListener::~TTcpListener()
{
    if (fd_ >= 0)
        close(fd_);
}

std::unique_ptr<TTcpListener> TTcpListener::ListenLoopback(int32_t port, std::string& error)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = std::strerror(errno);
        return nullptr;
    }
    const int one = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks a free port at bind, and getsockname reads back which one it
    // was.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
        // The text is taken before close, which may change errno.
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TTcpListener>(new TTcpListener(fd, ntohs(addr.sin_port)));
}

// Answers nullptr both when no connection came in time and on an error. A negative `timeoutMs`
// waits without limit.
std::unique_ptr<TTcpSocket> TTcpListener::Accept(int32_t timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do
    {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return nullptr;
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TTcpSocket>(new TTcpSocket(fd));
}

// The listener is closed on return, so the port is not reserved for the caller. 0 means that none
// could be had.
int32_t FreeLoopbackPort()
{
    std::string error;
    auto listener = TTcpListener::ListenLoopback(0, error);
    return listener ? listener->Port() : 0;
}

int32_t FreeLoopbackUdpPort()
{
    std::string error;
    auto socket = TUdpSocket::BindLoopback(0, 0, error);
    return socket ? socket->LocalPort() : 0;
}

} // namespace platform

namespace platform
{

namespace
{

sockaddr_in ToSockaddr(const TUdpEndpoint& e)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(e.Port));
    a.sin_addr.s_addr = htonl(e.Address);
    return a;
}

int OpenUdp(int32_t receiveTimeoutMs, std::string& error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    const timeval tv = ToTimeval(receiveTimeoutMs);
    // Without SO_BROADCAST, sending to a broadcast address fails with EACCES.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    {
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TUdpSocket::~TUdpSocket()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// The socket is not bound here; the kernel gives it a port at the first send.
std::unique_ptr<TUdpSocket> TUdpSocket::Open(int32_t receiveTimeoutMs, std::string& error)
{
    const int fd = OpenUdp(receiveTimeoutMs, error);
    return fd < 0 ? nullptr : std::unique_ptr<TUdpSocket>(new TUdpSocket(fd));
}

std::unique_ptr<TUdpSocket> TUdpSocket::BindLoopback(int32_t port, int32_t receiveTimeoutMs, std::string& error)
{
    const int fd = OpenUdp(receiveTimeoutMs, error);
    if (fd < 0)
        return nullptr;
    const sockaddr_in addr = ToSockaddr({INADDR_LOOPBACK, port});
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    {
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TUdpSocket>(new TUdpSocket(fd));
}

int64_t TUdpSocket::SendTo(const TUdpEndpoint& target, const void* data, size_t count)
{
    const sockaddr_in addr = ToSockaddr(target);
    const ssize_t n = sendto(fd_, data, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return n < 0 ? -int64_t(errno) : int64_t(n);
}

// Each call takes one datagram; what does not fit into `count` bytes is dropped. 0 is an empty
// datagram, not an end of stream, and `sender` is unchanged on failure.
int64_t TUdpSocket::ReceiveFrom(void* buffer, size_t count, TUdpEndpoint& sender)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const ssize_t n = recvfrom(fd_, buffer, count, 0, reinterpret_cast<sockaddr*>(&addr), &len);
    if (n < 0)
        return -int64_t(errno);
    sender.Address = ntohl(addr.sin_addr.s_addr);
    sender.Port = ntohs(addr.sin_port);
    return n;
}

int32_t TUdpSocket::LocalPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

std::string Ipv4ToText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    const in_addr a{htonl(address)};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Takes only the full dotted form with four decimal numbers, no host names; `address` is unchanged
// when the text is refused.
bool TextToIpv4(const std::string& text, uint32_t& address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address = ntohl(a.s_addr);
    return true;
}

std::vector<TInterfaceAddress> InterfaceAddresses()
{
    std::vector<TInterfaceAddress> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return list;
    for (const ifaddrs* i = all; i; i = i->ifa_next)
    {
        // An interface can be listed without an address, and once per address family; only IPv4
        // entries with a netmask are kept, loopback among them.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask)
            continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        list.push_back({ntohl(a->sin_addr.s_addr), ntohl(m->sin_addr.s_addr)});
    }
    freeifaddrs(all);
    return list;
}

} // namespace platform
