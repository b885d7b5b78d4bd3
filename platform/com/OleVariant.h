#pragma once
// An automation variant with value semantics over the driver interface's OrvoVariant: copies
// are deep (strings and arrays copied, dispatch objects referenced again), and the conversions
// follow the class library's variant rules, raising EVariantError where a value cannot convert.

#include "platform/classlib/Exception.h"
#include "platform/com/OrvoComAbi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::com
{

// A value that cannot be converted to the type asked for, or an array access out of range.
class EVariantError : public Exception
{
public:
    using Exception::Exception;
};

class TOleVariant
{
public:
    TOleVariant() = default;
    ~TOleVariant() { Clear(); }
    TOleVariant(const TOleVariant& other);
    TOleVariant(TOleVariant&& other) noexcept;
    TOleVariant& operator=(const TOleVariant& other);
    TOleVariant& operator=(TOleVariant&& other) noexcept;

    static TOleVariant FromInt32(int32_t v);
    static TOleVariant FromInt64(int64_t v);
    static TOleVariant FromDouble(double v);
    static TOleVariant FromBool(bool v);
    static TOleVariant FromString(const std::string& v);
    // Keeps a reference of its own to the object (AddRef).
    static TOleVariant FromDispatch(OrvoDispatch* v);
    // A deep copy of a raw variant that stays its owner's.
    static TOleVariant Copy(const OrvoVariant& raw);
    // Takes over a raw variant (and what it owns); the raw one is left empty.
    static TOleVariant Adopt(OrvoVariant& raw);

    uint16_t Type() const { return v_.vt; }
    bool IsEmpty() const { return v_.vt == ORVO_VT_EMPTY; }
    bool IsArray() const { return (v_.vt & ORVO_VT_ARRAY) != 0; }
    bool IsDispatch() const { return v_.vt == ORVO_VT_DISPATCH && v_.value.dispatch; }
    OrvoDispatch* Dispatch() const { return v_.vt == ORVO_VT_DISPATCH ? v_.value.dispatch : nullptr; }
    const OrvoSafeArray* Array() const { return IsArray() ? v_.value.array : nullptr; }
    void Clear();

    // Conversions; EVariantError when the value does not convert.
    int32_t ToInt32() const;
    int64_t ToInt64() const;
    double ToDouble() const;
    bool ToBool() const;
    std::string ToString() const;

    // The raw variant, for the calls of the driver interface.
    const OrvoVariant& Raw() const { return v_; }
    OrvoVariant& Raw() { return v_; }

private:
    OrvoVariant v_{};
};

// Array helpers, with the class library's rules for variant arrays.
int32_t ArrayDims(const OrvoSafeArray& a);
int32_t ArrayLowBound(const OrvoSafeArray& a, int32_t dim);  // dim 1-based
int32_t ArrayHighBound(const OrvoSafeArray& a, int32_t dim); // dim 1-based
// Element at the given indices (one per dimension, with the array's bounds) as a variant;
// EVariantError when out of range, the data is missing or the element type is not supported.
TOleVariant ArrayElement(const OrvoSafeArray& a, const std::vector<int32_t>& indices);

// A new array (malloc'd, as the driver interface expects) of `elementType` with the given bounds;
// elements zeroed. For drivers and tests.
OrvoSafeArray* CreateSafeArray(uint16_t elementType, const std::vector<OrvoSafeArrayBound>& bounds);
void DestroySafeArray(OrvoSafeArray* a);
// Bytes per element of an element type; 0 for types an array cannot hold.
uint32_t ElementSizeOf(uint16_t elementType);
// A malloc'd copy of a text, for strings handed across the interface.
char* AllocString(const std::string& text);

// Frees what a raw variant owns and leaves it empty.
void ClearRaw(OrvoVariant& v);

} // namespace platform::com
