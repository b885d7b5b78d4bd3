// String routines with the class library's rules (ASCII case folding, Trim of codes <= 32).

#include "platform/classlib/Strings.h"

#include <algorithm>

namespace platform
{

namespace
{

bool IsBlank(char c)
{
    // Where char is signed, a byte from 0x80 up would be negative and pass as blank without the
    // cast, so trimming would eat into UTF-8 letters.
    return static_cast<unsigned char>(c) <= 32;
}

char UpperChar(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerChar(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string Trim(std::string_view s)
{
    // The string from TrimLeft lives until the end of this full expression, so the view TrimRight
    // takes of it stays valid while it copies.
    return TrimRight(TrimLeft(s));
}

std::string TrimLeft(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s)
{
    size_t n = s.size();
    // Testing n first keeps s[n - 1] in range; an all-blank text runs down to 0 and gives "".
    while (n > 0 && IsBlank(s[n - 1]))
        --n;
    return std::string(s.substr(0, n));
}

std::string UpperCase(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = UpperChar(c);
    return r;
}

std::string LowerCase(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        c = LowerChar(c);
    return r;
}

bool SameText(std::string_view a, std::string_view b)
{
    return CompareText(a, b) == 0;
}

// The sign alone carries meaning: "ab" against "ABC" agrees on two bytes and gives 2 - 3 = -1.
// Folding upwards puts "_" (95) after the letters (65 to 90).
int CompareText(std::string_view a, std::string_view b)
{
    // The class library compares the upper-cased bytes as unsigned values, then the lengths.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const int ca = static_cast<unsigned char>(UpperChar(a[i]));
        const int cb = static_cast<unsigned char>(UpperChar(b[i]));
        if (ca != cb)
            return ca - cb;
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool StartsText(std::string_view prefix, std::string_view s)
{
    // An empty prefix matches any text.
    return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to)
{
    // An empty `from` would be found at pos again and again without moving it, so the loop would
    // never end.
    if (from.empty())
        return std::string(s);
    std::string r;
    size_t pos = 0;
    for (;;)
    {
        const size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        r.append(s.substr(pos, hit - pos));
        r.append(to);
        // The search goes on behind the match in the source, so inserted text is never searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    r.append(s.substr(pos));
    return r;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i];
        if (c != '\r' && c != '\n')
        {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        // CR LF is stepped over as one line end, while two LFs in a row leave an empty line:
        // "a\r\n\nb" gives "a", "" and "b".
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    // After a final line end start equals the size, so nothing is added; an empty text gives no
    // lines.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd)
{
    std::string r;
    for (const std::string& line : lines)
    {
        r += line;
        r += lineEnd;
    }
    return r;
}

} // namespace platform
