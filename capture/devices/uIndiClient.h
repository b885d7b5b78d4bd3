#pragma once
// The connection to one INDI server (protocol 1.7): one TCP stream of XML elements.
//
// The client keeps a store of every property the server defined (device, name, type, state and
// elements with their current values), a queue of received BLOBs (images and video frames) and
// the server's messages. Requests, queries of the store and waits on it are methods here too.
//
// Threads:
// - the reader (one per connection, started by Connect, joined by Disconnect) receives, splits,
//   parses and applies every element; it writes the store, the queue, the messages, Counter,
//   Connected and LastError, all under Lock;
// - the owner's thread sends requests and queries the store; every query holds Lock for its
//   whole duration, so it never sees a half-applied element. SendLock keeps whole messages
//   apart on the socket, TraceLock whole lines in the trace.
// Decoding a BLOB (base64 and inflate) happens outside Lock; only the queue update takes it.

#include "capture/devices/uIndiXml.h"
#include "platform/classlib/Exception.h"
#include "platform/os/Sockets.h"
#include "platform/os/Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace capture
{

enum class TIndiPropType
{
    iptNumber,
    iptSwitch,
    iptText,
    iptLight,
    iptBLOB
};

enum class TIndiState
{
    isIdle,
    isOk,
    isBusy,
    isAlert
};

struct TIndiElem
{
    std::string Name;
    std::string Label;
    std::string Text; // trimmed; numbers as received or sent, switches "On" / "Off"
    double Value = 0;
    double Min = 0;
    double Max = 0;
    double Step = 0;
};

class TIndiProp
{
public:
    std::string Device;
    std::string Name;
    std::string Label;
    std::string Group;
    std::string Perm = "ro";
    std::string Rule;
    TIndiPropType Kind = TIndiPropType::iptNumber;
    TIndiState State = TIndiState::isIdle;
    std::vector<TIndiElem> Elems;

    // The index of the element, -1 when there is none.
    int32_t FindElement(std::string_view name) const;
};

struct TIndiBlob
{
    std::string Device;
    std::string Name;
    std::string Element;
    std::string Format; // ".fits", ".stream", ...; a ".z" is removed once inflated
    int64_t Size = 0;   // as announced
    std::vector<uint8_t> Data;
    uint64_t Tick = 0; // monotonic milliseconds at which it was queued
};

class EIndiError : public platform::Exception
{
public:
    using Exception::Exception;
};

// The protocol trace for every client created afterwards; empty: none. Set before any client
// is created (the camera program's -inditrace switch).
extern std::string IndiTraceFile;

// Largest BLOB accepted: the FITS file of the largest frame a frame record holds (500,000,000
// 16-bit samples) with its header. The server's size attribute sizes an allocation, so it is
// checked before it is believed.
constexpr int64_t kIndiMaxBlobSize = 1100000000;
// Largest element the splitter may hold: above the base64 of that frame. A server that sends
// more in one element is taken as broken, and the connection ends.
constexpr int64_t kIndiMaxElementSize = 1500000000;

class TIndiClient
{
public:
    TIndiClient();
    ~TIndiClient();
    TIndiClient(const TIndiClient&) = delete;
    TIndiClient& operator=(const TIndiClient&) = delete;

    // Connection. Connect raises EIndiError "INDI host:port – reason" when no TCP connection
    // can be made; nothing is sent.
    void Connect(const std::string& host, int32_t port, int32_t timeout);
    void Disconnect();
    bool IsConnected();
    void Send(const std::string& text);
    void SetTraceFile(const std::string& fileName);

    // The reader's work, public for tests and the stream fuzzer.
    void HandleElement(std::string element);
    void HandleDef(const TIndiNode& node, TIndiPropType type);
    void HandleSet(const TIndiNode& node, TIndiPropType type);
    void HandleDel(const TIndiNode& node);
    void AddMessage(const std::string& device, const std::string& text);
    // With Lock held.
    TIndiProp* FindProp(std::string_view device, std::string_view name);

    // Requests: one message each, ending with a line feed.
    void GetProperties(const std::string& device = {}, const std::string& name = {});
    void EnableBLOB(const std::string& device, const std::string& mode, const std::string& name = {});
    void SendNumbers(const std::string& device, const std::string& name, const std::vector<std::string>& elements,
                     const std::vector<double>& values);
    void SendNumber(const std::string& device, const std::string& name, const std::string& element, double value);
    void SendSwitches(const std::string& device, const std::string& name, const std::vector<std::string>& onNames);
    void SendSwitchIndex(const std::string& device, const std::string& name, int32_t index);
    void SendText(const std::string& device, const std::string& name, const std::string& element,
                  const std::string& text);

    // Queries of the store; unknown devices, properties and elements give false, empty, 0 or -1.
    bool HasProperty(std::string_view device, std::string_view name);
    bool HasElement(std::string_view device, std::string_view name, std::string_view element);
    bool GetNumber(std::string_view device, std::string_view name, std::string_view element, double& value);
    bool GetNumberRange(std::string_view device, std::string_view name, std::string_view element, double& min,
                        double& max);
    bool GetText(std::string_view device, std::string_view name, std::string_view element, std::string& text);
    bool GetSwitch(std::string_view device, std::string_view name, std::string_view element, bool& on);
    bool DeviceConnected(std::string_view device);
    bool GetState(std::string_view device, std::string_view name, TIndiState& state);
    std::string GetPerm(std::string_view device, std::string_view name);
    std::string GetRule(std::string_view device, std::string_view name);
    std::vector<std::string> GetElementNames(std::string_view device, std::string_view name);
    std::vector<std::string> GetElementLabels(std::string_view device, std::string_view name);
    int32_t GetOnIndex(std::string_view device, std::string_view name);
    std::vector<std::string> GetDevices();
    void TakeMessages(std::vector<std::string>& list);

    // Waits, polling the store on Changed in 50 ms slices; false once the connection is gone.
    bool WaitEvent(int32_t milliseconds);
    bool WaitProperty(std::string_view device, std::string_view name, int32_t timeout);
    bool WaitNotBusy(std::string_view device, std::string_view name, int32_t timeout);
    bool WaitDeviceConnected(std::string_view device, int32_t timeout);
    bool WaitSwitch(std::string_view device, std::string_view name, std::string_view element, bool wanted,
                    int32_t timeout);

    // The BLOB queue.
    int32_t CountBlobs(std::string_view device, bool stream);
    bool TakeBlob(std::string_view device, TIndiBlob& blob, bool stream);
    int32_t PurgeBlobs(std::string_view device, uint64_t before);
    void ClearBlobs(std::string_view device);

    // Locked reads of the reader's counters, for callers that are not inside Lock.
    std::string GetLastError();
    int64_t GetCounter();
    int64_t GetDroppedStreamFrames();

    // Guarded by Lock (see the thread notes above).
    std::mutex Lock;
    // In the order of their definition; a list, so that deleting one is as cheap as defining it.
    std::list<TIndiProp> Props;
    // Props by device and name ("device\0name"), so that finding one does not walk them all.
    std::unordered_map<std::string, std::list<TIndiProp>::iterator> PropIndex;
    std::deque<TIndiBlob> Blobs;
    std::deque<std::string> Messages;
    bool Connected = false;
    std::string LastError;
    int64_t Counter = 0;
    int64_t DroppedStreamFrames = 0;
    std::string Host;
    int32_t Port = 0;
    int32_t MaxBlobs = 4;
    // An element that grows beyond this ends the connection with "element too large".
    int64_t MaxElementSize = kIndiMaxElementSize;
    // The most a compressed BLOB may unpack to: what the device's sensor can deliver, set by the
    // camera once it knows the sensor (read by the reader thread, hence atomic). A BLOB that
    // announces more gives the "cannot unpack" message without being inflated.
    std::atomic<int64_t> MaxUnpackedBlobSize{kIndiMaxBlobSize};
    std::string TraceName;

private:
    void ReadLoop();
    void SetChanged();
    void ReaderEnded(const std::string& error, bool setError);
    void Trace(std::string_view direction, std::string_view text);
    [[noreturn]] void ThrowNoConnection();
    template <class TCondition> bool WaitFor(int32_t timeout, TCondition condition);

    std::unique_ptr<platform::TTcpSocket> Socket;
    platform::TThread Reader;
    std::atomic<bool> stopReader_{false};
    std::mutex SendLock;

    std::mutex changedLock_;
    std::condition_variable changedCv_;
    bool changed_ = false;

    std::mutex TraceLock;
    std::ofstream TraceFile;
    bool TraceOpen = false;
};

// Store texts and numbers.
double ParseIndiNumber(std::string_view text);
std::string FormatIndiNumber(double value);
TIndiState ParseIndiState(std::string_view text);
bool IsStreamFormat(std::string_view format);
// INDI's base64: bytes outside the alphabet are skipped, decoding stops at the first "=".
// `out` is sized to (length div 4) x 3 + 3; the count of bytes written is returned.
int64_t IndiBase64Decode(std::string_view text, std::vector<uint8_t>& out);
// TCP keep-alive: 10 s of silence before the first probe, then one every 5 s.
void SetIndiKeepAlive(platform::TTcpSocket& socket);

// The devices of a server that speak an interface (bits of DRIVER_INFO / DRIVER_INTERFACE) or
// define `property`, from a short-lived client. Raises the connect error.
std::vector<std::string> IndiScanDevices(const std::string& host, int32_t port, int32_t interfaceMask,
                                         const std::string& property, int32_t timeout);
std::vector<std::string> IndiScanCameras(const std::string& host, int32_t port, int32_t timeout);

} // namespace capture
