/*
 * Packs bytes into 24-bit groups written as four 6-bit characters, and reads text back through one
 * stateful decoder that carries leftover bits between characters.
 */
#include "platform/classlib/Base64.h"

namespace platform
{

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    // Four characters per started group of three: 4 bytes give 6 / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        // Without the uint8_t step, a negative char would sign-extend and overwrite the
        // neighbouring bytes' bits.
        const uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0)
    {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2)
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // One leftover byte fills only two characters: "M" becomes "TQ==".
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string DecodeBase64(std::string_view text)
{
    std::string bytes;
    // The extra 3 covers an unpadded tail, which the division drops.
    bytes.reserve(text.size() / 4 * 3 + 3);
    TBase64Decoder decoder;
    uint8_t byte = 0;
    for (const char ch : text)
        if (decoder.Push(ch, byte))
            bytes += char(byte);
    return bytes;
}

} // namespace platform
