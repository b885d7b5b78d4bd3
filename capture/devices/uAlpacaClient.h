#pragma once
// The ASCOM Alpaca REST client. One TAlpacaDevice stands for one device of one server (host,
// port, device type, number) and owns one keep-alive HTTP connection. Every request:
//   1. counts the client transaction up, picks the time-out (long for the slow PUTs),
//   2. sends GET with the query or PUT with a form body, the caller's parameters first,
//   3. reads the body (never more than the member may answer),
//   4. checks the status and the JSON envelope and raises EAlpacaError naming the member.
// Network failures (refused, time-outs, unknown hosts, broken connections) are raised as
// platform::ENetworkError instead, so a lost link is never taken for a device error.
//
// ReadImageArray downloads a camera image in the binary ImageBytes form or as JSON. Large JSON
// images go through a hand-written scan that reads the numbers straight from the text; only when
// it does not recognise the layout is a complete JSON tree built. All paths clamp to 0..65535
// and store samples at (Y x Width + X) x Planes + P.
//
// One thread uses a device at a time; there is no lock.

#include "capture/devices/uFrame.h"
#include "platform/classlib/Exception.h"

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

class EAlpacaError : public platform::Exception
{
public:
    // Positive: the device's own error number; -1: HTTP status other than 200; -3: an answer
    // that cannot be used.
    EAlpacaError(int32_t errorNumber, std::string message) : Exception(std::move(message)), ErrorNumber(errorNumber) {}
    static EAlpacaError CreateCode(int32_t errorNumber, std::string message)
    {
        return EAlpacaError(errorNumber, std::move(message));
    }
    int32_t ErrorNumber;
};

inline constexpr int32_t kAlpacaHttpError = -1;
inline constexpr int32_t kAlpacaBadAnswer = -3;
inline constexpr int32_t kAlpacaNotImplemented = 1024;
inline constexpr int32_t kAlpacaActionNotImplemented = 1036;

// True for "not implemented" and "action not implemented".
bool IsNotImplemented(const EAlpacaError& e);

enum class TImageElementType : int32_t
{
    ietUnknown = 0,
    ietInt16 = 1,
    ietInt32 = 2,
    ietDouble = 3,
    ietSingle = 4,
    ietUInt64 = 5,
    ietByte = 6,
    ietInt64 = 7,
    ietUInt16 = 8,
    ietUInt32 = 9
};

struct TAlpacaImage
{
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Planes = 0;
    TImageElementType ElementType = TImageElementType::ietUnknown;
    TImageElementType TransmissionType = TImageElementType::ietUnknown;
    bool Binary = false;
    int64_t ResponseBytes = 0;
};

// An HTTP answer as the client read it.
struct TAlpacaResponse
{
    int32_t Status = 0;
    std::string ContentType;
    std::string Body;
};

// Largest body accepted from a member other than the image.
inline constexpr int64_t kAlpacaMaxBodyBytes = 1 << 20;
// Largest image body: a 500,000,000-sample image of 8-byte elements in ImageBytes form, which
// is also room for that many short JSON numbers.
inline constexpr int64_t kAlpacaMaxImageBodyBytes = 44 + TQVFrame::kMaxSamples * 8;

// The read/write time-out for one request: 180000 ms for PUT park, unpark, findhome,
// connected, connect and disconnect when `currentMs` is shorter, else `currentMs`.
int32_t AlpacaRequestTimeoutMs(std::string_view method, std::string_view member, int32_t currentMs);

// The keep-alive HTTP connection of one device (cpp-httplib). It reconnects after an answer
// with "Connection: close" or HTTP/1.0 and sends the whole request again on a fresh connection.
class TAlpacaHttp
{
public:
    TAlpacaHttp(const std::string& host, int32_t port, int32_t connectTimeoutMs = 3000);
    ~TAlpacaHttp();
    TAlpacaHttp(const TAlpacaHttp&) = delete;
    TAlpacaHttp& operator=(const TAlpacaHttp&) = delete;

    void SetTimeout(int32_t ms);
    int32_t GetTimeout() const { return timeoutMs_; }
    // Sends one request; every status is an answer. A body above `maxBody` bytes raises
    // EAlpacaError -3 "<member>: response is too large"; network failures raise ENetworkError,
    // and so does a request whose answer makes no progress for the time-out: no headers, or
    // not 64 KiB more of the body (a large answer at a steady pace may take longer).
    TAlpacaResponse Send(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& accept, const std::string& member, int64_t maxBody);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
    std::string host_;
    int32_t port_ = 0;
    int32_t timeoutMs_ = 30000;
};

