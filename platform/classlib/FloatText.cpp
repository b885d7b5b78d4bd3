// Number texts as the class library writes and reads them.
//
// The class library does not print the exact binary value. It takes a 17-digit decimal text
// of it (correctly rounded for the general and fixed formats, rounded half away from zero for
// the format patterns) and rounds that text half away from zero at the requested place; the
// general format and fixed texts of up to 12 digits round to 15 significant digits on the way.
// So 1.005 gives "1.01" with two fixed decimals but "1.00" through the pattern "0.00", and 0.5
// gives "1" with no decimals while Round(0.5) is 0. tests/data/numfmt_golden.tsv holds the
// class library's own texts for a table of values; within a few units in the last place of a
// decimal tie its own digit generation is not exact, and there our texts may differ from it.

#include "platform/classlib/FloatText.h"

#include "platform/classlib/Exception.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

namespace platform
{

namespace
{

// Significant digits of the decimal text that the format patterns round.
constexpr int kPatternDigits = 17;

// |value| = 0.d1 d2 d3 ... x 10^(exponent + 1), i.e. d1.d2 d3 ... x 10^exponent.
struct TDecimal
{
    std::string digits; // no leading zero; "0" stands for zero
    int exponent = 0;
    bool IsZero() const { return digits == "0"; }
};

// Correctly rounded decimal digits of |value| (finite), `count` significant digits.
TDecimal DecimalDigits(double value, int count)
{
    TDecimal d;
    value = std::fabs(value);
    if (value == 0)
    {
        d.digits = "0";
        return d;
    }
    char buf[128];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, count - 1);
    const std::string_view text(buf, res.ptr - buf);
    const size_t ePos = text.find('e');
    for (size_t i = 0; i < ePos; ++i)
        if (text[i] != '.')
            d.digits += text[i];
    int exponent = 0;
    std::string_view expText = text.substr(ePos + 1);
    if (!expText.empty() && expText[0] == '+')
        expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    d.exponent = exponent;
    return d;
}

void StripTrailingZeros(TDecimal& d)
{
    while (d.digits.size() > 1 && d.digits.back() == '0')
        d.digits.pop_back();
}

void RoundHalfUp(TDecimal& d, int keep);

// The format patterns' digits: the exact value rounded half away from zero to 17 digits.
// This differs from the correctly rounded text only when the value has exactly 18 significant
// digits ending in 5 (-84136898852196.5625 gives ...196.563 there, not ...196.562).
TDecimal PatternDigits(double magnitude)
{
    TDecimal d = DecimalDigits(magnitude, kPatternDigits + 1);
    if (d.digits.size() == static_cast<size_t>(kPatternDigits + 1) && d.digits.back() == '5')
    {
        const TDecimal longer = DecimalDigits(magnitude, kPatternDigits + 40);
        if (longer.digits.find_first_not_of('0', kPatternDigits + 1) == std::string::npos)
        {
            RoundHalfUp(d, kPatternDigits);
            return d;
        }
    }
    return DecimalDigits(magnitude, kPatternDigits);
}

// Keeps `keep` significant digits, rounding the dropped part half away from zero. keep <= 0
// rounds at a place left of the first digit: the result is zero or one unit of that place.
// The rounding of digits[0 .. keep) half up by digit `keep` (0 <= keep, a digit there), in place:
// true when the carry ran out of the first digit, which the caller then writes as a '1' in front.
bool CarryHalfUp(char* digits, int keep)
{
    if (digits[keep] < '5')
        return false;
    int i = keep - 1;
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i < 0)
        return true;
    ++digits[i];
    return false;
}

void RoundHalfUp(TDecimal& d, int keep)
{
    if (d.IsZero() || keep >= static_cast<int>(d.digits.size()))
        return;
    if (keep < 0)
    {
        d.digits = "0";
        d.exponent = 0;
        return;
    }
    const bool carry = CarryHalfUp(d.digits.data(), keep);
    d.digits.resize(keep);
    if (carry)
    {
        d.digits.insert(d.digits.begin(), '1');
        ++d.exponent;
    }
    if (d.digits.empty())
    {
        d.digits = "0";
        d.exponent = 0;
        return;
    }
    StripTrailingZeros(d);
}

