// The capture and the recorder on a real store: another process makes the
// changes, this one dispatches its messages as any program does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "readers.h"
#include "sigpost.h"
#include "testenv.h"
#include "trace/capture.h"
#include "trace/recorder.h"

using namespace sigtrace;
using namespace std::chrono_literals;

namespace
{

// Dispatches this process's messages until pred() holds or time runs out.
bool DispatchUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 10s)
{
    // pred is tested before the deadline each round, so a pred that already holds returns true
    // without dispatching; [] { return false; } turns this into a timed dispatch loop.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        sigpost_wait(20);
        sigpost_dispatch();
    }
    return true;
}

// Collects the values in sequence order, from FirstSeq up to but not including EndSeq.
std::vector<int32_t> Values(const ChangeRing &ring)
{
    std::vector<int32_t> v;
    for (uint64_t s = ring.FirstSeq(); s < ring.EndSeq(); ++s)
        v.push_back(ring.At(s).value);
    return v;
}

void MakeFamilies()
{
    // 64 dig entries give the range 0..63 that the "outside 0..63" messages check.
    DIGMSGCREATE(64);
    POSMSGCREATE(8);
    ANAMSGCREATE(8);
    ULTRAMSGCREATE(4);
}

} // namespace

TEST(Capture, KeepsEveryChangeOfAnotherProgramInOrderWithRisingTimes)
{
    MakeFamilies();
    DIGMSGSETVALUE(5, dvTrue);
    ANAMSGSETVALUE(3, -5);
    DIGMSGSETNEXTINX(17);
    Capture capture(4096);
    ASSERT_TRUE(capture.Valid()) << capture.Error();
    // Add numbers channels in the order they are added, 0 to 3; a repeated or out-of-range id
    // returns -1 and writes the reason into why.
    ASSERT_EQ(capture.Add({Kind::Dig, 5}), 0);
    ASSERT_EQ(capture.Add({Kind::Pos, 1}), 1);
    ASSERT_EQ(capture.Add({Kind::Ana, 3}), 2);
    ASSERT_EQ(capture.Add({Kind::Ultra, 2}), 3);
    std::string why;
    EXPECT_EQ(capture.Add({Kind::Dig, 5}, &why), -1);
    EXPECT_EQ(why, "dig 5: already followed");
    EXPECT_EQ(capture.Add({Kind::Dig, 64}, &why), -1);
    EXPECT_EQ(why, "dig 64: outside 0..63");
    // Subscribing leaves the numbering of the simulator's controls alone.
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), 17);
    // Following dig 5 adds exactly one subscriber to it.
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 5), 1);

    testenv::Child writer([] {
        for (int i = 0; i < 200; ++i) {
            DIGMSGSETVALUE(5, TDigVal(i % 2 == 0 ? dvFalse : dvTrue));
            POSMSGSETVALUE(1, TPosVal(i * 100));
            ANAMSGSETVALUE(3, TAnaVal(-i));
            ULTRAMSGSETVALUE(2, TUltraVal(i + 1));
            // ULTRAMSGSETSTROBE writes the value it had at i - 2, so the strobe lane stays quiet.
            ULTRAMSGSETSTROBE(2, TDigVal(i % 2)); // repeats the value: not a change
            DIGMSGSETVALUE(6, dvTrue);            // not followed
        }
        return 0;
    });
    // Channel 3 (ultra 2) holds its starting value plus 200 changes, 201 entries in all, once the
    // writer's last change has arrived.
    ASSERT_TRUE(DispatchUntil([&] { return capture.Ring(3).Appended() >= 201; }));
    EXPECT_EQ(writer.wait(), 0);
    // An extra 100 ms of dispatching lets messages for the other channels arrive too.
    DispatchUntil([] { return false; }, 100ms);

    // Each ring starts with the store's value at Add time: dig 1, pos 0, ana -5, ultra 0. pos
    // skips i = 0 because writing 0 repeats its start; ana keeps the 0 of i = 0 because it differs
    // from -5.
    std::vector<int32_t> dig{1}, pos{0}, ana{-5, 0}, ultra{0};
    for (int i = 0; i < 200; ++i) {
        dig.push_back(i % 2);
        if (i > 0) pos.push_back(i * 100);
        if (i > 0) ana.push_back(-i);
        ultra.push_back(i + 1);
    }
    EXPECT_EQ(Values(capture.Ring(0)), dig);
    EXPECT_EQ(Values(capture.Ring(1)), pos);
    EXPECT_EQ(Values(capture.Ring(2)), ana);
    EXPECT_EQ(Values(capture.Ring(3)), ultra);
    // Within each ring, times never go down from one entry to the next.
    for (int c = 0; c < capture.Channels(); ++c) {
        const ChangeRing &r = capture.Ring(c);
        for (uint64_t s = r.FirstSeq() + 1; s < r.EndSeq(); ++s)
            ASSERT_LE(r.TimeAt(s - 1), r.TimeAt(s));
    }
    EXPECT_TRUE(capture.Gaps().empty());

    // After channel 0 is removed, its subscription is gone and the later channels move down by
    // one, so ana 3 is now channel 1.
    capture.Remove(0);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 5), 0);
    EXPECT_EQ(capture.Find({Kind::Ana, 3}), 1);
}