// Checks the status and envelope of an answer: raises EAlpacaError -1 (HTTP status), -3 (not
// JSON, not an object) or the envelope's error number; else answers the envelope.
nlohmann::json AlpacaCheckResponse(std::string_view body, int32_t status, const std::string& member);

// ImageBytes decoding into Pixels (grown, never shrunk) and Image; raises EAlpacaError.
void DecodeImageBytes(std::string_view body, TFramePixels& pixels, TAlpacaImage& image);

// The fast scan of a JSON image answer. False (Pixels untouched) when it does not recognise the
// layout; true with W, H, P, the samples and the envelope with "Value":0 in place of the array.
// Raises the not-regular message for an array it recognised but that is not a regular image,
// and the invalid-dimensions message for a shape above TQVFrame::kMaxSamples.
bool AlpacaFastImageScan(std::string_view text, TFramePixels& pixels, int32_t& width, int32_t& height, int32_t& planes,
                         std::string& envelope);

// The general JSON image path over a parsed envelope; raises EAlpacaError.
void AlpacaJsonImage(const nlohmann::json& envelope, TFramePixels& pixels, TAlpacaImage& image);

// The whole JSON form after the answer's status: fast scan, else envelope check and general path.
// The general path parses with bounds: nesting deeper than an image, or more values than an
// image of `maxSamples` samples (0: TQVFrame::kMaxSamples) holds, raises EAlpacaError -3 naming
// the member, so that a hostile answer costs about what the image it claims to be would.
void DecodeJsonImage(std::string_view body, int32_t status, TFramePixels& pixels, TAlpacaImage& image,
                     const std::string& member = "imagearray", int64_t maxSamples = 0);

class TAlpacaDevice
{
public:
    TAlpacaDevice(const std::string& host, int32_t port, const std::string& deviceType, int32_t deviceNumber);
    ~TAlpacaDevice();
    TAlpacaDevice(const TAlpacaDevice&) = delete;
    TAlpacaDevice& operator=(const TAlpacaDevice&) = delete;

    std::string Host;
    int32_t Port = 0;
    std::string DeviceType; // lower case
    int32_t DeviceNumber = 0;
    std::unique_ptr<TAlpacaHttp> Http;
    int32_t ClientID = 0; // 1..65000
    int32_t TransactionID = 0;

    void SetTimeout(int32_t ms) { Http->SetTimeout(ms); }
    int32_t GetTimeout() const { return Http->GetTimeout(); }
    std::string BaseUrl() const;

    // One request; answers the status, content type and body.
    TAlpacaResponse Request(const std::string& method, const std::string& member, const std::string& params,
                            const std::string& accept, int64_t maxBody = kAlpacaMaxBodyBytes);
    static nlohmann::json CheckResponse(std::string_view body, int32_t status, const std::string& member);

    nlohmann::json GetValue(const std::string& member, const std::string& params = "");
    void PutCommand(const std::string& member, const std::string& params = "");

    bool GetBool(const std::string& member);
    int32_t GetInt(const std::string& member);
    double GetDouble(const std::string& member);
    std::string GetString(const std::string& member);
    std::vector<std::string> GetStringArray(const std::string& member);

    void PutBool(const std::string& member, const std::string& name, bool value);
    void PutInt(const std::string& member, const std::string& name, int32_t value);
    void PutDouble(const std::string& member, const std::string& name, double value);

    // `maxSamples`: what the camera's sensor can deliver (0: TQVFrame::kMaxSamples); see
    // DecodeJsonImage.
    void ReadImageArray(const std::string& member, TFramePixels& pixels, TAlpacaImage& image, int64_t maxSamples = 0);
};

// Conversions of a member's Value; a value of another type raises EAlpacaError -3 naming the
// member (so the drivers' defaulted reads treat it like any unusable answer).
bool AlpacaToBool(const nlohmann::json& v, const std::string& member);
int32_t AlpacaToInt(const nlohmann::json& v, const std::string& member);
double AlpacaToDouble(const nlohmann::json& v, const std::string& member);
std::string AlpacaToString(const nlohmann::json& v, const std::string& member);

// "Name=value" with the number in the class library's general form and a point.
std::string AlpacaFloatParam(const std::string& name, double value);

} // namespace capture
