// Fuzzed bytes in fuzzed pieces through the PHD2 client's line framing and message handling into
// its status: every piece is taken, nothing raises, the samples stay bounded and the RMS is
// unknown or a finite spread.

#include "capture/sequencer/uPhd2Client.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capture;
    TPhd2Client client;
    client.SetConnectedForTesting();
    // Each piece: one byte of length (1..64), then that many bytes.
    size_t i = 0;
    while (i < size)
    {
        const size_t n = size_t(data[i] % 64) + 1;
        ++i;
        const size_t take = std::min(n, size - i);
        client.ReceiveBytes(reinterpret_cast<const char*>(data + i), take);
        i += take;
    }
    client.ReceiveBytes("\n", 1);
    const TPhd2Status s = client.GetStatus();
    if (client.GetSamples(100000).size() > TPhd2Client::kMaxSamples)
        std::abort();
    if (!std::isnan(s.RmsRA) && !(s.RmsRA >= 0 && std::isfinite(s.RmsRA)))
        std::abort();
    if (!s.Connected)
        std::abort();
    std::vector<std::string> log;
    client.TakeLog(log);
    return 0;
}
