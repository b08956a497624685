// The analog rack built from an empty and from a written configuration, and
// the "Axis"n sections it writes back when it is destroyed.
#include <gtest/gtest.h>

#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

#include "analog_support.h"
#include "controls/hydraulic_axis.h"
#include "devices/bar_gauge.h"
#include "racks/analog_rack.h"
#include "racks/axis_editor.h"
#include "settings/ini_file.h"
#include "testenv.h"

using namespace analogtest;

namespace
{

// The sections of an INI text: section -> key -> value, names as written.
using Ini = std::map<std::string, std::map<std::string, std::string>>;

Ini ParseIni(const std::string &text)
{
    Ini ini;
    std::string section;
    for (const QString &raw : QString::fromStdString(text).split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2).toUpper().toStdString();
            ini[section];
        } else if (const qsizetype eq = line.indexOf('='); eq > 0) {
            ini[section][line.left(eq).toUpper().toStdString()] = line.mid(eq + 1).toStdString();
        }
    }
    return ini;
}

const char *const AxisKeys[] = {"VALVE",     "FEEDBACK", "ENABLEINX", "PORTAINX",  "PORTBINX",
                                "PROX1INX",  "PROX2INX", "PROX1LOW",  "PROX1HIGH", "PROX2LOW",
                                "PROX2HIGH", "AXISMAX",  "AXISMIN",   "VALVEGAIN"};

class RackTest : public StoreTest
{
  protected:
    void TearDown() override
    {
        Rack.reset();
        StoreTest::TearDown();
    }
    std::unique_ptr<TAnalogRack> Rack;
};

TEST_F(RackTest, EmptyConfigurationGivesEightAxesInOneRow)
{
    Rack = std::make_unique<TAnalogRack>();
    EXPECT_EQ(Rack->windowTitle(), "FormAnaRack");
    const auto &axes = Rack->AxisList();
    ASSERT_EQ(axes.size(), 8u);
    struct Expected {
        uint8_t kind;
        TObjInx prox1, prox2;
        int32_t max, min;
        double gain;
        TPosVal position;
    } expected[] = {
        {akTempoII, 0, 0, 18620, 620, 0.00001, 8720},   {akTempoLP, 0, 0, 6061, 851, -0.0001, 3195},
        {akRotary, 0, 0, 65535, 0, -0.000002, 29490},   {akRotary, 68, 67, 65535, 0, -0.000002, 29490},
        {akRotary, 57, 58, 65535, 0, -0.000002, 29490}, {akUndef, 0, 0, 100, 0, -0.0001, 45},
        {akUndef, 0, 0, 100, 0, -0.0001, 45},           {akUndef, 0, 0, 100, 0, -0.0001, 45},
    };
    for (int i = 0; i < 8; ++i) {
        const THydraulicAxis *a = axes[i];
        const Expected &e = expected[i];
        SCOPED_TRACE("axis " + std::to_string(i + 1));
        EXPECT_EQ(a->Tag(), i + 1);
        EXPECT_EQ(a->pos(), QPoint(1 + 46 * i, 1));
        EXPECT_EQ(a->AxisKind(), e.kind);
        EXPECT_EQ(a->ValveKind(), vkUndef);
        EXPECT_EQ(a->Prox1inx, e.prox1);
        EXPECT_EQ(a->Prox2inx, e.prox2);
        EXPECT_EQ(a->Prox1Low, 0);
        EXPECT_EQ(a->Prox1high, 0);
        EXPECT_EQ(a->Prox2Low, 0);
        EXPECT_EQ(a->Prox2high, 0);
        EXPECT_EQ(a->AxisMax(), e.max);
        EXPECT_EQ(a->AxisMin(), e.min);
        EXPECT_EQ(a->ValveGain(), e.gain);
        EXPECT_EQ(POSMSGGETVALUE(TObjInx(i + 1)), e.position);
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, TObjInx(i + 1)), 1);
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ANA, TObjInx(i + 1)), 1);
    }
    EXPECT_EQ(Rack->size(), QSize(369, 36));
    // Position 0 belongs to no axis.
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, 0), 0);
}

