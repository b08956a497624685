// Delivery across programs: posted and sent messages in both directions,
// programs sending to each other, timeouts, destroyed windows and programs
// that end.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "store_helpers.h"
#include "child_process.h"
#include "testenv.h"

using namespace sptest;
using namespace std::chrono_literals;

namespace
{

// Calls fresh_store before every test, so each test starts from the store that helper builds
// rather than from what the previous test left.
class Delivery : public ::testing::Test
{
  protected:
    void SetUp() override { fresh_store(); }
};

} // namespace

TEST_F(Delivery, PostedBothWaysBetweenPrograms)
{
    Win w;
    // The parent subscribes before the child starts, so the child's write to digital 5 already has
    // a receiver.
    DIGMSGADDITEM(5, w.h);
    Pipe ready;
    // The two programs take turns. The child subscribes, signals, then posts digital 5 to the
    // parent. Once the parent has dispatched that, it writes position 1, which the child must
    // dispatch before it exits with 0.
    testenv::Child child([&] {
        Win c;
        POSMSGADDITEM(1, c.h);
        ready.put(1);
        DIGMSGSETVALUE(5, dvTrue);
        const bool got = dispatch_until([&] { return c.count(UM_POSITION_SET) > 0; });
        return got && c.got[0] == Got{UM_POSITION_SET, 1, 777, {}} ? 0 : 1;
    });
    // Blocks until the child's position subscription exists; writing position 1 earlier would
    // reach no one.
    ASSERT_EQ(ready.get(), 1u);
    ASSERT_TRUE(dispatch_until([&] { return !w.got.empty(); }));
    // Posted digital messages carry the new value in lparam, so dvTrue arrives as 1.
    EXPECT_EQ(w.got[0], (Got{UM_DIGITAL_SET, 5, 1, {}}));
    POSMSGSETVALUE(1, 777);
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(Delivery, SentToAnotherProgramRunsBeforeTheCallReturns)
{
    // The handler runs in the child and the parent reads the flag, so the flag has to be visible
    // to both programs.
    Shared<std::atomic<int>> handled;
    Pipe ready;
    testenv::Child child([&] {
        Win c;
        DIGMSGADDITEM(7, c.h);
        LCDMSGADDITEM(3, c.h);
        c.on = [&](const TMessageMessage &m) {
            // Stage 1 records that the name message arrived with its text. Stage 2 records that
            // both the LCD message's line and a direct read show 'Q' at position 4.
            if (m.Msg == UM_NAME_SET && c.got.back().payload == "Pump on") handled->store(1);
            // The live line, read through this program's own mapping.
            if (m.Msg == UM_LCD_SET && mes_lcd_line(&m)[4] == 'Q' && LCDMSGGETVALUE(3, 4) == 'Q')
                handled->store(2);
        };
        // The child passes its window handle through the pipe; the parent only checks it is not
        // ~0u before sending.
        ready.put(c.h);
        return dispatch_until([&] { return handled->load() == 2; }) ? 0 : 1;
    });
    ASSERT_NE(ready.get(), ~0u);
    DIGMSGSETNAME(7, "Pump on");
    // Names are sent, not posted, so no dispatch is needed here: the child's handler has already
    // run by the time DIGMSGSETNAME returns.
    EXPECT_EQ(handled->load(), 1) << "the receiver's handler ran inside the call";
    LCDMSGSETVALUE(3, 4, 'Q');
    EXPECT_EQ(handled->load(), 2);
    EXPECT_EQ(child.wait(), 0);
    sigpost_store_info info{};
    ASSERT_EQ(sigpost_store_get_info(&info), 0);
    // Both sends reached a program that was dispatching, so none is counted as failed.
    EXPECT_EQ(info.sends_failed, 0u);
}

TEST_F(Delivery, ProgramsSendingToEachOtherFromHandlersDoNotDeadlock)
{
    Win mine;
    ULTRAMSGADDITEM(2, mine.h);
    TUltraVal seen = 0;
    mine.on = [&](const TMessageMessage &m) { seen = mes_ultra_value(&m)->TimerVal; };
    Pipe ready;
    testenv::Child child([&] {
        Win c;
        ULTRAMSGADDITEM(1, c.h);
        // Answers a change of channel 1 with a change of channel 2, whose
        // receiver is the program still waiting for this handler.
        c.on = [&](const TMessageMessage &m) { ULTRAMSGSETVALUE(2, mes_ultra_value(&m)->TimerVal + 1); };
        ready.put(1);
        // The child exits 0 once it sees channel 2 at 101 and has handled exactly the one message
        // for channel 1.
        return dispatch_until([&] { return ULTRAMSGGETVALUE(2) == 101 && c.got.size() == 1; }) ? 0 : 1;
    });
    ASSERT_EQ(ready.get(), 1u);
    // Ultrasonic values are sent, so this call blocks in the child's handler, which sends channel
    // 2 back to this program. That nested send must reach mine.on while this call is still
    // waiting.
    ULTRAMSGSETVALUE(1, 100);
    EXPECT_EQ(seen, 101) << "handled while waiting for the other program";
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(Delivery, PostedMessagesWaitWhileASendWaits)
{
    Win mine;
    DIGMSGADDITEM(1, mine.h);
    Pipe ready;
    testenv::Child child([&] {
        Win c;
        DIGMSGADDITEM(2, c.h);
        c.on = [&](const TMessageMessage &m) {
            if (m.Msg == UM_NAME_SET) DIGMSGSETVALUE(1, dvTrue); // posted to the waiting program
        };
        ready.put(1);
        return dispatch_until([&] { return c.count(UM_NAME_SET) == 1; }) ? 0 : 1;
    });
    ASSERT_EQ(ready.get(), 1u);
    // The name is sent to the child, whose handler posts a digital change back to this program
    // while this send is still waiting.
    DIGMSGSETNAME(2, "x");
    EXPECT_TRUE(mine.got.empty()) << "posted messages are not handled inside a send";
    // Within the 5000 ms timeout, poll must report sigpost_fd readable: the message held back
    // during the send still has to wake an event loop.
    pollfd p{sigpost_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1) << "the doorbell stays readable for the held-back message";
    // One dispatch handles exactly the one held-back message and returns that count.
    EXPECT_EQ(sigpost_dispatch(), 1);
    EXPECT_EQ(mine.got, (std::vector<Got>{{UM_DIGITAL_SET, 1, 1, {}}}));
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(Delivery, SendToAProgramThatDoesNotAnswerTimesOut)
{
    Pipe ready;
    testenv::Child child([&] {
        Win c;
        DIGMSGADDITEM(9, c.h);
        ready.put(1);
        sleep(60); // never dispatches
        return 0;
    });
    ASSERT_EQ(ready.get(), 1u);
    // The timeout comes from the environment: 200 ms here, set only around this one send and
    // removed before the test ends.
    setenv("SIGPOST_SEND_TIMEOUT_MS", "200", 1);
    sigpost_store_info before{}, after{};
    sigpost_store_get_info(&before);
    DIGMSGSETNAME(9, "late");
    unsetenv("SIGPOST_SEND_TIMEOUT_MS");
    sigpost_store_get_info(&after);
    // The unanswered send gives up after the timeout and adds one to sends_failed.
    EXPECT_EQ(after.sends_failed, before.sends_failed + 1);
    EXPECT_EQ(sigpost_last_error(), 0) << "a failed delivery is not the writer's error";
}

TEST_F(Delivery, SendToAProgramThatDiesFailsWithoutWaitingForTheTimeout)
{
    Pipe ready;
    testenv::Child child([&] {
        Win c;
        DIGMSGADDITEM(9, c.h);
        ready.put(1);
        sleep(60);
        return 0;
    });
    ASSERT_EQ(ready.get(), 1u);
    sigpost_store_info before{};
    sigpost_store_get_info(&before);
    // A ten-minute timeout: a send that did not notice the child's death would block far past the
    // kill 300 ms later.
    setenv("SIGPOST_SEND_TIMEOUT_MS", "600000", 1);
    std::thread killer([&] {
        std::this_thread::sleep_for(300ms);
        child.kill(SIGKILL);
    });
    // Blocks in the send until the killer thread ends the child; the call has to return once its
    // receiver is gone.
    DIGMSGSETNAME(9, "gone");
    killer.join();
    unsetenv("SIGPOST_SEND_TIMEOUT_MS");
    sigpost_store_info info{};
    sigpost_store_get_info(&info);
    EXPECT_EQ(info.sends_failed, before.sends_failed + 1);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 9), 0)
        << "the dead program's windows are reaped";
}

TEST_F(Delivery, DestroyedWindowsReceiveNothing)
{
    auto a = std::make_unique<Win>();
    const TWinHand h = a->h;
    DIGMSGADDITEM(3, h);
    // Subscribing the same window twice to one index gives two subscriptions, and both must go
    // when the window does.
    DIGMSGADDITEM(3, h);
    LCDMSGADDITEM(0, h);
    DIGMSGSETVALUE(3, dvTrue); // waiting when the window ends: dropped
    a.reset();
    // Destroying the window removes all its subscriptions, in every family.
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 3), 0);
    EXPECT_EQ(LCDMSGTESTITEM(0), 0);
    Win b;
    // drain returns how many messages it handled; zero shows the post queued before the destroy
    // never reaches a later window.
    EXPECT_EQ(drain(), 0);
    DIGMSGSETVALUE(3, dvFalse);
    EXPECT_EQ(drain(), 0);
    // The handle is already gone, so destroying it again fails; handle 0 is rejected the same way.
    sigpost_window_destroy(h);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADWINDOW);
    sigpost_window_destroy(0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADWINDOW);
    // A window without a callback is refused with EINVAL and handle 0.
    EXPECT_EQ(sigpost_window_create(nullptr, nullptr), 0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EINVAL);
}

