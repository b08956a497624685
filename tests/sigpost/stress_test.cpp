// Delivery under stress: a receiver that sleeps at the wrong moment, falls
// behind or stops for a while still ends up with every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <csignal>
#include <poll.h>
#include <random>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "cli.h"
#include "controls/digital_bit.h"
#include "lost_wake.h"
#include "store_helpers.h"
#include "testenv.h"

using namespace sptest;
using namespace std::chrono_literals;

// A post whose wake-up is lost waits until the receiver's timeout, or for
// ever.  The 50 ms goal is the benchmark's (bench_delivery lost_wake); here a
// machine loaded by parallel tests may stall a receiver for a scheduling
// round, so only a wait far beyond that counts.
TEST(Stress, NoPostIsLeftWaitingWhileTheReceiverSleeps)
{
    using lostwake::Sleep;
    for (Sleep how : {Sleep::Wait, Sleep::WaitAWhile, Sleep::Poll})
        for (uint32_t run = 0; run < 5; ++run) {
            fresh_store();
            const auto latency = lostwake::run(how, run);
            const auto late = std::count_if(latency.begin(), latency.end(),
                                            [](int64_t ns) { return ns > 500'000'000; });
            ASSERT_EQ(late, 0) << "receiver " << int(how) << ", run " << run;
        }
}

namespace
{

// What a receiver last heard of each signal.
struct Heard {
    std::atomic<int> ready{0};
    std::atomic<int> stop{0};
    std::atomic<int> dig[10];
    std::atomic<int> pos[4];
    std::atomic<int> ana[4];
    char lcd[2][LCD_LINE_POSITIONS];
    std::atomic<int> ultra{-1};
    char name[256];
    std::atomic<int> names{0};
    std::atomic<int> messages{0};
};

intptr_t hear(TWinHand, TMessageMessage *m, void *ctx)
{
    auto *h = static_cast<Heard *>(ctx);
    const unsigned i = m->WParam;
    switch (m->Msg) {
    case UM_DIGITAL_SET:
        if (i < 10) h->dig[i].store(mes_dig_value(m));
        break;
    case UM_POSITION_SET:
        if (i < 4) h->pos[i].store(mes_pos_value(m));
        break;
    case UM_ANALOG_SET:
        if (i < 4) h->ana[i].store(mes_ana_value(m));
        break;
    case UM_LCD_SET:
        if (i < 2) std::memcpy(h->lcd[i], mes_lcd_line(m), LCD_LINE_POSITIONS);
        break;
    case UM_ULTR_SET:
        h->ultra.store(mes_ultra_value(m)->TimerVal);
        break;
    case UM_NAME_SET: {
        const unsigned char *p = mes_name_data(m);
        std::memcpy(h->name, p + 1, p[0]);
        h->name[p[0]] = '\0';
        h->names.fetch_add(1);
        break;
    }
    }
    h->messages.fetch_add(1);
    return 0;
}

bool holds_store_values(Heard &h)
{
    for (uint16_t i = 0; i < 10; ++i)
        if (h.dig[i].load() != DIGMSGGETVALUE(i)) return false;
    for (uint16_t i = 0; i < 4; ++i)
        if (h.pos[i].load() != POSMSGGETVALUE(i) || h.ana[i].load() != ANAMSGGETVALUE(i)) return false;
    for (uint16_t i = 0; i < 2; ++i)
        for (uint8_t c = 0; c < LCD_LINE_POSITIONS; ++c)
            if (h.lcd[i][c] != LCDMSGGETVALUE(i, c)) return false;
    return true;
}

sigpost_program_info program(pid_t pid)
{
    sigpost_program_info all[128];
    const int n = sigpost_store_get_programs(all, 128);
    for (int i = 0; i < n && i < 128; ++i)
        if (all[i].pid == pid) return all[i];
    return {};
}

} // namespace

