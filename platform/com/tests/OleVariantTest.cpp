// Variant conversions with the class library's rules, deep copies, and array access.

#include "platform/com/OleVariant.h"

#include "platform/com/ComRuntime.h"

#include <gtest/gtest.h>

using namespace platform::com;

TEST(OleVariant, Conversions)
{
    EXPECT_EQ(TOleVariant::FromDouble(2.5).ToInt32(), 2); // halves to even
    EXPECT_EQ(TOleVariant::FromDouble(3.5).ToInt32(), 4);
    EXPECT_EQ(TOleVariant::FromDouble(-2.5).ToInt32(), -2);
    EXPECT_EQ(TOleVariant::FromBool(true).ToInt32(), -1);
    EXPECT_EQ(TOleVariant::FromString(" 12 ").ToInt32(), 12);
    EXPECT_EQ(TOleVariant::FromString("2.5").ToDouble(), 2.5);
    EXPECT_TRUE(TOleVariant::FromString("TRUE").ToBool());
    // "0" is neither of the two words, so it is parsed as a number and compared with zero.
    EXPECT_FALSE(TOleVariant::FromString("0").ToBool());
    EXPECT_TRUE(TOleVariant::FromInt32(7).ToBool());
    EXPECT_EQ(TOleVariant::FromDouble(0.1).ToString(), "0.1");
    EXPECT_EQ(TOleVariant::FromBool(false).ToString(), "False");
    EXPECT_EQ(TOleVariant::FromInt64(-9000000000LL).ToString(), "-9000000000");
    EXPECT_EQ(TOleVariant().ToInt32(), 0);

    EXPECT_THROW(TOleVariant::FromString("abc").ToInt32(), EVariantError);
    EXPECT_THROW(TOleVariant::FromString("abc").ToBool(), EVariantError);
    // 2^40 fits 64 bits, so it is ToInt32's own range check that throws here.
    EXPECT_THROW(TOleVariant::FromInt64(1LL << 40).ToInt32(), EVariantError);
    // Finite, so it is the magnitude limit that refuses it.
    EXPECT_THROW(TOleVariant::FromDouble(1e300).ToInt64(), EVariantError);
    // The variant has the dispatch type even with a null pointer, so it doesn't count as empty and
    // give 0.
    EXPECT_THROW(TOleVariant::FromDispatch(nullptr).ToInt32(), EVariantError);
}

TEST(OleVariant, CopiesAreDeep)
{
    const TOleVariant a = TOleVariant::FromString("text");
    TOleVariant b = a;
    EXPECT_NE(a.Raw().value.bstr, b.Raw().value.bstr);
    // If the two shared one string, this assignment would free the text that a still points to.
    b = TOleVariant::FromInt32(1);
    EXPECT_EQ(a.ToString(), "text");

    OrvoSafeArray* raw = CreateSafeArray(ORVO_VT_VARIANT, {{2, 0}});
    static_cast<OrvoVariant*>(raw->data)[0].vt = ORVO_VT_BSTR;
    // Allocated with AllocString because destroying the array calls free on each string element; a
    // literal would not do.
    static_cast<OrvoVariant*>(raw->data)[0].value.bstr = AllocString("x");
    static_cast<OrvoVariant*>(raw->data)[1].vt = ORVO_VT_R8;
    static_cast<OrvoVariant*>(raw->data)[1].value.r8 = 1.5;
    OrvoVariant v{};
    v.vt = ORVO_VT_ARRAY | ORVO_VT_VARIANT;
    v.value.array = raw;
    // Adopt empties v and makes this variant the owner of raw, which is why the test never
    // destroys the array itself.
    const TOleVariant array = TOleVariant::Adopt(v);
    const TOleVariant copy = array;
    EXPECT_EQ(ArrayElement(*copy.Array(), {0}).ToString(), "x");
    EXPECT_EQ(ArrayElement(*copy.Array(), {1}).ToDouble(), 1.5);
}

TEST(OleVariant, ArrayAccess)
{
    // Indices run 1..3 in the first dimension and -1..0 in the second, six elements in all, so
    // both a positive and a negative lower bound are covered.
    OrvoSafeArray* a = CreateSafeArray(ORVO_VT_I2, {{3, 1}, {2, -1}});
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 6; ++i)
        static_cast<int16_t*>(a->data)[i] = int16_t(i);
    EXPECT_EQ(ArrayDims(*a), 2);
    EXPECT_EQ(ArrayLowBound(*a, 1), 1);
    EXPECT_EQ(ArrayHighBound(*a, 1), 3);
    EXPECT_EQ(ArrayHighBound(*a, 2), 0);
    EXPECT_EQ(ArrayElement(*a, {2, 0}).ToInt32(), 4); // column-major: (2 - 1) + 3 * (0 + 1)
    EXPECT_THROW(ArrayElement(*a, {4, 0}), EVariantError);
    // One index for two dimensions: the count must match exactly.
    EXPECT_THROW(ArrayElement(*a, {1}), EVariantError);
    EXPECT_THROW(ArrayLowBound(*a, 3), EVariantError);
    a->elementSize = 1; // lying about its element size
    // The indices are valid here, so only the size check can throw.
    EXPECT_THROW(ArrayElement(*a, {1, 0}), EVariantError);
    a->elementSize = 2;
    DestroySafeArray(a);

    EXPECT_EQ(CreateSafeArray(ORVO_VT_I4, {}), nullptr);
    // An empty variant has no element size, which CreateSafeArray takes as an unsupported type.
    EXPECT_EQ(CreateSafeArray(ORVO_VT_EMPTY, {{1, 0}}), nullptr);
}

// Initialisation is counted per thread: the second call reports S_FALSE but still needs its own
// CoUninitialize, so one of the two leaves the thread initialised. The calls balance, leaving the
// thread as the test found it.
TEST(ComRuntime, ThreadCountsAndTexts)
{
    EXPECT_FALSE(ThreadInitialized());
    EXPECT_EQ(CoInitializeEx(), S_OK);
    EXPECT_EQ(CoInitializeEx(), S_FALSE);
    CoUninitialize();
    EXPECT_TRUE(ThreadInitialized());
    CoUninitialize();
    EXPECT_FALSE(ThreadInitialized());
    EXPECT_EQ(SystemMessage(REGDB_E_CLASSNOTREG), "Class not registered");
    // A code without a known text gets the fallback wording.
    EXPECT_EQ(SystemMessage(HRESULT(0x80001234u)), "unknown error");
}
