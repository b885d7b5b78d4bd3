#pragma once
// Small helpers shared by the sources of the Foucault main window.

namespace foucault
{

// Sets the window's `Updating` flag for the life of the guard and restores it on every way out.
class TUpdatingGuard
{
public:
    explicit TUpdatingGuard(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TUpdatingGuard() { flag_ = old_; }
    TUpdatingGuard(const TUpdatingGuard&) = delete;
    TUpdatingGuard& operator=(const TUpdatingGuard&) = delete;

private:
    bool& flag_;
    bool old_;
};

} // namespace foucault
