/*
 * Speaks the INDI XML protocol over one TCP socket and keeps a local copy of what the server
 * reports. Connect starts a reader thread: ReadLoop cuts the byte stream into elements and
 * HandleElement applies them to the properties, messages and BLOB queue under Lock, then raises
 * Counter and wakes the waiters. Other threads read that copy through locked queries that return
 * copies, and the Wait methods repeat such queries until they hold. Requests first mark the stored
 * property busy, then write XML through Send. Lock guards the store, SendLock keeps messages whole
 * and TraceLock guards the trace file.
 */
#include "capture/devices/uIndiClient.h"

#include "capture/core/uTxtDrivers.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <zlib.h>

namespace capture
{

using namespace utxtdrivers;

// When not empty, the constructor of a client opens a trace under this name, so it has to be set
// before the client is created. Clients that exist already do not notice a change.
std::string IndiTraceFile;

namespace
{

// Used for reads and writes alike. It also bounds how long ReadLoop can sit in a quiet read before
// it looks at `stopReader_` again.
constexpr int32_t kReadTimeoutMs = 200;
constexpr int32_t kWriteLimitMs = 10000;
constexpr size_t kReadChunk = 65536;
// The reader only parses (two levels of elements) and decodes: a modest stack suffices.
constexpr size_t kReaderStackSize = 1024 * 1024;
// Beyond this many untaken messages the oldest are dropped, so a caller that never takes them
// cannot make the queue grow without end.
constexpr size_t kMaxMessages = 500;
// Characters kept of one traced element, before the "..." that marks a cut.
constexpr size_t kTraceLimit = 4000;
// zlib's deflate never shrinks data by more than about 1032 to 1, so a larger announced size is
// a lie that would only make us allocate.
constexpr int64_t kMaxInflateRatio = 1032;

// Inflates a zlib stream into `out`, never past `limit`, the size the BLOB announced. The room
// for `limit` bytes is reserved at once but not touched, and the data fills it as it comes
// (doubling from a start near the packed size): a genuine BLOB is inflated into its final
// buffer without a copy, and an announced size that lies costs what the data unpacks to, not
// what it claims. False for a damaged stream, a stream that unpacks to more than `limit` or one
// that ends early.
bool InflateBlob(const uint8_t* packed, size_t count, size_t limit, std::vector<uint8_t>& out)
{
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    try
    {
        // Gives back an old buffer before the new one is reserved, so the two are not held at the
        // same time.
        out.shrink_to_fit();
        out.reserve(limit);
        // First guess of the unpacked size: four times the packed size, at least 65536, at most
        // `limit`. With 100000 packed bytes and a limit of 32000000 the start is 400000, and the
        // loop doubles from there.
        out.resize(std::min(limit, std::max<size_t>(count * 4, 65536)));
    }
    catch (const std::bad_alloc&)
    {
        // zlib has allocated its own state by now, so each way out after inflateInit has to
        // release it.
        inflateEnd(&z);
        return false;
    }
    z.next_in = const_cast<Bytef*>(packed);
    size_t done = 0;
    int rc = Z_OK;
    while (rc == Z_OK)
    {
        // The output is full but the stream has not ended. Below the limit the buffer doubles; at
        // the limit the loop stops with `rc` still Z_OK, which counts as failure below.
        if (done == out.size())
        {
            if (out.size() == limit)
                break; // more data than announced
            out.resize(std::min(limit, out.size() * 2));
        }
        // zlib counts in 32-bit units: feed and drain in pieces below 1 GiB.
        z.avail_in = uInt(std::min<size_t>(count - size_t(z.next_in - packed), 1u << 30));
        z.next_out = out.data() + done;
        z.avail_out = uInt(std::min<size_t>(out.size() - done, 1u << 30));
        // `avail_out` shrinks by what inflate writes, so the difference is the number of bytes
        // this call produced.
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        done += before - z.avail_out;
        if (rc == Z_BUF_ERROR && z.avail_out > 0)
            break; // the input ended before the stream did
        // No progress and no room left: the output was the obstacle, not the data. The error is
        // cleared so that the loop comes round and grows the buffer.
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    inflateEnd(&z);
    // Z_STREAM_END is the one good result: zlib reports it after the end marker and the checksum
    // of the data have been read. A damaged stream, a needed dictionary or a break above all leave
    // another code.
    const bool ok = rc == Z_STREAM_END;
    out.resize(ok ? done : 0);
    // A stream shorter than announced gives the unused room back (a copy of what it holds).
    if (out.size() < out.capacity() / 2 || !ok)
        out.shrink_to_fit();
    return ok;
}

// Milliseconds of the monotonic clock, so a change of the system time cannot stretch or cut a
// timeout. The frequency is divided first; multiplying the counter by 1000 instead could overflow.
// BLOB ticks use this clock too, so the limit given to PurgeBlobs must come from the same one.
uint64_t TickMs()
{
    return uint64_t(platform::MonotonicCounter() / (platform::kMonotonicFrequency / 1000));
}

// A BLOB of whatever format counts as a frame unless it is a stream, so an unknown format is
// queued as an image too.
bool IsFrame(const TIndiBlob& b)
{
    return !IsStreamFormat(b.Format);
}

// The base64 alphabet: value 0..63, -1 for a byte that is skipped, -2 for "=" (the end).
constexpr std::array<int8_t, 256> MakeBase64Table()
{
    std::array<int8_t, 256> t{};
    // Line breaks, blanks and other foreign bytes keep this -1 and are skipped by the decoder.
    for (auto& v : t)
        v = -1;
    for (int i = 0; i < 26; ++i)
    {
        t[size_t('A' + i)] = int8_t(i);
        t[size_t('a' + i)] = int8_t(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[size_t('0' + i)] = int8_t(52 + i);
    t[size_t('+')] = 62;
    t[size_t('/')] = 63;
    // Negative like the skipped bytes, so the decoder's fast path rejects it with the same sign
    // test, yet distinct so that the slow path can stop there.
    t[size_t('=')] = -2;
    return t;
}
constexpr std::array<int8_t, 256> kBase64 = MakeBase64Table();

// The attribute's value when the element has the attribute at all.
bool FindAttr(const TIndiNode& node, std::string_view name, std::string& value)
{
    // Attributes are stored as "name=value" and split at the first "=", so the value itself may
    // contain more of them. Unlike a lookup with a default, this tells a missing attribute from an
    // empty one; HandleSet needs that to leave the stored value alone. `value` is not touched when
    // nothing is found.
    for (const std::string& a : node.Attrs)
    {
        const size_t eq = a.find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(a).substr(0, eq), name))
        {
            value = a.substr(eq + 1);
            return true;
        }
    }
    return false;
}

std::string BoolSwitchText(bool on)
{
    return on ? "On" : "Off";
}

} // namespace

// Compares names exactly, case included, and returns the first match or -1.
int32_t TIndiProp::FindElement(std::string_view name) const
{
    for (size_t i = 0; i < Elems.size(); ++i)
        if (Elems[i].Name == name)
            return int32_t(i);
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Unit functions

double ParseIndiNumber(std::string_view text)
{
    // Reads plain decimals and sexagesimal text with colons or blanks between the parts.
    // "10:30:36" gives 10 + 30/60 + 36/3600 = 10.51. A part that is not a number counts as 0, so
    // bad text raises no error.
    const std::string t = platform::Trim(text);
    auto plain = [](std::string_view s)
    {
        double v = 0;
        return platform::TryStrToFloat(s, v) ? v : 0.0;
    };
    if (t.find(':') == std::string::npos && t.find(' ') == std::string::npos)
        return plain(t);
    std::string s = t;
    // The sign is taken off and applied to the whole sum. Left on the first part, "-12:30" would
    // come out as -12 + 0.5 = -11.5 instead of -12.5, and "-0:30" would lose its sign.
    bool negative = false;
    if (!s.empty() && s[0] == '-')
    {
        negative = true;
        s.erase(0, 1);
    }
    std::replace(s.begin(), s.end(), ' ', ':');
    double result = 0;
    double scale = 1;
    size_t start = 0;
    while (true)
    {
        const size_t colon = s.find(':', start);
        const std::string_view part =
            std::string_view(s).substr(start, colon == std::string::npos ? s.npos : colon - start);
        result += plain(part) / scale;
        scale *= 60;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return negative ? -result : result;
}

// Always plain decimal, also for properties the server shows in sexagesimal form. The same text
// goes into the message and into the stored element.
std::string FormatIndiNumber(double value)
{
    return platform::FloatToStr(value);
}

TIndiState ParseIndiState(std::string_view text)
{
    if (platform::SameText(text, "Ok"))
        return TIndiState::isOk;
    if (platform::SameText(text, "Busy"))
        return TIndiState::isBusy;
    if (platform::SameText(text, "Alert"))
        return TIndiState::isAlert;
    // A missing or unknown state counts as idle, so it never holds up a wait for "not busy".
    return TIndiState::isIdle;
}

bool IsStreamFormat(std::string_view format)
{
    // Only the start is compared, so a longer format such as ".stream.z" counts as a stream as
    // well.
    return format.size() >= 7 && platform::SameText(format.substr(0, 7), ".stream");
}

// Returns the number of bytes decoded. `out` is left larger than that, and the caller has to cut
// it to the returned count.
int64_t IndiBase64Decode(std::string_view text, std::vector<uint8_t>& out)
{
    // Room for every whole group plus one more, so the writes below need no bounds check. For 10
    // characters that is 2 * 3 + 3 = 9 bytes, while at most 7 are written.
    out.resize(text.size() / 4 * 3 + 3);
    uint8_t* o = out.data();
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    uint32_t bits = 0;
    int count = 0; // characters in `bits`, 0 to 3
    while (i < n)
    {
        // Whole groups of four alphabet characters in one step; anything else one at a time.
        if (count == 0)
        {
            // Runs only with no characters pending: inside a half-read group, the next four
            // characters would not line up with three output bytes. After a line break within a
            // group the slow path finishes that group, then control returns here.
            while (i + 4 <= n)
            {
                const int32_t a = kBase64[s[i]], b = kBase64[s[i + 1]], c = kBase64[s[i + 2]], d = kBase64[s[i + 3]];
                // One negative value makes the OR negative, so a single test covers all four
                // characters.
                if ((a | b | c | d) < 0)
                    break;
                const uint32_t v = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
                o[0] = uint8_t(v >> 16);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v);
                o += 3;
                i += 4;
            }
            if (i >= n)
                break;
        }
        const int32_t v = kBase64[s[i++]];
        // Padding ends the data; whatever follows it is ignored.
        if (v == -2)
            break;
        if (v < 0)
            continue;
        bits = (bits << 6) | uint32_t(v);
        if (++count == 4)
        {
            o[0] = uint8_t(bits >> 16);
            o[1] = uint8_t(bits >> 8);
            o[2] = uint8_t(bits);
            o += 3;
            bits = 0;
            count = 0;
        }
    }
    // The bytes a final incomplete group holds.
    if (count == 2)
        *o++ = uint8_t(bits >> 4);
    else if (count == 3)
    {
        *o++ = uint8_t(bits >> 10);
        *o++ = uint8_t(bits >> 2);
    }
    // Traced for "TWE=": the values 19, 22 and 4 give 18 bits, 79236; shifted right by 10 that is
    // 77 ("M"), by 2 its low byte is 97 ("a"), so 2 is returned. A single leftover character holds
    // only 6 bits and yields no byte.
    return o - out.data();
}

void SetIndiKeepAlive(platform::TTcpSocket& socket)
{
    // ReadLoop takes a read timeout for mere silence, so a server that vanished without closing
    // would look like a quiet one. Keep-alive probes let the system find the dead connection and
    // fail the read.
    socket.SetKeepAlive(10000, 5000);
}

// ---------------------------------------------------------------------------------------------
// Connection

TIndiClient::TIndiClient()
{
    if (!IndiTraceFile.empty())
        SetTraceFile(IndiTraceFile);
}

TIndiClient::~TIndiClient()
{
    // Joins the reader first: it uses the other members and still writes to the trace, so the
    // trace file is closed after it.
    Disconnect();
    SetTraceFile({});
}

// Raises EIndiError when the server cannot be reached. Nothing is requested yet: the caller has to
// send GetProperties to fill the store. Properties, messages, BLOBs and Counter of an earlier
// connection are kept.
void TIndiClient::Connect(const std::string& host, int32_t port, int32_t timeout)
{
    Disconnect();
    {
        std::lock_guard guard(Lock);
        Host = host;
        Port = port;
        LastError.clear();
    }
    Trace("--", platform::Format("connect %s:%d", {host, port}));
    std::string error;
    auto socket = platform::TTcpSocket::Connect(host, port, timeout, error);
    if (!socket)
        throw EIndiError(platform::Format(rsindiconnectfailed.Text, {host, port, error}));
    socket->SetTimeouts(kReadTimeoutMs, kReadTimeoutMs);
    SetIndiKeepAlive(*socket);
    Socket = std::move(socket);
    {
        // Set before the reader starts. Set afterwards, it could overwrite the false of a reader
        // that ended at once, and the client would look connected with nobody reading.
        std::lock_guard guard(Lock);
        Connected = true;
    }
    stopReader_ = false;
    Reader = platform::StartThread([this] { ReadLoop(); }, kReaderStackSize);
}

// May be called repeatedly and without a connection. It must not be called on the reader thread,
// which would then wait for itself.
void TIndiClient::Disconnect()
{
    // Also true for a reader that ended on its own after the server closed; it still has to be
    // joined before a new one starts.
    if (Reader.Joinable())
    {
        // Before the shutdown, so that ReadLoop knows the close it sees is our own and records no
        // error.
        stopReader_ = true;
        // Wakes a read that is waiting for data, so the reader ends at once.
        if (Socket)
            Socket->Shutdown();
        Reader.Join();
    }
    // Only after the join, since ReadLoop uses the socket without a lock. Send does so too, so a
    // Disconnect must not overlap a Send on another thread.
    Socket.reset();
    std::lock_guard guard(Lock);
    Connected = false;
}

bool TIndiClient::IsConnected()
{
    std::lock_guard guard(Lock);
    return Connected;
}

void TIndiClient::ThrowNoConnection()
{
    // The last error tells why the reader ended. It adds nothing after a plain Disconnect, which
    // records none.
    throw EIndiError(rsindinoconnection.Text + GetLastError());
}

// Returns once the socket has taken the whole text, and raises EIndiError when the connection is
// gone or the write stalls too long. It takes Lock through IsConnected, so callers must have
// released Lock before.
void TIndiClient::Send(const std::string& text)
{
    if (!Socket || !IsConnected())
        ThrowNoConnection();
    Trace("->", text);
    // Held for the whole message: partial writes of two threads would otherwise mix and break the
    // XML. IsConnected is called under it, so SendLock must not be requested by code that holds
    // Lock.
    std::lock_guard guard(SendLock);
    const uint64_t start = TickMs();
    size_t pos = 0;
    while (pos < text.size())
    {
        // May take only a part of the text; `pos` remembers how far it got.
        const int64_t n = Socket->Write(text.data() + pos, text.size() - pos);
        if (n > 0)
        {
            pos += size_t(n);
            continue;
        }
        // Looked at only after a write that moved nothing, but measured from the start of the
        // message, not from the last progress.
        if (TickMs() - start > uint64_t(kWriteLimitMs))
            throw EIndiError(rsindiwritetimeout.Text);
        // The reader thread is the one that detects a lost connection. Asking it here ends the
        // retries at once instead of after the full write limit.
        if (!IsConnected())
            ThrowNoConnection();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The last act of the reader thread. With `setError` false, LastError stays as it was.
void TIndiClient::ReaderEnded(const std::string& error, bool setError)
{
    {
        std::lock_guard guard(Lock);
        if (setError)
            LastError = error;
        Connected = false;
    }
    // Wakes threads in WaitFor, so they see the lost connection now and not after their time
    // slice.
    SetChanged();
}

void TIndiClient::ReadLoop()
{
    // Holds the unfinished element between reads, since one read may end in the middle of an
    // element or bring several.
    TIndiXmlSplitter splitter;
    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    std::string element;
    std::string error;
    bool setError = false;
    while (!stopReader_)
    {
        const int64_t n = Socket->Read(buffer.get(), kReadChunk);
        if (n > 0)
        {
            splitter.Feed(buffer.get(), int32_t(n));
            while (splitter.NextElement(element))
            {
                // One bad element costs a message, not the connection: the loop goes on with the
                // next.
                try
                {
                    HandleElement(std::move(element));
                }
                catch (const std::exception& e)
                {
                    AddMessage({}, rsindiprocessingerror.Text + e.what());
                }
                // The moved-from string has no defined content, so it gets a fresh, empty state
                // before the splitter fills it again.
                element = std::string();
            }
            // Tested after the complete elements were taken out, so it measures what is still
            // waiting for its end. Without the limit a server that never closes an element would
            // fill the memory.
            if (splitter.Length() > MaxElementSize)
            {
                error = rsindielementtoolarge.Text;
                setError = true;
                break;
            }
        }
        else if (n == 0)
        {
            // Disconnect's shutdown also reads as a close: only a close by the server is news.
            setError = !stopReader_;
            error = rsindiserverclosed.Text;
            break;
        }
        else
        {
            const int code = platform::TTcpSocket::ErrorCode(n);
            // Typically the read timeout: nothing arrived, so just check `stopReader_` and read
            // again.
            if (platform::TTcpSocket::IsRetryCode(code))
                continue;
            setError = !stopReader_;
            error = rsindisocketreaderror.Text + std::to_string(code);
            break;
        }
    }
    ReaderEnded(error, setError);
}

// Called without Lock held. The flag outlives the notification, so a change that falls between a
// waiter's test and its sleep is not lost: the next WaitEvent returns at once.
void TIndiClient::SetChanged()
{
    {
        std::lock_guard guard(changedLock_);
        changed_ = true;
    }
    changedCv_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Received elements

void TIndiClient::HandleElement(std::string element)
{
    // Has to come first, because parsing consumes the text.
    Trace("<-", element);
    // The text of a large BLOB moves into its node rather than being kept beside the tree.
    std::unique_ptr<TIndiNode> node = ParseIndiXmlConsuming(std::move(element));
    element = std::string();
    // Text that gives no node is dropped, and Counter does not count it.
    if (!node)
        return;
    // A reference into the node, so it must not be used after the `node.reset()` below.
    const std::string& tag = node->Name;
    static const struct
    {
        const char* Def;
        const char* Set;
        TIndiPropType Type;
    } kKinds[] = {{"defNumberVector", "setNumberVector", TIndiPropType::iptNumber},
                  {"defSwitchVector", "setSwitchVector", TIndiPropType::iptSwitch},
                  {"defTextVector", "setTextVector", TIndiPropType::iptText},
                  {"defLightVector", "setLightVector", TIndiPropType::iptLight},
                  {"defBLOBVector", "setBLOBVector", TIndiPropType::iptBLOB}};
    bool handled = false;
    // A definition creates or replaces a property, a set changes an existing one. An element
    // matching neither kind falls through, yet still counts as a change below.
    for (const auto& k : kKinds)
    {
        if (tag == k.Def)
            HandleDef(*node, k.Type);
        else if (tag == k.Set)
            HandleSet(*node, k.Type);
        else
            continue;
        handled = true;
        break;
    }
    if (!handled && tag == "delProperty")
        HandleDel(*node);
    if (tag == "message")
        AddMessage(node->Attr("device"), node->Attr("message"));
    else
    {
        // Definitions, sets and deletions can carry a message too; only a non-empty one is kept.
        const std::string message = node->Attr("message");
        if (!message.empty())
            AddMessage(node->Attr("device"), message);
    }
    // Frees the parsed tree, which may still be large, before the waiters wake.
    node.reset();
    {
        // Raised after the store was updated, so whoever sees the new count also finds the new
        // data.
        std::lock_guard guard(Lock);
        ++Counter;
    }
    SetChanged();
}

namespace
{
// The zero character cannot occur in XML, so it separates the two names beyond doubt: "ab" + "c"
// and "a" + "bc" get different keys.
std::string PropKey(std::string_view device, std::string_view name)
{
    std::string key;
    key.reserve(device.size() + 1 + name.size());
    key.append(device).push_back('\0');
    key.append(name);
    return key;
}
} // namespace

// The caller must hold Lock, and the pointer is good only while it does: the reader may delete the
// property as soon as Lock is free.
TIndiProp* TIndiClient::FindProp(std::string_view device, std::string_view name)
{
    const auto it = PropIndex.find(PropKey(device, name));
    return it == PropIndex.end() ? nullptr : &*it->second;
}

void TIndiClient::HandleDef(const TIndiNode& node, TIndiPropType type)
{
    const std::string device = node.Attr("device");
    const std::string name = node.Attr("name");
    std::lock_guard guard(Lock);
    TIndiProp* prop = FindProp(device, name);
    // PropIndex stores iterators into Props, so Props has to be a container whose iterators
    // survive the insertion and removal of other entries. Both are always changed together. A
    // property defined again keeps its place in the order.
    if (prop == nullptr)
    {
        Props.emplace_back();
        PropIndex[PropKey(device, name)] = std::prev(Props.end());
        prop = &Props.back();
    }
    prop->Device = device;
    prop->Name = name;
    prop->Label = node.Attr("label", name);
    prop->Group = node.Attr("group");
    // Without a "perm" attribute the property is taken as read-only.
    prop->Perm = node.Attr("perm", "ro");
    prop->Rule = node.Attr("rule");
    prop->Kind = type;
    prop->State = ParseIndiState(node.Attr("state"));
    // A new definition replaces the whole element list, so an element it no longer names
    // disappears.
    prop->Elems.clear();
    for (const auto& child : node.Children)
    {
        // Takes the children that define elements, such as "defNumber", and skips others.
        if (child->Name.compare(0, 3, "def") != 0)
            continue;
        TIndiElem e;
        e.Name = child->Attr("name");
        e.Label = child->Attr("label", e.Name);
        e.Text = platform::Trim(child->Text);
        // A number is kept twice, as the text received and as a value. Missing limits become 0, so
        // a range of 0 to 0 can also mean that none was given.
        if (type == TIndiPropType::iptNumber)
        {
            e.Value = ParseIndiNumber(child->Text);
            e.Min = ParseIndiNumber(child->Attr("min", "0"));
            e.Max = ParseIndiNumber(child->Attr("max", "0"));
            e.Step = ParseIndiNumber(child->Attr("step", "0"));
        }
        prop->Elems.push_back(std::move(e));
    }
}

// Works in two steps: BLOBs go into the queue whether or not their property is defined here, then
// the state and values of a known property are updated.
void TIndiClient::HandleSet(const TIndiNode& node, TIndiPropType type)
{
    const std::string device = node.Attr("device");
    const std::string name = node.Attr("name");
    if (type == TIndiPropType::iptBLOB)
    {
        for (const auto& child : node.Children)
        {
            if (child->Name != "oneBLOB")
                continue;
            TIndiBlob blob;
            blob.Device = device;
            blob.Name = name;
            blob.Element = child->Attr("name");
            blob.Format = platform::Trim(child->Attr("format"));
            int64_t size = 0;
            // The announced size is that of the unpacked data. Missing, unreadable or not
            // positive, it makes the BLOB be skipped without a message.
            if (!platform::TryStrToInt64(platform::Trim(child->Attr("size")), size))
                size = 0;
            blob.Size = size;
            if (size <= 0)
                continue;
            // At least three characters, so a bare ".z" does not count as compressed. ".fits.z"
            // does, and becomes ".fits" after unpacking.
            const bool compressed =
                blob.Format.size() >= 3 &&
                platform::SameText(std::string_view(blob.Format).substr(blob.Format.size() - 2), ".z");
            if (compressed)
            {
                std::vector<uint8_t> packed;
                const int64_t count = IndiBase64Decode(child->Text, packed);
                // Frees the base64 text before inflating, so packed text and unpacked image are
                // not in memory together.
                child->Text = std::string();
                // The announced size is checked before anything is reserved for it. 1000 packed
                // bytes, for example, may announce at most 1032000.
                bool ok = count > 0 && size <= kIndiMaxBlobSize && size <= MaxUnpackedBlobSize &&
                          size <= count * kMaxInflateRatio;
                ok = ok && InflateBlob(packed.data(), size_t(count), size_t(size), blob.Data);
                if (!ok)
                {
                    // AddMessage takes Lock itself, which is why Lock is not yet held here.
                    AddMessage(device, rsindicannotunpack.Text + blob.Format);
                    continue;
                }
                blob.Format.resize(blob.Format.size() - 2);
            }
            else
            {
                const int64_t count = IndiBase64Decode(child->Text, blob.Data);
                child->Text = std::string();
                // Cuts the decoder's spare room. `Data` now has the decoded length, while `Size`
                // remains the announced one, and the two are not compared here.
                blob.Data.resize(size_t(count));
            }
            blob.Tick = TickMs();
            // Taken only now: decoding and inflating a large image under Lock would block every
            // query meanwhile.
            std::lock_guard guard(Lock);
            if (IsFrame(blob))
            {
                // Makes room by dropping the oldest entries, of whatever device or kind. With
                // MaxBlobs 2 and two queued, one goes and the new one makes two again. The test
                // for an empty queue ends the loop when MaxBlobs is 0 or less; the new frame is
                // queued even then.
                while (!Blobs.empty() && int32_t(Blobs.size()) >= MaxBlobs)
                    Blobs.pop_front();
            }
            else
            {
                // Of a video stream only the newest frame per device is kept, so a slow consumer
                // gets a current picture instead of a growing backlog. Images in the queue and
                // streams of other devices stay.
                for (auto it = Blobs.begin(); it != Blobs.end();)
                {
                    if (!IsFrame(*it) && it->Device == blob.Device)
                    {
                        it = Blobs.erase(it);
                        ++DroppedStreamFrames;
                    }
                    else
                        ++it;
                }
            }
            Blobs.push_back(std::move(blob));
        }
    }
    std::lock_guard guard(Lock);
    TIndiProp* prop = FindProp(device, name);
    // A set cannot create a property: without a definition its kind, limits and rule would be
    // unknown.
    if (prop == nullptr)
        return;
    std::string state;
    // Without a "state" attribute the old state stays, which may be the busy one a request has
    // set.
    if (FindAttr(node, "state", state))
        prop->State = ParseIndiState(state);
    // BLOB data lives in the queue, not in the elements.
    if (type == TIndiPropType::iptBLOB)
        return;
    for (const auto& child : node.Children)
    {
        // A set may name just some of the elements; the others keep their values, and names not in
        // the definition are ignored.
        const int32_t index = prop->FindElement(child->Attr("name"));
        if (index < 0)
            continue;
        TIndiElem& e = prop->Elems[size_t(index)];
        e.Text = platform::Trim(child->Text);
        // Goes by the kind the property was defined with, not by the tag that just arrived.
        if (prop->Kind == TIndiPropType::iptNumber)
        {
            e.Value = ParseIndiNumber(child->Text);
            std::string limit;
            if (FindAttr(*child, "min", limit))
                e.Min = ParseIndiNumber(limit);
            if (FindAttr(*child, "max", limit))
                e.Max = ParseIndiNumber(limit);
        }
    }
}

// With a name it deletes that one property, without a name all properties of the device. Queued
// BLOBs stay.
void TIndiClient::HandleDel(const TIndiNode& node)
{
    const std::string device = node.Attr("device");
    const std::string name = node.Attr("name");
    std::lock_guard guard(Lock);
    if (!name.empty())
    {
        if (const auto it = PropIndex.find(PropKey(device, name)); it != PropIndex.end())
        {
            // The list entry goes first, because its iterator is stored in the index entry erased
            // next.
            Props.erase(it->second);
            PropIndex.erase(it);
        }
        return;
    }
    for (auto it = Props.begin(); it != Props.end();)
    {
        if (it->Device != device)
        {
            ++it;
            continue;
        }
        // Here the index goes first, because the key is built from strings that end with the list
        // entry.
        PropIndex.erase(PropKey(it->Device, it->Name));
        it = Props.erase(it);
    }
}

// Takes Lock, so it must not be called with Lock held. The device name, if any, is put in front of
// the text.
void TIndiClient::AddMessage(const std::string& device, const std::string& text)
{
    std::lock_guard guard(Lock);
    Messages.push_back(device.empty() ? text : device + ": " + text);
    while (Messages.size() > kMaxMessages)
        Messages.pop_front();
}

// ---------------------------------------------------------------------------------------------
// Trace

void TIndiClient::SetTraceFile(const std::string& fileName)
{
    // Closes the current trace and, unless the name is empty, starts a new one.
    std::lock_guard guard(TraceLock);
    if (TraceOpen)
        TraceFile.close();
    TraceOpen = false;
    TraceName = fileName;
    if (fileName.empty())
        return;
    std::string name = fileName;
    const std::string ext = platform::ExtractFileExt(fileName);
    const std::string stem = fileName.substr(0, fileName.size() - ext.size());
    // Picks a name that is not in use, so several clients with the same trace name write to
    // separate files: "indi.log", then "indi-2.log" and so on. The search ends at "-50", and that
    // file is overwritten if it exists.
    for (int i = 2; platform::FileExists(name) && i <= 50; ++i)
        name = stem + "-" + std::to_string(i) + ext;
    TraceFile.open(name, std::ios::binary | std::ios::trunc);
    // A file that cannot be opened raises no error; tracing just stays off and TraceName empty.
    TraceOpen = TraceFile.is_open();
    TraceName = TraceOpen ? name : std::string();
}

void TIndiClient::Trace(std::string_view direction, std::string_view text)
{
    {
        // An early way out, so that without a trace no text is searched or copied.
        std::lock_guard guard(TraceLock);
        if (!TraceOpen)
            return;
    }
    std::string line;
    // For a BLOB just the opening tags are kept and the data is replaced by its length; a trace of
    // images would otherwise grow by megabytes per frame.
    const size_t blob = text.find("<oneBLOB");
    const size_t close = blob == text.npos ? text.npos : text.find('>', blob);
    if (close != text.npos)
    {
        line.assign(text.substr(0, close + 1));
        line += platform::Format("...[%d characters]...</oneBLOB></setBLOBVector>", {int64_t(text.size() - close - 1)});
    }
    else
        line.assign(text.substr(0, std::min(text.size(), kTraceLimit + 1)));
    // The copy above takes one character more than the limit, which is how a cut is recognised:
    // 5000 characters arrive here as 4001 and end as 4000 plus "...", while exactly 4000 stay as
    // they are.
    if (line.size() > kTraceLimit)
    {
        line.resize(kTraceLimit);
        line += "...";
    }
    const std::string stamp = platform::FormatDateTime("hh:nn:ss.zzz", platform::Now());
    std::lock_guard guard(TraceLock);
    // Tested again, since another thread may have closed the file while the line was being built
    // without the lock.
    if (!TraceOpen)
        return;
    TraceFile << stamp << ' ' << direction << ' ' << platform::TrimRight(line) << '\n';
    // Flushed line by line, so the trace still shows the last exchange if the program ends
    // abruptly.
    TraceFile.flush();
}

// ---------------------------------------------------------------------------------------------
// Requests

void TIndiClient::GetProperties(const std::string& device, const std::string& name)
{
    // An empty device asks for the properties of all devices, an empty name for all properties.
    std::string text = "<getProperties version=\"1.7\"";
    if (!device.empty())
        text += " device=\"" + IndiXmlEscape(device) + "\"";
    if (!name.empty())
        text += " name=\"" + IndiXmlEscape(name) + "\"";
    Send(text + "/>\n");
}

void TIndiClient::EnableBLOB(const std::string& device, const std::string& mode, const std::string& name)
{
    std::string text = "<enableBLOB device=\"" + IndiXmlEscape(device) + "\"";
    if (!name.empty())
        text += " name=\"" + IndiXmlEscape(name) + "\"";
    // `mode` goes out unescaped: it has to be one of the protocol's words "Never", "Also" or
    // "Only".
    Send(text + ">" + mode + "</enableBLOB>\n");
}

void TIndiClient::SendNumbers(const std::string& device, const std::string& name,
                              const std::vector<std::string>& elements, const std::vector<double>& values)
{
    // The shorter list decides, so a surplus name or value is ignored.
    const size_t count = std::min(elements.size(), values.size());
    {
        // The store is changed before the message leaves. Done afterwards, the server's answer
        // could arrive first and be overwritten with busy, and WaitNotBusy would wait for an
        // answer already gone. The block ends before Send, which takes Lock itself.
        std::lock_guard guard(Lock);
        if (TIndiProp* prop = FindProp(device, name))
        {
            prop->State = TIndiState::isBusy;
            for (size_t i = 0; i < count; ++i)
            {
                const int32_t index = prop->FindElement(elements[i]);
                // An element unknown here is not stored but is still sent; the server decides
                // about it.
                if (index < 0)
                    continue;
                prop->Elems[size_t(index)].Value = values[i];
                prop->Elems[size_t(index)].Text = FormatIndiNumber(values[i]);
            }
        }
    }
    std::string text =
        "<newNumberVector device=\"" + IndiXmlEscape(device) + "\" name=\"" + IndiXmlEscape(name) + "\">";
    for (size_t i = 0; i < count; ++i)
        text +=
            "<oneNumber name=\"" + IndiXmlEscape(elements[i]) + "\">" + FormatIndiNumber(values[i]) + "</oneNumber>";
    Send(text + "</newNumberVector>\n");
}

void TIndiClient::SendNumber(const std::string& device, const std::string& name, const std::string& element,
                             double value)
{
    SendNumbers(device, name, {element}, {value});
}

void TIndiClient::SendSwitches(const std::string& device, const std::string& name,
                               const std::vector<std::string>& onNames)
{
    // These defaults hold when the property is unknown: then just the names given are sent as On.
    std::string rule = "OneOfMany";
    std::vector<std::string> elements;
    std::vector<bool> listed;
    {
        std::lock_guard guard(Lock);
        if (TIndiProp* prop = FindProp(device, name))
        {
            rule = prop->Rule;
            prop->State = TIndiState::isBusy;
            // Under both rules at most one switch may be on, so the ones not listed are turned off
            // in the store as well.
            const bool exclusive = platform::SameText(rule, "OneOfMany") || platform::SameText(rule, "AtMostOne");
            for (TIndiElem& e : prop->Elems)
            {
                const bool on = std::find(onNames.begin(), onNames.end(), e.Name) != onNames.end();
                elements.push_back(e.Name);
                listed.push_back(on);
                if (on)
                    e.Text = "On";
                else if (exclusive)
                    e.Text = "Off";
            }
        }
    }
    std::string text =
        "<newSwitchVector device=\"" + IndiXmlEscape(device) + "\" name=\"" + IndiXmlEscape(name) + "\">";
    auto one = [&](const std::string& element, bool on)
    { text += "<oneSwitch name=\"" + IndiXmlEscape(element) + "\">" + BoolSwitchText(on) + "</oneSwitch>"; };
    // Under OneOfMany, naming the switch to turn on is enough, as the driver turns off the others.
    // Under other rules every element is sent with its state, so an empty `onNames` can turn off
    // all switches of an AtMostOne property.
    if (elements.empty() || platform::SameText(rule, "OneOfMany"))
        for (const std::string& n : onNames)
            one(n, true);
    else
        for (size_t i = 0; i < elements.size(); ++i)
            one(elements[i], listed[i]);
    Send(text + "</newSwitchVector>\n");
}

// The index counts in definition order, like that of GetOnIndex. An index out of range, or an
// unknown property, sends nothing.
void TIndiClient::SendSwitchIndex(const std::string& device, const std::string& name, int32_t index)
{
    const std::vector<std::string> names = GetElementNames(device, name);
    if (index < 0 || size_t(index) >= names.size())
        return;
    SendSwitches(device, name, {names[size_t(index)]});
}

// Like SendNumbers, it stores the new text and the busy state first and sends after Lock is
// released.
void TIndiClient::SendText(const std::string& device, const std::string& name, const std::string& element,
                           const std::string& text)
{
    {
        std::lock_guard guard(Lock);
        if (TIndiProp* prop = FindProp(device, name))
        {
            prop->State = TIndiState::isBusy;
            const int32_t index = prop->FindElement(element);
            if (index >= 0)
                prop->Elems[size_t(index)].Text = text;
        }
    }
    Send("<newTextVector device=\"" + IndiXmlEscape(device) + "\" name=\"" + IndiXmlEscape(name) +
         "\"><oneText name=\"" + IndiXmlEscape(element) + "\">" + IndiXmlEscape(text) + "</oneText></newTextVector>\n");
}

// ---------------------------------------------------------------------------------------------
// Queries

bool TIndiClient::HasProperty(std::string_view device, std::string_view name)
{
    std::lock_guard guard(Lock);
    return FindProp(device, name) != nullptr;
}

bool TIndiClient::HasElement(std::string_view device, std::string_view name, std::string_view element)
{
    std::lock_guard guard(Lock);
    const TIndiProp* prop = FindProp(device, name);
    return prop != nullptr && prop->FindElement(element) >= 0;
}

bool TIndiClient::GetNumber(std::string_view device, std::string_view name, std::string_view element, double& value)
{
    std::lock_guard guard(Lock);
    // A missing element gives 0 and false, so the result is what tells it from a real 0.
    value = 0;
    const TIndiProp* prop = FindProp(device, name);
    const int32_t index = prop == nullptr ? -1 : prop->FindElement(element);
    if (index < 0)
        return false;
    value = prop->Elems[size_t(index)].Value;
    return true;
}

bool TIndiClient::GetNumberRange(std::string_view device, std::string_view name, std::string_view element, double& min,
                                 double& max)
{
    // True means the element exists, not that it has limits: 0 to 0 is also what a definition
    // without limits leaves.
    std::lock_guard guard(Lock);
    min = 0;
    max = 0;
    const TIndiProp* prop = FindProp(device, name);
    const int32_t index = prop == nullptr ? -1 : prop->FindElement(element);
    if (index < 0)
        return false;
    min = prop->Elems[size_t(index)].Min;
    max = prop->Elems[size_t(index)].Max;
    return true;
}

bool TIndiClient::GetText(std::string_view device, std::string_view name, std::string_view element, std::string& text)
{
    std::lock_guard guard(Lock);
    text.clear();
    const TIndiProp* prop = FindProp(device, name);
    const int32_t index = prop == nullptr ? -1 : prop->FindElement(element);
    if (index < 0)
        return false;
    text = prop->Elems[size_t(index)].Text;
    return true;
}

bool TIndiClient::GetSwitch(std::string_view device, std::string_view name, std::string_view element, bool& on)
{
    std::string text;
    const bool found = GetText(device, name, element, text);
    // GetText empties the text when nothing is found, so `on` is false then.
    on = platform::SameText(text, "On");
    return found;
}

// Reads the local copy, which SendSwitches changes ahead of the driver's answer. After a connect
// request, WaitDeviceConnected is the one to ask.
bool TIndiClient::DeviceConnected(std::string_view device)
{
    bool on = false;
    return GetSwitch(device, "CONNECTION", "CONNECT", on) && on;
}

// An unknown property gives idle and false.
bool TIndiClient::GetState(std::string_view device, std::string_view name, TIndiState& state)
{
    std::lock_guard guard(Lock);
    const TIndiProp* prop = FindProp(device, name);
    state = prop == nullptr ? TIndiState::isIdle : prop->State;
    return prop != nullptr;
}

std::string TIndiClient::GetPerm(std::string_view device, std::string_view name)
{
    std::lock_guard guard(Lock);
    const TIndiProp* prop = FindProp(device, name);
    return prop == nullptr ? std::string() : prop->Perm;
}

std::string TIndiClient::GetRule(std::string_view device, std::string_view name)
{
    std::lock_guard guard(Lock);
    const TIndiProp* prop = FindProp(device, name);
    return prop == nullptr ? std::string() : prop->Rule;
}

// A copy in definition order, matching GetElementLabels and the indexes of GetOnIndex and
// SendSwitchIndex.
std::vector<std::string> TIndiClient::GetElementNames(std::string_view device, std::string_view name)
{
    std::lock_guard guard(Lock);
    std::vector<std::string> names;
    if (const TIndiProp* prop = FindProp(device, name))
        for (const TIndiElem& e : prop->Elems)
            names.push_back(e.Name);
    return names;
}

std::vector<std::string> TIndiClient::GetElementLabels(std::string_view device, std::string_view name)
{
    std::lock_guard guard(Lock);
    std::vector<std::string> labels;
    if (const TIndiProp* prop = FindProp(device, name))
        for (const TIndiElem& e : prop->Elems)
            labels.push_back(e.Label);
    return labels;
}

// The first switch that is on, or -1 when none is or the property is unknown.
int32_t TIndiClient::GetOnIndex(std::string_view device, std::string_view name)
{
    std::lock_guard guard(Lock);
    if (const TIndiProp* prop = FindProp(device, name))
        for (size_t i = 0; i < prop->Elems.size(); ++i)
            if (platform::SameText(prop->Elems[i].Text, "On"))
                return int32_t(i);
    return -1;
}

std::vector<std::string> TIndiClient::GetDevices()
{
    std::lock_guard guard(Lock);
    std::vector<std::string> devices;
    // Devices are known only through their properties, and come in the order in which these were
    // first defined.
    for (const auto& p : Props)
        if (std::find(devices.begin(), devices.end(), p.Device) == devices.end())
            devices.push_back(p.Device);
    return devices;
}

void TIndiClient::TakeMessages(std::vector<std::string>& list)
{
    std::lock_guard guard(Lock);
    // Appends to the caller's list and empties the queue, so each message is handed out once.
    list.insert(list.end(), Messages.begin(), Messages.end());
    Messages.clear();
}

std::string TIndiClient::GetLastError()
{
    std::lock_guard guard(Lock);
    return LastError;
}

int64_t TIndiClient::GetCounter()
{
    std::lock_guard guard(Lock);
    // Grows by one per parsed element. Comparing two readings shows whether anything arrived in
    // between, but not what.
    return Counter;
}

int64_t TIndiClient::GetDroppedStreamFrames()
{
    std::lock_guard guard(Lock);
    return DroppedStreamFrames;
}

// ---------------------------------------------------------------------------------------------
// Waits

bool TIndiClient::WaitEvent(int32_t milliseconds)
{
    // Returns at once when a change was flagged before the call, so a true result calls for a
    // fresh look at the store, not for trust in a particular change. Clearing the flag takes it
    // from other waiting threads; WaitFor covers that with its short slices.
    std::unique_lock guard(changedLock_);
    const bool set =
        changedCv_.wait_for(guard, std::chrono::milliseconds(std::max(milliseconds, 0)), [this] { return changed_; });
    changed_ = false;
    return set;
}

template <class TCondition> bool TIndiClient::WaitFor(int32_t timeout, TCondition condition)
{
    const uint64_t start = TickMs();
    while (true)
    {
        // Tested before the clock, so a timeout of 0 still gets one test. The condition runs
        // without Lock held and may therefore use the locked queries.
        if (condition())
            return true;
        if (!IsConnected())
            return false;
        WaitEvent(50);
        // The time is checked after the slice, so a call may last up to about 50 ms longer than
        // `timeout`.
        if (TickMs() - start >= uint64_t(std::max(timeout, 0)))
            return false;
    }
}

bool TIndiClient::WaitProperty(std::string_view device, std::string_view name, int32_t timeout)
{
    // The last query catches a property that arrived during the final slice, or just before the
    // connection ended.
    return WaitFor(timeout, [&] { return HasProperty(device, name); }) || HasProperty(device, name);
}

// An unknown property counts as not busy, and so does one in alert: true means that the answer is
// in, not that it was good.
bool TIndiClient::WaitNotBusy(std::string_view device, std::string_view name, int32_t timeout)
{
    return WaitFor(timeout,
                   [&]
                   {
                       TIndiState state;
                       return !GetState(device, name, state) || state != TIndiState::isBusy;
                   });
}

// Meant to follow a connect request, which marks CONNECTION busy. The first state other than busy
// decides: alert or a switch still off gives false at once, without using up the timeout. As long
// as the property is unknown, it keeps waiting.
bool TIndiClient::WaitDeviceConnected(std::string_view device, int32_t timeout)
{
    const uint64_t start = TickMs();
    while (true)
    {
        TIndiState state;
        if (GetState(device, "CONNECTION", state) && state != TIndiState::isBusy)
        {
            bool on = false;
            return state != TIndiState::isAlert && GetSwitch(device, "CONNECTION", "CONNECT", on) && on;
        }
        if (!IsConnected())
            return false;
        WaitEvent(50);
        if (TickMs() - start >= uint64_t(std::max(timeout, 0)))
            return false;
    }
}

// Watches the stored value, which SendSwitches already changes when sending. After an own request
// it can be true at once; WaitNotBusy tells when the driver has answered.
bool TIndiClient::WaitSwitch(std::string_view device, std::string_view name, std::string_view element, bool wanted,
                             int32_t timeout)
{
    return WaitFor(timeout,
                   [&]
                   {
                       bool on = false;
                       return GetSwitch(device, name, element, on) && on == wanted;
                   });
}

// ---------------------------------------------------------------------------------------------
// BLOB queue

int32_t TIndiClient::CountBlobs(std::string_view device, bool stream)
{
    std::lock_guard guard(Lock);
    // IsFrame differs from `stream` exactly for the wanted kind: frames when `stream` is false,
    // stream frames when it is true.
    return int32_t(std::count_if(Blobs.begin(), Blobs.end(),
                                 [&](const TIndiBlob& b) { return b.Device == device && IsFrame(b) != stream; }));
}

// Hands out the oldest matching BLOB. The data is moved, not copied, and the entry leaves the
// queue.
bool TIndiClient::TakeBlob(std::string_view device, TIndiBlob& blob, bool stream)
{
    std::lock_guard guard(Lock);
    for (auto it = Blobs.begin(); it != Blobs.end(); ++it)
        if (it->Device == device && IsFrame(*it) != stream)
        {
            blob = std::move(*it);
            Blobs.erase(it);
            return true;
        }
    return false;
}

// Drops images completed before `before`, for instance leftovers of an earlier exposure, and
// returns how many. One with exactly that tick stays, and so do stream frames.
int32_t TIndiClient::PurgeBlobs(std::string_view device, uint64_t before)
{
    std::lock_guard guard(Lock);
    return int32_t(
        std::erase_if(Blobs, [&](const TIndiBlob& b) { return b.Device == device && IsFrame(b) && b.Tick < before; }));
}

// Drops images and stream frames alike, without adding to DroppedStreamFrames.
void TIndiClient::ClearBlobs(std::string_view device)
{
    std::lock_guard guard(Lock);
    std::erase_if(Blobs, [&](const TIndiBlob& b) { return b.Device == device; });
}

// ---------------------------------------------------------------------------------------------
// Device search

std::vector<std::string> IndiScanDevices(const std::string& host, int32_t port, int32_t interfaceMask,
                                         const std::string& property, int32_t timeout)
{
    auto client = std::make_unique<TIndiClient>();
    // Raises EIndiError when the server cannot be reached. The search below gets the same timeout
    // anew, so the whole call can take about twice as long.
    client->Connect(host, port, timeout);
    client->GetProperties();
    const uint64_t start = TickMs();
    uint64_t lastChange = start;
    int64_t lastCounter = 0;
    while (TickMs() - start < uint64_t(std::max(timeout, 0)) && client->IsConnected())
    {
        client->WaitEvent(100);
        const int64_t counter = client->GetCounter();
        // The protocol marks no end of the property list, so silence has to do: 700 ms without a
        // new element ends the search. If the last one arrives at 300 ms, it ends soon after 1000
        // ms. Before the first element silence does not count, so a slow server has the full
        // timeout.
        if (counter != lastCounter)
        {
            lastCounter = counter;
            lastChange = TickMs();
        }
        else if (counter > 0 && TickMs() - lastChange > 700)
            break;
    }
    std::vector<std::string> taken;
    // Works with what has arrived by then, also after a timeout or a lost connection.
    for (const std::string& device : client->GetDevices())
    {
        std::string text;
        int64_t interfaces = 0;
        if (client->GetText(device, "DRIVER_INFO", "DRIVER_INTERFACE", text) &&
            !platform::TryStrToInt64(text, interfaces))
            interfaces = 0;
        // One common bit is enough: interfaces 6 and mask 2 share bit 2. The property is the
        // second way in, for a driver that reports no usable interface number.
        if ((interfaces & interfaceMask) != 0 || client->HasProperty(device, property))
            taken.push_back(device);
    }
    return taken;
}

std::vector<std::string> IndiScanCameras(const std::string& host, int32_t port, int32_t timeout)
{
    // 2 is the bit that INDI's interface mask gives to cameras, and CCD_EXPOSURE is the standard
    // property for starting an exposure.
    return IndiScanDevices(host, port, 2, "CCD_EXPOSURE", timeout);
}

} // namespace capture
