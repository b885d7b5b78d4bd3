#include "capture/devices/uAlpacaClient.h"

#include "capture/core/uTxtDrivers.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/NetworkError.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <httplib.h>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

namespace capture
{

using nlohmann::json;

namespace
{

constexpr int32_t kDefaultTimeoutMs = 30000;
constexpr int32_t kLongTimeoutMs = 180000;
constexpr size_t kImageBytesHeader = 44;
constexpr size_t kHttpTextLimit = 300;
constexpr uint64_t kReserveLimit = 128u << 20;
// The bytes of an answer that count as progress and renew the request's time-out: a large image
// at any real speed renews it many times a second, a server that trickles a byte now and then
// never does.
constexpr size_t kProgressBytes = 64u << 10;

int32_t DrawClientId()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(0, 64999)(generator) + 1;
}

[[noreturn]] void RaiseBadAnswer(const std::string& message)
{
    throw EAlpacaError(kAlpacaBadAnswer, message);
}

[[noreturn]] void RaiseWrongType(const std::string& member, const char* field, const json& v)
{
    RaiseBadAnswer(platform::Format(utxtdrivers::rsvaluehasthewrongtype.Text, {member, field, v.type_name()}));
}

[[noreturn]] void RaiseInvalidDimensions(int64_t w, int64_t h, int64_t p)
{
    RaiseBadAnswer(platform::Format(utxtdrivers::rsimagebytesinvaliddimensionsdxdxd.Text, {w, h, p}));
}

[[noreturn]] void RaiseNotRegular(int64_t column)
{
    RaiseBadAnswer(platform::Format(utxtdrivers::rsimagearrayjsonisnotaregularimage.Text, {column}));
}

[[noreturn]] void RaiseNotAnArray()
{
    RaiseBadAnswer(utxtdrivers::rsimagearrayvalueisnotanarray.Text);
}

[[noreturn]] void RaiseEmptyImage()
{
    RaiseBadAnswer(utxtdrivers::rsimagearrayemptyimage.Text);
}

// W x H x P above the sample limit, without overflowing for any 32-bit or text-sized shape.
bool AboveSampleLimit(int64_t w, int64_t h, int64_t p)
{
    if (w <= 0 || h <= 0 || p <= 0)
        return false;
    return w > TQVFrame::kMaxSamples / h || w * h > TQVFrame::kMaxSamples / p;
}

void GrowPixels(TFramePixels& pixels, int64_t count)
{
    if (int64_t(pixels.size()) < count)
        pixels.resize(size_t(count));
}

// A float sample: NaN and negatives give 0, values from 65535 up 65535, else rounded half to even.
uint16_t FloatSample(double v)
{
    if (std::isnan(v) || v <= 0)
        return 0;
    if (v >= 65535)
        return 65535;
    return uint16_t(platform::Round(v));
}

uint16_t IntSample(int64_t v)
{
    return uint16_t(std::clamp<int64_t>(v, 0, 65535));
}

// An integer member of the envelope ("Type", "Rank", "ErrorNumber"): `def` when absent.
int32_t EnvelopeInt(const json& envelope, const char* field, int32_t def, const std::string& member)
{
    const auto it = envelope.find(field);
    if (it == envelope.end() || it->is_null())
        return def;
    if (!it->is_number())
        RaiseWrongType(member, field, *it);
    if (it->is_number_float())
    {
        const double d = it->get<double>();
        return std::isfinite(d) ? int32_t(std::clamp<double>(std::trunc(d), INT32_MIN, INT32_MAX)) : def;
    }
    if (it->is_number_unsigned())
        return int32_t(std::min<uint64_t>(it->get<uint64_t>(), INT32_MAX));
    return int32_t(std::clamp<int64_t>(it->get<int64_t>(), INT32_MIN, INT32_MAX));
}

// --- ImageBytes --------------------------------------------------------------------------------

int32_t HeaderInt(std::string_view body, size_t offset)
{
    static_assert(std::endian::native == std::endian::little, "ImageBytes is little-endian");
    int32_t v;
    std::memcpy(&v, body.data() + offset, sizeof v);
    return v;
}

size_t ElementSize(int32_t type)
{
    switch (TImageElementType(type))
    {
    case TImageElementType::ietByte:
        return 1;
    case TImageElementType::ietInt16:
    case TImageElementType::ietUInt16:
        return 2;
    case TImageElementType::ietInt32:
    case TImageElementType::ietSingle:
    case TImageElementType::ietUInt32:
        return 4;
    default:
        return 8;
    }
}

// Elements arrive column by column (X slowest, then Y, then plane); samples are stored row by
// row. The copy goes in tiles so that both sides stay in cache: each row of a tile is written
// in order while the columns are read from their own places. Measured on 4656 x 3520 UInt16:
// reading in order and writing strided was 1.5x slower, a run-time plane count 3x slower.
template <class T, int P, class Convert>
void TransposeTiles(const char* src, uint16_t* dst, int64_t w, int64_t h, Convert convert)
{
    constexpr int64_t kTile = 64;
    const int64_t columnStride = h * P * int64_t(sizeof(T));
    for (int64_t y0 = 0; y0 < h; y0 += kTile)
    {
        const int64_t y1 = std::min(y0 + kTile, h);
        for (int64_t x0 = 0; x0 < w; x0 += kTile)
        {
            const int64_t x1 = std::min(x0 + kTile, w);
            for (int64_t y = y0; y < y1; ++y)
            {
                uint16_t* d = dst + (y * w + x0) * P;
                const char* s = src + (x0 * h + y) * P * int64_t(sizeof(T));
                for (int64_t x = x0; x < x1; ++x, s += columnStride, d += P)
                    for (int k = 0; k < P; ++k)
                    {
                        T v;
                        std::memcpy(&v, s + k * int64_t(sizeof(T)), sizeof v);
                        d[k] = convert(v);
                    }
            }
        }
    }
}

template <class T, class Convert>
void TransposeElements(const char* src, uint16_t* dst, int64_t w, int64_t h, int64_t p, Convert convert)
{
    if (p == 3)
        TransposeTiles<T, 3>(src, dst, w, h, convert);
    else
        TransposeTiles<T, 1>(src, dst, w, h, convert);
}

void ConvertElements(int32_t type, const char* src, uint16_t* dst, int64_t w, int64_t h, int64_t p)
{
    switch (TImageElementType(type))
    {
    case TImageElementType::ietByte:
        TransposeElements<uint8_t>(src, dst, w, h, p, [](uint8_t v) { return uint16_t(v); });
        break;
    case TImageElementType::ietUInt16:
        TransposeElements<uint16_t>(src, dst, w, h, p, [](uint16_t v) { return v; });
        break;
    case TImageElementType::ietInt16:
        TransposeElements<int16_t>(src, dst, w, h, p, [](int16_t v) { return IntSample(v); });
        break;
    case TImageElementType::ietInt32:
        TransposeElements<int32_t>(src, dst, w, h, p, [](int32_t v) { return IntSample(v); });
        break;
    case TImageElementType::ietUInt32:
        TransposeElements<uint32_t>(src, dst, w, h, p, [](uint32_t v) { return IntSample(int64_t(v)); });
        break;
    case TImageElementType::ietInt64:
        TransposeElements<int64_t>(src, dst, w, h, p, [](int64_t v) { return IntSample(v); });
        break;
    case TImageElementType::ietUInt64:
        TransposeElements<uint64_t>(src, dst, w, h, p,
                                    [](uint64_t v) { return IntSample(int64_t(v & 0x7FFFFFFFFFFFFFFFull)); });
        break;
    case TImageElementType::ietSingle:
        TransposeElements<float>(src, dst, w, h, p, [](float v) { return FloatSample(v); });
        break;
    case TImageElementType::ietDouble:
        TransposeElements<double>(src, dst, w, h, p, [](double v) { return FloatSample(v); });
        break;
    default:
        break;
    }
}

// --- JSON image --------------------------------------------------------------------------------

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Position of the "[" after the first quoted "Value" that is followed by a colon and an array,
// and of that quoted "Value"; false when there is none.
bool FindValueArray(std::string_view t, size_t& keyPos, size_t& start)
{
    for (size_t k = t.find("\"Value\""); k != std::string_view::npos; k = t.find("\"Value\"", k + 1))
    {
        size_t i = k + 7;
        while (i < t.size() && IsBlank(t[i]))
            ++i;
        if (i >= t.size() || t[i] != ':')
            continue;
        ++i;
        while (i < t.size() && IsBlank(t[i]))
            ++i;
        if (i < t.size() && t[i] == '[')
        {
            keyPos = k;
            start = i;
            return true;
        }
    }
    return false;
}

struct TScanShape
{
    int64_t W = 0, H = 0, P = 0;
    int32_t Depth = 0;
    size_t End = 0; // the matching "]"
};

// Characters the shape pass must look at once the first column is read: brackets and the
// characters that make it decline. Numbers matter only at depth 1 (handled apart) and in the
// first column, so inside later columns everything else is skipped in a tight loop.
constexpr auto kShapeStops = []
{
    std::array<bool, 256> stops{};
    for (const unsigned char c : std::string_view("[]\"fnt{"))
        stops[c] = true;
    return stops;
}();

// The shape pass: false when the layout is not one the scan reads.
bool ScanShape(std::string_view t, size_t start, TScanShape& shape)
{
    int32_t depth = 0;
    int64_t h2 = 0, h3 = 0;
    const size_t n = t.size();
    for (size_t i = start; i < n; ++i)
    {
        if (depth >= 2 && shape.W >= 2)
        {
            while (i < n && !kShapeStops[static_cast<unsigned char>(t[i])])
                ++i;
            if (i >= n)
                break;
        }
        const char c = t[i];
        switch (c)
        {
        case '[':
            if (++depth >= 4)
                return false;
            shape.Depth = std::max(shape.Depth, depth);
            if (depth == 2)
                ++shape.W;
            else if (depth == 3 && shape.W == 1)
                ++h3;
            break;
        case ']':
            if (--depth == 0)
            {
                shape.End = i;
                if (shape.Depth == 3 && shape.P == 0)
                    return false;
                if (shape.Depth < 3)
                    shape.P = 1;
                shape.H = shape.Depth == 3 ? h3 : h2;
                if (shape.W == 0 || shape.H == 0)
                    shape.W = shape.H = 0;
                return true;
            }
            break;
        case '"':
        case 'f':
        case 'n':
        case 't':
        case '{':
            return false;
        default:
            if ((c == '-' || IsDigit(c)) && i > start && (IsBlank(t[i - 1]) || t[i - 1] == ',' || t[i - 1] == '['))
            {
                if (depth == 1)
                    return false;
                if (shape.W == 1 && depth == 2)
                    ++h2;
                else if (shape.W == 1 && depth == 3 && h3 == 1)
                    ++shape.P;
            }
            break;
        }
    }
    return false; // the text ends inside the array
}

// One number of the fill pass from t[i]; i moves past it.
uint16_t ScanNumber(std::string_view t, size_t& i, int64_t column)
{
    const size_t begin = i;
    const bool negative = t[i] == '-';
    if (negative)
        ++i;
    uint32_t v = 0;
    while (i < t.size() && IsDigit(t[i]))
    {
        if (v < 1000000) // later digits cannot change the clamped value
            v = v * 10 + uint32_t(t[i] - '0');
        ++i;
    }
    if (i < t.size() && (t[i] == '.' || t[i] == 'e' || t[i] == 'E'))
    {
        size_t end = begin;
        while (end < t.size() &&
               (IsDigit(t[end]) || t[end] == '-' || t[end] == '+' || t[end] == '.' || t[end] == 'e' || t[end] == 'E'))
            ++end;
        double d = 0;
        const auto r = std::from_chars(t.data() + begin, t.data() + end, d);
        if (r.ec != std::errc() || r.ptr != t.data() + end)
            RaiseNotRegular(column);
        i = end;
        return FloatSample(d);
    }
    return negative ? 0 : uint16_t(std::min<uint32_t>(v, 65535));
}

void ScanFill(std::string_view t, size_t start, const TScanShape& s, uint16_t* dst)
{
    int32_t depth = 0;
    int64_t column = -1, y = 0, plane = 0;
    size_t i = start;
    while (true)
    {
        const char c = t[i];
        if (c == '[')
        {
            ++depth;
            if (depth == 2)
            {
                if (++column >= s.W)
                    RaiseNotRegular(column);
                y = 0;
            }
            else if (depth == 3)
                plane = 0;
            ++i;
        }
        else if (c == ']')
        {
            if (depth == 3)
            {
                if (plane != s.P)
                    RaiseNotRegular(column);
                ++y;
            }
            else if (depth == 2 && y != s.H)
                RaiseNotRegular(column);
            if (--depth == 0)
                break;
            ++i;
        }
        else if (IsBlank(c) || c == ',')
            ++i;
        else if (s.Depth == 2 && depth == 2 && IsDigit(c))
        {
            // The bulk of a two-level image: plain integers of one column, written at stride W.
            while (IsDigit(t[i]))
            {
                if (y >= s.H)
                    RaiseNotRegular(column);
                uint32_t v = uint32_t(t[i] - '0');
                size_t j = i + 1;
                while (IsDigit(t[j]))
                {
                    if (v < 1000000)
                        v = v * 10 + uint32_t(t[j] - '0');
                    ++j;
                }
                if (t[j] == '.' || t[j] == 'e' || t[j] == 'E')
                    dst[y * s.W + column] = ScanNumber(t, i, column); // a fraction or exponent
                else
                {
                    dst[y * s.W + column] = uint16_t(std::min<uint32_t>(v, 65535));
                    i = j;
                }
                ++y;
                while (t[i] == ',' || IsBlank(t[i]))
                    ++i;
            }
        }
        else if (c == '-' || IsDigit(c))
        {
            if (y >= s.H || depth != s.Depth || plane >= s.P || column < 0)
                RaiseNotRegular(column);
            dst[(y * s.W + column) * s.P + plane] = ScanNumber(t, i, column);
            if (s.Depth == 3)
                ++plane;
            else
                ++y;
        }
        else
            RaiseNotRegular(column);
    }
    if (column + 1 != s.W)
        RaiseNotRegular(column);
}

// One element of the general path: its integer value, clamped.
uint16_t JsonSample(const json& v)
{
    if (v.is_number_unsigned())
        return uint16_t(std::min<uint64_t>(v.get<uint64_t>(), 65535));
    if (v.is_number_integer())
        return IntSample(v.get<int64_t>());
    if (v.is_number_float())
        return FloatSample(v.get<double>());
    RaiseWrongType("imagearray", "Value", v);
}

void ReadImageTypes(const json& envelope, TAlpacaImage& image, const std::string& member)
{
    image.ElementType = TImageElementType(EnvelopeInt(envelope, "Type", 2, member));
    image.TransmissionType = image.ElementType;
}

// The envelope of an image answer that the fast scan did not take, parsed with bounds: a tree of
// JSON values costs many times the text, so nesting deeper than a rank-3 image (envelope, Value,
// columns, pixels) or more values than `maxSamples` samples can need is refused as it is met.
json ParseImageEnvelope(std::string_view body, const std::string& member, int64_t maxSamples)
{
    // Values and arrays of a rank-3 image: 3 samples, the pixel array and a share of its column.
    const int64_t maxValues = 2 * maxSamples + 4096;
    int64_t values = 0;
    const json::parser_callback_t bound = [&](int depth, json::parse_event_t event, json&)
    {
        if ((event == json::parse_event_t::array_start || event == json::parse_event_t::object_start) && depth > 3)
            RaiseBadAnswer(platform::Format(utxtdrivers::rsjsonnesteddeeperthananimage.Text, {member}));
        if ((event == json::parse_event_t::value || event == json::parse_event_t::array_start) && ++values > maxValues)
            RaiseBadAnswer(platform::Format(utxtdrivers::rsjsonholdsmorevaluesthanthesensor.Text, {member}));
        return true;
    };
    try
    {
        return json::parse(body, bound);
    }
    catch (const json::exception& e)
    {
        RaiseBadAnswer(member + utxtdrivers::rsinvalidjson.Text + e.what());
    }
}

} // namespace

