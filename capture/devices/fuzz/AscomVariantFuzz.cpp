// Arrays and variants built from fuzz bytes: the variant conversions, the string lists and the
// ImageArray conversion must refuse or convert, never crash or read out of bounds.
//
// Bytes: [element type][dims][per dimension: elements (1 byte), lower bound (1 byte, signed)]
// then element data.

#include "capture/devices/uAscomCamera.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace platform::com;

// Builds one array from the input, wraps it in a variant and passes that to the string list
// conversion, the frame conversion and single element reads. The header bytes choose the element
// type and shape, and the rest fill the elements. Each conversion has its own try, so a refusal by
// one still lets the next run on the same array.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint16_t kTypes[] = {ORVO_VT_I2,  ORVO_VT_I4, ORVO_VT_R4,   ORVO_VT_R8,      ORVO_VT_UI1, ORVO_VT_UI2,
                                      ORVO_VT_UI4, ORVO_VT_I8, ORVO_VT_BOOL, ORVO_VT_VARIANT, ORVO_VT_BSTR};
    const uint16_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const size_t dims = size_t(data[1] % 5) + 1;
    size_t at = 2;
    std::vector<OrvoSafeArrayBound> bounds;
    // Input that ends early leaves fewer dimensions than announced. Each has 0 to 15 elements and
    // a lower bound from -128 to 127, so five dimensions hold at most 759,375 elements.
    for (size_t d = 0; d < dims && at + 1 < size; ++d, at += 2)
        bounds.push_back({uint32_t(data[at] % 16), int32_t(int8_t(data[at + 1]))});
    if (bounds.empty())
        return 0;
    OrvoSafeArray* a = CreateSafeArray(type, bounds);
    if (!a)
        return 0;
    // One dimension of zero elements makes the count 0; such an empty array still goes through
    // both whole-array conversions.
    size_t count = 1;
    for (const auto& b : bounds)
        count *= b.elements;
    // Element data from the remaining bytes; strings and variants get values of their own.
    for (size_t i = 0; i < count; ++i)
    {
        // Elements past the end of the input are filled as if their byte were 0.
        const uint8_t byte = at < size ? data[at++] : 0;
        // Byte 13 gives "3x", which is not a plain number, and byte 4 gives "4".
        if (type == ORVO_VT_BSTR)
            static_cast<char**>(a->data)[i] =
                AllocString(std::string(1, char('0' + byte % 10)) + (byte & 1 ? "x" : ""));
        else if (type == ORVO_VT_VARIANT)
        {
            OrvoVariant& v = static_cast<OrvoVariant*>(a->data)[i];
            // Odd bytes make text: 1 gives "-12.5", and 3 gives "1e999", which is beyond the range
            // of a double. Even bytes make a number: 254 is -2 as a signed byte and becomes -2001.
            if (byte & 1)
            {
                v.vt = ORVO_VT_BSTR;
                v.value.bstr = AllocString(byte & 2 ? "1e999" : "-12.5");
            }
            else
            {
                v.vt = ORVO_VT_R8;
                v.value.r8 = double(int8_t(byte)) * 1000.5;
            }
        }
        else
            std::memcpy(static_cast<char*>(a->data) + i * a->elementSize, &byte, 1);
    }
    OrvoVariant raw{};
    raw.vt = ORVO_VT_ARRAY | type;
    raw.value.array = a;
    const TOleVariant value = TOleVariant::Adopt(raw);
    try
    {
        std::vector<std::string> list;
        capture::AscomToStrings(list, value);
    }
    catch (const std::exception&)
    {
    }
    try
    {
        capture::TQVFrame frame;
        capture::ImageArrayToFrame(value.Array(), frame);
    }
    catch (const std::exception&)
    {
    }
    for (size_t i = 0; i < count && i < 4; ++i)
    {
        try
        {
            std::vector<int32_t> index;
            // Indices count from each dimension's lower bound, not from zero: bounds of -3 and 5
            // address the first element as {-3, 5}.
            for (const auto& b : bounds)
                index.push_back(b.lowerBound);
            const TOleVariant e = ArrayElement(*value.Array(), index);
            (void)e.ToString();
            (void)e.ToDouble();
            (void)e.ToInt32();
            (void)e.ToBool();
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