// Digit i of the integer/fraction layout: position p (0 = units, 1 = tenths, -1 = tens ...).
char DigitAtPlace(const TDecimal& d, int place)
{
    // place p corresponds to digit index exponent + p (digit 0 has place -exponent).
    const int index = d.exponent + place;
    if (d.IsZero() || index < 0 || index >= static_cast<int>(d.digits.size()))
        return '0';
    return d.digits[index];
}

// Integer part of d as text ("0" when below one).
std::string IntegerText(const TDecimal& d)
{
    if (d.IsZero() || d.exponent < 0)
        return "0";
    std::string s;
    for (int place = -d.exponent; place <= 0; ++place)
        s += DigitAtPlace(d, place);
    return s;
}

std::string FractionText(const TDecimal& d, int decimals)
{
    std::string s;
    for (int place = 1; place <= decimals; ++place)
        s += DigitAtPlace(d, place);
    return s;
}

std::string NonFiniteText(double value)
{
    if (std::isnan(value))
        return "Nan";
    return value > 0 ? "+Inf" : "-Inf";
}

// Rounds to `decimals` places, half away from zero, on the decimal text of `sigDigits` digits.
TDecimal RoundToDecimals(TDecimal d, int decimals)
{
    RoundHalfUp(d, d.exponent + 1 + decimals);
    return d;
}

// One section of a FormatFloat pattern, taken apart.
struct TPatternSection
{
    std::string prefix;
    std::string suffix;
    int intZeros = 0;
    int intHashes = 0;
    int fracZeros = 0;
    int fracHashes = 0;
    bool hasExponent = false;
    char exponentLetter = 'E';
    bool exponentPlus = false;
    int exponentDigits = 0;
};

std::vector<std::string> SplitSections(std::string_view pattern)
{
    std::vector<std::string> sections(1);
    char quote = 0;
    for (const char c : pattern)
    {
        if (quote)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '\'' || c == '"')
            quote = c;
        else if (c == ';')
        {
            sections.emplace_back();
            continue;
        }
        sections.back() += c;
    }
    return sections;
}

TPatternSection ParseSection(std::string_view s)
{
    TPatternSection p;
    bool inNumber = false;
    bool numberDone = false;
    bool afterPoint = false;
    char quote = 0;
    auto literal = [&](char c) { (inNumber || numberDone ? p.suffix : p.prefix) += c; };
    for (size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        if (quote)
        {
            if (c == quote)
                quote = 0;
            else
                literal(c);
            continue;
        }
        if (c == '\'' || c == '"')
        {
            quote = c;
            if (inNumber)
            {
                inNumber = false;
                numberDone = true;
            }
            continue;
        }
        const bool placeholder = c == '0' || c == '#' || c == '.' || c == ',';
        if (placeholder && !numberDone)
        {
            inNumber = true;
            if (c == '.')
                afterPoint = true;
            else if (c == '0')
                ++(afterPoint ? p.fracZeros : p.intZeros);
            else if (c == '#')
                ++(afterPoint ? p.fracHashes : p.intHashes);
            // "," asks for grouping, which our texts never carry.
            continue;
        }
        if ((c == 'E' || c == 'e') && inNumber && !p.hasExponent && i + 1 < s.size() &&
            (s[i + 1] == '+' || s[i + 1] == '-'))
        {
            p.hasExponent = true;
            p.exponentLetter = c;
            p.exponentPlus = s[i + 1] == '+';
            i += 2;
            while (i < s.size() && s[i] == '0')
            {
                ++p.exponentDigits;
                ++i;
            }
            --i;
            inNumber = false;
            numberDone = true;
            continue;
        }
        if (inNumber)
        {
            inNumber = false;
            numberDone = true;
        }
        literal(c);
    }
    return p;
}

