#include "platform/classlib/Format.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform
{
namespace
{

struct TSpecifier
{
    bool left = false;
    bool zeroPad = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

[[noreturn]] void Fail(std::string_view pattern, const char* why)
{
    throw EConvertError("Format \"" + std::string(pattern) + "\": " + why);
}

// Reads a decimal count; at most six digits, so a silly width cannot ask for gigabytes.
int ReadCount(std::string_view pattern, size_t& pos)
{
    int value = 0;
    int digits = 0;
    while (pos < pattern.size() && pattern[pos] >= '0' && pattern[pos] <= '9')
    {
        if (++digits > 6)
            Fail(pattern, "width or precision too large");
        value = value * 10 + (pattern[pos++] - '0');
    }
    return value;
}

std::string Digits(uint64_t v, int base)
{
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, res.ptr);
    for (auto& c : s)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Pads `body` (with its sign, if any, in `sign`) to the width of the format item.
std::string Pad(const TSpecifier& item, std::string sign, std::string body)
{
    const int len = static_cast<int>(sign.size() + body.size());
    if (item.width <= len)
        return sign + body;
    const size_t fill = static_cast<size_t>(item.width - len);
    if (item.left)
        return sign + body + std::string(fill, ' ');
    if (item.zeroPad)
        return sign + std::string(fill, '0') + body;
    return std::string(fill, ' ') + sign + body;
}

std::string FormatInteger(const TSpecifier& item, const TFormatArg& arg, std::string_view pattern)
{
    std::string sign;
    uint64_t magnitude = 0;
    if (arg.Kind() == TFormatArg::TKind::Int)
    {
        const int64_t v = arg.Int();
        if (item.type == 'x' || item.type == 'u')
        {
            // A negative 32-bit value shows its 32-bit pattern, as the class library prints an Integer.
            magnitude = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
        }
        else if (v < 0)
        {
            sign = "-";
            magnitude = static_cast<uint64_t>(0) - static_cast<uint64_t>(v);
        }
        else
            magnitude = static_cast<uint64_t>(v);
    }
    else if (arg.Kind() == TFormatArg::TKind::UInt)
        magnitude = arg.UInt();
    else
        Fail(pattern, "integer expected");
    std::string body = Digits(magnitude, item.type == 'x' ? 16 : 10);
    if (item.precision > static_cast<int>(body.size()))
        body.insert(0, static_cast<size_t>(item.precision) - body.size(), '0');
    return Pad(item, sign, body);
}

std::string FormatFloatArg(const TSpecifier& item, const TFormatArg& arg, std::string_view pattern)
{
    if (arg.Kind() != TFormatArg::TKind::Float)
        Fail(pattern, "floating-point value expected");
    const double v = arg.Float();
    std::string text;
    if (item.type == 'f')
        text = FormatFixed(v, item.precision < 0 ? 2 : std::min(item.precision, 18));
    else
        text = FormatGeneral(v, item.precision < 0 ? 15 : std::clamp(item.precision, 1, 15));
    std::string sign;
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
    {
        sign = text.substr(0, 1);
        text.erase(0, 1);
    }
    TSpecifier s = item;
    if (!(text[0] >= '0' && text[0] <= '9'))
        s.zeroPad = false; // "Nan" and "Inf" are padded with blanks
    return Pad(s, sign, text);
}

} // namespace

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args)
{
    const std::vector<TFormatArg> list(args);
    std::string out;
    size_t next = 0;
    size_t pos = 0;
    while (pos < pattern.size())
    {
        const char c = pattern[pos++];
        if (c != '%')
        {
            out += c;
            continue;
        }
        if (pos < pattern.size() && pattern[pos] == '%')
        {
            out += '%';
            ++pos;
            continue;
        }
        TSpecifier item;
        // An explicit argument index "n:" comes first.
        const size_t save = pos;
        const int index = ReadCount(pattern, pos);
        if (pos < pattern.size() && pattern[pos] == ':' && pos > save)
        {
            next = static_cast<size_t>(index);
            ++pos;
        }
        else
            pos = save;
        if (pos < pattern.size() && pattern[pos] == '-')
        {
            item.left = true;
            ++pos;
        }
        if (pos < pattern.size() && pattern[pos] == '0')
            item.zeroPad = true;
        if (pos < pattern.size() && pattern[pos] >= '0' && pattern[pos] <= '9')
            item.width = ReadCount(pattern, pos);
        if (pos < pattern.size() && pattern[pos] == '.')
        {
            ++pos;
            item.precision = ReadCount(pattern, pos);
        }
        if (pos >= pattern.size())
            Fail(pattern, "incomplete format specifier");
        item.type = static_cast<char>(pattern[pos++] | 0x20); // types are case-blind
        if (next >= list.size())
            Fail(pattern, "missing argument");
        const TFormatArg& arg = list[next++];
        switch (item.type)
        {
        case 'd':
        case 'u':
        case 'x':
            out += FormatInteger(item, arg, pattern);
            break;
        case 'f':
        case 'g':
            out += FormatFloatArg(item, arg, pattern);
            break;
        case 's':
        {
            if (arg.Kind() != TFormatArg::TKind::Text)
                Fail(pattern, "text expected");
            std::string_view t = arg.Text();
            if (item.precision >= 0 && static_cast<size_t>(item.precision) < t.size())
                t = t.substr(0, static_cast<size_t>(item.precision));
            TSpecifier s = item;
            s.zeroPad = false;
            out += Pad(s, {}, std::string(t));
            break;
        }
        default:
            Fail(pattern, "unknown format type");
        }
    }
    return out;
}

} // namespace platform