// A receiver stopped while far more changes are posted than its mailbox
// holds misses intermediate values, never the last one.
TEST(Stress, AStoppedReceiverEndsOnTheStoresValues)
{
    fresh_store();
    Shared<Heard> h;
    testenv::Child receiver([&] {
        const TWinHand w = sigpost_window_create(hear, &*h);
        for (uint16_t i = 0; i < 10; ++i)
            DIGMSGADDITEM(i, w);
        for (uint16_t i = 0; i < 4; ++i) {
            POSMSGADDITEM(i, w);
            ANAMSGADDITEM(i, w);
        }
        LCDMSGADDITEM(0, w);
        LCDMSGADDITEM(1, w);
        h->ready.store(1);
        while (!h->stop.load())
            if (sigpost_wait(50)) sigpost_dispatch();
        return 0;
    });
    while (!h->ready.load())
        std::this_thread::yield();
    receiver.kill(SIGSTOP);
    sigpost_store_info before{};
    sigpost_store_get_info(&before);
    std::mt19937 rng(5);
    char text[8];
    for (int k = 0; k < 100000; ++k) {
        const uint32_t r = rng();
        switch (k % 4) {
        case 0:
            DIGMSGSETVALUE(TObjInx(r % 10), uint8_t(r >> 8));
            break;
        case 1:
            POSMSGSETVALUE(TObjInx(r % 4), TPosVal(r >> 8));
            break;
        case 2:
            ANAMSGSETVALUE(TObjInx(r % 4), TAnaVal(r >> 8));
            break;
        default:
            std::snprintf(text, sizeof text, "%07u", r % 10000000);
            LCDMSGSETSTRING(TObjInx(r % 2), uint8_t(r % 13), 7, text);
            break;
        }
    }
    receiver.kill(SIGCONT);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!holds_store_values(*h) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(holds_store_values(*h)) << "the receiver kept a stale value";
    const uint64_t skipped = program(receiver.pid()).skipped;
    EXPECT_GT(skipped, 0u) << "the skipped messages are counted for the receiver";
    sigpost_store_info after{};
    sigpost_store_get_info(&after);
    EXPECT_EQ(after.posts_failed - before.posts_failed, skipped) << "and for the store, where recorders look for gaps";
    std::ostringstream out, err;
    ASSERT_EQ(sigpost_cli::Run({"info"}, out, err), 0);
    EXPECT_NE(out.str().find("program " + std::to_string(receiver.pid()) + ": 1 windows, 20 subscriptions, " +
                             std::to_string(skipped) + " skipped, 0 sends refused"),
              std::string::npos)
        << out.str();
    h->stop.store(1);
    EXPECT_EQ(receiver.wait(), 0);
}

