#pragma once
// The image, mask and vector types of every engine: planes of FITS, XISF and RAW files,
// wavefront maps, pupil masks, Zernike bases.
//
// TArray2D is one contiguous row-major block with value semantics. Frames of 60 megapixels
// pass through every engine, so a copy is always written out: the copy constructor is
// explicit (`TDoubleImage b(a);` or `a.Clone()`), there is no copy assignment (`a = b.Clone()`),
// and passing or returning by value moves.

#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace framework
{

template <class T> class TArray2D
{
public:
    using value_type = T;

    TArray2D() = default;
    // Height rows of Width columns, every element `value`.
    TArray2D(int32_t height, int32_t width, T value = T{}) { Assign(height, width, value); }

    explicit TArray2D(const TArray2D&) = default;
    TArray2D(TArray2D&& other) noexcept
        : height_(std::exchange(other.height_, 0)), width_(std::exchange(other.width_, 0)),
          data_(std::move(other.data_))
    {
        other.data_.clear();
    }
    // No copy assignment: a copy is always written out (a = b.Clone()), so a 480 MB plane is
    // never copied by a plain "a = b".
    TArray2D& operator=(const TArray2D&) = delete;
    TArray2D& operator=(TArray2D&& other) noexcept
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

    TArray2D Clone() const { return TArray2D(*this); }

    // Drops the old contents: Height rows of Width columns, every element `value`.
    void Assign(int32_t height, int32_t width, T value = T{})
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
    void Fill(T value) { std::fill(data_.begin(), data_.end(), value); }

    int32_t Width() const noexcept { return width_; }
    int32_t Height() const noexcept { return height_; }
    bool Empty() const noexcept { return data_.empty(); }
    size_t Size() const noexcept { return data_.size(); }

    T* operator[](int32_t r) noexcept
    {
        assert(r >= 0 && r < height_);
        return data_.data() + size_t(r) * size_t(width_);
    }
    const T* operator[](int32_t r) const noexcept
    {
        assert(r >= 0 && r < height_);
        return data_.data() + size_t(r) * size_t(width_);
    }
    T& At(int32_t r, int32_t c) noexcept { return (*this)[r][c]; }
    const T& At(int32_t r, int32_t c) const noexcept { return (*this)[r][c]; }

    std::span<T> Row(int32_t r) noexcept { return {(*this)[r], size_t(width_)}; }
    std::span<const T> Row(int32_t r) const noexcept { return {(*this)[r], size_t(width_)}; }

    T* Data() noexcept { return data_.data(); }
    const T* Data() const noexcept { return data_.data(); }
    std::span<T> Values() noexcept { return data_; }
    std::span<const T> Values() const noexcept { return data_; }

    friend bool operator==(const TArray2D& a, const TArray2D& b)
    {
        return a.height_ == b.height_ && a.width_ == b.width_ && a.data_ == b.data_;
    }

private:
    int32_t height_ = 0;
    int32_t width_ = 0;
    std::vector<T, platform::TLargeBlockAllocator<T>> data_;
};

using TDoubleImage = TArray2D<double>;
using TByteMask = TArray2D<uint8_t>;
using TDoubleVector = std::vector<double>;

} // namespace framework