TEST_F(RackTest, WrittenConfiguration)
{
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n");
    testenv::write_file("machine.cfg",
                        "[AnaRack]\nMaxX=3\nMaxY=1\n"
                        "[Axis1]\nFeedBack=akrotarygp\nValve=vkservo\nPortAInx=37\n"
                        "[Axis2]\nFeedBack=NoSuchKind\n"
                        "[Axis3]\nValveGain=abc\nValve=bogus\n"
                        "[Axis4]\nFeedBack=akRotary\nProx1inx=5\nProx2inx=6\n"
                        "[Axis5]\nProx1inx=9\nProx1Low=1000\nProx1High=-20536\n"
                        "[Axis6]\nFeedBack=akTempoLP\nValveGain=-0.5\nAxisMax=9000\nAxisMin=-3\n"
                        "Enableinx=70000\nProx2Low=x\n");
    Rack = std::make_unique<TAnalogRack>();
    const auto &a = Rack->AxisList();
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(a[3]->pos(), QPoint(1 + 3 * 46, 1));
    EXPECT_EQ(a[4]->pos(), QPoint(1, 36)); // first of the second row
    EXPECT_EQ(Rack->size(), QSize(185, 71));

    EXPECT_EQ(a[0]->AxisKind(), akRotaryGP);
    EXPECT_EQ(a[0]->ValveKind(), vkServo);
    EXPECT_EQ(a[0]->PortAInx(), 37);
    // A text that is no kind name selects akUndef, not the default of axis 2.
    EXPECT_EQ(a[1]->AxisKind(), akUndef);
    EXPECT_EQ(a[1]->AxisMax(), 100);
    // A gain that is not a number keeps the kind's gain; a bad valve name
    // keeps the valve kind.
    EXPECT_EQ(a[2]->AxisKind(), akRotary);
    EXPECT_EQ(a[2]->ValveGain(), -0.000002);
    EXPECT_EQ(a[2]->ValveKind(), vkUndef);
    // An explicit kind keeps the proximity indexes read from the section...
    EXPECT_EQ(a[3]->Prox1inx, 5);
    EXPECT_EQ(a[3]->Prox2inx, 6);
    // ...the default kind replaces them.
    EXPECT_EQ(a[4]->AxisKind(), akRotary);
    EXPECT_EQ(a[4]->Prox1inx, 57);
    EXPECT_EQ(a[4]->Prox2inx, 58);
    EXPECT_EQ(a[4]->Prox1Low, 1000);
    EXPECT_EQ(a[4]->Prox1high, 45000);
    // Values in the file override the kind's.
    EXPECT_EQ(a[5]->AxisKind(), akTempoLP);
    EXPECT_EQ(a[5]->ValveGain(), -0.5);
    EXPECT_EQ(a[5]->AxisMax(), 9000);
    EXPECT_EQ(a[5]->AxisMin(), -3);
    EXPECT_EQ(a[5]->EnableInx(), 70000 & 0xFFFF);
    EXPECT_EQ(a[5]->Prox2Low, 0); // not a number reads as 0
    EXPECT_EQ(a[6]->AxisKind(), akUndef);
}

