#pragma once
// The medians of the suite's image routines, by selection (std::nth_element, linear time) instead
// of a full sort, over float or double samples. Both reorder the samples they are given; the order
// afterwards is unspecified. Callers leave out NaN samples first where their data may hold them.

#include <algorithm>
#include <cstddef>
#include <limits>

namespace framework
{

// The median as numpy gives it: the middle sample of an odd count, the mean of the two middle
// samples of an even count; NaN for no samples.
template <class T> T SelectMedian(T* first, T* last)
{
    const auto n = size_t(last - first);
    if (n == 0)
        return std::numeric_limits<T>::quiet_NaN();
    T* mid = first + n / 2;
    std::nth_element(first, mid, last);
    if (n % 2 == 1)
        return *mid;
    return T(0.5) * (*std::max_element(first, mid) + *mid);
}

// The upper middle sample: sample n / 2 of the ascending order (the median of an odd count);
// `none` for no samples.
template <class T> T SelectUpperMedian(T* first, T* last, T none)
{
    const auto n = size_t(last - first);
    if (n == 0)
        return none;
    T* mid = first + n / 2;
    std::nth_element(first, mid, last);
    return *mid;
}

} // namespace framework
