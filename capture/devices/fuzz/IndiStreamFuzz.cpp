// The INDI stream as a broken or hostile server could send it: bytes cut into fuzzed pieces
// through the splitter, the parser and the client's element handling into a store.
// The first byte of each piece gives the piece's length.

#include "capture/devices/uIndiClient.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    capture::TIndiClient client;
    capture::TIndiXmlSplitter splitter;
    std::string element;
    size_t at = 0;
    while (at < size)
    {
        const size_t piece = std::min<size_t>(size - at - 1, size_t(data[at]) * 16 + 1);
        splitter.Feed(data + at + 1, int32_t(piece));
        at += piece + 1;
        while (splitter.NextElement(element))
        {
            try
            {
                client.HandleElement(std::move(element));
            }
            catch (const std::exception&)
            {
            }
            element = std::string();
        }
    }
    std::vector<std::string> messages;
    client.TakeMessages(messages);
    return 0;
}
