#pragma once
// Base of every exception class of the suite. Carries the user-visible message.

#include <exception>
#include <new>
#include <string>

namespace platform
{

class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// A text that is not a number, a date or an integer where one was required.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A file or folder that could not be created, opened, read or written.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};

// The message of an exception as a person reads it: the allocator's own text ("std::bad_alloc")
// tells nobody anything, so a failed allocation says "not enough memory".
inline std::string ExceptionMessage(const std::exception& e)
{
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return "not enough memory";
    return e.what();
}

} // namespace platform