TEST_F(RackTest, DestroyWritesEveryAxisSection)
{
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n");
    testenv::write_file("machine.cfg", "; machine notes\n[AnaRack]\nMaxX=2\n"
                                       "[Axis2]\nComment=kept\nFeedBack=akTempoII\nValveGain=2.5E-7\n");
    Rack = std::make_unique<TAnalogRack>();
    const auto &a = Rack->AxisList();
    ASSERT_EQ(a.size(), 3u);
    a[0]->Prox2high = 45000;
    a[0]->SetValveKind(vkServoPump);
    a[1]->SetValveGain(-0.000002);
    // Kinds without a name ("no kind") are written as the first name.
    a[2]->SetAxisKindAsInt(-1);
    a[2]->SetValveKindAsInt(-1);
    Rack.reset();

    const std::string text = testenv::read_file(testenv::panelsim_home() / "machine.cfg");
    const Ini ini = ParseIni(text);
    for (const char *section : {"AXIS1", "AXIS2", "AXIS3"}) {
        ASSERT_TRUE(ini.count(section)) << section;
        for (const char *key : AxisKeys)
            EXPECT_TRUE(ini.at(section).count(key)) << section << " " << key;
    }
    const auto &ax1 = ini.at("AXIS1");
    EXPECT_EQ(ax1.at("VALVE"), "vkServoPump");
    EXPECT_EQ(ax1.at("FEEDBACK"), "akTempoII");
    EXPECT_EQ(ax1.at("PROX2HIGH"), "-20536");
    EXPECT_EQ(ax1.at("AXISMAX"), "18620");
    EXPECT_EQ(ax1.at("AXISMIN"), "620");
    EXPECT_EQ(ax1.at("VALVEGAIN"), "0.00001");
    const auto &ax2 = ini.at("AXIS2");
    EXPECT_EQ(ax2.at("COMMENT"), "KEPT"); // keys the rack does not write survive
    EXPECT_EQ(ax2.at("VALVE"), "vkUndef");
    EXPECT_EQ(ax2.at("VALVEGAIN"), "-2E-6");
    const auto &ax3 = ini.at("AXIS3");
    EXPECT_EQ(ax3.at("VALVE"), "vkUndef");
    EXPECT_EQ(ax3.at("FEEDBACK"), "akUndef");
    EXPECT_EQ(ax3.at("PROX1LOW"), "0");
    EXPECT_EQ(ax3.at("AXISMAX"), "65535"); // the range and gain of its default kind stay
    EXPECT_EQ(ax3.at("VALVEGAIN"), "-2E-6");
    EXPECT_FALSE(ini.at("ANARACK").count("MAXY")); // "AnaRack" is never written
    EXPECT_EQ(text.rfind("; machine notes", 0), 0u);

    // What was written builds the same rack again.
    Rack = std::make_unique<TAnalogRack>();
    const auto &b = Rack->AxisList();
    EXPECT_EQ(b[0]->ValveKind(), vkServoPump);
    EXPECT_EQ(b[0]->Prox2high, 45000);
    EXPECT_EQ(b[1]->ValveGain(), -0.000002);
    EXPECT_EQ(b[2]->AxisKind(), akUndef);
}

TEST_F(RackTest, DestroyedRackWithdrawsItsAxes)
{
    Rack = std::make_unique<TAnalogRack>();
    Rack->StepAxes(50);
    Rack.reset();
    for (TObjInx n = 1; n <= 8; ++n) {
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, n), 0);
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_ANA, n), 0);
    }
    Dispatch(); // the positions posted by the last step reach nobody
}