bool IsNotImplemented(const EAlpacaError& e)
{
    return e.ErrorNumber == kAlpacaNotImplemented || e.ErrorNumber == kAlpacaActionNotImplemented;
}

int32_t AlpacaRequestTimeoutMs(std::string_view method, std::string_view member, int32_t currentMs)
{
    static constexpr std::string_view kSlow[] = {"park", "unpark", "findhome", "connected", "connect", "disconnect"};
    if (method != "PUT" || currentMs >= kLongTimeoutMs)
        return currentMs;
    const std::string lower = platform::LowerCase(member);
    return std::find(std::begin(kSlow), std::end(kSlow), lower) != std::end(kSlow) ? kLongTimeoutMs : currentMs;
}

// --- TAlpacaHttp -------------------------------------------------------------------------------

// The socket time-outs bound each read and write, not a request: a server that sends one byte
// a second would hold a request forever. A watch thread, started with the first request, stops
// the client when a request outlives its deadline. The deadline is for silence, not for size:
// the headers and every kProgressBytes of the body push it on by the time-out, so a large image
// at a slow but steady pace arrives whole.
struct TAlpacaHttp::TImpl
{
    TImpl(const std::string& host, int32_t port) : Client(host, port) {}
    ~TImpl()
    {
        {
            std::lock_guard guard(Lock);
            Quit = true;
        }
        Wake.notify_all();
        Watch.Join();
    }

