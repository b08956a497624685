// The digital bit control against a real store: the lamp follows the store's
// notifications only, a click asks the store for the inverse, names colour it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <unistd.h>

#include "controls/digital_bit.h"
#include "devices/repaint_pacer.h"
#include "sigpost.h"
#include "testenv.h"

namespace
{

class DigitalBit : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        DIGMSGCREATE(250);
        DIGMSGSETNEXTINX(37);
    }

    // Lets queued store messages arrive for a while.
    static void Settle() { QTest::qWait(100); }
};

} // namespace

TEST_F(DigitalBit, TakesTheNextIndexAsTagCaptionAndHints)
{
    TDigitalBit bit(nullptr);
    EXPECT_EQ(bit.Tag(), 37);
    EXPECT_EQ(bit.Caption(), "37");
    EXPECT_EQ(bit.Hint(), "37");
    EXPECT_EQ(bit.LampHint(), "37");
    EXPECT_EQ(bit.size(), QSize(30, 15));
    EXPECT_FALSE(bit.Lit());
    EXPECT_EQ(DigBitLampRect(bit.size()), QRect(2, 4, 7, 7));
    EXPECT_EQ(DigBitLampRect(QSize(60, 30)), QRect(4, 8, 14, 14));
}

TEST_F(DigitalBit, ClickInvertsThroughTheStoreAndTheLampWaitsForTheNotification)
{
    TDigitalBit bit(nullptr);
    DIGMSGADDITEM(bit.Index(), bit.Handle());
    bit.show();
    QSignalSpy clicked(&bit, &TDigitalBit::Clicked);

    QTest::mouseClick(&bit, Qt::LeftButton, {}, QPoint(15, 7));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(DIGMSGGETVALUE(37), dvTrue);
    EXPECT_FALSE(bit.Lit()) << "the click itself must not light the lamp";
    ASSERT_TRUE(testenv::pump_until([&] { return bit.Lit(); }));

    bit.Click();
    EXPECT_EQ(DIGMSGGETVALUE(37), dvFalse);
    EXPECT_TRUE(bit.Lit());
    ASSERT_TRUE(testenv::pump_until([&] { return !bit.Lit(); }));

    // A right click is no click.
    QTest::mouseClick(&bit, Qt::RightButton, {}, QPoint(15, 7));
    EXPECT_EQ(DIGMSGGETVALUE(37), dvFalse);
}

TEST_F(DigitalBit, ClickWithoutSubscriptionChangesTheStoreButNotTheLamp)
{
    TDigitalBit bit(nullptr);
    bit.Click();
    EXPECT_EQ(DIGMSGGETVALUE(37), dvTrue);
    Settle();
    EXPECT_FALSE(bit.Lit());
}

TEST_F(DigitalBit, ClickComparesWithTheLampNotWithTheStore)
{
    TDigitalBit bit(nullptr);
    DIGMSGADDITEM(bit.Index(), bit.Handle());
    // The store already holds 1, the notification has not arrived yet.
    DIGMSGSETVALUE(37, dvTrue);
    bit.Click(); // asks for 1 again: nothing changes, nothing breaks
    EXPECT_EQ(DIGMSGGETVALUE(37), dvTrue);
    ASSERT_TRUE(testenv::pump_until([&] { return bit.Lit(); }));
}

TEST_F(DigitalBit, AnyNonZeroNotificationLightsButRefreshCountsOnlyOne)
{
    TDigitalBit bit(nullptr);
    DIGMSGADDITEM(bit.Index(), bit.Handle());
    DIGMSGSETVALUE(37, 2);
    ASSERT_TRUE(testenv::pump_until([&] { return bit.Lit(); }));
    bit.Refresh();
    EXPECT_FALSE(bit.Lit());
    DIGMSGSETVALUE(37, dvTrue);
    ASSERT_TRUE(testenv::pump_until([&] { return bit.Lit(); }));
    bit.Refresh();
    EXPECT_TRUE(bit.Lit());
}

TEST_F(DigitalBit, NamesColourThePanelAndBecomeItsHint)
{
    TDigitalBit bit(nullptr);
    DIGMSGADDITEM(bit.Index(), bit.Handle());
    const QColor plain = bit.Color();
    struct Case {
        const char *name;
        QColor colour;
        const char *hint;
    };
    const Case cases[] = {
        {"X9", plain, "X9"},
        {"I12", QColor(255, 255, 0), "12"},
        {"", QColor(255, 255, 0), ""}, // an empty name keeps the colour it had
        {"O5", QColor(128, 128, 128), "5"},
        {"Valve", QColor(128, 128, 128), "Valve"},
        {"O", QColor(128, 128, 128), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DIGMSGSETNAME(37, c.name); // sent: handled before the call returns
        EXPECT_EQ(bit.Color(), c.colour);
        EXPECT_EQ(bit.Hint(), c.hint);
        EXPECT_EQ(bit.LampHint(), "37");
        EXPECT_EQ(bit.Caption(), "37");
    }
}

TEST_F(DigitalBit, DestroyedControlIsNoLongerSubscribed)
{
    auto bit = std::make_unique<TDigitalBit>(nullptr);
    DIGMSGADDITEM(bit->Index(), bit->Handle());
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 37), 1);
    DIGMSGSETVALUE(37, dvTrue); // a notification still queued for it
    bit.reset();
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 37), 0);
    Settle();
}

