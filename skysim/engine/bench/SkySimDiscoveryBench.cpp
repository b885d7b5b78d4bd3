// The discovery responder on 127.0.0.1: one request datagram and its answer, end to end.

#include "platform/os/Sockets.h"
#include "skysim/engine/SkySimDiscovery.h"

#include <benchmark/benchmark.h>

namespace
{

// Sends a request to the responder's own port and waits for the reply, again and again on one
// socket, so that opening the socket and starting the responder stay outside the timing.
void BM_DiscoveryAnswer(benchmark::State& state)
{
    skysim::TSkySimDiscovery responder(11111, 0, "127.0.0.1");
    std::string error;
    auto socket = platform::TUdpSocket::Open(1000, error);
    if (!responder.Active() || !socket)
    {
        state.SkipWithError("no responder or socket");
        return;
    }
    const platform::TUdpEndpoint target{0x7F000001, responder.UdpPort()};
    const std::string request = "alpacadiscovery1";
    char buffer[64];
    platform::TUdpEndpoint sender;
    for (auto _ : state)
    {
        socket->SendTo(target, request.data(), request.size());
        if (socket->ReceiveFrom(buffer, sizeof buffer, sender) <= 0)
        {
            state.SkipWithError("no answer");
            return;
        }
    }
}
// Wall time is used because the wait for the reply costs this thread hardly any CPU time.
BENCHMARK(BM_DiscoveryAnswer)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