    void Arm(int64_t deadlineNs)
    {
        {
            std::lock_guard guard(Lock);
            Deadline = deadlineNs;
            Expired = false;
            if (!Watch.Joinable())
                Watch = platform::StartThread([this] { WatchLoop(); });
        }
        Wake.notify_all();
    }

    // Moves the deadline of the request under way on to `deadlineNs`.
    void Renew(int64_t deadlineNs)
    {
        std::lock_guard guard(Lock);
        if (Deadline != 0)
            Deadline = deadlineNs;
    }

    // Ends the watch of the request; true when its deadline had passed and the client was stopped.
    bool Disarm()
    {
        std::lock_guard guard(Lock);
        Deadline = 0;
        return Expired;
    }

    void WatchLoop()
    {
        std::unique_lock lock(Lock);
        while (!Quit)
        {
            if (Deadline == 0)
            {
                Wake.wait(lock);
                continue;
            }
            const int64_t left = Deadline - platform::MonotonicCounter();
            if (left > 0)
            {
                Wake.wait_for(lock, std::chrono::nanoseconds(left));
                continue;
            }
            Deadline = 0;
            Expired = true;
            Client.stop(); // shuts the socket down; the blocked request returns with an error
        }
    }

    httplib::Client Client;
    std::mutex Lock;
    std::condition_variable Wake;
    int64_t Deadline = 0; // monotonic ns; 0: no request under way
    bool Expired = false;
    bool Quit = false;
    platform::TThread Watch;
};

