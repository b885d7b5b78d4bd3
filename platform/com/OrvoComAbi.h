/* The binary interface between the suite and the device drivers that stand in for COM servers
 * on Linux: late-bound dispatch objects created by a shared library, with variants and
 * arrays in the layout below. Plain C, so that a driver can be written in any language that
 * can export C functions.
 *
 * Calling rules follow late-bound automation:
 * - Invoke kinds: 1 method, 2 property get, 4 property put (3 = method or get).
 * - Arguments are passed last-first; a property put carries one named argument, the id -3.
 * - Arguments stay owned by the caller: the callee copies what it keeps.
 * - Strings are UTF-8, NUL-terminated, allocated with malloc; whoever receives one owns it.
 * - Arrays have one bound per dimension (first dimension first) and column-major data (the
 *   first index runs fastest); they, their data and their string or variant elements are
 *   allocated with malloc and owned by the receiver.
 * - A dispatch object counts its references: AddRef for every copy kept, Release when done.
 * - Results are HRESULTs: negative is failure.
 *
 * A driver library exports:
 *   int32_t orvo_com_create(const char* progId, OrvoDispatch** out);
 * which returns 0 and a new object with one reference, or a failure such as 0x80040154 for a
 * ProgID it does not serve. */

#ifndef ORVO_COM_ABI_H
#define ORVO_COM_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum
    {
        ORVO_VT_EMPTY = 0,
        ORVO_VT_NULL = 1,
        ORVO_VT_I2 = 2,
        ORVO_VT_I4 = 3,
        ORVO_VT_R4 = 4,
        ORVO_VT_R8 = 5,
        ORVO_VT_BSTR = 8,
        ORVO_VT_DISPATCH = 9,
        ORVO_VT_ERROR = 10,
        ORVO_VT_BOOL = 11,
        ORVO_VT_VARIANT = 12,
        ORVO_VT_I1 = 16,
        ORVO_VT_UI1 = 17,
        ORVO_VT_UI2 = 18,
        ORVO_VT_UI4 = 19,
        ORVO_VT_I8 = 20,
        ORVO_VT_UI8 = 21,
        ORVO_VT_ARRAY = 0x2000
    };

    enum
    {
        ORVO_DISPATCH_METHOD = 1,
        ORVO_DISPATCH_PROPERTYGET = 2,
        ORVO_DISPATCH_PROPERTYPUT = 4
    };

#define ORVO_DISPID_PROPERTYPUT (-3)
#define ORVO_VARIANT_TRUE ((int16_t)-1)
#define ORVO_VARIANT_FALSE ((int16_t)0)
#define ORVO_COM_MAX_DIMS 8

    typedef struct OrvoDispatch OrvoDispatch;
    typedef struct OrvoSafeArray OrvoSafeArray;

    typedef struct OrvoVariant
    {
        uint16_t vt;
        uint16_t reserved[3];
        union
        {
            int8_t i1;
            int16_t i2;
            int32_t i4;
            int64_t i8;
            uint8_t ui1;
            uint16_t ui2;
            uint32_t ui4;
            uint64_t ui8;
            float r4;
            double r8;
            int16_t boolVal; /* ORVO_VARIANT_TRUE or ORVO_VARIANT_FALSE */
            int32_t scode;
            char* bstr;
            OrvoDispatch* dispatch;
            OrvoSafeArray* array; /* with vt = ORVO_VT_ARRAY | element type */
        } value;
    } OrvoVariant;

    typedef struct OrvoSafeArrayBound
    {
        uint32_t elements;
        int32_t lowerBound;
    } OrvoSafeArrayBound;

    struct OrvoSafeArray
    {
        uint16_t dims;        /* 1 .. ORVO_COM_MAX_DIMS */
        uint16_t elementType; /* ORVO_VT_I4, ORVO_VT_BSTR, ORVO_VT_VARIANT, ... */
        uint32_t elementSize; /* bytes per element: 1, 2, 4, 8, sizeof(char*) or sizeof(OrvoVariant) */
        void* data;           /* column-major elements */
        OrvoSafeArrayBound bounds[ORVO_COM_MAX_DIMS];
    };

    typedef struct OrvoDispParams
    {
        OrvoVariant* args; /* last argument first */
        int32_t* namedArgs;
        uint32_t argCount;
        uint32_t namedCount;
    } OrvoDispParams;

    typedef struct OrvoExcepInfo
    {
        uint16_t wCode;
        char* source;      /* malloc'd or null */
        char* description; /* malloc'd or null */
        int32_t (*deferredFillIn)(struct OrvoExcepInfo*);
        int32_t scode;
    } OrvoExcepInfo;

    typedef struct OrvoDispatchVtbl
    {
        uint32_t (*AddRef)(OrvoDispatch* self);
        uint32_t (*Release)(OrvoDispatch* self);
        int32_t (*GetIDsOfNames)(OrvoDispatch* self, const char* const* names, uint32_t count, uint32_t lcid,
                                 int32_t* dispIds);
        int32_t (*Invoke)(OrvoDispatch* self, int32_t dispId, uint32_t lcid, uint16_t flags, OrvoDispParams* params,
                          OrvoVariant* result, OrvoExcepInfo* excepInfo, uint32_t* argErr);
    } OrvoDispatchVtbl;

    struct OrvoDispatch
    {
        const OrvoDispatchVtbl* vtbl;
    };

    typedef int32_t (*OrvoComCreateFn)(const char* progId, OrvoDispatch** out);

#ifdef __cplusplus
}
#endif

#endif