std::string FormatFixedSection(const TPatternSection& p, double magnitude)
{
    const int decimals = p.fracZeros + p.fracHashes;
    const TDecimal d = RoundToDecimals(PatternDigits(magnitude), decimals);
    std::string intPart = IntegerText(d);
    if (intPart == "0" && p.intZeros == 0)
        intPart.clear();
    while (static_cast<int>(intPart.size()) < p.intZeros)
        intPart.insert(intPart.begin(), '0');
    std::string frac = FractionText(d, decimals);
    // A non-zero value that rounds to zero keeps every decimal ("0.000" for 0.0001 and "0.0##").
    const bool roundedAway = d.IsZero() && magnitude != 0;
    while (!roundedAway && static_cast<int>(frac.size()) > p.fracZeros && frac.back() == '0')
        frac.pop_back();
    return frac.empty() ? intPart : intPart + "." + frac;
}

std::string FormatExponentSection(const TPatternSection& p, double magnitude)
{
    const int decimals = p.fracZeros + p.fracHashes;
    TDecimal d = PatternDigits(magnitude);
    RoundHalfUp(d, 1 + decimals);
    const int exponent = d.IsZero() ? 0 : d.exponent;
    std::string mantissa(1, d.digits[0]);
    std::string frac;
    for (int i = 1; i <= decimals; ++i)
        frac += i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
    while (static_cast<int>(frac.size()) > p.fracZeros && frac.back() == '0')
        frac.pop_back();
    if (!frac.empty())
        mantissa += "." + frac;
    std::string expDigits = std::to_string(std::abs(exponent));
    while (static_cast<int>(expDigits.size()) < p.exponentDigits)
        expDigits.insert(expDigits.begin(), '0');
    std::string sign = exponent < 0 ? "-" : (p.exponentPlus ? "+" : "");
    return mantissa + p.exponentLetter + sign + expDigits;
}

// Strict grammar check: [+-] digits [. digits] [(e|E) [+-] digits], at least one mantissa digit.
// Also reports the decimal magnitude estimate used to tell overflow from underflow.
bool CheckFloatGrammar(std::string_view s, long long& magnitude)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    int intDigits = 0;
    int leadingZeros = 0;
    bool seenNonZero = false;
    int firstNonZeroPlace = 0; // digits before the point up to the first non-zero digit
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    {
        if (s[i] != '0')
            seenNonZero = true;
        else if (!seenNonZero)
            ++leadingZeros;
        ++intDigits;
        ++i;
    }
    int fracDigits = 0;
    int fracLeadingZeros = 0;
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        {
            if (s[i] != '0')
                seenNonZero = true;
            else if (!seenNonZero)
                ++fracLeadingZeros;
            ++fracDigits;
            ++i;
        }
    }
    if (intDigits + fracDigits == 0)
        return false;
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        const size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        {
            if (exponent < 100000000)
                exponent = exponent * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start)
            return false;
        if (negative)
            exponent = -exponent;
    }
    if (i != s.size())
        return false;
    firstNonZeroPlace = intDigits - leadingZeros > 0 ? intDigits - leadingZeros : -fracLeadingZeros;
    magnitude = exponent + firstNonZeroPlace;
    return true;
}

template <typename T> bool TryStrToInteger(std::string_view text, T& value)
{
    if (!text.empty() && text[0] == '+')
    {
        text.remove_prefix(1);
        if (text.empty() || text[0] < '0' || text[0] > '9')
            return false;
    }
    T v{};
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
        return false;
    value = v;
    return true;
}