TAlpacaHttp::TAlpacaHttp(const std::string& host, int32_t port, int32_t connectTimeoutMs)
    : impl_(std::make_unique<TImpl>(host, port)), host_(host), port_(port)
{
    impl_->Client.set_keep_alive(true);
    // Requests are small and answered one at a time: without this, Nagle and delayed ACKs cost
    // about 40 ms per request.
    impl_->Client.set_tcp_nodelay(true);
    // No Accept-Encoding: image bodies of tens of megabytes are not worth compressing on a LAN.
    impl_->Client.set_decompress(false);
    impl_->Client.set_connection_timeout(std::chrono::milliseconds(connectTimeoutMs));
    SetTimeout(kDefaultTimeoutMs);
}

TAlpacaHttp::~TAlpacaHttp() = default;

void TAlpacaHttp::SetTimeout(int32_t ms)
{
    timeoutMs_ = ms;
    impl_->Client.set_read_timeout(std::chrono::milliseconds(ms));
    impl_->Client.set_write_timeout(std::chrono::milliseconds(ms));
}

TAlpacaResponse TAlpacaHttp::Send(const std::string& method, const std::string& path, const std::string& body,
                                  const std::string& accept, const std::string& member, int64_t maxBody)
{
    TAlpacaResponse answer;
    bool tooLarge = false;
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.set_header("Accept", accept);
    if (method == "PUT")
    {
        req.body = body;
        req.set_header("Content-Type", "application/x-www-form-urlencoded");
    }
    const int64_t timeoutNs = int64_t(timeoutMs_) * 1000000;
    size_t unrenewed = 0;
    req.response_handler = [&](const httplib::Response& r)
    {
        impl_->Renew(platform::MonotonicCounter() + timeoutNs);
        // A declared length beyond the limit is refused before any of the body is read.
        const uint64_t declared = r.get_header_value<uint64_t>("Content-Length");
        if (r.has_header("Content-Length") && declared > uint64_t(maxBody))
        {
            tooLarge = true;
            return false;
        }
        // Reserved up to a bound only: a length that lies must not allocate by itself.
        if (r.has_header("Content-Length"))
            answer.Body.reserve(size_t(std::min<uint64_t>(declared, kReserveLimit)));
        return true;
    };
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t)
    {
        if (int64_t(answer.Body.size() + n) > maxBody)
        {
            tooLarge = true;
            return false;
        }
        answer.Body.append(data, n);
        unrenewed += n;
        if (unrenewed >= kProgressBytes)
        {
            unrenewed = 0;
            impl_->Renew(platform::MonotonicCounter() + timeoutNs);
        }
        return true;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    impl_->Arm(platform::MonotonicCounter() + timeoutNs);
    const bool ok = impl_->Client.send(req, res, error);
    if (impl_->Disarm())
    {
        impl_->Client.stop();
        throw platform::ENetworkError(host_, port_,
                                      platform::Format(utxtdrivers::rsnocompleteanswerwithindms.Text, {timeoutMs_}));
    }
    if (tooLarge)
    {
        impl_->Client.stop();
        throw EAlpacaError(kAlpacaBadAnswer, platform::Format(utxtdrivers::rsresponseistoolarge.Text, {member}));
    }
    if (!ok)
        throw platform::ENetworkError(host_, port_, httplib::to_string(error));
    // cpp-httplib closes after "Connection: close" in exactly that spelling; any letter case counts.
    if (platform::SameText(res.get_header_value("Connection"), "close"))
        impl_->Client.stop();
    answer.Status = res.status;
    answer.ContentType = res.get_header_value("Content-Type");
    return answer;
}