TEST(Capture, AProgramThatFellBehindRecordsAGapAndCatchesUp)
{
    MakeFamilies();
    Capture capture(100000);
    ASSERT_EQ(capture.Add({Kind::Pos, 2}), 0);
    // This process does not dispatch while far more changes are posted than
    // its mailbox holds.
    testenv::Child writer([] {
        // 50000 posts while this process does not dispatch overflow its mailbox.
        for (int i = 1; i <= 50000; ++i)
            POSMSGSETVALUE(2, TPosVal(i));
        return 0;
    });
    ASSERT_EQ(writer.wait(), 0);
    // Dispatching for 300 ms drains whatever messages the mailbox still holds.
    DispatchUntil([] { return false; }, 300ms);
    const auto gap = capture.CheckDelivery();
    ASSERT_TRUE(gap);
    // Reading the store's values waits until the old messages are handled.
    DispatchUntil([&] {
        capture.CheckDelivery();
        return capture.Ring(0).Last()->value == 50000;
    }, 2s);
    // The lost count is positive, equals the capture's total, and is recorded as exactly one gap.
    EXPECT_GT(gap->lost, 0u);
    EXPECT_EQ(capture.Lost(), gap->lost);
    ASSERT_EQ(capture.Gaps().size(), 1u);
    // After the gap the capture holds what the store holds.
    EXPECT_EQ(capture.Ring(0).Last()->value, 50000);
    // A second check after catching up finds no new gap and leaves the last value unchanged.
    EXPECT_FALSE(capture.CheckDelivery());
    EXPECT_EQ(capture.Ring(0).Last()->value, 50000);
}

