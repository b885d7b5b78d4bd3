#pragma once
// TCP sockets with POSIX, for the device protocols that speak over the network.
//
// A TTcpSocket is one connected stream. Sends never raise SIGPIPE (a write to a peer that has
// gone reports an error instead of ending the program). Reads may be given a time-out, after
// which they report "no data yet" (ReadTimedOut) rather than an error, so a reader thread can
// look at its stop request regularly. Shutdown may be called from another thread to wake a
// blocked reader; Close and the destructor must not race with other calls.
//
// TTcpListener accepts connections on a loopback port, for peers played by the tests.
//
// TUdpSocket is an IPv4 datagram socket for discovery protocols: broadcasting allowed, a short
// receive time-out so that a caller can watch its own deadline, and the sender's address on
// every datagram. InterfaceAddresses lists the machine's IPv4 addresses with their masks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

class TTcpSocket
{
public:
    ~TTcpSocket();
    TTcpSocket(const TTcpSocket&) = delete;
    TTcpSocket& operator=(const TTcpSocket&) = delete;

    // Connects to `host`:`port`, trying every address the name resolves to in order, all within
    // `timeoutMs`. Answers nullptr with `error` set ("connection refused", "timed out", the
    // resolver's text) when no address accepts.
    static std::unique_ptr<TTcpSocket> Connect(const std::string& host, int32_t port, int32_t timeoutMs,
                                               std::string& error);

    // Read and write time-outs of the blocking calls; false when the system refuses them.
    bool SetTimeouts(int32_t readMs, int32_t writeMs);
    // TCP keep-alive: first probe after `idleMs` of silence, then every `intervalMs`.
    bool SetKeepAlive(int32_t idleMs, int32_t intervalMs);

    // Reads up to `count` bytes: > 0 bytes read, 0 when the peer closed the stream, < 0 on
    // error or time-out: then the negated errno of this call (ErrorCode() reads it). The code is
    // the call's own result, so a reading and a writing thread never see each other's errors.
    int64_t Read(void* buffer, size_t count);
    // Writes some of the bytes: the count written, or the negated errno (< 0) on error.
    int64_t Write(const void* data, size_t count);
    // The errno that a result of Read, Write, SendTo or ReceiveFrom carries; 0 for a count.
    static int ErrorCode(int64_t result) { return result < 0 ? int(-result) : 0; }
    // True for the codes that only mean no data arrived within the read time-out (or a signal
    // interrupted the wait).
    static bool IsRetryCode(int code);

    // Ends both directions; a blocked Read returns. Safe from another thread.
    void Shutdown();
    // The descriptor, for the device layer's own options; -1 after the destructor.
    int Handle() const { return fd_; }

private:
    friend class TTcpListener;
    explicit TTcpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

class TTcpListener
{
public:
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free port the system picks). Nullptr with `error` set
    // when the port cannot be had.
    static std::unique_ptr<TTcpListener> ListenLoopback(int32_t port, std::string& error);
    int32_t Port() const { return port_; }
    // Waits up to `timeoutMs` for a connection; nullptr at the time-out or on error.
    std::unique_ptr<TTcpSocket> Accept(int32_t timeoutMs);

private:
    TTcpListener(int fd, int32_t port) : fd_(fd), port_(port) {}
    int fd_ = -1;
    int32_t port_ = 0;
};

// An IPv4 address (host byte order) and port of a datagram's sender or target.
struct TUdpEndpoint
{
    uint32_t Address = 0;
    int32_t Port = 0;
};

class TUdpSocket
{
public:
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // An unbound socket with SO_BROADCAST and a receive time-out of `receiveTimeoutMs`; the
    // system gives it a port at the first send. Nullptr with `error` set when refused.
    static std::unique_ptr<TUdpSocket> Open(int32_t receiveTimeoutMs, std::string& error);
    // A socket bound to 127.0.0.1 at `port` (0: a free port the system picks), for responders
    // played by the tests.
    static std::unique_ptr<TUdpSocket> BindLoopback(int32_t port, int32_t receiveTimeoutMs, std::string& error);

    // Sends one datagram; the byte count or the negated errno (< 0) on error
    // (TTcpSocket::ErrorCode reads it).
    int64_t SendTo(const TUdpEndpoint& target, const void* data, size_t count);
    // Receives one datagram of at most `count` bytes (a longer one is cut): its length, or the
    // negated errno (< 0) at the time-out or on error.
    int64_t ReceiveFrom(void* buffer, size_t count, TUdpEndpoint& sender);
    // The bound port (after BindLoopback or the first send).
    int32_t LocalPort() const;

private:
    explicit TUdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Dotted text of an IPv4 address in host byte order, and back (false for anything else).
std::string Ipv4ToText(uint32_t address);
bool TextToIpv4(const std::string& text, uint32_t& address);

// One IPv4 address of an interface and its network mask, both in host byte order.
struct TInterfaceAddress
{
    uint32_t Address = 0;
    uint32_t Mask = 0;
};

// The IPv4 addresses of the machine's interfaces (getifaddrs); empty when the system refuses.
std::vector<TInterfaceAddress> InterfaceAddresses();

// A TCP port on 127.0.0.1 that nobody listens on at the moment of the call (for servers that
// must be told their port on the command line).
int32_t FreeLoopbackPort();
// The same for a UDP port: one that no socket is bound to at the moment of the call. A free TCP
// port says nothing of UDP, where a responder bound with SO_REUSEADDR shares its port with the
// next one told the same number.
int32_t FreeLoopbackUdpPort();

} // namespace platform