// --- Envelope ----------------------------------------------------------------------------------

namespace
{
json CheckEnvelope(json envelope, const std::string& member);
}

json AlpacaCheckResponse(std::string_view body, int32_t status, const std::string& member)
{
    if (status != 200)
    {
        const std::string text = platform::Trim(body.substr(0, kHttpTextLimit));
        throw EAlpacaError(kAlpacaHttpError, platform::Format("%s: HTTP %d %s", {member, status, text}));
    }
    json envelope;
    try
    {
        envelope = json::parse(body);
    }
    catch (const json::exception& e)
    {
        RaiseBadAnswer(member + utxtdrivers::rsinvalidjson.Text + e.what());
    }
    return CheckEnvelope(std::move(envelope), member);
}

namespace
{

// The envelope's own checks: an object, and its error number.
json CheckEnvelope(json envelope, const std::string& member)
{
    if (!envelope.is_object())
        RaiseBadAnswer(member + utxtdrivers::rsresponseisnotajsonobject.Text);
    const int32_t n = EnvelopeInt(envelope, "ErrorNumber", 0, member);
    if (n != 0)
    {
        const auto it = envelope.find("ErrorMessage");
        const std::string message = it != envelope.end() && it->is_string() ? it->get<std::string>() : "";
        throw EAlpacaError(n, platform::Format("%s: %s (0x%x)", {member, message, uint32_t(n)}));
    }
    return envelope;
}

} // namespace