TEST(Recorder, WritesEveryChangeAndClosesTheFileWhole)
{
    MakeFamilies();
    const std::string path = testenv::panelsim_home() / "rec.vcd";
    RecordRequest request;
    request.ids = {{Kind::Dig, 10}, {Kind::Dig, 11}, {Kind::Ana, 4}};
    request.path = path;
    std::string error;
    auto rec = Recorder::Start(request, error);
    ASSERT_TRUE(rec) << error;
    testenv::Child writer([] {
        for (int i = 0; i < 200; ++i) {
            DIGMSGSETVALUE(10, TDigVal(i % 2 == 0));
            if (i % 3 == 0) DIGMSGSETVALUE(11, TDigVal(i % 2));
            ANAMSGSETVALUE(4, TAnaVal(i * 7 - 500));
        }
        return 0;
    });
    // Polls the recorder while dispatching until it has at least this many changes.
    ASSERT_TRUE(DispatchUntil([&] {
        rec->Poll();
        return rec->Changes() >= 200 + 200 + 34;
    }));
    EXPECT_EQ(writer.wait(), 0);
    // Stop returns an empty string on success.
    EXPECT_EQ(rec->Stop(), "");
    EXPECT_EQ(rec->Lost(), 0u);

    std::string log;
    // Reads the same file with two separate readers, a GTKWave-based one and a sigrok-based one,
    // to check that the VCD is whole.
    const Waves got = ReadVcdWithGtkwave(path, &log);
    const Waves logic = ReadVcdWithSigrok(path, &log);
    // Values in order as written by the other program; times rising.
    const auto values = [](const Waves &w, const std::string &name) {
        std::vector<double> v;
        if (w.count(name))
            for (const auto &[t, x] : w.at(name))
                v.push_back(x);
        return v;
    };
    std::vector<double> d10{0}, d11{0}, a4{0};
    for (int i = 0; i < 200; ++i) {
        d10.push_back(i % 2 == 0);
        // dig 11 gets a new entry only when its value differs from the last one, because repeated
        // writes are not changes.
        if (i % 3 == 0 && double(i % 2) != d11.back()) d11.push_back(i % 2);
        a4.push_back(i * 7 - 500);
    }
    EXPECT_EQ(values(got, "dig10"), d10) << log;
    EXPECT_EQ(values(got, "dig11"), d11) << log;
    EXPECT_EQ(values(got, "ana4"), a4) << log;
    // sigrok samples the lanes once a microsecond: of changes in one
    // microsecond it shows the last; otherwise the same lanes at the same times.
    for (const char *lane : {"dig10", "dig11"})
        EXPECT_EQ(logic.at(lane), LastPerMicrosecond(got.at(lane))) << lane;
    // The gap lane holds 0 throughout, since no message was lost.
    EXPECT_EQ(values(logic, "gap"), std::vector<double>{0});

    // Bad requests change nothing and say why.
    request.ids = {{Kind::Dig, 99}};
    // Start refuses an out-of-range id with the same message Capture::Add uses.
    EXPECT_FALSE(Recorder::Start(request, error));
    EXPECT_EQ(error, "dig 99: outside 0..63");
    request.ids = {{Kind::Dig, 1}};
    request.path = "/nonexistent/dir/x.vcd";
    EXPECT_FALSE(Recorder::Start(request, error));
    // An unwritable path is refused, and the message names the path.
    EXPECT_NE(error.find("cannot write /nonexistent/dir/x.vcd"), std::string::npos) << error;
}

TEST(Recorder, AGapIsWrittenIntoTheFileNeverHidden)
{
    MakeFamilies();
    // For both VCD and CSV: 40000 posts with no polling lose messages; the file must show the gap
    // and the lost count, and still end with the final value.
    for (TraceFormat format : {TraceFormat::Vcd, TraceFormat::Csv}) {
        const std::string path =
            testenv::panelsim_home() / (format == TraceFormat::Vcd ? "gap.vcd" : "gap.csv");
        RecordRequest request{{{Kind::Pos, 3}}, format, path, 0};
        std::string error;
        auto rec = Recorder::Start(request, error);
        ASSERT_TRUE(rec) << error;
        testenv::Child writer([] {
            for (int i = 1; i <= 40000; ++i)
                POSMSGSETVALUE(3, TPosVal(i));
            return 0;
        });
        ASSERT_EQ(writer.wait(), 0);
        DispatchUntil([&] {
            rec->Poll();
            return false;
        }, 300ms);
        ASSERT_EQ(rec->Stop(), "");
        ASSERT_GT(rec->Lost(), 0u);
        std::string log;
        if (format == TraceFormat::Vcd) {
            const Waves w = ReadVcdWithGtkwave(path, &log);
            ASSERT_TRUE(w.count("gap")) << log;
            // The gap lane has three values: 0, then 1 over the gap, then 0 again.
            ASSERT_EQ(w.at("gap").size(), 3u) << log; // 0, then 1 over the gap, then 0
            EXPECT_EQ(w.at("gap")[1].second, 1);
            EXPECT_EQ(w.at("lost").back().second, double(rec->Lost()));
            EXPECT_EQ(w.at("pos3").back().second, 40000); // the last value is never lost
        } else {
            const auto rows = ReadCsvWithPython(path, &log);
            ASSERT_GE(rows.size(), 3u) << log;
            EXPECT_EQ(rows.back()[1], "40000");
            // The last CSV row carries the final value in column 1 and the lost count in column 2.
            EXPECT_EQ(rows.back()[2], std::to_string(rec->Lost()));
        }
        // Puts pos 3 back to 0 so the next format starts from the same state as the first.
        POSMSGSETVALUE(3, 0);
    }
}
