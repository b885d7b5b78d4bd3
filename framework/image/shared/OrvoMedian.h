#pragma once
// The medians and the percentile of the suite's image routines, by selection (std::nth_element,
// linear time) instead of a full sort, over float or double samples. Every routine reorders the
// samples it is given; the order afterwards is unspecified. Callers leave out NaN samples first
// where their data may hold them: the selections need a strict weak order (with NaN among them,
// the result is whatever std::nth_element and std::max_element make of it, as in the copies
// these routines replaced). The ...NaNLast routines order NaN after every number instead.
//
// The rules the routines differ by are the rules the programs fix for their medians: the mean of
// the two middle samples of an even count (numpy's), the upper or the lower middle one. The value is always an element
// of the ascending order (or the mean of two), so that any selection gives the same result as a full sort.
//
// Long lists are first bracketed from a strided sub-sample: one pass counts the values below the
// bracket and gathers those inside it into the scratch buffer, and the selection runs on that
// small part. Only when the bracket misses is the whole list selected. A caller that takes many
// medians passes one scratch buffer to all of them, so that no call allocates.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace framework
{

// Below this count the whole list is selected at once (the bracket would not pay).
constexpr size_t kMedianBracketFrom = 1024;

namespace median_detail
{

// The first of the largest samples below `lo` (minus infinity for none): a pass of its own, as
// only a lower middle that falls just below the bracket needs it. In the bracket's pass its
// comparison was a branch taken at random for half the samples of a median, which cost more
// than the rest of that pass.
template <class T> T LargestBelow(const T* first, size_t n, T lo)
{
    T largest = -std::numeric_limits<T>::infinity();
    for (size_t i = 0; i < n; ++i)
        largest = first[i] < lo && first[i] > largest ? first[i] : largest;
    return largest;
}

// Elements k - 1 (when k > 0 and `lower` is asked for) and k of the ascending order of the n
// samples at `first`, by the bracket; false when the bracket misses.
template <class T> bool BracketedRanks(const T* first, size_t n, size_t k, std::vector<T>& scratch, T* lower, T& upper)
{
    constexpr size_t kStride = 8;
    // Room for the gathering pass at once, so that the sub-sample does not grow it by copies.
    scratch.clear();
    scratch.reserve(n + 1);
    for (size_t i = 0; i < n; i += kStride)
        scratch.push_back(first[i]);
    const size_t m = scratch.size();
    const size_t km = k / kStride;
    // Four standard deviations of the rank of the sub-sample's element.
    const auto margin = size_t(2 * std::sqrt(double(m)) + 8);
    const size_t loRank = km > margin ? km - margin : 0;
    const size_t hiRank = std::min(m - 1, km + margin);
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(hiRank), scratch.end());
    const T hi = scratch[hiRank];
    std::nth_element(scratch.begin(), scratch.begin() + std::ptrdiff_t(loRank),
                     scratch.begin() + std::ptrdiff_t(hiRank));
    const T lo = scratch[loRank];
    // Without branches: every value is written, and the slot advances only for one inside.
    size_t below = 0, inside = 0, numbers = 0;
    scratch.resize(n + 1);
    T* out = scratch.data();
    for (size_t i = 0; i < n; ++i)
    {
        const T v = first[i];
        below += v < lo ? 1 : 0;
        out[inside] = v;
        inside += (v >= lo) & (v <= hi) ? 1 : 0;
        numbers += v == v ? 1 : 0;
    }
    scratch.resize(inside);
    // NaN samples (which the callers should have left out) get the plain selection, so that
    // the result is the one std::nth_element gives them.
    if (numbers != n || !(below <= k && k < below + inside))
        return false;
    const auto at = scratch.begin() + std::ptrdiff_t(k - below);
    std::nth_element(scratch.begin(), at, scratch.end());
    upper = *at;
    if (lower)
        *lower = at > scratch.begin() ? *std::max_element(scratch.begin(), at) : LargestBelow(first, n, lo);
    return true;
}

// Elements k - 1 (when `lower` is asked for, k > 0) and k of the ascending order, n > k.
template <class T> void Ranks(T* first, T* last, size_t k, std::vector<T>& scratch, T* lower, T& upper)
{
    const auto n = size_t(last - first);
    if (n >= kMedianBracketFrom && BracketedRanks(first, n, k, scratch, lower, upper))
        return;
    T* at = first + k;
    std::nth_element(first, at, last);
    upper = *at;
    if (lower)
        *lower = *std::max_element(first, at);
}

} // namespace median_detail

