/*
 * Holds the ownership and conversion rules for variants and arrays passed over the driver
 * interface. CopyRaw and ClearRaw are the matching pair beneath TOleVariant: one duplicates what a
 * raw variant owns, the other frees it, and both descend into arrays whose elements are variants.
 * The integer conversions meet in ToInt64, which the other numeric conversions fall back on for
 * types they don't treat themselves. Strings and array blocks come from malloc or calloc and go
 * back through free, so either side of the interface can release them.
 */
#include "platform/com/OleVariant.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::com
{

namespace
{

// The array flag is masked off, so an array is named after its element type; CannotConvert adds
// the "Array of" prefix.
const char* TypeName(uint16_t vt)
{
    switch (vt & ~ORVO_VT_ARRAY)
    {
    case ORVO_VT_EMPTY:
        return "Empty";
    case ORVO_VT_NULL:
        return "Null";
    case ORVO_VT_I1:
    case ORVO_VT_I2:
    case ORVO_VT_I4:
    case ORVO_VT_I8:
    case ORVO_VT_UI1:
    case ORVO_VT_UI2:
    case ORVO_VT_UI4:
    case ORVO_VT_UI8:
        return "Integer";
    case ORVO_VT_R4:
    case ORVO_VT_R8:
        return "Double";
    case ORVO_VT_BSTR:
        return "String";
    case ORVO_VT_BOOL:
        return "Boolean";
    case ORVO_VT_DISPATCH:
        return "Dispatch";
    default:
        return "Unknown";
    }
}

// The number in the message is the whole type word, flag included: an array of I2 is 0x2000 + 2
// and reads "Array of Integer (8194)".
[[noreturn]] void CannotConvert(const OrvoVariant& v, const char* to)
{
    const std::string from = (v.vt & ORVO_VT_ARRAY) ? std::string("Array of ") + TypeName(v.vt) : TypeName(v.vt);
    throw EVariantError("Invalid variant type cast from " + from + " (" + std::to_string(v.vt) + ") to " + to);
}

// Declared ahead because CopyRaw and CopyArray call each other: an array may hold variants that
// hold arrays.
OrvoSafeArray* CopyArray(const OrvoSafeArray* a);

// Overwrites the target without freeing it, so the target must own nothing on entry. The flat copy
// comes first; then an owned pointer is replaced by a duplicate, or, for a dispatch object, the
// same pointer gains a reference.
void CopyRaw(const OrvoVariant& from, OrvoVariant& to)
{
    to = from;
    if (from.vt == ORVO_VT_BSTR)
        to.value.bstr = from.value.bstr ? AllocString(from.value.bstr) : nullptr;
    else if (from.vt == ORVO_VT_DISPATCH && from.value.dispatch)
        from.value.dispatch->vtbl->AddRef(from.value.dispatch);
    else if (from.vt & ORVO_VT_ARRAY)
        to.value.array = CopyArray(from.value.array);
}

// Product of the extents: 3 by 2 gives 6, and one empty dimension makes it 0. The loop stops at
// ORVO_COM_MAX_DIMS because bounds has no more entries than that, whatever dims says.
size_t ElementCount(const OrvoSafeArray& a)
{
    size_t n = 1;
    for (int d = 0; d < a.dims && d < ORVO_COM_MAX_DIMS; ++d)
        n *= a.bounds[d].elements;
    return a.dims == 0 ? 0 : n;
}

OrvoSafeArray* CopyArray(const OrvoSafeArray* a)
{
    if (!a)
        return nullptr;
    auto* copy = static_cast<OrvoSafeArray*>(std::calloc(1, sizeof(OrvoSafeArray)));
    *copy = *a;
    // The header copy brought the source's data pointer along. It is dropped at once, so that the
    // early return below can't leave two arrays that would free the same block.
    copy->data = nullptr;
    const size_t n = ElementCount(*a);
    if (!a->data || n == 0)
        return copy;
    copy->data = std::calloc(n, a->elementSize ? a->elementSize : 1);
    // Strings and variants own memory and are duplicated one by one; a plain byte copy would have
    // both arrays freeing the same pointers.
    if (a->elementType == ORVO_VT_BSTR)
        for (size_t i = 0; i < n; ++i)
        {
            const char* s = static_cast<char* const*>(a->data)[i];
            static_cast<char**>(copy->data)[i] = s ? AllocString(s) : nullptr;
        }
    else if (a->elementType == ORVO_VT_VARIANT)
        for (size_t i = 0; i < n; ++i)
            CopyRaw(static_cast<const OrvoVariant*>(a->data)[i], static_cast<OrvoVariant*>(copy->data)[i]);
    else
        std::memcpy(copy->data, a->data, n * a->elementSize);
    return copy;
}

int64_t DoubleToInt64(double d, const OrvoVariant& v)
{
    // The limit lies a little under 2^63 (about 9.223e18), so the rounded result fits an int64_t.
    // NaN and infinities are refused as well. The variant is passed in only for the error message.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
        CannotConvert(v, "Int64");
    return platform::Round(d);
}

// Returns false for a null string, so callers need no check of their own.
bool TextToDouble(const char* s, double& d)
{
    return s && platform::TryStrToFloat(platform::Trim(s), d);
}

} // namespace

TOleVariant::TOleVariant(const TOleVariant& other)
{
    CopyRaw(other.v_, v_);
}

TOleVariant::TOleVariant(TOleVariant&& other) noexcept : v_(other.v_)
{
    // Ownership moves with the bits and no reference count changes; emptying the source keeps its
    // destructor from freeing the value.
    other.v_ = OrvoVariant{};
}

TOleVariant& TOleVariant::operator=(const TOleVariant& other)
{
    if (this != &other)
    {
        // The copy is finished before the old value is freed, so an exception while copying leaves
        // this variant as it was.
        OrvoVariant copy{};
        CopyRaw(other.v_, copy);
        Clear();
        v_ = copy;
    }
    return *this;
}

TOleVariant& TOleVariant::operator=(TOleVariant&& other) noexcept
{
    // Moving a variant onto itself would otherwise clear the value before taking it.
    if (this != &other)
    {
        Clear();
        v_ = other.v_;
        other.v_ = OrvoVariant{};
    }
    return *this;
}

TOleVariant TOleVariant::FromInt32(int32_t v)
{
    TOleVariant r;
    r.v_.vt = ORVO_VT_I4;
    r.v_.value.i4 = v;
    return r;
}

TOleVariant TOleVariant::FromInt64(int64_t v)
{
    TOleVariant r;
    r.v_.vt = ORVO_VT_I8;
    r.v_.value.i8 = v;
    return r;
}

TOleVariant TOleVariant::FromDouble(double v)
{
    TOleVariant r;
    r.v_.vt = ORVO_VT_R8;
    r.v_.value.r8 = v;
    return r;
}

TOleVariant TOleVariant::FromBool(bool v)
{
    TOleVariant r;
    r.v_.vt = ORVO_VT_BOOL;
    r.v_.value.boolVal = v ? ORVO_VARIANT_TRUE : ORVO_VARIANT_FALSE;
    return r;
}

TOleVariant TOleVariant::FromString(const std::string& v)
{
    TOleVariant r;
    r.v_.vt = ORVO_VT_BSTR;
    r.v_.value.bstr = AllocString(v);
    return r;
}

TOleVariant TOleVariant::FromDispatch(OrvoDispatch* v)
{
    TOleVariant r;
    r.v_.vt = ORVO_VT_DISPATCH;
    // A null pointer is accepted and keeps the dispatch type: IsDispatch() is then false, yet the
    // variant is not empty and converting it to a number throws.
    r.v_.value.dispatch = v;
    if (v)
        v->vtbl->AddRef(v);
    return r;
}

TOleVariant TOleVariant::Copy(const OrvoVariant& raw)
{
    TOleVariant r;
    CopyRaw(raw, r.v_);
    return r;
}

TOleVariant TOleVariant::Adopt(OrvoVariant& raw)
{
    TOleVariant r;
    r.v_ = raw;
    raw = OrvoVariant{};
    return r;
}

void TOleVariant::Clear()
{
    ClearRaw(v_);
}

void ClearRaw(OrvoVariant& v)
{
    if (v.vt == ORVO_VT_BSTR)
        std::free(v.value.bstr);
    else if (v.vt == ORVO_VT_DISPATCH && v.value.dispatch)
        v.value.dispatch->vtbl->Release(v.value.dispatch);
    else if (v.vt & ORVO_VT_ARRAY)
        DestroySafeArray(v.value.array);
    // Back to empty, so clearing again, as the destructor does after an explicit Clear, frees
    // nothing twice.
    v = OrvoVariant{};
}

// Empty counts as 0, while Null, dispatch objects and arrays end in the default branch and throw.
int64_t TOleVariant::ToInt64() const
{
    switch (v_.vt)
    {
    case ORVO_VT_EMPTY:
        return 0;
    case ORVO_VT_I1:
        return v_.value.i1;
    case ORVO_VT_I2:
        return v_.value.i2;
    case ORVO_VT_I4:
        return v_.value.i4;
    case ORVO_VT_I8:
        return v_.value.i8;
    case ORVO_VT_UI1:
        return v_.value.ui1;
    case ORVO_VT_UI2:
        return v_.value.ui2;
    case ORVO_VT_UI4:
        return v_.value.ui4;
    case ORVO_VT_UI8:
        // The upper half of the unsigned range has no int64_t counterpart: 2^63 and above throw
        // instead of turning negative.
        if (v_.value.ui8 > uint64_t(std::numeric_limits<int64_t>::max()))
            CannotConvert(v_, "Int64");
        return int64_t(v_.value.ui8);
    case ORVO_VT_R4:
        return DoubleToInt64(v_.value.r4, v_);
    case ORVO_VT_R8:
        return DoubleToInt64(v_.value.r8, v_);
    case ORVO_VT_BOOL:
        return v_.value.boolVal ? -1 : 0; // the class library's True is -1
    case ORVO_VT_BSTR:
    {
        int64_t i;
        // Whole numbers are tried first because a double can't hold them all: 9007199254740993
        // (2^53 + 1) would lose its last digit. Other numeric text goes through a double and is
        // rounded, so "2.5" gives 2.
        if (v_.value.bstr && platform::TryStrToInt64(platform::Trim(v_.value.bstr), i))
            return i;
        double d;
        if (TextToDouble(v_.value.bstr, d))
            return DoubleToInt64(d, v_);
        throw EVariantError("Could not convert variant of type (String) into type (Int64)");
    }
    default:
        CannotConvert(v_, "Int64");
    }
}

int32_t TOleVariant::ToInt32() const
{
    const int64_t v = ToInt64();
    // The range is checked on the 64-bit value, before narrowing: 2147483648 throws rather than
    // wrapping to a negative number.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw EVariantError("Range check error: " + std::to_string(v) + " is not a 32-bit integer");
    return int32_t(v);
}

double TOleVariant::ToDouble() const
{
    switch (v_.vt)
    {
    case ORVO_VT_R4:
        return v_.value.r4;
    case ORVO_VT_R8:
        return v_.value.r8;
    // Converted directly because ToInt64, used by the default branch, refuses values above the
    // signed maximum.
    case ORVO_VT_UI8:
        return double(v_.value.ui8);
    case ORVO_VT_BSTR:
    {
        double d;
        if (TextToDouble(v_.value.bstr, d))
            return d;
        throw EVariantError("Could not convert variant of type (String) into type (Double)");
    }
    default:
        return double(ToInt64());
    }
}

// Floating values are compared with zero as they are. Going through ToInt64 would round 0.4 to 0
// and make it false, where here it is true. Text may be "true" or "false" in either case, or a
// number; a null or blank string is neither and throws.
bool TOleVariant::ToBool() const
{
    switch (v_.vt)
    {
    case ORVO_VT_BOOL:
        return v_.value.boolVal != 0;
    case ORVO_VT_R4:
        return v_.value.r4 != 0;
    case ORVO_VT_R8:
        return v_.value.r8 != 0;
    case ORVO_VT_BSTR:
    {
        const std::string s = v_.value.bstr ? platform::Trim(v_.value.bstr) : std::string();
        if (platform::SameText(s, "true"))
            return true;
        if (platform::SameText(s, "false"))
            return false;
        double d;
        if (TextToDouble(v_.value.bstr, d))
            return d != 0;
        throw EVariantError("Could not convert variant of type (String) into type (Boolean)");
    }
    default:
        return ToInt64() != 0;
    }
}

// Types without a case of their own print as integers through ToInt64, so Null, dispatch objects
// and arrays throw here too.
std::string TOleVariant::ToString() const
{
    switch (v_.vt)
    {
    case ORVO_VT_EMPTY:
        return {};
    case ORVO_VT_BSTR:
        return v_.value.bstr ? v_.value.bstr : "";
    case ORVO_VT_BOOL:
        return v_.value.boolVal ? "True" : "False";
    case ORVO_VT_R4:
        return platform::FloatToStr(v_.value.r4);
    case ORVO_VT_R8:
        return platform::FloatToStr(v_.value.r8);
    case ORVO_VT_UI8:
        return std::to_string(v_.value.ui8);
    default:
        return std::to_string(ToInt64());
    }
}

uint32_t ElementSizeOf(uint16_t elementType)
{
    switch (elementType)
    {
    case ORVO_VT_I1:
    case ORVO_VT_UI1:
        return 1;
    case ORVO_VT_I2:
    case ORVO_VT_UI2:
    case ORVO_VT_BOOL:
        return 2;
    case ORVO_VT_I4:
    case ORVO_VT_UI4:
    case ORVO_VT_R4:
        return 4;
    case ORVO_VT_I8:
    case ORVO_VT_UI8:
    case ORVO_VT_R8:
        return 8;
    case ORVO_VT_BSTR:
    case ORVO_VT_DISPATCH:
        return sizeof(void*);
    case ORVO_VT_VARIANT:
        return sizeof(OrvoVariant);
    default:
        return 0;
    }
}

int32_t ArrayDims(const OrvoSafeArray& a)
{
    return a.dims;
}

namespace
{

void CheckDim(const OrvoSafeArray& a, int32_t dim)
{
    // Dimensions count from 1. The check against ORVO_COM_MAX_DIMS guards the bounds lookup when
    // an array claims more dimensions than it can store.
    if (dim < 1 || dim > a.dims || dim > ORVO_COM_MAX_DIMS)
        throw EVariantError("Variant array dimension " + std::to_string(dim) + " out of range");
}

} // namespace

int32_t ArrayLowBound(const OrvoSafeArray& a, int32_t dim)
{
    CheckDim(a, dim);
    return a.bounds[dim - 1].lowerBound;
}

int32_t ArrayHighBound(const OrvoSafeArray& a, int32_t dim)
{
    CheckDim(a, dim);
    // Summed in 64 bits, since mixing the signed bound with the unsigned extent in 32 bits would
    // be unsigned arithmetic. Lower bound -1 with 2 elements gives 0; an empty dimension gives one
    // less than its lower bound.
    return int32_t(int64_t(a.bounds[dim - 1].lowerBound) + int64_t(a.bounds[dim - 1].elements) - 1);
}

TOleVariant ArrayElement(const OrvoSafeArray& a, const std::vector<int32_t>& indices)
{
    if (indices.size() != a.dims || a.dims == 0 || a.dims > ORVO_COM_MAX_DIMS)
        throw EVariantError("Variant array index count does not match its dimensions");
    if (!a.data)
        throw EVariantError("Variant array has no data");
    // A size that disagrees with the type would put the offset on the wrong bytes. Dispatch
    // elements are refused because the byte copy below takes no reference, while the returned
    // variant would release one.
    if (a.elementSize != ElementSizeOf(a.elementType) || a.elementType == ORVO_VT_DISPATCH)
        throw EVariantError("Variant array of type " + std::to_string(a.elementType) + " is not supported");
    size_t offset = 0;
    size_t stride = 1;
    // The first index runs fastest, so stride grows by each extent passed. With bounds 1..3 and
    // -1..0, indices {3, 0} give offset 2 and stride 3, then 2 + 1 * 3 = 5, the last of six
    // elements.
    for (size_t d = 0; d < indices.size(); ++d)
    {
        const int64_t i = int64_t(indices[d]) - a.bounds[d].lowerBound;
        if (i < 0 || i >= int64_t(a.bounds[d].elements))
            throw EVariantError("Variant array index out of bounds");
        offset += size_t(i) * stride;
        stride *= a.bounds[d].elements;
    }
    const char* p = static_cast<const char*>(a.data) + offset * a.elementSize;
    OrvoVariant raw{};
    if (a.elementType == ORVO_VT_VARIANT)
    {
        // The element brings its own type and is deep-copied: the array still owns the original,
        // so adopting that directly would free it twice.
        CopyRaw(*reinterpret_cast<const OrvoVariant*>(p), raw);
        return TOleVariant::Adopt(raw);
    }
    raw.vt = a.elementType;
    if (a.elementType == ORVO_VT_BSTR)
    {
        const char* s = *reinterpret_cast<char* const*>(p);
        // A null string element comes back as an empty string, not as a null one.
        raw.value.bstr = AllocString(s ? s : "");
    }
    else
        std::memcpy(&raw.value, p, a.elementSize);
    return TOleVariant::Adopt(raw);
}

OrvoSafeArray* CreateSafeArray(uint16_t elementType, const std::vector<OrvoSafeArrayBound>& bounds)
{
    if (bounds.empty() || bounds.size() > ORVO_COM_MAX_DIMS || ElementSizeOf(elementType) == 0)
        return nullptr;
    auto* a = static_cast<OrvoSafeArray*>(std::calloc(1, sizeof(OrvoSafeArray)));
    a->dims = uint16_t(bounds.size());
    a->elementType = elementType;
    a->elementSize = ElementSizeOf(elementType);
    for (size_t d = 0; d < bounds.size(); ++d)
        a->bounds[d] = bounds[d];
    const size_t n = ElementCount(*a);
    // An array with an empty dimension is still created, with null data; ArrayElement throws on
    // it.
    a->data = n ? std::calloc(n, a->elementSize) : nullptr;
    return a;
}

void DestroySafeArray(OrvoSafeArray* a)
{
    if (!a)
        return;
    // Elements are walked only when the header agrees with itself, since count and slot width both
    // come from it. Otherwise just the data block and the header are freed.
    if (a->data && a->dims > 0 && a->dims <= ORVO_COM_MAX_DIMS && a->elementSize == ElementSizeOf(a->elementType))
    {
        const size_t n = ElementCount(*a);
        if (a->elementType == ORVO_VT_BSTR)
            for (size_t i = 0; i < n; ++i)
                std::free(static_cast<char**>(a->data)[i]);
        else if (a->elementType == ORVO_VT_VARIANT)
            for (size_t i = 0; i < n; ++i)
                ClearRaw(static_cast<OrvoVariant*>(a->data)[i]);
    }
    std::free(a->data);
    std::free(a);
}

// The caller owns the result and releases it with free. The size + 1 bytes include the terminator;
// a NUL inside the text is copied too, but C string readers stop there.
char* AllocString(const std::string& text)
{
    auto* s = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(s, text.c_str(), text.size() + 1);
    return s;
}

} // namespace platform::com