// --- Conversions -------------------------------------------------------------------------------

bool AlpacaToBool(const json& v, const std::string& member)
{
    if (!v.is_boolean())
        RaiseWrongType(member, "Value", v);
    return v.get<bool>();
}

int32_t AlpacaToInt(const json& v, const std::string& member)
{
    if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(INT32_MAX))
        return int32_t(v.get<uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned())
    {
        const int64_t i = v.get<int64_t>();
        if (i >= INT32_MIN && i <= INT32_MAX)
            return int32_t(i);
    }
    if (v.is_number_float())
    {
        const double d = v.get<double>();
        if (d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX)
            return int32_t(d);
    }
    RaiseWrongType(member, "Value", v);
}

double AlpacaToDouble(const json& v, const std::string& member)
{
    if (!v.is_number())
        RaiseWrongType(member, "Value", v);
    return v.get<double>();
}

std::string AlpacaToString(const json& v, const std::string& member)
{
    if (v.is_null())
        return "";
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number() || v.is_boolean())
        return v.dump();
    RaiseWrongType(member, "Value", v);
}

std::string AlpacaFloatParam(const std::string& name, double value)
{
    return name + "=" + platform::FloatToStr(value);
}

// --- Images ------------------------------------------------------------------------------------

void DecodeImageBytes(std::string_view body, TFramePixels& pixels, TAlpacaImage& image)
{
    if (body.size() < kImageBytesHeader)
        RaiseBadAnswer(utxtdrivers::rsimagebytesresponseistooshort.Text);
    const int32_t version = HeaderInt(body, 0);
    const int32_t errorNumber = HeaderInt(body, 4);
    const int32_t dataStart = HeaderInt(body, 16);
    if (errorNumber != 0)
    {
        std::string message;
        if (dataStart > 43 && size_t(dataStart) < body.size())
            message = std::string(body.substr(size_t(dataStart)));
        throw EAlpacaError(errorNumber, platform::Format("imagearray: %s (0x%x)", {message, uint32_t(errorNumber)}));
    }
    if (version != 1)
        RaiseBadAnswer(utxtdrivers::rsimagebytesunsupportedmetadataversion.Text + std::to_string(version));
    const int32_t elementType = HeaderInt(body, 20);
    const int32_t transmission = HeaderInt(body, 24);
    image.ElementType = TImageElementType(elementType);
    image.TransmissionType = TImageElementType(transmission);
    if (transmission < 1 || transmission > 9)
        RaiseBadAnswer(utxtdrivers::rsimagebytesunknownelementtype.Text + std::to_string(transmission));
    const int32_t w = HeaderInt(body, 32);
    const int32_t h = HeaderInt(body, 36);
    const int32_t p = HeaderInt(body, 28) == 3 ? HeaderInt(body, 40) : 1;
    if (w < 1 || h < 1 || (p != 1 && p != 3) || AboveSampleLimit(w, h, p))
        RaiseInvalidDimensions(w, h, p);
    const int64_t needed = int64_t(w) * h * p * int64_t(ElementSize(transmission));
    if (dataStart < int32_t(kImageBytesHeader) || size_t(dataStart) > body.size())
        RaiseBadAnswer(platform::Format(utxtdrivers::rsimagebytesincompletedatadofd.Text, {int64_t(0), needed}));
    const int64_t available = int64_t(body.size()) - dataStart;
    if (available < needed)
        RaiseBadAnswer(platform::Format(utxtdrivers::rsimagebytesincompletedatadofd.Text, {available, needed}));
    image.Width = w;
    image.Height = h;
    image.Planes = p;
    GrowPixels(pixels, int64_t(w) * h * p);
    ConvertElements(transmission, body.data() + dataStart, pixels.data(), w, h, p);
}

