#pragma once
// The complex sample arrays of the FFT users (the interferogram FFT service, the Roddier and Ronchi
// complex-math unit): one row-major block of interleaved (real, imaginary) pairs, aligned so that
// a plan made on one array of a shape runs on every other array of that shape.

#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace framework
{

using TComplex = std::complex<double>;

// Alignment of every complex array: a cache line, and more than any SIMD width FFTW plans for, so
// that a plan made on one array runs on every other array of its shape.
constexpr size_t kComplexAlignment = 64;

// The large-plane allocator at the alignment of the complex arrays.
template <class T> class TComplexAllocator
{
public:
    using value_type = T;

    TComplexAllocator() noexcept = default;
    template <class U> TComplexAllocator(const TComplexAllocator<U>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(platform::AllocateLargeBlock(n * sizeof(T), kComplexAlignment));
    }
    void deallocate(T* p, std::size_t n) noexcept { platform::FreeLargeBlock(p, n * sizeof(T), kComplexAlignment); }

    template <class U> friend bool operator==(const TComplexAllocator&, const TComplexAllocator<U>&) noexcept
    {
        return true;
    }
};

// A complex array: one row-major block of interleaved (real, imaginary) pairs. c[y][x] is the
// complex element, Re(y, x) and Im(y, x) its two parts. Like TDoubleImage it is a value whose
// copy is explicit (a copy of a large array is never made by accident); moves are cheap.
class TComplexImage
{
public:
    TComplexImage() = default;
    TComplexImage(int32_t height, int32_t width, TComplex value = {}) { Assign(height, width, value); }
    explicit TComplexImage(const TComplexImage&) = default;
    TComplexImage(TComplexImage&& other) noexcept
        : height_(std::exchange(other.height_, 0)), width_(std::exchange(other.width_, 0)),
          data_(std::move(other.data_))
    {
        other.data_.clear();
    }
    TComplexImage& operator=(const TComplexImage&) = default;
    TComplexImage& operator=(TComplexImage&& other) noexcept
    {
        if (this != &other)
        {
            height_ = std::exchange(other.height_, 0);
            width_ = std::exchange(other.width_, 0);
            data_ = std::move(other.data_);
            other.data_.clear();
        }
        return *this;
    }

    TComplexImage Clone() const { return TComplexImage(*this); }

    // Drops the old contents: Height rows of Width columns, every element `value`.
    void Assign(int32_t height, int32_t width, TComplex value = {})
    {
        if (height <= 0 || width <= 0)
            height = width = 0;
        height_ = height;
        width_ = width;
        data_.assign(size_t(height) * size_t(width), value);
    }
    void Clear()
    {
        height_ = width_ = 0;
        data_.clear();
        data_.shrink_to_fit();
    }
    void Fill(TComplex value) { std::fill(data_.begin(), data_.end(), value); }

    int32_t Width() const noexcept { return width_; }
    int32_t Height() const noexcept { return height_; }
    bool Empty() const noexcept { return data_.empty(); }
    size_t Size() const noexcept { return data_.size(); }

    TComplex* operator[](int32_t y) noexcept { return data_.data() + size_t(y) * size_t(width_); }
    const TComplex* operator[](int32_t y) const noexcept { return data_.data() + size_t(y) * size_t(width_); }

    // The parts of element (y, x); std::complex<double> is laid out as double[2].
    double& Re(int32_t y, int32_t x) noexcept { return reinterpret_cast<double*>((*this)[y] + x)[0]; }
    double Re(int32_t y, int32_t x) const noexcept { return (*this)[y][x].real(); }
    double& Im(int32_t y, int32_t x) noexcept { return reinterpret_cast<double*>((*this)[y] + x)[1]; }
    double Im(int32_t y, int32_t x) const noexcept { return (*this)[y][x].imag(); }

    TComplex* Data() noexcept { return data_.data(); }
    const TComplex* Data() const noexcept { return data_.data(); }
    // The array as 2·Width·Height doubles, element (y, x) at 2(y·W + x) and 2(y·W + x) + 1.
    double* Doubles() noexcept { return reinterpret_cast<double*>(data_.data()); }
    const double* Doubles() const noexcept { return reinterpret_cast<const double*>(data_.data()); }
    std::span<TComplex> Values() noexcept { return data_; }
    std::span<const TComplex> Values() const noexcept { return data_; }

    friend bool operator==(const TComplexImage& a, const TComplexImage& b)
    {
        return a.height_ == b.height_ && a.width_ == b.width_ && a.data_ == b.data_;
    }

private:
    int32_t height_ = 0;
    int32_t width_ = 0;
    std::vector<TComplex, TComplexAllocator<TComplex>> data_;
};

} // namespace framework