TEST_F(RackTest, RightClickOpensTheEditorOnThatAxis)
{
    TAxisEditor editor;
    Rack = std::make_unique<TAnalogRack>();
    Rack->SetAxisEditor(&editor);
    THydraulicAxis *axis = Rack->AxisList().at(2);
    QString caption;
    QTimer::singleShot(0, &editor, [&] {
        caption = editor.windowTitle();
        editor.reject();
    });
    SendMouse(axis, QEvent::MouseButtonPress, {20, 17}, Qt::RightButton, Qt::RightButton);
    SendMouse(axis, QEvent::MouseButtonRelease, {20, 17}, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(caption, "Edit Axis 3");
    EXPECT_EQ(EditedAxis(), axis);
    Rack.reset();
    EXPECT_EQ(EditedAxis(), nullptr);
}

TEST_F(RackTest, StepAxesStepsEveryAxis)
{
    Rack = std::make_unique<TAnalogRack>();
    Rack->StepAxes(50);
    // Every axis moved from its 45 % position to the 50 % of its PosSim.
    const TPosVal expected[] = {9620, 3456, 32767, 32767, 32767, 50, 50, 50};
    for (TObjInx n = 1; n <= 8; ++n)
        EXPECT_EQ(POSMSGGETVALUE(n), expected[n - 1]) << n;
    Dispatch();
    EXPECT_EQ(Rack->AxisList()[0]->PosGauge()->Progress(), 9620);
}

// Every section fails to save; the destruction goes on, and the file is
// named once, not once per section.
TEST_F(RackTest, UnwritableConfigurationIsReportedOnceAtDestruction)
{
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=/proc/no-such-folder/machine.cfg\n");
    Rack = std::make_unique<TAnalogRack>();
    ASSERT_EQ(Rack->AxisList().size(), 8u);
    ini::ForgetProblems();
    Rack.reset();
    const std::vector<std::string> problems = ini::Problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(problems.front()).contains("/proc/no-such-folder/machine.cfg", Qt::CaseInsensitive))
        << problems.front();
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, 8), 0);
}

// A grid larger than the store's position and analog families (24 each:
// axes 1 to 23) is refused: the rack says so and builds what fits.
TEST_F(RackTest, AGridBeyondTheFamiliesBuildsTheLargestThatFits)
{
    const struct {
        const char *maxX, *maxY;
        size_t axes;
        int lastX, lastY; // grid place of the last axis
        bool told;
    } cases[] = {
        {"300", "300", 23, 22, 0, true}, // the report's hang
        {"3", "100", 20, 3, 4, true},    // whole rows of the width asked for
        {"22", "0", 23, 22, 0, false},   // exactly what fits
        {"32767", "32767", 23, 22, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.maxX) + " x " + c.maxY);
        testenv::write_file("panelsim.ini", std::string("[AnaRack]\nMaxX=") + c.maxX + "\nMaxY=" + c.maxY + "\n");
        Rack = std::make_unique<TAnalogRack>();
        const auto &axes = Rack->AxisList();
        ASSERT_EQ(axes.size(), c.axes);
        EXPECT_EQ(axes.back()->Tag(), int(c.axes));
        EXPECT_EQ(axes.back()->pos(), QPoint(1 + 46 * c.lastX, 1 + 35 * c.lastY));
        EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, TObjInx(c.axes)), 1);
        if (c.axes < 23) {
            EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_POS, TObjInx(c.axes + 1)), 0);
        }
        EXPECT_EQ(Rack->LimitNotice().isEmpty(), !c.told) << Rack->LimitNotice().toStdString();
        Rack.reset();
    }
}

TEST(AxisGrid, FitsTheCapacity)
{
    const struct {
        int columns, rows, capacity;
        QSize fit;
    } cases[] = {
        {8, 1, 23, {8, 1}},   {301, 301, 23, {23, 1}}, {4, 101, 23, {4, 5}},   {23, 1, 23, {23, 1}},
        {5, 5, 0, {0, 0}},    {0, 7, 23, {0, 7}},      {-3, 2, 23, {0, 2}},    {32768, 32768, 16379, {16379, 1}},
        {100, 200, 16379, {100, 163}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FitAxisGrid(c.columns, c.rows, c.capacity), c.fit) << c.columns << " x " << c.rows;
}

TEST_F(RackTest, NegativeGridGivesNoAxes)
{
    testenv::write_file("panelsim.ini", "[AnaRack]\nMaxX=-1\n");
    Rack = std::make_unique<TAnalogRack>();
    EXPECT_TRUE(Rack->AxisList().empty());
    EXPECT_EQ(Rack->size(), QSize(47, 36));
    Rack->StepAxes(50);
}

} // namespace
