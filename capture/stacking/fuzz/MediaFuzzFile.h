#pragma once
// The fuzz input as a file of the reader: one file with the wanted extension in a folder of the
// process's own (a unique name below $TMPDIR), rewritten for every input.

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace capture::fuzz
{

inline std::string WriteFuzzFile(const uint8_t* data, size_t size, const char* extension)
{
    static const std::string name = [extension]
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/orvo-media-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern + "/input" + extension;
    }();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += size_t(n);
    }
    ::close(fd);
    return name;
}

} // namespace capture::fuzz
