/*
 * Turns the text of an Alpaca request into typed values and typed values into JSON text.
 * CollectParams decodes the query and a form body into one list of name=value entries, FindParam
 * searches that list, and RequireParam and the typed readers build on it, raising EAlpaca when a
 * value is absent or unreadable. The transaction id is the lenient exception and falls back to 0.
 * The JSON writers return complete values that a caller can join into a larger answer, and no
 * function here keeps state between calls.
 */
#include "skysim/engine/SkySimAlpaca.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <charconv>
#include <cmath>

namespace skysim
{

namespace
{

// Returns -1 for a character that is no hex digit, which UrlDecode uses to recognise a broken
// escape.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        // An escape is decoded only when two hex digits follow: "%41" becomes "A", while "%4" or
        // "%zz" stays in the text as it came, so malformed input never fails the request.
        if (c == '+')
            out += ' ';
        else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0)
        {
            out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

void AddFields(TAlpacaParams& params, std::string_view text)
{
    size_t start = 0;
    // The bound is inclusive so that an empty tail ends the loop normally. Empty fields are
    // dropped and a bare name gets an empty value: "a&&b=1" yields "a=" and "b=1".
    while (start <= text.size())
    {
        const size_t end = std::min(text.find('&', start), text.size());
        const std::string_view field = text.substr(start, end - start);
        if (!field.empty())
        {
            const size_t eq = field.find('=');
            params.push_back(eq == std::string_view::npos
                                 ? UrlDecode(field) + "="
                                 : UrlDecode(field.substr(0, eq)) + "=" + UrlDecode(field.substr(eq + 1)));
        }
        start = end + 1;
    }
}

// The length of the well-formed UTF-8 sequence at `text[at]` (2 to 4 bytes; no overlong forms,
// surrogates or code points above U+10FFFF), 0 when there is none.
size_t Utf8SequenceAt(std::string_view text, size_t at)
{
    // Positions past the end read as 0, which lies outside every continuation range, so a sequence
    // cut off by the end of the text is refused without separate length checks.
    const auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
    const unsigned lead = byte(0);
    const auto follows = [&](size_t k, unsigned low = 0x80, unsigned high = 0xBF)
    { return byte(k) >= low && byte(k) <= high; };
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF)
    {
        // The second byte carries the special cases: after E0 it starts at A0 to exclude overlong
        // forms, after ED it stops at 9F to exclude surrogates.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4)
    {
        // After F0 the second byte starts at 90 to exclude overlong forms, after F4 it stops at
        // 8F, which keeps the code point at or below U+10FFFF.
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

// Being noreturn lets ParamBool end with this call without a return statement after it.
[[noreturn]] void Invalid(const std::string& name, const std::string& value)
{
    throw EAlpaca(AlpacaInvalidValue, "invalid value of " + name + ": " + value);
}

} // namespace

std::string JsonString(std::string_view text)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "\"";
    for (size_t at = 0; at < text.size(); ++at)
    {
        const char ch = text[at];
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80)
        {
            // UTF-8 passes through; a byte that begins no well-formed sequence becomes U+FFFD,
            // so that the answer stays valid JSON in UTF-8 whatever a client sent.
            const size_t n = Utf8SequenceAt(text, at);
            if (n == 0)
                out += "\xEF\xBF\xBD";
            else
                out.append(text.substr(at, n));
            // The loop itself adds one, so only n - 1 is added: the two bytes C3 A9 are copied
            // together. A bad byte advances by one, so a cut-off E2 82 yields two replacement
            // characters.
            at += n ? n - 1 : 0;
            continue;
        }
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 8:
            out += "\\b";
            break;
        case 9:
            out += "\\t";
            break;
        case 10:
            out += "\\n";
            break;
        case 12:
            out += "\\f";
            break;
        case 13:
            out += "\\r";
            break;
        default:
            if (c < 32)
            {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            else
                out += ch;
        }
    }
    return out + "\"";
}

std::string JsonFloat(double value)
{
    // JSON has no notation for NaN or infinity, so writing them as they are would make the whole
    // answer unparsable.
    return std::isfinite(value) ? platform::FloatToStr(value) : "0";
}

std::string JsonBool(bool value)
{
    return value ? "true" : "false";
}

std::string JsonStringArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + JsonString(items[i]);
    return out + "]";
}

