#pragma once
// Two doubles side by side in one register (SSE2 on x86-64; other targets lower it to pairs of
// scalars), for hot loops written two samples at a time. Each lane does the very operations of a
// scalar loop, so the results are the same bits.

#include <cstring>

namespace framework
{

typedef double TDouble2 __attribute__((vector_size(16)));

inline TDouble2 Load2(const double* p)
{
    TDouble2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store2(double* p, TDouble2 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline TDouble2 Splat2(double v)
{
    return TDouble2{v, v};
}

} // namespace framework
