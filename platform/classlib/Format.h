#pragma once
// Format with the class library's rules: "%" [index ":"] ["-"] [width] ["." precision] type,
// types d (decimal, precision = least digits), u (unsigned), x (upper-case hexadecimal),
// s (text, precision = most bytes), f (fixed, 2 decimals unless told), g (general, 15
// significant digits unless told) and "%%". Numbers always use the point. One deviation from the
// class library: a width written with a leading zero ("%04.1f", "%05d") pads with zeros after the
// sign, as the suite's coordinate texts show them; the class library pads those with blanks.
// A pattern that asks for a missing argument or the wrong kind raises EConvertError.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform
{

class TFormatArg
{
public:
    enum class TKind
    {
        Int,
        UInt,
        Float,
        Text
    };

    template <class T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool>) TFormatArg(T v)
        : kind_(TKind::Int), int_(v)
    {
    }
    template <class T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        TFormatArg(T v)
        : kind_(TKind::UInt), uint_(v)
    {
    }
    TFormatArg(double v) : kind_(TKind::Float), float_(v) {}
    TFormatArg(float v) : kind_(TKind::Float), float_(v) {}
    TFormatArg(std::string_view v) : kind_(TKind::Text), text_(v) {}
    TFormatArg(const std::string& v) : kind_(TKind::Text), text_(v) {}
    TFormatArg(const char* v) : kind_(TKind::Text), text_(v) {}

    TKind Kind() const { return kind_; }
    int64_t Int() const { return int_; }
    uint64_t UInt() const { return uint_; }
    double Float() const { return float_; }
    std::string_view Text() const { return text_; }

private:
    TKind kind_;
    int64_t int_ = 0;
    uint64_t uint_ = 0;
    double float_ = 0;
    std::string_view text_;
};

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args);

} // namespace platform