template <typename T> bool TryIniInteger(std::string_view text, T& value)
{
    using TUnsigned = std::make_unsigned_t<T>;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X"))
        base = 16, text.remove_prefix(2);
    else if (text.starts_with("$"))
        base = 16, text.remove_prefix(1);
    else if (text.starts_with("&"))
        base = 8, text.remove_prefix(1);
    else if (text.starts_with("%"))
        base = 2, text.remove_prefix(1);
    TUnsigned magnitude = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size())
        return false;
    if (base != 10)
    {
        // A bit pattern of the type's width, then the sign.
        const TUnsigned pattern = negative ? TUnsigned(TUnsigned(0) - magnitude) : magnitude;
        value = std::bit_cast<T>(pattern);
        return true;
    }
    const TUnsigned limit = TUnsigned(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    if (magnitude > limit)
        return false;
    value = negative ? std::bit_cast<T>(TUnsigned(TUnsigned(0) - magnitude)) : T(magnitude);
    return true;
}

// The general format of `value` from its decimal digits `d`.
std::string GeneralText(double value, TDecimal d, int precision)
{
    if (precision < 1 || precision > 15)
        precision = 15;
    RoundHalfUp(d, precision);
    StripTrailingZeros(d);
    const std::string sign = value < 0 ? "-" : "";
    // Fixed notation from 0.00001 up to `precision` integer digits, judged after rounding.
    if (d.exponent >= -5 && d.exponent < precision)
    {
        const int decimals = std::max(0, static_cast<int>(d.digits.size()) - 1 - d.exponent);
        const std::string frac = FractionText(d, decimals);
        return sign + IntegerText(d) + (frac.empty() ? "" : "." + frac);
    }
    std::string text = sign + d.digits.substr(0, 1);
    if (d.digits.size() > 1)
        text += "." + d.digits.substr(1);
    return text + "E" + std::to_string(d.exponent);
}

} // namespace

int64_t Round(double value)
{
    const double r = std::nearbyint(value);
    // 2^63 is the first double outside the range of int64_t.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EConvertError("cannot round " + FloatToStr(value) + " to a 64-bit integer");
    return static_cast<int64_t>(r);
}

std::string FormatGeneral(double value, int precision)
{
    if (!std::isfinite(value))
        return NonFiniteText(value);
    if (value == 0)
        return "0";
    TDecimal d = DecimalDigits(value, 17);
    RoundHalfUp(d, 15);
    return GeneralText(value, d, precision);
}

std::string FloatToStr(double value)
{
    return FormatGeneral(value, 15);
}

constexpr size_t kMaxFixedLength = 255;

