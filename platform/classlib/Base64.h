#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) as the class library's encoder writes it and a
// forgiving decoder reads it: characters outside the alphabet (line ends, blanks, padding) are
// skipped, and the leftover bits of a final incomplete group are dropped.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform
{

std::string EncodeBase64(std::string_view bytes);
std::string DecodeBase64(std::string_view text);

// The decoder one character at a time, for readers that decode while they stream.
class TBase64Decoder
{
public:
    // True when `ch` completed a byte, which is then in `byte`.
    bool Push(char ch, uint8_t& byte)
    {
        const int v = Value(ch);
        if (v < 0)
            return false;
        bits_ = (bits_ << 6) | uint32_t(v);
        count_ += 6;
        if (count_ < 8)
            return false;
        count_ -= 8;
        byte = uint8_t(bits_ >> count_);
        return true;
    }

    // The value of an alphabet character, -1 for any other character.
    static int Value(char ch)
    {
        if (ch >= 'A' && ch <= 'Z')
            return ch - 'A';
        if (ch >= 'a' && ch <= 'z')
            return ch - 'a' + 26;
        if (ch >= '0' && ch <= '9')
            return ch - '0' + 52;
        if (ch == '+')
            return 62;
        if (ch == '/')
            return 63;
        return -1;
    }

private:
    uint32_t bits_ = 0;
    int count_ = 0;
};

} // namespace platform
