// The trend windows and the signals window are kept in panelsim.ini: what a
// start finds there opens again, and the end writes back what is open.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QMdiSubWindow>

#include "scope/signals_window.h"
#include "scope/trend_view.h"
#include "scope/trend_window.h"
#include "settings/ini_file.h"
#include "shell/main_window.h"
#include "sigpost.h"
#include "testenv.h"

using namespace sigtrace;

namespace
{

TTrendSettings Sample()
{
    // A sample with two signals, a non-default span and an enabled single-shot trigger, so a round
    // trip shows every value.
    TTrendSettings s;
    s.SpanUs = 2'000'000;
    s.Signals = {{{Kind::Dig, 5}, QColor("#112233"), "Start valve", true, 0, 4095},
                 {{Kind::Pos, 1}, QColor("#445566"), QString(), false, -10, 500}};
    s.Trigger = {true, TTriggerSlope::Falling, 0, true, 0.3, TTriggerMode::Single};
    s.TriggerSource = SignalId{Kind::Dig, 5};
    return s;
}

void ExpectSame(const TTrendSettings &a, const TTrendSettings &b)
{
    EXPECT_EQ(a.SpanUs, b.SpanUs);
    EXPECT_EQ(a.Signals, b.Signals);
    EXPECT_EQ(a.Trigger.Enabled, b.Trigger.Enabled);
    EXPECT_EQ(a.Trigger.Slope, b.Trigger.Slope);
    EXPECT_EQ(a.Trigger.Level, b.Trigger.Level);
    EXPECT_DOUBLE_EQ(a.Trigger.PreShare, b.Trigger.PreShare);
    EXPECT_EQ(a.Trigger.Mode, b.Trigger.Mode);
    EXPECT_EQ(a.TriggerSource, b.TriggerSource);
}

} // namespace

TEST(TrendSettings, TheIniFormReadsBackAndBadKeysFallBackToDefaults)
{
    const TTrendSettings s = Sample();
    // Writing the entries and reading them back must yield the same settings.
    ExpectSame(TrendSettingsFromEntries(TrendSettingsEntries(s)), s);

    // Each entry is broken in its own way: a span that is not a number, a colour that is not one,
    // a scale with min above max, a family that does not exist and a trigger slope that does not
    // exist.
    const TTrendSettings bad = TrendSettingsFromEntries({{"Span", "x"},
                                                         {"Count", "3"},
                                                         {"Signal1", "dig 2"},
                                                         {"Color1", "not a colour"},
                                                         {"Scale1", "fixed 9 3"},
                                                         {"Signal2", "bits 4"},
                                                         {"Signal3", "ana 1"},
                                                         {"Trigger", "dig 2 sideways 0 20 auto"}});
    EXPECT_EQ(bad.SpanUs, TTrendSettings{}.SpanUs);
    ASSERT_EQ(bad.Signals.size(), 2u); // "bits 4" is skipped
    // The bad fixed scale falls back to automatic scaling, and the bad colour still yields a
    // usable colour.
    EXPECT_TRUE(bad.Signals[0].AutoScale);
    EXPECT_TRUE(bad.Signals[0].Color.isValid());
    EXPECT_EQ(bad.Signals[1].Id, (SignalId{Kind::Ana, 1}));
    // One bad part of the trigger disables the whole trigger.
    EXPECT_FALSE(bad.Trigger.Enabled);
}