bool AlpacaFastImageScan(std::string_view text, TFramePixels& pixels, int32_t& width, int32_t& height, int32_t& planes,
                         std::string& envelope)
{
    size_t keyPos = 0, start = 0;
    if (!FindValueArray(text, keyPos, start))
        return false;
    TScanShape shape;
    if (!ScanShape(text, start, shape))
        return false;
    if (AboveSampleLimit(shape.W, shape.H, shape.P) || (shape.P != 1 && shape.P != 3))
        RaiseInvalidDimensions(shape.W, shape.H, shape.P);
    const int64_t samples = shape.W * shape.H * shape.P;
    // A regular image needs a digit and a separator per sample: a shorter text cannot fill the
    // shape, and growing the sample array for it would only waste memory.
    if (shape.W > 0 && int64_t(shape.End - start + 1) < 2 * samples - 1)
        return false;
    if (shape.W > 0)
    {
        GrowPixels(pixels, samples);
        ScanFill(text, start, shape, pixels.data());
    }
    width = int32_t(shape.W);
    height = int32_t(shape.H);
    planes = int32_t(shape.P);
    envelope.clear();
    envelope.reserve(keyPos + 10 + (text.size() - shape.End));
    envelope.append(text.substr(0, keyPos));
    envelope.append("\"Value\":0");
    envelope.append(text.substr(shape.End + 1));
    return true;
}

void AlpacaJsonImage(const json& envelope, TFramePixels& pixels, TAlpacaImage& image)
{
    const auto value = envelope.find("Value");
    if (value == envelope.end() || !value->is_array())
        RaiseNotAnArray();
    ReadImageTypes(envelope, image, "imagearray");
    const json& columns = *value;
    if (columns.empty() || !columns[0].is_array() || columns[0].empty())
        RaiseEmptyImage();
    const int64_t w = int64_t(columns.size());
    const int64_t h = int64_t(columns[0].size());
    int64_t p = 1;
    if (EnvelopeInt(envelope, "Rank", 2, "imagearray") == 3)
    {
        if (!columns[0][0].is_array())
            RaiseNotAnArray();
        p = int64_t(columns[0][0].size());
    }
    if ((p != 1 && p != 3) || AboveSampleLimit(w, h, p))
        RaiseInvalidDimensions(w, h, p);
    // Every column is checked before the sample array grows, so a small answer that announces a
    // large shape cannot make it allocate.
    for (const json& column : columns)
        if (!column.is_array() || int64_t(column.size()) != h)
            RaiseNotAnArray();
    image.Width = int32_t(w);
    image.Height = int32_t(h);
    image.Planes = int32_t(p);
    GrowPixels(pixels, w * h * p);
    uint16_t* dst = pixels.data();
    for (int64_t x = 0; x < w; ++x)
    {
        const json& column = columns[size_t(x)];
        for (int64_t y = 0; y < h; ++y)
        {
            const json& e = column[size_t(y)];
            if (p == 1)
            {
                dst[y * w + x] = JsonSample(e);
                continue;
            }
            if (!e.is_array() || e.size() != 3)
                RaiseNotAnArray();
            for (int64_t k = 0; k < 3; ++k)
            {
                if (!e[size_t(k)].is_number())
                    RaiseNotAnArray();
                dst[(y * w + x) * 3 + k] = JsonSample(e[size_t(k)]);
            }
        }
    }
}

namespace
{

// True when a string of the JSON text (escapes counted as sent) is longer than `limit` bytes. An
// image answer holds numbers and short envelope texts; a long string would be copied into the
// envelope and the JSON tree several times over.
bool HasStringLongerThan(std::string_view text, size_t limit)
{
    size_t open = text.find('"');
    while (open != std::string_view::npos)
    {
        size_t close = open + 1;
        while ((close = text.find_first_of("\"\\", close)) != std::string_view::npos && text[close] == '\\')
            close += 2;
        if (close == std::string_view::npos)
            return text.size() - open - 1 > limit;
        if (close - open - 1 > limit)
            return true;
        open = text.find('"', close + 1);
    }
    return false;
}

} // namespace

void DecodeJsonImage(std::string_view body, int32_t status, TFramePixels& pixels, TAlpacaImage& image,
                     const std::string& member, int64_t maxSamples)
{
    if (maxSamples <= 0 || maxSamples > TQVFrame::kMaxSamples)
        maxSamples = TQVFrame::kMaxSamples;
    // No string of an image answer needs more room than a whole answer of another member.
    if (HasStringLongerThan(body, size_t(kAlpacaMaxBodyBytes)))
        RaiseBadAnswer(platform::Format(utxtdrivers::rsresponseistoolarge.Text, {member}));
    if (status == 200)
    {
        int32_t w = 0, h = 0, p = 0;
        std::string envelope;
        if (AlpacaFastImageScan(body, pixels, w, h, p, envelope))
        {
            const json e = CheckEnvelope(ParseImageEnvelope(envelope, member, maxSamples), member);
            ReadImageTypes(e, image, member);
            if (w == 0)
                RaiseEmptyImage();
            image.Width = w;
            image.Height = h;
            image.Planes = p;
            return;
        }
    }
    if (status != 200)
        AlpacaCheckResponse(body, status, member);
    AlpacaJsonImage(CheckEnvelope(ParseImageEnvelope(body, member, maxSamples), member), pixels, image);
}