namespace
{

// Counts the paints of one widget.
class PaintCounter : public QObject
{
  public:
    int Paints = 0;

  protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) ++Paints;
        return false;
    }
};

// A bit control on screen, following its signal, its paints counted from
// when it has settled.
struct ShownBit {
    TDigitalBit Bit{nullptr};
    PaintCounter Counter;

    ShownBit()
    {
        DIGMSGADDITEM(Bit.Index(), Bit.Handle());
        Bit.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Bit));
        QTest::qWait(100);
        Bit.installEventFilter(&Counter);
    }
};

} // namespace

TEST_F(DigitalBit, ABurstOfNotificationsCostsFewPaints)
{
    ShownBit shown;
    TDigitalBit &bit = shown.Bit;
    PaintCounter &counter = shown.Counter;

    testenv::Child controller([] {
        for (int i = 0; i < 200; ++i)
            DIGMSGSETVALUE(37, i % 2 == 0 ? dvTrue : dvFalse);
        DIGMSGSETVALUE(37, dvTrue);
        return 0;
    });
    ASSERT_EQ(controller.wait(), 0);
    ASSERT_TRUE(testenv::pump_until([&] { return bit.Lit(); }));
    Settle();
    EXPECT_GE(counter.Paints, 1);
    EXPECT_LE(counter.Paints, 20) << "201 notifications must not cost a paint each";

    // Nothing changes, nothing is painted.
    const int before = counter.Paints;
    DIGMSGSETVALUE(37, dvTrue);
    Settle();
    EXPECT_EQ(counter.Paints, before);
}

// A controller toggling a signal far faster than the screen refreshes: the
// lamp is painted at most once per frame of the screen, and it ends showing
// the last value.  A lone change after a quiet spell shows at once.
TEST_F(DigitalBit, ALampIsPaintedAtMostOncePerFrame)
{
    ShownBit onScreen;
    TDigitalBit &bit = onScreen.Bit;
    PaintCounter &counter = onScreen.Counter;
    const int frameMs = TRepaintPacer::Instance().FrameMs();
    ASSERT_GE(frameMs, 1);

    constexpr TObjInx Done = 38;
    DIGMSGSETVALUE(Done, dvFalse);
    QElapsedTimer clock;
    clock.start();
    testenv::Child controller([] {
        for (int i = 0; i < 2000; ++i) {
            DIGMSGSETVALUE(37, i % 2 == 0 ? dvTrue : dvFalse);
            usleep(250); // 4,000 changes a second for half a second
        }
        DIGMSGSETVALUE(37, dvTrue);
        DIGMSGSETVALUE(Done, dvTrue);
        return 0;
    });
    ASSERT_TRUE(testenv::pump_until([&] { return DIGMSGGETVALUE(Done) == dvTrue; }, std::chrono::seconds(30)));
    const qint64 elapsed = clock.elapsed();
    ASSERT_EQ(controller.wait(), 0);
    ASSERT_TRUE(testenv::pump_until([&] { return bit.Lit(); }));
    Settle();
    EXPECT_GE(counter.Paints, 2);
    EXPECT_LE(counter.Paints, elapsed / frameMs + 4) << elapsed << " ms";

    // Quiet for a while: the next change is painted within the same pass.
    testenv::pump_until([] { return false; }, std::chrono::milliseconds(3 * frameMs));
    const int before = counter.Paints;
    DIGMSGSETVALUE(37, dvFalse);
    ASSERT_TRUE(testenv::pump_until([&] { return !bit.Lit(); }));
    TRepaintPacer::Instance().Flush(); // nothing left to wait for
    QElapsedTimer shown;
    shown.start();
    EXPECT_TRUE(testenv::pump_until([&] { return counter.Paints > before; }));
    EXPECT_LT(shown.elapsed(), 100);
}

// A control that goes while its repaint waits for the next frame leaves
// nothing behind.
TEST_F(DigitalBit, AControlGoneBeforeItsFrameIsForgotten)
{
    for (int i = 0; i < 50; ++i) {
        auto bit = std::make_unique<TDigitalBit>(nullptr);
        DIGMSGADDITEM(bit->Index(), bit->Handle());
        bit->show();
        DIGMSGSETVALUE(37, i % 2 == 0 ? dvTrue : dvFalse);
        testenv::pump_until([&] { return bit->Lit() == (i % 2 == 0); }, std::chrono::milliseconds(500));
    }
    TRepaintPacer::Instance().Flush();
    Settle();
}

TEST(DigitalBitDrag, DragDataCarriesTheIndexAsDecimalText)
{
    std::unique_ptr<QMimeData> data(DigBitMimeData(92));
    EXPECT_TRUE(data->hasFormat(DigBitMimeType));
    EXPECT_EQ(data->data(DigBitMimeType), QByteArray("92"));
}
