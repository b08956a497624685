// Forcing signals: what readers and subscribers get, writes kept aside,
// forces across programs, and a writer killed while forcing.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

#include "child_process.h"
#include "store_helpers.h"
#include "testenv.h"

using namespace sptest;

namespace
{

// One value family seen through the same few calls.
struct Family {
    const char *name;
    sigpost_family fam;
    uint16_t msg;
    // set and get pass values as int32_t, so one loop drives four families with different value
    // types.
    void (*set)(TObjInx, int32_t);
    int32_t (*get)(TObjInx);
    void (*add)(TObjInx, TWinHand);
    int32_t a, b, c; // three different values of the family's type
};

// The value a message carries, as the family's type reads it.
int32_t carried(const Got &g)
{
    // Turns a message back into a value of its family. Analog's lparam holds the 16-bit pattern,
    // so 65535 becomes -1. Ultrasonic carries the value in payload bytes 1 and 2, low byte first.
    // Digital keeps the low byte, and positions read lparam as unsigned 16 bits.
    switch (g.msg) {
    case UM_ANALOG_SET:
        return int16_t(uint16_t(g.lparam));
    case UM_ULTR_SET:
        return uint8_t(g.payload[1]) | uint8_t(g.payload[2]) << 8;
    case UM_DIGITAL_SET:
        return uint8_t(g.lparam);
    default:
        return uint16_t(g.lparam);
    }
}

// Within each row a, b and c must differ, because forcing or writing the value a signal already
// shows tells nobody.
const Family kFamilies[] = {
    {"dig", SIGPOST_FAMILY_DIG, UM_DIGITAL_SET, [](TObjInx i, int32_t v) { DIGMSGSETVALUE(i, TDigVal(v)); },
     [](TObjInx i) { return int32_t(DIGMSGGETVALUE(i)); }, DIGMSGADDITEM, 1, 0, 7},
    {"pos", SIGPOST_FAMILY_POS, UM_POSITION_SET, [](TObjInx i, int32_t v) { POSMSGSETVALUE(i, TPosVal(v)); },
     [](TObjInx i) { return int32_t(POSMSGGETVALUE(i)); }, POSMSGADDITEM, 65535, 12, 300},
    {"ana", SIGPOST_FAMILY_ANA, UM_ANALOG_SET, [](TObjInx i, int32_t v) { ANAMSGSETVALUE(i, TAnaVal(v)); },
     [](TObjInx i) { return int32_t(ANAMSGGETVALUE(i)); }, ANAMSGADDITEM, -4095, 2000, -1},
    {"ultra", SIGPOST_FAMILY_ULTRA, UM_ULTR_SET, [](TObjInx i, int32_t v) { ULTRAMSGSETVALUE(i, TUltraVal(v)); },
     [](TObjInx i) { return int32_t(ULTRAMSGGETVALUE(i)); }, ULTRAMSGADDITEM, 40000, 5, 9},
};

// Collects, in arrival order, the values of w's messages of one kind.
std::vector<int32_t> values_heard(const Win &w, uint16_t msg)
{
    std::vector<int32_t> v;
    for (const Got &g : w.got)
        if (g.msg == msg) v.push_back(carried(g));
    return v;
}

class Force : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fresh_store();
        // Forces are cleared too, so every test starts with none.
        sigpost_unforce_all();
    }
};

