// sigpost-modbus against a bare libmodbus server with a static map, in the
// same run: one round is a read of 250 coils and a read of 64 holding
// registers by a libmodbus client over loopback TCP.  Both servers run in
// this process on threads; blocks of rounds alternate between them so both
// see the same machine load, and the ratio of the medians is reported.
#include <benchmark/benchmark.h>

#include "benchenv.h"
#include "modbus_server.h"
#include "sigpost.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The classic libmodbus server: one client, modbus_receive and modbus_reply.
class BareServer {
public:
    BareServer()
    {
        FCtx = modbus_new_tcp("127.0.0.1", 0);
        FMapping = modbus_mapping_new(250, 0, 64, 0);
        FListen = modbus_tcp_listen(FCtx, 1);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] {
            modbus_tcp_accept(FCtx, &FListen);
            uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
            for (;;) {
                const int n = modbus_receive(FCtx, req);
                if (n < 0)
                    break;
                if (n > 0)
                    modbus_reply(FCtx, req, n, FMapping);
            }
        });
    }
    ~BareServer()
    {
        FThread.join(); // ends when the client hangs up
        modbus_mapping_free(FMapping);
        modbus_close(FCtx);
        modbus_free(FCtx);
    }
    int port() const { return FPort; }

private:
    modbus_t *FCtx;
    modbus_mapping_t *FMapping;
    int FListen = -1, FPort = 0;
    std::thread FThread;
};

modbus_t *Connect(int port)
{
    modbus_t *c = modbus_new_tcp("127.0.0.1", port);
    modbus_connect(c);
    return c;
}

// Nanoseconds per round for a block of rounds.
double Block(modbus_t *c, int rounds)
{
    uint8_t bits[250];
    uint16_t regs[64];
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (modbus_read_bits(c, 0, 250, bits) != 250 || modbus_read_registers(c, 0, 64, regs) != 64)
            std::abort();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / rounds;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void coils_and_registers_round_trip(benchmark::State &state)
{
    DIGMSGCREATE(250);
    POSMSGCREATE(64);
    for (int i = 0; i < 250; i += 3)
        DIGMSGSETVALUE(static_cast<TObjInx>(i), 1);
    int stop[2];
    if (pipe(stop) != 0)
        std::abort();
    sigpost_modbus::ServerOptions opt;
    opt.port = 0;
    sigpost_modbus::Server ours(sigpost_modbus::Map::Default(), opt);
    std::thread serving([&] { ours.Run(stop[0]); });
    // The server follows a family once its allocation counter stands still.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    BareServer bare;
    modbus_t *toOurs = Connect(ours.Port());
    modbus_t *toBare = Connect(bare.port());
    std::vector<double> o, b;
    for (auto _ : state) {
        Block(toOurs, 200); // warm up both
        Block(toBare, 200);
        for (int r = 0; r < 30; ++r) {
            o.push_back(Block(toOurs, 100));
            b.push_back(Block(toBare, 100));
        }
    }
    modbus_close(toBare);
    modbus_free(toBare);
    modbus_close(toOurs);
    modbus_free(toOurs);
    [[maybe_unused]] const ssize_t w = write(stop[1], "x", 1);
    serving.join();
    close(stop[0]);
    close(stop[1]);
    state.counters["sigpost_us"] = Median(o) / 1000;
    state.counters["bare_us"] = Median(b) / 1000;
    state.counters["ratio"] = Median(o) / Median(b);
}
BENCHMARK(coils_and_registers_round_trip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchenv::RunIsolated();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
