// Loading and saving one section of a 2,000-line configuration file through
// the property bag, beside Qt's QSettings INI backend on the same file.
//
// QSettings keeps parsed files in a process-wide cache that it refreshes when
// the file's time stamp changes; the "Cold" runs give the file a new time
// stamp before every load (for both readers) so that each load parses the
// file, the "Warm" runs leave the file alone.
#include <benchmark/benchmark.h>

#include "settings/bag.h"

#include <QSettings>

#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// A machine description of 2,000 lines: connector, switch and axis sections
// and a few comments.
std::string MachineText()
{
    std::string text;
    int lines = 0;
    auto line = [&](const std::string &l) {
        text += l + "\r\n";
        ++lines;
    };
    line("; Lathe 3, cell 2");
    for (const char *sect :
         {"J3RIBBON", "J4RIBBON", "J3OPTO32", "J4OPTO32", "J6RIBBON", "J6OPTO16", "J5", "J7", "J8", "J10"}) {
        line(std::string("[") + sect + "]");
        for (int bit = 0; bit < 32; ++bit)
            line(std::to_string(bit) + "=" + std::to_string(100 + bit));
        line("ACTIVE=1");
        line("WIDTH=120");
        line("");
    }
    for (int n = 0; n < 40; ++n) {
        line("[Switch" + std::to_string(n) + "]");
        line("CAPTION=SWITCH " + std::to_string(n));
        line("HINT=OPERATOR SWITCH");
        line("POLES=8");
        for (int i = 0; i < 8; ++i) {
            line("BITINX" + std::to_string(i) + "=" + std::to_string(n * 8 + i));
            line("LABEL" + std::to_string(i) + "=POLE " + std::to_string(i));
        }
        line("TOP=" + std::to_string(10 * n));
        line("LEFT=20");
        line("");
    }
    for (int n = 1; lines < 2000 - 20; ++n) {
        line("[Axis" + std::to_string(n) + "]");
        for (const char *key :
             {"VALVE=SERVO", "FEEDBACK=LINEAR", "ENABLEINX=1", "PORTAINX=2", "PORTBINX=3", "PROX1INX=4",
              "PROX2INX=5", "PROX1LOW=100", "PROX1HIGH=-20536", "PROX2LOW=300", "PROX2HIGH=400",
              "VALVEGAIN=1.5", "AXISMAX=65535", "AXISMIN=0"})
            line(key);
        line("");
    }
    while (lines < 2000)
        line("; spare");
    return text;
}

struct Machine {
    fs::path folder;
    fs::path file;
    Machine()
    {
        char name[] = "/tmp/panelsim-bench-XXXXXX";
        const char *made = ::mkdtemp(name);
        folder = made ? made : fs::temp_directory_path();
        file = folder / "machine.cfg";
        std::ofstream(file, std::ios::binary) << MachineText();
    }
    ~Machine()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    QString Name() const { return QString::fromStdString(file.string()); }
    // A new time stamp, so that no reader can take the file from a cache.
    void Touch(long n) const
    {
        const timespec times[2] = {{n, 0}, {n, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
};

const Machine &TheMachine()
{
    static const Machine machine;
    return machine;
}

constexpr const char *Section = "Axis20";

void BagLoad(benchmark::State &state, bool cold)
{
    const Machine &m = TheMachine();
    TBag bag(nullptr, m.Name(), Section);
    long n = 1000000;
    for (auto _ : state) {
        if (cold) m.Touch(++n);
        bag.Clear();
        bag.Load();
        benchmark::DoNotOptimize(bag.ReadInteger("PROX1HIGH", 0));
    }
    if (bag.Count() != 14) state.SkipWithError("section not read");
}

void QSettingsLoad(benchmark::State &state, bool cold)
{
    const Machine &m = TheMachine();
    long n = 2000000;
    int count = 0;
    for (auto _ : state) {
        if (cold) m.Touch(++n);
        QSettings settings(m.Name(), QSettings::IniFormat);
        settings.beginGroup(Section);
        const QStringList keys = settings.childKeys();
        count = 0;
        for (const QString &key : keys)
            count += !settings.value(key).toString().isEmpty();
        benchmark::DoNotOptimize(settings.value("PROX1HIGH").toInt());
    }
    if (count != 14) state.SkipWithError("section not read");
}

// Load, change one value, save: the window's pattern at its destruction.
void BagSave(benchmark::State &state)
{
    const Machine &m = TheMachine();
    TBag bag(nullptr, m.Name(), Section);
    int flip = 0;
    for (auto _ : state) {
        bag.Clear();
        bag.Load();
        bag.WriteInteger("PROX1LOW", int16_t(100 + (flip ^= 1)));
        bag.Save();
    }
}

void QSettingsSave(benchmark::State &state)
{
    const Machine &m = TheMachine();
    int flip = 0;
    for (auto _ : state) {
        QSettings settings(m.Name(), QSettings::IniFormat);
        settings.beginGroup(Section);
        for (const QString &key : settings.childKeys())
            benchmark::DoNotOptimize(settings.value(key));
        settings.setValue("PROX1LOW", 100 + (flip ^= 1));
        settings.sync();
    }
}

} // namespace

BENCHMARK_CAPTURE(BagLoad, Cold, true);
BENCHMARK_CAPTURE(QSettingsLoad, Cold, true);
BENCHMARK_CAPTURE(BagLoad, Warm, false);
BENCHMARK_CAPTURE(QSettingsLoad, Warm, false);
BENCHMARK(BagSave)->UseRealTime();
BENCHMARK(QSettingsSave)->UseRealTime();

BENCHMARK_MAIN();