TEST_F(Force, ReadersGetTheForcedValueAndWritesWaitAside)
{
    for (const Family &f : kFamilies) {
        SCOPED_TRACE(f.name);
        const TObjInx i = 3;
        Win w;
        f.add(i, w.h);
        // The drain delivers the write of b, so after the clear only messages caused by the force
        // remain.
        f.set(i, f.b);
        drain();
        w.got.clear();

        // A force returns 0, changes what readers see to a at once, and posts a to subscribers.
        ASSERT_EQ(sigpost_force(f.fam, i, f.a), 0) << sigpost_last_error_message();
        EXPECT_EQ(f.get(i), f.a);
        f.set(i, f.c); // any writer: kept as the written value, nobody told
        EXPECT_EQ(f.get(i), f.a);
        sigpost_force_info info{};
        // force_get returns 1 for a forced index and reports both the forced value and the last
        // write.
        EXPECT_EQ(sigpost_force_get(f.fam, i, &info), 1);
        EXPECT_EQ(info.value, f.a);
        EXPECT_EQ(info.written, f.c);
        drain();
        EXPECT_EQ(values_heard(w, f.msg), std::vector<int32_t>{f.a}) << "the force is heard, the write is not";

        w.got.clear();
        // Unforcing returns 1 and shows the written c; because that differs from a, subscribers
        // are told c.
        EXPECT_EQ(sigpost_unforce(f.fam, i), 1);
        EXPECT_EQ(f.get(i), f.c);
        drain();
        EXPECT_EQ(values_heard(w, f.msg), std::vector<int32_t>{f.c});
        EXPECT_EQ(sigpost_unforce(f.fam, i), 0) << "no longer forced";

        // A force to the value it already has, and an unforce to the same
        // written value, change nothing visible: nobody is told.
        w.got.clear();
        // The value is already c, so the force posts nothing, and unforcing back to the written c
        // posts nothing either.
        ASSERT_EQ(sigpost_force(f.fam, i, f.c), 0);
        EXPECT_EQ(sigpost_unforce(f.fam, i), 1);
        drain();
        EXPECT_TRUE(values_heard(w, f.msg).empty());
        // Without any write while forced, unforcing shows the value from before.
        ASSERT_EQ(sigpost_force(f.fam, i, f.a), 0);
        // A second force replaces the forced value without counting as a write, so the written
        // value stays c.
        ASSERT_EQ(sigpost_force(f.fam, i, f.b), 0) << "forced again to another value";
        EXPECT_EQ(f.get(i), f.b);
        EXPECT_EQ(sigpost_unforce(f.fam, i), 1);
        EXPECT_EQ(f.get(i), f.c);
        // Other indexes of a family with a force go on as before.
        ASSERT_EQ(sigpost_force(f.fam, i, f.a), 0);
        // Index i + 1 is not forced, so the write shows at once.
        f.set(i + 1, f.b);
        EXPECT_EQ(f.get(i + 1), f.b);
        // Leaves i unforced again before the next family's pass.
        sigpost_unforce(f.fam, i);
    }
}

TEST_F(Force, QueryAndTheStrobeShowTheForcedValue)
{
    Win w;
    DIGMSGADDITEM(9, w.h);
    ULTRAMSGADDITEM(2, w.h);
    ULTRAMSGSETVALUE(2, 100);
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_DIG, 9, 1), 0);
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_ULTRA, 2, 777), 0);
    drain();
    w.got.clear();
    // A query posts the forced value, not the written one.
    DIGMSGQUERYVALUE(9);
    ULTRAMSGSETSTROBE(2, 1); // the strobe is not forced; its message carries the forced value
    drain();
    EXPECT_EQ(values_heard(w, UM_DIGITAL_SET), std::vector<int32_t>{1});
    EXPECT_EQ(values_heard(w, UM_ULTR_SET), std::vector<int32_t>{777});
    ASSERT_EQ(w.count(UM_ULTR_SET), 1u);
    for (const Got &g : w.got)
        if (g.msg == UM_ULTR_SET) {
            EXPECT_EQ(g.payload[0], 1) << "the new strobe";
        }
    // The strobe itself reads back as written.
    EXPECT_EQ(ULTRAMSGGETSTROBE(2), 1);
}