namespace
{

// FormatFixed's decimal text on the stack: the steps of TDecimal (17 correctly rounded digits,
// RoundHalfUp) without the heap texts, since the wavefront writers format hundreds of
// thousands of values per file. `zero` stands for TDecimal's "0".
struct TFixedDigits
{
    char digits[24];
    int count = 0;
    int exponent = 0;
    bool zero = true;
};

TFixedDigits FixedDigits(double value)
{
    TFixedDigits d;
    if (value == 0)
        return d;
    // "d.dddddddddddddddde+XX": 17 significant digits and the exponent.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 16);
    d.digits[0] = buf[0];
    std::copy(buf + 2, buf + 18, d.digits + 1);
    d.count = 17;
    const char* e = buf + 19; // after the 'e'
    if (*e == '+')
        ++e;
    std::from_chars(e, res.ptr, d.exponent);
    d.zero = false;
    return d;
}

// RoundHalfUp on TFixedDigits.
void RoundFixedHalfUp(TFixedDigits& d, int keep)
{
    if (d.zero || keep >= d.count)
        return;
    if (keep < 0)
    {
        d = TFixedDigits();
        return;
    }
    const bool carry = CarryHalfUp(d.digits, keep);
    d.count = keep;
    if (carry)
    {
        std::copy_backward(d.digits, d.digits + d.count, d.digits + d.count + 1);
        d.digits[0] = '1';
        ++d.count;
        ++d.exponent;
    }
    if (d.count == 0)
    {
        d = TFixedDigits();
        return;
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0')
        --d.count;
}

// The digit at `place` (0 = units, 1 = tenths, -1 = tens ...), as DigitAtPlace.
char FixedDigitAt(const TFixedDigits& d, int place)
{
    const int index = d.exponent + place;
    if (d.zero || index < 0 || index >= d.count)
        return '0';
    return d.digits[index];
}

// A fixed text longer than the class library's short strings: an exponent text of two
// significant digits, rounded from the 15-digit form ("1.5E+252").
std::string LongFixedText(double value)
{
    TDecimal e = DecimalDigits(value, 17);
    RoundHalfUp(e, 15);
    RoundHalfUp(e, 2);
    const char second = e.digits.size() > 1 ? e.digits[1] : '0';
    return (value < 0 ? "-" : "") + std::string(1, e.digits[0]) + "." + second + "E+" + std::to_string(e.exponent);
}

} // namespace

std::string FormatFixed(double value, int digits)
{
    if (!std::isfinite(value))
        return NonFiniteText(value);
    digits = std::clamp(digits, 0, 18); // the class library's limit
    TFixedDigits d = FixedDigits(value);
    // Texts of up to 12 digits are taken from the 15-digit form first, as the class library
    // does (1078.4999999999995 gives 1079), longer ones straight from the 17 digits.
    if (d.exponent + 1 + digits < 13)
        RoundFixedHalfUp(d, 15);
    RoundFixedHalfUp(d, d.exponent + 1 + digits);
    // The integer part has at most 309 digits.
    char text[1 + 310 + 1 + 18];
    char* out = text;
    if (value < 0 && !d.zero)
        *out++ = '-';
    if (d.zero || d.exponent < 0)
        *out++ = '0';
    else
        for (int place = -d.exponent; place <= 0; ++place)
            *out++ = FixedDigitAt(d, place);
    if (digits > 0)
    {
        *out++ = '.';
        for (int place = 1; place <= digits; ++place)
            *out++ = FixedDigitAt(d, place);
    }
    // The class library's texts are short strings: longer ones (from about 1e252 on) are
    // written in the exponent form.
    if (size_t(out - text) > kMaxFixedLength)
        return LongFixedText(value);
    return std::string(text, out);
}

std::string FormatFloat(std::string_view pattern, double value)
{
    if (!std::isfinite(value))
        return FloatToStr(value);
    const std::vector<std::string> sections = SplitSections(pattern);
    std::string section = sections[0];
    bool writeMinus = value < 0;
    if (value == 0 && sections.size() >= 3)
        section = sections[2];
    else if (value < 0 && sections.size() >= 2)
    {
        section = sections[1];
        writeMinus = false;
    }
    // An empty section (or pattern) means the general format, as in the class library.
    if (section.empty())
        return FloatToStr(value);
    const TPatternSection p = ParseSection(section);
    const double magnitude = std::fabs(value);
    if (p.hasExponent)
        return (writeMinus ? "-" : "") + p.prefix + FormatExponentSection(p, magnitude) + p.suffix;
    // Plain patterns show at most 17 integer digits; beyond, the general format takes over,
    // rounded from the 18-digit text of the class library's extended-precision path.
    if (PatternDigits(magnitude).exponent >= 17)
        return GeneralText(value, DecimalDigits(value, 18), 15);
    return (writeMinus ? "-" : "") + p.prefix + FormatFixedSection(p, magnitude) + p.suffix;
}

bool TryStrToFloat(std::string_view text, double& value)
{
    long long magnitude = 0;
    if (!CheckFloatGrammar(text, magnitude))
        return false;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-')
        text.remove_prefix(1);
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range)
    {
        // Too small to represent reads as zero; too large is an error, not an infinity.
        if (magnitude > 0)
            return false;
        v = 0;
    }
    else if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(v))
        return false;
    value = negative ? -v : v;
    return true;
}

bool TryStrToInt(std::string_view text, int32_t& value)
{
    return TryStrToInteger(text, value);
}

bool TryStrToInt64(std::string_view text, int64_t& value)
{
    return TryStrToInteger(text, value);
}

bool TryIniStrToInt(std::string_view text, int32_t& value)
{
    return TryIniInteger(text, value);
}

bool TryIniStrToInt64(std::string_view text, int64_t& value)
{
    return TryIniInteger(text, value);
}

} // namespace platform
