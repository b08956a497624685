// Forcing from a digital bit: its context menu, the forced mark that follows
// a force made by any program, and a click on a forced lamp.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "controls/digital_bit.h"
#include "controls/force_mark.h"
#include "racks/opto_rack.h"
#include "sigpost.h"
#include "testenv.h"

namespace
{

class DigitalForce : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        DIGMSGCREATE(250);
        sigpost_unforce_all();
        for (TObjInx i = 0; i < 250; ++i)
            DIGMSGSETVALUE(i, dvFalse);
        sigpost_dispatch();
    }
    void TearDown() override
    {
        sigpost_unforce_all();
        sigpost_dispatch();
    }
};

// The context menu a right click opens on w, with its items by text.
QMenu *OpenMenu(QWidget *w)
{
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(w, &e);
    EXPECT_TRUE(e.isAccepted());
    QMenu *menu = nullptr;
    for (QMenu *m : w->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        if (m->isVisible()) menu = m;
    return menu;
}

QAction *Item(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text) return a;
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
}

QStringList Texts(QMenu *menu)
{
    QStringList t;
    for (QAction *a : menu->actions())
        t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
}

TEST_F(DigitalForce, TheBitsMenuForcesAndItsRacksItemsFollow)
{
    TOptoRack rack;
    rack.BuildRack(7); // J8 MTA: signals 63..66, 51..54
    rack.show();
    auto bits = rack.findChildren<TDigitalBit *>();
    ASSERT_FALSE(bits.isEmpty());
    TDigitalBit *bit = bits.front();
    const TObjInx i = bit->Index();

    QMenu *menu = OpenMenu(bit);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Texts(menu), QStringList({"Force On", "Force Off", "Unforce", "-", "Bigger", "Smaller"}));
    EXPECT_FALSE(Item(menu, "Unforce")->isEnabled());
    Item(menu, "Force On")->trigger();
    menu->close();
    EXPECT_EQ(DIGMSGGETVALUE(i), dvTrue);
    EXPECT_TRUE(testenv::pump_until([&] { return bit->Lit(); })) << "the lamp shows the forced value";
    EXPECT_TRUE(bit->ForceMark()->isVisible());
    EXPECT_TRUE(bit->ForceMark()->Forced());

    // A click asks the store for the inverse: kept as the written value, the
    // lamp stays.
    bit->Click();
    testenv::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(bit->Lit());
    sigpost_force_info info{};
    ASSERT_EQ(sigpost_force_get(SIGPOST_FAMILY_DIG, i, &info), 1);
    EXPECT_EQ(info.written, 0);

    menu = OpenMenu(bit);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(Item(menu, "Force On")->isChecked());
    Item(menu, "Unforce")->trigger();
    menu->close();
    EXPECT_TRUE(testenv::pump_until([&] { return !bit->Lit(); })) << "the written value shows";
    EXPECT_FALSE(bit->ForceMark()->isVisible());
}

TEST_F(DigitalForce, TheMarkFollowsForcesOfOtherPrograms)
{
    TOptoRack rack;
    rack.BuildRack(7);
    rack.show();
    TDigitalBit *bit = rack.findChildren<TDigitalBit *>().front();
    const TObjInx i = bit->Index();
    testenv::Child other([i] { return sigpost_force(SIGPOST_FAMILY_DIG, i, 1); });
    ASSERT_EQ(other.wait(), 0);
    EXPECT_TRUE(testenv::pump_until([&] { return bit->ForceMark()->isVisible() && bit->Lit(); }));
    // The mark covers the bit and does not take its clicks.
    EXPECT_EQ(bit->ForceMark()->geometry(), bit->rect());
    EXPECT_TRUE(bit->ForceMark()->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage shot = bit->grab().toImage();
    EXPECT_EQ(shot.pixelColor(bit->width() - 2, 1), QColor(ForcedMarkColor)) << "the corner mark";

    testenv::Child unforce([i] { return sigpost_unforce(SIGPOST_FAMILY_DIG, i) == 1 ? 0 : 1; });
    ASSERT_EQ(unforce.wait(), 0);
    EXPECT_TRUE(testenv::pump_until([&] { return !bit->ForceMark()->isVisible() && !bit->Lit(); }));

    // A bit made while its signal is forced shows the mark from the start.
    ASSERT_EQ(sigpost_force(SIGPOST_FAMILY_DIG, 5, 1), 0);
    TDigitalBit late(nullptr);
    late.SetTag(5);
    EXPECT_TRUE(testenv::pump_until([&] { return late.ForceMark()->Forced(); }));
}

} // namespace