TEST_F(Force, ListAndUnforceAll)
{
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_ANA, 4, -7), 0);
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_DIG, 83, 1), 0);
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_DIG, 2, 0), 0);
    // A write to a forced index changes only its written value.
    DIGMSGSETVALUE(2, 1);
    const uint32_t changes = sigpost_force_changes();
    // With a null list and capacity 0 the call only counts.
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 3);
    sigpost_force_info list[4]{};
    // The return is the full count even when fewer entries fit.
    ASSERT_EQ(sigpost_force_list(list, 2), 3) << "the count, whatever fits";
    ASSERT_EQ(sigpost_force_list(list, 4), 3);
    // Entries come ordered by family, digital ahead of analog, then by index, not in the order the
    // forces were made.
    EXPECT_EQ(list[0].family, SIGPOST_FAMILY_DIG);
    EXPECT_EQ(list[0].index, 2);
    EXPECT_EQ(list[0].value, 0);
    EXPECT_EQ(list[0].written, 1);
    EXPECT_EQ(list[1].index, 83);
    EXPECT_EQ(list[2].family, SIGPOST_FAMILY_ANA);
    EXPECT_EQ(list[2].value, -7);
    EXPECT_EQ(sigpost_force_changes(), changes) << "a write to a forced signal is no force";

    Win w;
    DIGMSGADDITEM(2, w.h);
    // unforce_all returns how many forces it removed and changes the force counter.
    EXPECT_EQ(sigpost_unforce_all(), 3);
    EXPECT_NE(sigpost_force_changes(), changes);
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 0);
    EXPECT_EQ(DIGMSGGETVALUE(2), 1);
    drain();
    // Digital 2 goes from the forced 0 to the written 1, so the subscriber added while it was
    // forced hears 1.
    EXPECT_EQ(values_heard(w, UM_DIGITAL_SET), std::vector<int32_t>{1});
    EXPECT_EQ(sigpost_unforce_all(), 0);
}

TEST_F(Force, BadCallsChangeNothing)
{
    struct Bad {
        sigpost_family fam;
        int index;
        int32_t value;
        int error;
        int unforce; // what unforcing the same index returns
    };
    // The rows cover families that cannot be forced, an index past the family's 250, and values
    // outside each family's range: digital 0..255, analog -32768..32767, position 0..65535, and
    // ultrasonic refuses -1. Unforce returns -1 where no valid signal is named and 0 for a valid
    // index that is not forced.
    const Bad cases[] = {
        {SIGPOST_FAMILY_LCD, 0, 65, SIGPOST_EINVAL, -1},    {SIGPOST_FAMILY_COUNT, 0, 1, SIGPOST_EINVAL, -1},
        {sigpost_family(-1), 0, 0, SIGPOST_EINVAL, -1},     {SIGPOST_FAMILY_DIG, 250, 1, SIGPOST_EBADINDEX, -1},
        {SIGPOST_FAMILY_DIG, 0, 256, SIGPOST_EINVAL, 0},    {SIGPOST_FAMILY_DIG, 0, -1, SIGPOST_EINVAL, 0},
        {SIGPOST_FAMILY_ANA, 0, 32768, SIGPOST_EINVAL, 0},  {SIGPOST_FAMILY_ANA, 0, -32769, SIGPOST_EINVAL, 0},
        {SIGPOST_FAMILY_POS, 0, 65536, SIGPOST_EINVAL, 0},  {SIGPOST_FAMILY_ULTRA, 0, -1, SIGPOST_EINVAL, 0},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(std::to_string(b.fam) + " " + std::to_string(b.index) + " " + std::to_string(b.value));
        EXPECT_EQ(sigpost_force(b.fam, TObjInx(b.index), b.value), -1);
        EXPECT_EQ(sigpost_last_error(), b.error) << sigpost_last_error_message();
        EXPECT_EQ(sigpost_unforce(b.fam, TObjInx(b.index)), b.unforce);
    }
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 0);
    sigpost_force_info info;
    // A null info or a family without forces is an error, and a null list with a nonzero capacity
    // fails with EINVAL.
    EXPECT_EQ(sigpost_force_get(SIGPOST_FAMILY_DIG, 0, nullptr), -1);
    EXPECT_EQ(sigpost_force_get(SIGPOST_FAMILY_LCD, 0, &info), -1);
    EXPECT_EQ(sigpost_force_list(nullptr, 1), -1);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EINVAL);
    // After every rejected call, digital 0 is still unforced and takes writes.
    DIGMSGSETVALUE(0, 1);
    EXPECT_EQ(DIGMSGGETVALUE(0), 1);

    DIGMSGDESTROY();
    // A destroyed family cannot be forced.
    EXPECT_EQ(sigpost_force(SIGPOST_FAMILY_DIG, 0, 1), -1);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOTCREATED);
}