TEST(ObserveSettings, WindowsOpenAgainAsTheyWereLeft)
{
    const std::string ini = "panelsim.ini";
    TTrendSettings first = Sample();
    // The last four numbers give the rectangle: 620-20 and 330-30 give the 600 by 300 size checked
    // below.
    first.Placement = "0,1,-1,-1,-1,-1,20,30,620,330";
    ini::WriteFileKeys(ini, "Trend1", TrendSettingsEntries(first));
    TTrendSettings second;
    second.Signals = {{{Kind::Ana, 3}, QColor("#ff0000")}};
    ini::WriteFileKeys(ini, "Trend2", TrendSettingsEntries(second));
    // Count says how many TrendN sections to read; RingSize sets the capture's ring capacity.
    ini::WriteFileKeys(ini, "Trends", {{"Count", "2"}, {"RingSize", "5000"}});
    // Family "2" is read back as TTableFamily::Ana, and the second column width is 120.
    ini::WriteFileKeys(ini, "SignalsForm",
                       {{"Open", "1"}, {"Family", "2"}, {"Columns", "50,120,80,90"}, {"Filter", "abc"}});
    {
        // The block ends the form's life, so what it writes back is in the ini before the reads
        // below.
        TMainWindow form;
        form.MakeOpto1Click();
        const std::vector<TTrendWindow *> trends = form.TrendWindows();
        ASSERT_EQ(trends.size(), 2u);
        TTrendSettings got = trends[0]->Settings();
        ExpectSame(got, first);
        EXPECT_EQ(trends[0]->Capture().RingCapacity(), 5000u);
        EXPECT_EQ(trends[0]->windowTitle(), "Trend 1");
        EXPECT_EQ(trends[1]->View()->Lanes().size(), 1u);
        ASSERT_TRUE(trends[0]->SubWindow());
        EXPECT_EQ(trends[0]->SubWindow()->geometry(), QRect(20, 30, 600, 300));
        ASSERT_TRUE(form.SignalsWindow());
        EXPECT_EQ(form.SignalsWindow()->State().Family, TTableFamily::Ana);
        EXPECT_EQ(form.SignalsWindow()->State().Filter, "abc");
        EXPECT_EQ(form.SignalsWindow()->State().ColumnWidths[1], 120);

        // The user closes the second trend window and changes the first.
        trends[1]->close();
        // The close is handled through the event loop, so the window list changes only after
        // processing events.
        QCoreApplication::processEvents();
        EXPECT_EQ(form.TrendWindows().size(), 1u);
        trends[0]->View()->SetSpan(5'000'000);
        first.SpanUs = 5'000'000;
    }
    const auto trendsSection = ini::ReadFileSection(ini, "Trends");
    // The first key of Trends is Count, which now records the one window still open.
    EXPECT_EQ(trendsSection.at(0).Value, "1");
    ExpectSame(TrendSettingsFromEntries(ini::ReadFileSection(ini, "Trend1")), first);
    // The signals window was open at the end, so Open stays "1".
    EXPECT_EQ(ini::ReadFileSection(ini, "SignalsForm").at(0).Value, "1");
}

TEST(ObserveSettings, AddToTrendGoesToTheChosenOrANewTrendWindow)
{
    TMainWindow form;
    form.MakeOpto1Click();
    form.Signals1Click();
    TSignalsWindow *table = form.SignalsWindow();
    ASSERT_TRUE(table);
    ASSERT_TRUE(form.TrendWindows().empty());
    // A null target makes a new trend window holding both signals.
    emit table->AddToTrend({{Kind::Dig, 5}, {Kind::Dig, 6}}, nullptr);
    ASSERT_EQ(form.TrendWindows().size(), 1u);
    TTrendWindow *first = form.TrendWindows()[0];
    // A given window takes the signals as further lanes: two plus one gives three.
    emit table->AddToTrend({{Kind::Pos, 2}}, first);
    ASSERT_EQ(form.TrendWindows().size(), 1u);
    EXPECT_EQ(first->View()->Lanes().size(), 3u);
    // Each new window is numbered after those already open.
    emit table->AddToTrend({{Kind::Ana, 1}}, nullptr);
    ASSERT_EQ(form.TrendWindows().size(), 2u);
    EXPECT_EQ(form.TrendWindows()[1]->windowTitle(), "Trend 2");
    // The signals window's own close releases it.
    table->close();
    // The close takes effect only once events run, after which the form has no signals window.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.SignalsWindow());
}
