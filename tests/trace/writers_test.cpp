// Trace files read back by real readers: sigrok-cli and GTKWave for VCD,
// Python's csv module for CSV, compared with the changes that were written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "readers.h"
#include "sigpost.h"
#include "testenv.h"
#include "trace/csv_writer.h"
#include "trace/export.h"
#include "trace/vcd_writer.h"

using namespace sigtrace;

namespace
{

struct Step {
    int64_t t;
    int var;
    int32_t value;
};

// Two digital signals and two analog ones; times in microseconds from an
// origin that is not 0, a gap of 3 lost changes from 250 to 300, several
// changes at one instant, values from the ends of each range.
const TraceHeader Header{{{"dig30", true}, {"dig31_IStart", true}, {"pos0", false}, {"ana1", false}},
                         5000,
                         1'700'000'000'000'000};
const std::vector<std::optional<int32_t>> Initial = {0, 1, 65535, std::nullopt};
const std::vector<Step> Steps = {
    {5010, 0, 1}, {5025, 1, 0}, {5025, 2, 1234}, {5040, 3, -32768}, {5100, 0, 0},
    {5260, 0, 1}, {5290, 3, 32767}, {5300, 1, 1}, {5400, 2, 0},
};

void WriteTrace(TraceWriter &w)
{
    w.Begin(Initial);
    for (const Step &s : Steps) {
        if (s.t == 5260) w.Gap(5250, 5300, 3);
        w.Change(s.t, s.var, s.value);
    }
    w.Finish(5500);
}

std::string Trace(TraceFormat format)
{
    std::ostringstream out;
    auto w = MakeWriter(format, out, Header);
    WriteTrace(*w);
    return out.str();
}

// The waves the trace holds, by variable name, times from the origin.
Waves Expected()
{
    Waves w;
    for (size_t i = 0; i < Header.vars.size(); ++i)
        if (Initial[i]) w[Header.vars[i].name].push_back({0, double(*Initial[i])});
    for (const Step &s : Steps)
        w[Header.vars[size_t(s.var)].name].push_back({s.t - Header.origin_us, double(s.value)});
    w["gap"] = {{0, 0}, {250, 1}, {300, 0}};
    w["lost"] = {{0, 0}, {250, 3}};
    return w;
}

Waves OnlyDigital(Waves w)
{
    std::erase_if(w, [](const auto &kv) {
        return kv.first != "gap" && kv.first.rfind("dig", 0) != 0;
    });
    return w;
}

} // namespace

TEST(VcdFile, SigrokReadsTheLogicLanesAtTheirTimes)
{
    const auto path = testenv::write_file("trace.vcd", Trace(TraceFormat::Vcd));
    std::string log;
    const Waves got = ReadVcdWithSigrok(path, &log);
    // sigrok's VCD input reads one-bit wires; the real variables it skips.
    EXPECT_EQ(got, OnlyDigital(Expected())) << log << "\n" << testenv::read_file(path);
}

TEST(VcdFile, GtkwaveReadsEveryVariableWithItsValues)
{
    const auto path = testenv::write_file("trace.vcd", Trace(TraceFormat::Vcd));
    std::string log;
    const Waves got = ReadVcdWithGtkwave(path, &log);
    EXPECT_EQ(got, Expected()) << log << "\n" << testenv::read_file(path);
}

TEST(VcdFile, CodesAreUniqueAndNeverATimeStampOrKeyword)
{
    std::set<std::string> codes;
    for (int n = 0; n < 20000; ++n) {
        const std::string c = VcdCode(n);
        EXPECT_EQ(c.find_first_of("#$ \t\n"), std::string::npos) << n;
        EXPECT_TRUE(codes.insert(c).second) << n;
    }
}

TEST(CsvFile, PythonReadsOneRowPerInstantWithEveryValue)
{
    const auto path = testenv::write_file("trace.csv", Trace(TraceFormat::Csv));
    std::string log;
    const auto rows = ReadCsvWithPython(path, &log);
    const std::vector<std::vector<std::string>> want = {
        {"time_s", "dig30", "dig31_IStart", "pos0", "ana1", "lost"},
        {"0.000000", "0", "1", "65535", "", "0"},
        {"0.000010", "1", "1", "65535", "", "0"},
        {"0.000025", "1", "0", "1234", "", "0"},
        {"0.000040", "1", "0", "1234", "-32768", "0"},
        {"0.000100", "0", "0", "1234", "-32768", "0"},
        {"0.000250", "0", "0", "1234", "-32768", "3"}, // the gap begins
        {"0.000260", "1", "0", "1234", "-32768", "3"},
        {"0.000290", "1", "0", "1234", "32767", "3"},
        {"0.000300", "1", "1", "1234", "32767", "3"},
        {"0.000400", "1", "1", "0", "32767", "3"},
    };
    EXPECT_EQ(rows, want) << log;
}

TEST(Export, TheSpanOfACaptureWithValuesHeldAtItsStart)
{
    DIGMSGCREATE(8);
    ANAMSGCREATE(8);
    Capture capture(1000);
    ASSERT_EQ(capture.Add({Kind::Dig, 2}), 0);
    ASSERT_EQ(capture.Add({Kind::Ana, 5}), 1);
    // Changes as if delivered at these times (the store's first values came
    // at Add, at about time 0).
    capture.Take(0, 1'000'000, 1);
    capture.Take(1, 1'500'000, -300);
    capture.Take(0, 2'000'000, 0);
    capture.Take(1, 2'500'000, 42);
    capture.Take(0, 3'000'000, 1);

    const auto vcd = testenv::panelsim_home() / "span.vcd";
    ASSERT_EQ(ExportFile(capture, 1'800'000, 2'600'000, vcd, TraceFormat::Vcd), "");
    std::string log;
    const Waves want = {{"dig2", {{0, 1}, {200'000, 0}}},
                        {"ana5", {{0, -300}, {700'000, 42}}},
                        {"gap", {{0, 0}}},
                        {"lost", {{0, 0}}}};
    EXPECT_EQ(ReadVcdWithGtkwave(vcd, &log), want) << log;

    const auto csv = testenv::panelsim_home() / "span.csv";
    ASSERT_EQ(ExportFile(capture, 1'800'000, 2'600'000, csv, TraceFormat::Csv), "");
    const auto rows = ReadCsvWithPython(csv, &log);
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"time_s", "dig2", "ana5", "lost"},
                                                           {"0.000000", "1", "-300", "0"},
                                                           {"0.200000", "0", "-300", "0"},
                                                           {"0.700000", "0", "42", "0"}}))
        << log;
    EXPECT_NE(ExportFile(capture, 0, 1, "/nonexistent/x.vcd", TraceFormat::Vcd), "");
}