TEST_F(Force, AFamilyMadeAnewHasNoForces)
{
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_POS, 5, 99), 0);
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_DIG, 5, 1), 0);
    POSMSGDESTROY();
    // The position force leaves the list with its family, while the digital one remains.
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 1) << "a family that does not exist lists no force";
    POSMSGSETNEXTINX(0xFFFF);
    // Even with the counter at 0xFFFF, CREATE on the destroyed family makes a new one. Its index 5
    // reads 0 and takes writes, so the old force is gone.
    POSMSGCREATE(24);
    EXPECT_EQ(POSMSGGETVALUE(5), 0);
    POSMSGSETVALUE(5, 12);
    EXPECT_EQ(POSMSGGETVALUE(5), 12);
    EXPECT_EQ(sigpost_force_list(nullptr, 0), 1);
    // The digital force is untouched by what happened to positions.
    EXPECT_EQ(DIGMSGGETVALUE(5), 1);
}

// Forces belong to the store, not to a program: set by one that ends, heard
// by a subscriber in another, held against writes from a third.
TEST_F(Force, ForcesOutliveTheirProgramAndHoldAgainstEveryProgram)
{
    Shared<std::atomic<int>> heard_forced;
    Pipe ready;
    // The listener subscribes, reports ready, then dispatches until the force reaches it.
    testenv::Child listener([&] {
        Win w;
        DIGMSGADDITEM(40, w.h);
        ready.put(1);
        const bool heard = dispatch_until([&] { return !w.got.empty(); });
        drain(); // anything more would have come by now
        // The listener stores its message count where the parent can read it after the child
        // exits.
        heard_forced->store(int(w.got.size()));
        return heard && w.got[0].lparam == 1 ? 0 : 1;
    });
    ASSERT_EQ(ready.get(), 1u);
    // The force comes from a program that ends right after making it.
    testenv::Child forcer([] { return sigpost_force(SIGPOST_FAMILY_DIG, 40, 1) == 0 ? 0 : 1; });
    ASSERT_EQ(forcer.wait(), 0);
    EXPECT_EQ(listener.wait(), 0);
    EXPECT_EQ(heard_forced->load(), 1) << "one notification: the force";

    testenv::Child writer([] {
        // A write from a third program lands as the written value, while reads, its own included,
        // still show the forced 1.
        DIGMSGSETVALUE(40, 0);
        return DIGMSGGETVALUE(40) == 1 ? 0 : 1;
    });
    ASSERT_EQ(writer.wait(), 0) << "the writer itself reads the forced value";
    EXPECT_EQ(DIGMSGGETVALUE(40), 1);
    sigpost_force_info info{};
    ASSERT_EQ(sigpost_force_get(SIGPOST_FAMILY_DIG, 40, &info), 1);
    EXPECT_EQ(info.written, 0);
    // Unforcing shows the 0 written by the program that has since ended.
    EXPECT_EQ(sigpost_unforce(SIGPOST_FAMILY_DIG, 40), 1);
    EXPECT_EQ(DIGMSGGETVALUE(40), 0);
}