// A program that stops dispatching costs the writers one send timeout; the
// sends after it fail at once, and once it dispatches again it gets the
// newest values and answers sends as before.
TEST(Stress, AProgramThatDoesNotDispatchCostsOneTimeout)
{
    fresh_store();
    Shared<Heard> h;
    Pipe go;
    testenv::Child receiver([&] {
        const TWinHand w = sigpost_window_create(hear, &*h);
        ULTRAMSGADDITEM(0, w);
        DIGMSGADDITEM(5, w);
        h->ready.store(1);
        uint32_t v;
        if (read(go.read_fd(), &v, sizeof v) != sizeof v) return 2; // asleep, not dispatching
        while (!h->stop.load())
            if (sigpost_wait(50)) sigpost_dispatch();
        return 0;
    });
    while (!h->ready.load())
        std::this_thread::yield();
    setenv("SIGPOST_SEND_TIMEOUT_MS", "1500", 1);
    sigpost_store_info before{}, after{};
    sigpost_store_get_info(&before);
    const auto t0 = std::chrono::steady_clock::now();
    ULTRAMSGSETVALUE(0, 1);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_GE(t1 - t0, 1500ms) << "the first send waits for the timeout";
    EXPECT_EQ(program(receiver.pid()).responding, 0);
    for (TUltraVal v = 2; v <= 6; ++v)
        ULTRAMSGSETVALUE(0, v);
    DIGMSGSETNAME(5, "Pump 5");
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 1500ms) << "later sends fail at once";
    sigpost_store_get_info(&after);
    EXPECT_EQ(after.sends_failed, before.sends_failed + 7);
    EXPECT_EQ(program(receiver.pid()).sends_refused, 6u);

    go.put(1);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((h->ultra.load() != 6 || h->names.load() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(h->ultra.load(), 6) << "the newest value reaches it once it dispatches";
    EXPECT_STREQ(h->name, "Pump 5");
    ULTRAMSGSETVALUE(0, 7);
    EXPECT_EQ(h->ultra.load(), 7) << "it answers sends again";
    EXPECT_EQ(program(receiver.pid()).responding, 1);
    unsetenv("SIGPOST_SEND_TIMEOUT_MS");
    h->stop.store(1);
    EXPECT_EQ(receiver.wait(), 0);
}

// Writers killed at random moments, even inside a call, while a reader sleeps
// in sigpost_wait(-1): after each kill the reader hears every signal's value
// as the store holds it, without any later change to wake it.
TEST(Stress, AReaderAsleepThroughACrashStormHearsEveryLastValue)
{
    fresh_store();
    Shared<Heard> h;
    testenv::Child reader([&] {
        const TWinHand w = sigpost_window_create(hear, &*h);
        for (uint16_t i = 0; i < 10; ++i)
            DIGMSGADDITEM(i, w);
        for (uint16_t i = 0; i < 4; ++i)
            POSMSGADDITEM(i, w);
        h->ready.store(1);
        for (;;) {
            sigpost_wait(-1);
            sigpost_dispatch();
        }
        return 0;
    });
    while (!h->ready.load())
        std::this_thread::yield();
    auto heard_all = [&] {
        for (uint16_t i = 0; i < 10; ++i)
            if (h->dig[i].load() != DIGMSGGETVALUE(i)) return false;
        for (uint16_t i = 0; i < 4; ++i)
            if (h->pos[i].load() != POSMSGGETVALUE(i)) return false;
        return true;
    };
    std::mt19937 delays(11);
    for (uint32_t round = 0; round < 300; ++round) {
        Shared<std::atomic<int>> started;
        testenv::Child writer([&] {
            std::mt19937 rng(round);
            for (uint32_t k = 0;; ++k) {
                const uint32_t r = rng();
                if (r & 1)
                    DIGMSGSETVALUE(TObjInx(r % 10), uint8_t(r >> 8));
                else
                    POSMSGSETVALUE(TObjInx(r % 4), TPosVal(r >> 8));
                started->store(1);
            }
            return 0;
        });
        while (!started->load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(delays() % 2000));
        writer.kill(SIGKILL);
        writer.wait();
        // Only reads from here on: nothing new is posted.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!heard_all() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(heard_all()) << "round " << round << ": the reader missed a last value";
    }
    reader.kill(SIGKILL);
    reader.wait();
}

// The same for the simulator's lamps: a GUI process whose event loop stalls
// while 100,000 changes arrive ends with every lamp as the store says.
TEST(Stress, AStalledSimulatorEndsWithEveryLampOnTheStoresValue)
{
    fresh_store();
    std::vector<std::unique_ptr<TDigitalBit>> lamps;
    for (int i = 0; i < 20; ++i) {
        lamps.push_back(std::make_unique<TDigitalBit>(nullptr));
        lamps.back()->SetTag(i);
        DIGMSGADDITEM(TObjInx(i), lamps.back()->Handle());
    }
    testenv::Child controller([] { // writes while the GUI thread below is busy elsewhere
        std::mt19937 rng(8);
        for (int k = 0; k < 100000; ++k) {
            const uint32_t r = rng();
            DIGMSGSETVALUE(TObjInx(r % 20), uint8_t((r >> 8) & 1));
        }
        return 0;
    });
    ASSERT_EQ(controller.wait(), 0);
    auto lamps_follow_the_store = [&] {
        for (const auto &lamp : lamps)
            if (lamp->Lit() != (DIGMSGGETVALUE(lamp->Index()) != 0)) return false;
        return true;
    };
    EXPECT_TRUE(testenv::pump_until(lamps_follow_the_store, 20s)) << "a lamp kept a stale value";
}