// Element k of the ascending order of the samples (k below their count).
template <class T> T SelectRank(T* first, T* last, size_t k, std::vector<T>& scratch)
{
    T value{};
    median_detail::Ranks(first, last, k, scratch, static_cast<T*>(nullptr), value);
    return value;
}

// The median as numpy gives it: the middle sample of an odd count, the mean of the two middle
// samples of an even count; NaN for no samples.
template <class T> T SelectMedian(T* first, T* last, std::vector<T>& scratch)
{
    const auto n = size_t(last - first);
    if (n == 0)
        return std::numeric_limits<T>::quiet_NaN();
    if (n % 2 == 1)
        return SelectRank(first, last, n / 2, scratch);
    T lower{}, upper{};
    median_detail::Ranks(first, last, n / 2, scratch, &lower, upper);
    return (lower + upper) / 2;
}

template <class T> T SelectMedian(T* first, T* last)
{
    std::vector<T> scratch;
    return SelectMedian(first, last, scratch);
}

// The upper middle sample: sample n / 2 of the ascending order (the median of an odd count);
// `none` for no samples.
template <class T> T SelectUpperMedian(T* first, T* last, T none, std::vector<T>& scratch)
{
    const auto n = size_t(last - first);
    return n == 0 ? none : SelectRank(first, last, n / 2, scratch);
}

template <class T> T SelectUpperMedian(T* first, T* last, T none)
{
    std::vector<T> scratch;
    return SelectUpperMedian(first, last, none, scratch);
}

// The lower middle sample: sample (n - 1) / 2 of the ascending order (the median of an odd
// count); `none` for no samples.
template <class T> T SelectLowerMedian(T* first, T* last, T none, std::vector<T>& scratch)
{
    const auto n = size_t(last - first);
    return n == 0 ? none : SelectRank(first, last, (n - 1) / 2, scratch);
}

// The rank of `percent` among n > 0 samples: the position p / 100 x (n - 1) clamped to 0 .. n - 1
// and rounded to the nearest rank, halves to even; a percent that is no number gives rank 0.
inline size_t PercentileRank(size_t n, double percent)
{
    const double position = percent / 100 * double(n - 1);
    return position > 0 ? size_t(std::nearbyint(std::min(position, double(n - 1)))) : 0;
}

// The sample at PercentileRank of the ascending order (the nearest rank); `none` for no samples.
template <class T> T SelectPercentile(T* first, T* last, double percent, T none, std::vector<T>& scratch)
{
    const auto n = size_t(last - first);
    return n == 0 ? none : SelectRank(first, last, PercentileRank(n, percent), scratch);
}

// Element k of the ascending order with NaN after every number (k below the count): the numbers
// are moved to the front and selected among themselves; NaN when rank k falls among the NaN.
template <class T> T SelectRankNaNLast(T* first, T* last, size_t k, std::vector<T>& scratch)
{
    T* numbers = std::partition(first, last, [](T v) { return v == v; });
    return k < size_t(numbers - first) ? SelectRank(first, numbers, k, scratch) : std::numeric_limits<T>::quiet_NaN();
}

// The median of the order with NaN after every number: its middle element of an odd count, the
// mean of the two middle ones of an even count (NaN when one of them is NaN); `none` for no samples.
template <class T> T SelectMedianNaNLast(T* first, T* last, T none, std::vector<T>& scratch)
{
    const auto n = size_t(last - first);
    if (n == 0)
        return none;
    if (n % 2 == 1)
        return SelectRankNaNLast(first, last, n / 2, scratch);
    T* numbers = std::partition(first, last, [](T v) { return v == v; });
    if (n / 2 >= size_t(numbers - first))
        return std::numeric_limits<T>::quiet_NaN();
    T lower{}, upper{};
    median_detail::Ranks(first, numbers, n / 2, scratch, &lower, upper);
    return (lower + upper) / 2;
}

// Sample k of the ascending order of integer samples counted in a histogram (bin v counts the
// samples of value v): the first bin whose running count exceeds k; `none` when the bins hold k
// samples or fewer. With k = count / 2 it is the upper middle sample, as SelectUpperMedian.
template <class Count> size_t HistogramRank(const std::vector<Count>& bins, uint64_t k, size_t none)
{
    uint64_t running = 0;
    for (size_t v = 0; v < bins.size(); ++v)
    {
        running += uint64_t(bins[v]);
        if (running > k)
            return v;
    }
    return none;
}

} // namespace framework