TEST_F(Delivery, AReusedHandleNeverInheritsSubscriptions)
{
    // Use up every handle, so that the next window must reuse the freed one.
    std::vector<std::unique_ptr<Win>> all;
    // Creation returns handle 0 once every handle is taken, which ends the loop after 65535
    // windows.
    for (;;) {
        auto w = std::make_unique<Win>();
        if (!w->h) break;
        all.push_back(std::move(w));
    }
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOWINDOWS);
    ASSERT_EQ(all.size(), 65535u);
    const TWinHand h = all[100]->h;
    DIGMSGADDITEM(8, h);
    DIGMSGSETVALUE(8, dvTrue); // waiting for the old window
    all[100].reset();
    Win again;
    // All other handles are still held, so the only free one is the handle just released, and the
    // new window gets that same number.
    ASSERT_EQ(again.h, h);
    DIGMSGSETVALUE(8, dvFalse);
    // Neither the pending post nor the old subscription follows the number: the new window hears
    // nothing and digital 8 has no subscribers.
    EXPECT_EQ(drain(), 0);
    EXPECT_TRUE(again.got.empty());
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 8), 0);
}

TEST_F(Delivery, AProgramThatEndsLeavesNoWindowsBehind)
{
    sigpost_store_info before{};
    sigpost_store_get_info(&before);
    Pipe ready;
    testenv::Child child([&] {
        Win a, b;
        DIGMSGADDITEM(1, a.h);
        POSMSGADDITEM(1, b.h);
        LCDMSGADDITEM(1, b.h);
        // The handle only proves the child has created its windows; the parent checks it is not
        // ~0u.
        ready.put(a.h);
        sleep(60);
        return 0;
    });
    ASSERT_NE(ready.get(), ~0u);
    sigpost_store_info during{};
    sigpost_store_get_info(&during);
    // While the child runs, the store counts one more program and its two windows.
    EXPECT_EQ(during.processes, before.processes + 1);
    EXPECT_EQ(during.windows, before.windows + 2);
    // A killed program cannot clean up after itself. Once wait returns, the counts are back to
    // before, so the store itself removed its windows and subscriptions.
    child.kill(SIGKILL);
    child.wait();
    sigpost_store_info after{};
    sigpost_store_get_info(&after);
    EXPECT_EQ(after.processes, before.processes);
    EXPECT_EQ(after.windows, before.windows);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 1), 0);
    EXPECT_EQ(LCDMSGTESTITEM(1), 0);
    // With no subscribers left, these writes address nobody, so no send to the dead program is
    // attempted or counted as failed.
    DIGMSGSETVALUE(1, dvTrue);
    LCDMSGSETVALUE(1, 0, 'x');
    sigpost_store_info last{};
    sigpost_store_get_info(&last);
    EXPECT_EQ(last.sends_failed, before.sends_failed);
}