TAlpacaParams CollectParams(std::string_view query, std::string_view contentType, std::string_view body)
{
    TAlpacaParams params;
    AddFields(params, query);
    const std::string type = platform::LowerCase(contentType);
    // Only the first 33 characters are compared, the length of the media type, so a suffix such as
    // "; charset=utf-8" is accepted.
    if (type.compare(0, 33, "application/x-www-form-urlencoded") == 0)
        AddFields(params, body);
    return params;
}

bool FindParam(const TAlpacaParams& params, std::string_view name, std::string& value)
{
    for (const std::string& entry : params)
    {
        const size_t eq = entry.find('=');
        // An entry without "=" is compared as a whole, since substr(0, npos) takes everything. The
        // first match wins, so a query field hides a body field of the same name; value is left
        // alone when nothing matches.
        if (platform::SameText(std::string_view(entry).substr(0, eq), name))
        {
            value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
            return true;
        }
    }
    return false;
}

std::string RequireParam(const TAlpacaParams& params, const std::string& name)
{
    std::string value;
    if (!FindParam(params, name, value))
        throw EAlpaca(AlpacaInvalidValue, "missing parameter " + name);
    return value;
}

double ParamFloat(const TAlpacaParams& params, const std::string& name)
{
    const std::string value = RequireParam(params, name);
    double v = 0;
    if (!platform::TryStrToFloat(platform::Trim(value), v))
        Invalid(name, value);
    return v;
}

int32_t ParamInt(const TAlpacaParams& params, const std::string& name)
{
    const std::string value = RequireParam(params, name);
    int32_t v = 0;
    if (!platform::TryStrToInt(platform::Trim(value), v))
        Invalid(name, value);
    return v;
}

bool ParamBool(const TAlpacaParams& params, const std::string& name)
{
    const std::string value = RequireParam(params, name);
    const std::string t = platform::Trim(value);
    // Only the two words count, in any letter case and with blanks around them; "1" or "yes"
    // raises the invalid-value error.
    if (platform::SameText(t, "true"))
        return true;
    if (platform::SameText(t, "false"))
        return false;
    Invalid(name, value);
}

void RequireConnected(bool connected)
{
    if (!connected)
        throw EAlpaca(AlpacaNotConnected, "the device is not connected");
}

uint32_t ClientTransactionID(const TAlpacaParams& params)
{
    std::string value;
    if (!FindParam(params, "ClientTransactionID", value))
        return 0;
    const std::string t = platform::Trim(value);
    uint32_t id = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id, 10);
    // The number must fill the whole text. "12x", "-1" and 4294967296, which is one too many for
    // 32 bits, all give 0 rather than an error.
    return ec == std::errc() && end == t.data() + t.size() && !t.empty() ? id : 0;
}

bool IsLoopbackAddress(std::string_view address)
{
    // Compares address text and resolves nothing, so the name "localhost" gives false. The third
    // form is an IPv4 loopback address mapped into IPv6, whose hex letters may come in either
    // case.
    return address.substr(0, 4) == "127." || address == "::1" ||
           platform::LowerCase(address.substr(0, 11)) == "::ffff:127.";
}

// Clients recognise a device by its UniqueID, so these ids have to stay the same from one release
// to the next. The header's extern declaration gives this constant external linkage.
const char* const ConfiguredDevicesJson =
    "[{\"DeviceName\":\"OrvoSkySim Camera\",\"DeviceType\":\"Camera\",\"DeviceNumber\":0,"
    "\"UniqueID\":\"8d1f3a52-4b1c-4f0e-9a51-6c75a1e0c001\"},"
    "{\"DeviceName\":\"OrvoSkySim Mount\",\"DeviceType\":\"Telescope\",\"DeviceNumber\":0,"
    "\"UniqueID\":\"8d1f3a52-4b1c-4f0e-9a51-6c75a1e0c002\"},"
    "{\"DeviceName\":\"OrvoSkySim Focuser\",\"DeviceType\":\"Focuser\",\"DeviceNumber\":0,"
    "\"UniqueID\":\"8d1f3a52-4b1c-4f0e-9a51-6c75a1e0c003\"},"
    "{\"DeviceName\":\"OrvoSkySim Filter Wheel\",\"DeviceType\":\"FilterWheel\",\"DeviceNumber\":0,"
    "\"UniqueID\":\"8d1f3a52-4b1c-4f0e-9a51-6c75a1e0c004\"}]";

std::string ManagementDescriptionJson()
{
    return "{\"ServerName\":" + JsonString("OrvoSkySim") +
           ",\"Manufacturer\":\"OrvoAnalyser\",\"ManufacturerVersion\":\"1.0\",\"Location\":\"localhost\"}";
}

} // namespace skysim