// --- TAlpacaDevice -----------------------------------------------------------------------------

TAlpacaDevice::TAlpacaDevice(const std::string& host, int32_t port, const std::string& deviceType, int32_t deviceNumber)
    : Host(host), Port(port), DeviceType(platform::LowerCase(deviceType)), DeviceNumber(deviceNumber),
      Http(std::make_unique<TAlpacaHttp>(host, port)), ClientID(DrawClientId())
{
}

TAlpacaDevice::~TAlpacaDevice() = default;

json TAlpacaDevice::CheckResponse(std::string_view body, int32_t status, const std::string& member)
{
    return AlpacaCheckResponse(body, status, member);
}

std::string TAlpacaDevice::BaseUrl() const
{
    return platform::Format("http://%s:%d/api/v1/%s/%d/", {Host, Port, DeviceType, DeviceNumber});
}

TAlpacaResponse TAlpacaDevice::Request(const std::string& method, const std::string& member, const std::string& params,
                                       const std::string& accept, int64_t maxBody)
{
    ++TransactionID;
    const int32_t remembered = GetTimeout();
    const int32_t timeout = AlpacaRequestTimeoutMs(method, member, remembered);
    std::string query = platform::Format("ClientID=%d&ClientTransactionID=%d", {ClientID, TransactionID});
    if (!params.empty())
        query = params + "&" + query;
    std::string path = platform::Format("/api/v1/%s/%d/", {DeviceType, DeviceNumber}) + platform::LowerCase(member);
    if (method != "PUT")
        path += "?" + query;
    struct TRestore
    {
        TAlpacaDevice& Device;
        int32_t Ms;
        bool Changed;
        ~TRestore()
        {
            if (Changed)
                Device.SetTimeout(Ms);
        }
    } restore{*this, remembered, timeout != remembered};
    if (restore.Changed)
        SetTimeout(timeout);
    return Http->Send(method, path, method == "PUT" ? query : std::string(), accept, member, maxBody);
}

json TAlpacaDevice::GetValue(const std::string& member, const std::string& params)
{
    const TAlpacaResponse r = Request("GET", member, params, "application/json");
    json envelope = CheckResponse(r.Body, r.Status, member);
    const auto it = envelope.find("Value");
    if (it == envelope.end())
        RaiseBadAnswer(member + utxtdrivers::rsvalueismissing.Text);
    return std::move(*it);
}

void TAlpacaDevice::PutCommand(const std::string& member, const std::string& params)
{
    const TAlpacaResponse r = Request("PUT", member, params, "application/json");
    CheckResponse(r.Body, r.Status, member);
}

bool TAlpacaDevice::GetBool(const std::string& member)
{
    return AlpacaToBool(GetValue(member), member);
}

int32_t TAlpacaDevice::GetInt(const std::string& member)
{
    return AlpacaToInt(GetValue(member), member);
}

double TAlpacaDevice::GetDouble(const std::string& member)
{
    return AlpacaToDouble(GetValue(member), member);
}

std::string TAlpacaDevice::GetString(const std::string& member)
{
    return AlpacaToString(GetValue(member), member);
}

std::vector<std::string> TAlpacaDevice::GetStringArray(const std::string& member)
{
    const json v = GetValue(member);
    std::vector<std::string> list;
    if (!v.is_array())
        return list;
    list.reserve(v.size());
    for (const json& e : v)
        list.push_back(AlpacaToString(e, member));
    return list;
}

void TAlpacaDevice::PutBool(const std::string& member, const std::string& name, bool value)
{
    PutCommand(member, name + (value ? "=true" : "=false"));
}

void TAlpacaDevice::PutInt(const std::string& member, const std::string& name, int32_t value)
{
    PutCommand(member, name + "=" + std::to_string(value));
}

void TAlpacaDevice::PutDouble(const std::string& member, const std::string& name, double value)
{
    PutCommand(member, AlpacaFloatParam(name, value));
}

void TAlpacaDevice::ReadImageArray(const std::string& member, TFramePixels& pixels, TAlpacaImage& image,
                                   int64_t maxSamples)
{
    image = TAlpacaImage{};
    const TAlpacaResponse r =
        Request("GET", member, "", "application/imagebytes, application/json;q=0.5", kAlpacaMaxImageBodyBytes);
    image.ResponseBytes = int64_t(r.Body.size());
    if (r.Status == 200 && platform::LowerCase(r.ContentType).find("application/imagebytes") != std::string::npos)
    {
        image.Binary = true;
        DecodeImageBytes(r.Body, pixels, image);
        return;
    }
    DecodeJsonImage(r.Body, r.Status, pixels, image, member, maxSamples);
}

} // namespace capture