// A writer killed in a storm of forces, unforces and writes leaves every
// index either forced, with its forced value shown, or not, with its written
// value shown: never a force that readers do not see.
TEST(ForceRobust, WriterKilledWhileForcingLeavesAConsistentStore)
{
    constexpr uint16_t kIdx = 6;
    // Handle used by the subscriptions below without any window behind it.
    constexpr TWinHand kNoWindow = 0xFFF0;
    // Tracks what the store should hold per index: shown is what a read returns, written is the
    // value kept aside while forced, and forced says whether a force is on.
    struct Model {
        uint8_t shown[kIdx] = {};
        uint8_t written[kIdx] = {};
        bool forced[kIdx] = {};
        // One step from one random number r: the index is (r >> 8) % 6, the value (r >> 16) % 3,
        // and the action r % 4, where 0 forces, 1 unforces, and 2 and 3 write. For r = 0x00020105,
        // r % 4 is 1, so index 513 % 6 = 3 is unforced. With store false only the model changes,
        // which lets the parent replay the child's steps.
        void step(uint32_t r, bool store)
        {
            const uint16_t i = uint16_t((r >> 8) % kIdx);
            const uint8_t v = uint8_t((r >> 16) % 3);
            switch (r % 4) {
            case 0:
                if (store) sigpost_force(SIGPOST_FAMILY_DIG, i, v);
                // Only the first force of an index saves the shown value as written; a later force
                // keeps the saved one.
                if (!forced[i]) written[i] = shown[i];
                forced[i] = true;
                shown[i] = v;
                break;
            case 1:
                if (store) sigpost_unforce(SIGPOST_FAMILY_DIG, i);
                if (forced[i]) shown[i] = written[i];
                forced[i] = false;
                break;
            default:
                if (store) DIGMSGSETVALUE(i, v);
                (forced[i] ? written[i] : shown[i]) = v;
                break;
            }
        }
        // Checks each index against the store: force status, value read, and force_get's written,
        // which for an unforced index must equal the shown value.
        bool matches(std::string &why) const
        {
            for (uint16_t i = 0; i < kIdx; ++i) {
                sigpost_force_info info{};
                const int on = sigpost_force_get(SIGPOST_FAMILY_DIG, i, &info);
                if (on != int(forced[i]) || DIGMSGGETVALUE(i) != shown[i] || info.written != (forced[i] ? written[i] : shown[i])) {
                    why = "index " + std::to_string(i);
                    return false;
                }
            }
            return true;
        }
    };
    struct Progress {
        // The child stores k + 1 before step k, so started = s means steps 0..s-2 finished and
        // step s-1 may have been cut off.
        std::atomic<uint32_t> started{0};
    };
    std::mt19937 delays(11);
    for (uint32_t round = 0; round < 30; ++round) {
        // Every round starts from a new store with no forces.
        fresh_store(kIdx, 1, 1, 1, 1);
        sigpost_unforce_all();
        // Many subscribers without a window make every change's posts take a
        // while, so the kill often lands between a force's two writes.
        for (uint16_t i = 0; i < kIdx; ++i)
            for (int n = 0; n < 4000; ++n)
                DIGMSGADDITEM(i, kNoWindow);
        Shared<Progress> progress;
        testenv::Child writer([&] {
            std::mt19937 rng(round);
            Model scratch;
            for (uint32_t k = 0;; ++k) {
                progress->started.store(k + 1);
                scratch.step(rng(), true);
            }
            return 0;
        });
        // Waits until the child is well into its loop so the kill lands among calls.
        while (progress->started.load() < 50)
            std::this_thread::yield();
        // A delay of 0..2999 microseconds from a fixed seed varies where the kill lands, the same
        // way on every run.
        std::this_thread::sleep_for(std::chrono::microseconds(delays() % 3000));
        writer.kill(SIGKILL);
        writer.wait();
        const uint32_t started = progress->started.load();
        // Seeding with round, as the child did, regenerates its numbers. before covers the
        // finished steps, after adds the one that may have been interrupted, and the store must
        // match one of them.
        std::mt19937 replay(round);
        Model before;
        for (uint32_t k = 0; k + 1 < started; ++k)
            before.step(replay(), false);
        Model after = before;
        after.step(replay(), false);
        std::string why_before, why_after;
        ASSERT_TRUE(before.matches(why_before) || after.matches(why_after))
            << "round " << round << " after " << started << " calls: " << why_before << " / " << why_after;
        // Forced indexes still hold, the others still take writes.
        for (uint16_t i = 0; i < kIdx; ++i) {
            sigpost_force_info info{};
            const int on = sigpost_force_get(SIGPOST_FAMILY_DIG, i, &info);
            // 9 lies outside the values 0..2 the steps write, so it shows only where the index is
            // not forced.
            DIGMSGSETVALUE(i, 9);
            EXPECT_EQ(DIGMSGGETVALUE(i), on ? info.value : 9) << "round " << round << " index " << i;
        }
    }
}

} // namespace
