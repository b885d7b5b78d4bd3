#pragma once
// The text side of the simulator's Alpaca server, kept apart from the server so that every rule
// is testable without a socket: the request error with its Alpaca number, the JSON texts of the
// answers, the request parameters (query first, then a form body; names case-blind) with their
// readers, the client's transaction id, the loopback test of the control endpoints, and the
// fixed management answers.

#include "platform/classlib/Exception.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skysim
{

inline constexpr int32_t AlpacaNotImplemented = 0x400;
inline constexpr int32_t AlpacaInvalidValue = 0x401;
inline constexpr int32_t AlpacaValueNotSet = 0x402;
inline constexpr int32_t AlpacaNotConnected = 0x407;
inline constexpr int32_t AlpacaParked = 0x408;
inline constexpr int32_t AlpacaInvalidOperation = 0x40B;
inline constexpr int32_t AlpacaOtherFailure = 0x500;

// A request error with its Alpaca error number.
class EAlpaca : public platform::Exception
{
public:
    EAlpaca(int32_t number, const std::string& message) : Exception(message), ErrorNumber(number) {}
    static EAlpaca CreateCode(int32_t number, const std::string& message) { return EAlpaca(number, message); }
    int32_t ErrorNumber;
};

std::string JsonString(std::string_view text);
// 0 for NaN and the infinities, else the general format with 15 significant digits.
std::string JsonFloat(double value);
std::string JsonBool(bool value);
std::string JsonStringArray(const std::vector<std::string>& items);

// The parameters of one request as name=value entries, query fields first.
using TAlpacaParams = std::vector<std::string>;
// The query's fields, then the body's when the body is a form; percent-escapes and "+" decoded.
TAlpacaParams CollectParams(std::string_view query, std::string_view contentType, std::string_view body);
// The value of the first entry whose name equals `name` ignoring ASCII case; false when none.
bool FindParam(const TAlpacaParams& params, std::string_view name, std::string& value);
// The value, or EAlpaca 1025 "missing parameter NAME".
std::string RequireParam(const TAlpacaParams& params, const std::string& name);
// Readers of a required parameter; an unreadable value raises EAlpaca 1025
// "invalid value of NAME: VALUE" with the value as received.
double ParamFloat(const TAlpacaParams& params, const std::string& name);
int32_t ParamInt(const TAlpacaParams& params, const std::string& name);
bool ParamBool(const TAlpacaParams& params, const std::string& name);
// EAlpaca 1031 "the device is not connected" unless `connected`.
void RequireConnected(bool connected);
// The client's id: an unsigned 32-bit decimal number, trimmed; 0 when absent or not one.
uint32_t ClientTransactionID(const TAlpacaParams& params);

bool IsLoopbackAddress(std::string_view address);

// The management answers' values.
extern const char* const ConfiguredDevicesJson;
std::string ManagementDescriptionJson();

} // namespace skysim
