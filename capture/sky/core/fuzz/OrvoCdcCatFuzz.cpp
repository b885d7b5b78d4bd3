// Outside bytes as a planetarium catalogue: the first 1251 bytes as a header, the rest as its
// records, and the same bytes as a Tycho-2 index and as Tycho-2 records. Nothing may crash or read
// past the data, and every accepted field must lie inside its record.

#include "capture/sky/core/OrvoCdcCat.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TOrvoCdcHeader h;
    if (DecodeCdcHeader(bytes, "/fuzz/cat.hdr", h))
    {
        for (int32_t i = 1; i <= CdcFieldCount; ++i)
            if (h.FieldLen[size_t(i)] > 0 &&
                (h.FieldPos[size_t(i)] < 1 || int64_t(h.FieldPos[size_t(i)]) + h.FieldLen[size_t(i)] - 1 > h.RecLen))
                std::abort();
        // Records on the heap of exactly the record length, so a read past one is caught.
        for (size_t at = size_t(CdcHeaderSize); at + size_t(h.RecLen) <= size; at += size_t(h.RecLen))
        {
            const std::vector<uint8_t> rec(data + at, data + at + h.RecLen);
            for (int32_t i = 1; i <= CdcFieldCount; ++i)
            {
                CdcFieldUInt(h, rec.data(), i);
                CdcFieldSingle(h, rec.data(), i);
                CdcFieldText(h, rec.data(), i);
                const double m = CdcFieldMag(h, rec.data(), i);
                if (m > 32.0)
                    std::abort();
            }
        }
    }
    std::vector<TOrvoCdcTyRegion> regions;
    if (ParseTycho2Index(bytes, regions))
        for (const auto& r : regions)
            if (r.CountA < 0 || r.CountB < 0)
                std::abort();
    for (size_t at = 0; at + TychoRecordSize <= size; at += TychoRecordSize)
    {
        const std::vector<uint8_t> rec(data + at, data + at + TychoRecordSize);
        double ra, dec, v, bv;
        // Both magnitudes lie in [-2, 25]; the conversion stretches their difference by 9 %.
        if (DecodeTycho2Record(rec.data(), 2025.0, ra, dec, v, bv) && !(v >= -4.5 && v <= 27.5))
            std::abort();
    }
    return 0;
}
