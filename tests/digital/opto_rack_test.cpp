// The opto rack: layouts and labels of every connector type, remapping and
// names from a real configuration file, lamps following a controller
// process, the width commands and what removal and destruction write.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <memory>

#include "controls/digital_bit.h"
#include "devices/scaler.h"
#include "racks/opto_rack.h"
#include "sigpost.h"
#include "testenv.h"

namespace
{

// One bit of one rack type as the user sees it: place, label, signal.
struct BitCase {
    // Label for SCOPED_TRACE, so a failure names the connector and bit.
    const char *what;
    // Rack type code, as passed to RackLayout and BuildRack.
    uint8_t code;
    // Position in RackLayout(code) and in rack.Bits(); both use the same order.
    int bit;
    QPoint topLeft;
    // Expected caption number. On the Opto connectors it equals the bit; on the ribbon and MTA
    // connectors it is numbered from 1 and can jump, e.g. J3 50 ribbon bit 16 shows 35.
    int label;
    // Signal expected with an empty configuration, so it comes from the type's default map. It
    // also decides the colour: above 50 is yellow, 50 or less is grey.
    TObjInx index;
};

// Corner and edge bits of every layout. Tops step by 15 per row, e.g. J3 50 ribbon bit 16 sits in
// row 8 at y = 8 * 15 = 120. The two columns sit at x 0 and 30.
const BitCase BitCases[] = {
    {"J4 Opto 32 bit 0: top of the right column", 10, 0, {30, 0}, 0, 16},
    {"J4 Opto 32 bit 16: bottom of the left column", 10, 16, {0, 225}, 16, 30},
    {"J4 Opto 32 bit 31: top of the left column", 10, 31, {0, 0}, 31, 80},
    {"J3 Opto 32 bit 15: bottom of the right column", 9, 15, {30, 225}, 15, 42},
    {"J3 50 ribbon bit 0: top left", 2, 0, {0, 0}, 1, 92},
    {"J3 50 ribbon bit 1: top right", 2, 1, {30, 0}, 2, 87},
    {"J3 50 ribbon bit 16: row 8 left", 2, 16, {0, 120}, 35, 47},
    {"J3 50 ribbon bit 31: bottom right", 2, 31, {30, 225}, 50, 97},
    {"J4 50 ribbon bit 15", 3, 15, {30, 105}, 16, 10},
    {"J6 50 ribbon bit 0: top of the left column", 5, 0, {0, 0}, 1, 92},
    {"J6 50 ribbon bit 16: bottom of the right column", 5, 16, {30, 225}, 17, 47},
    {"J6 50 ribbon bit 23: last mapped bit", 5, 23, {30, 120}, 24, 35},
    {"J6 50 ribbon bit 24: defined default beyond the map", 5, 24, {30, 105}, 25, 83},
    {"J6 50 ribbon bit 31: top of the right column", 5, 31, {30, 0}, 32, 97},
    {"J6 Opto 16 bit 15", 11, 15, {0, 225}, 15, 42},
    {"J5 MTA bit 23", 4, 23, {0, 345}, 24, 90},
    {"J7 MTA bit 8", 6, 8, {0, 120}, 9, 107},
    {"J8 MTA bit 7", 7, 7, {0, 105}, 8, 54},
    {"J10 MTA bit 0", 8, 0, {0, 0}, 1, 44},
};

// Expected client size and bit count per rack code. Each height is the last row's top plus 30,
// e.g. 225 + 30 = 255 for 32 bits and 105 + 30 = 135 for 8.
struct GridCase {
    uint8_t code;
    int width, height, bits;
};
const GridCase GridCases[] = {{2, 60, 255, 32}, {3, 60, 255, 32},  {9, 60, 255, 32}, {10, 60, 255, 32},
                              {5, 60, 255, 32}, {11, 30, 255, 16}, {4, 30, 375, 24}, {6, 30, 375, 24},
                              {7, 30, 135, 8},  {8, 30, 375, 24}};

// Points panelsim.ini at a configuration file with the given text.
void UseConfig(const std::string &text)
{
    // The rack reads its section from this file and writes it back on removal and destruction;
    // ConfigText reads the written text.
    testenv::write_file("machine.cfg", text);
    // panelsim.ini only names the configuration file to use.
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n");
}

std::string ConfigText()
{
    return testenv::read_file(testenv::panelsim_home() / "machine.cfg");
}

// Each test starts with a digital store of 250 signals, so remapped indices such as 120 and 200
// fit.
class OptoRack : public ::testing::Test
{
  protected:
    void SetUp() override { DIGMSGCREATE(250); }
};

} // namespace

// RackTypes is not sorted by code: table row and code differ, so FindRackType is checked against
// every row. Codes 0 and 12 are outside the table.
TEST(RackTypes, TableRowsAndLookup)
{
    const char *captions[] = {"J3 50 ribbon", "J4 50 ribbon", "J3 Opto 32", "J4 Opto 32", "J6 50 ribbon",
                              "J6 Opto 16",   "J5 MTA",       "J7 MTA",     "J8 MTA",     "J10 MTA"};
    const char *sections[] = {"J3RIBBON", "J4RIBBON", "J3OPTO32", "J4OPTO32", "J6RIBBON",
                              "J6OPTO16", "J5",       "J7",       "J8",       "J10"};
    const int codes[] = {2, 3, 9, 10, 5, 11, 4, 6, 7, 8};
    for (int row = 0; row < 10; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(RackTypes[row].Code, codes[row]);
        EXPECT_STREQ(RackTypes[row].Caption, captions[row]);
        EXPECT_STREQ(RackTypes[row].Section, sections[row]);
        EXPECT_EQ(FindRackType(codes[row]), &RackTypes[row]);
    }
    EXPECT_EQ(FindRackType(0), nullptr);
    EXPECT_EQ(FindRackType(12), nullptr);
    for (const GridCase &g : GridCases) {
        SCOPED_TRACE(int(g.code));
        // A type's default map may hold more entries than its layout has bits (GE), but never
        // fewer.
        EXPECT_EQ(RackLayout(g.code).size(), size_t(g.bits));
        EXPECT_GE(FindRackType(g.code)->DefaultMap.size(), size_t(g.bits)) << "every bit has a default";
        EXPECT_EQ(RackGrid(g.code).ClientWidth, g.width);
        EXPECT_EQ(RackGrid(g.code).ClientHeight, g.height);
    }
    // Signals up to 50 get "O" and those above get "I". The split matches the grey/yellow colour
    // split checked in BuiltRacksMatchTheLayoutTable.
    EXPECT_EQ(RackBitName(50), "O50");
    EXPECT_EQ(RackBitName(51), "I51");
    EXPECT_EQ(RackBitName(0), "O0");
}

// Every place must lie wholly inside the client area, and no two bits may share a top-left corner.
TEST(RackTypes, LayoutPlacesEveryBitOnItsOwnGridPlace)
{
    for (const GridCase &g : GridCases) {
        SCOPED_TRACE(int(g.code));
        const auto places = RackLayout(g.code);
        QSet<QPair<int, int>> seen;
        for (const TBitPlace &p : places) {
            EXPECT_GE(p.TopLeft.x(), 0);
            EXPECT_LE(p.TopLeft.x() + DigBitWidth, g.width);
            EXPECT_GE(p.TopLeft.y(), 0);
            EXPECT_LE(p.TopLeft.y() + DigBitHeight, g.height);
            seen.insert({p.TopLeft.x(), p.TopLeft.y()});
        }
        // The set drops repeated corners, so equal sizes mean no duplicates.
        EXPECT_EQ(seen.size(), int(places.size()));
    }
}

TEST_F(OptoRack, BuiltRacksMatchTheLayoutTable)
{
    // An empty machine.cfg has no sections, so every bit keeps its default signal.
    UseConfig("");
    for (const BitCase &c : BitCases) {
        SCOPED_TRACE(c.what);
        const TBitPlace place = RackLayout(c.code).at(c.bit);
        EXPECT_EQ(place.TopLeft, c.topLeft);
        EXPECT_EQ(place.Label, c.label);

        // A fresh rack per case, so a previous case's bits cannot leak into this one.
        TOptoRack rack;
        rack.BuildRack(c.code);
        EXPECT_EQ(rack.RackKind(), c.code);
        EXPECT_EQ(rack.windowTitle(), FindRackType(c.code)->Caption);
        EXPECT_EQ(rack.ClientSize(), QSize(RackGrid(c.code).ClientWidth, RackGrid(c.code).ClientHeight));
        TDigitalBit *bit = rack.Bits().at(c.bit);
        EXPECT_EQ(bit->pos(), c.topLeft);
        EXPECT_EQ(bit->Caption(), QString::number(c.label));
        EXPECT_EQ(bit->Tag(), c.index);
        EXPECT_EQ(bit->LampHint(), QString::number(c.index));
        EXPECT_EQ(bit->Hint(), QString::number(c.index));
        // E.g. J4 Opto 32 bit 0 maps to 16 and is grey; bit 31 maps to 80 and is yellow.
        EXPECT_EQ(bit->Color(), c.index > 50 ? QColor(255, 255, 0) : QColor(128, 128, 128));
    }
}

TEST_F(OptoRack, SectionRemapsBitsAndNamesThem)
{
    // Key 5 remaps bit 5 to 120. Key 3 is no number, so that bit gets signal 0. Keys 6 and 7
    // straddle the output/input split at 50.
    UseConfig("[J8]\n5=120\n3=abc\n6=50\n7=51\n");
    // Set before BuildRack, so the lamp must read the store when it is built rather than wait for
    // a change.
    DIGMSGSETVALUE(120, dvTrue);
    TOptoRack rack;
    rack.BuildRack(7);
    const auto &bits = rack.Bits();
    ASSERT_EQ(bits.size(), 8);
    EXPECT_EQ(bits[5]->Tag(), 120);
    EXPECT_EQ(bits[5]->Hint(), "120");
    EXPECT_EQ(bits[5]->Color(), QColor(255, 255, 0));
    EXPECT_TRUE(bits[5]->Lit()) << "a bit starts with the stored value";
    EXPECT_EQ(bits[3]->Tag(), 0) << "a key that is no number gives signal 0";
    EXPECT_EQ(bits[6]->Tag(), 50);
    EXPECT_EQ(bits[6]->Color(), QColor(128, 128, 128));
    EXPECT_EQ(bits[7]->Tag(), 51);
    EXPECT_EQ(bits[7]->Color(), QColor(255, 255, 0));
    EXPECT_EQ(bits[0]->Tag(), 63) << "keys absent: the default map";

    // Both names are read into the same buffer through p.
    char buf[256] = {};
    char *p = buf;
    DIGMSGGETNAME(120, &p);
    EXPECT_STREQ(buf, "I120");
    DIGMSGGETNAME(50, &p);
    EXPECT_STREQ(buf, "O50");
    // One subscription for signal 120, taken by the remapped bit.
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 120), 1);
}

TEST_F(OptoRack, LampsFollowAControllerProcess)
{
    UseConfig("");
    TOptoRack rack;
    rack.BuildRack(7); // J8 MTA: signals 63..66, 51..54
    const auto &bits = rack.Bits();

    // The values are written by another process; the lamps must pick them up through the store's
    // notifications.
    testenv::Child on([] {
        for (TObjInx i : {63, 64, 65, 66, 51, 52, 53, 54})
            DIGMSGSETVALUE(i, dvTrue);
        return 0;
    });
    ASSERT_EQ(on.wait(), 0);
    ASSERT_TRUE(testenv::pump_until(
        [&] { return std::all_of(bits.begin(), bits.end(), [](TDigitalBit *b) { return b->Lit(); }); }));

    testenv::Child off([] {
        // Signal 65 is the third in the J8 order, so only bits[2] goes dark.
        DIGMSGSETVALUE(65, dvFalse);
        return 0;
    });
    ASSERT_EQ(off.wait(), 0);
    ASSERT_TRUE(testenv::pump_until([&] { return !bits[2]->Lit(); }));
    EXPECT_TRUE(bits[1]->Lit());

    // And the other way: a click reaches the controller.
    bits[0]->Click();
    testenv::Child reader([] { return DIGMSGGETVALUE(63) == dvFalse ? 0 : 1; });
    EXPECT_EQ(reader.wait(), 0);
}

TEST_F(OptoRack, BiggerAndSmallerChangeTheWidthByATenth)
{
    UseConfig("");
    TOptoRack rack;
    rack.BuildRack(2);
    ASSERT_EQ(rack.width(), 60);
    // 60 grows by a tenth to 66. The bit at x 30 moves to 33, as checked next.
    rack.Bigger1Click();
    EXPECT_EQ(rack.width(), 66);
    EXPECT_EQ(rack.Bits().at(1)->x(), 33) << "the bits are scaled with the window";
    rack.Smaller1Click();
    // Shrinking 66 by a tenth gives back 60, unless the minimum frame width is larger.
    EXPECT_EQ(rack.width(), std::max(60, rack.MinimumFrameWidth()));
    // Never so narrow that a label or the caption is cut.
    rack.resize(9, rack.height());
    rack.Smaller1Click();
    EXPECT_EQ(rack.width(), rack.MinimumFrameWidth());
    EXPECT_GE(rack.width(), rack.TitleFitWidth());
    EXPECT_GE(QFontMetrics(rack.CaptionFont()).horizontalAdvance(rack.windowTitle()), 50);
}

// Labels are readable at any size: never smaller than the desktop's readable
// size, growing with the rack, and whole right of the lamp.
TEST_F(OptoRack, LabelsAreReadableAndWhole)
{
    UseConfig("");
    TOptoRack rack;
    rack.BuildRack(2);
    // The readable size is at least 8 pixels and at least three quarters of the application font's
    // pixel size.
    const int readable = scaler::ReadableTextPixels();
    EXPECT_GE(readable, 8);
    EXPECT_GE(readable, QFontInfo(QApplication::font()).pixelSize() * 3 / 4);
    // From the narrowest allowed frame up to four times the design width of 60.
    for (const int width : {rack.MinimumFrameWidth(), 60, 66, 120, 240}) {
        SCOPED_TRACE(width);
        rack.SetFrameSize(QSize(width, rack.height()));
        for (const TDigitalBit *bit : rack.Bits()) {
            // The label size is at least the readable size and also scales with the bit, e.g. at
            // twice DigBitWidth it is at least twice DigBitLabelDesignPixels.
            const int px = DigBitLabelPixels(bit->width());
            EXPECT_GE(px, readable);
            EXPECT_GE(px, DigBitLabelDesignPixels * bit->width() / DigBitWidth);
            QFont f = bit->font();
            f.setPixelSize(px);
            const QRect place = DigBitLabelRect(bit->size());
            const QRect text = QFontMetrics(f).boundingRect(bit->Caption());
            EXPECT_LE(text.width(), place.width()) << bit->Caption().toStdString();
            // A one-pixel tolerance on the font height.
            EXPECT_LE(QFontMetrics(f).height(), place.height() + 1) << bit->Caption().toStdString();
            EXPECT_FALSE(place.intersects(DigBitLampRect(bit->size())));
        }
    }
}

TEST_F(OptoRack, RemovalWritesInactiveThenDestructionTheWidth)
{
    // J5 bit 0 is remapped to 200 and the section is marked active.
    UseConfig("[J5]\n0=200\nActive=1\n");
    QMdiArea area;
    area.show();
    // QPointer becomes null when the rack is deleted; that is how the deferred release is
    // observed.
    QPointer<TOptoRack> rack = new TOptoRack(&area);
    rack->BuildRack(4);
    // Building inside a QMdiArea wraps the rack in a sub-window.
    ASSERT_NE(qobject_cast<QMdiSubWindow *>(rack->parentWidget()), nullptr);
    EXPECT_EQ(rack->Bits().at(0)->Tag(), 200);
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 200), 1);
    // The new width is kept only in memory until destruction, checked below.
    rack->Bigger1Click(); // 30 -> 33

    // Removal writes MODULETYPE and ACTIVE=0 at once, but no WIDTH yet.
    rack->RemoveClick();
    const std::string removed = ConfigText();
    EXPECT_NE(removed.find("MODULETYPE=J5"), std::string::npos) << removed;
    EXPECT_NE(removed.find("ACTIVE=0"), std::string::npos) << removed;
    EXPECT_EQ(removed.find("WIDTH"), std::string::npos) << "the width is written only at destruction";
    ASSERT_FALSE(rack.isNull()) << "released after the current event, not at once";

    // Deferred deletions are flushed explicitly until the rack is gone.
    ASSERT_TRUE(testenv::pump_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return rack.isNull();
    }));
    const std::string destroyed = ConfigText();
    // Destruction writes the width (33), keeps the bit keys, drops the subscription to 200 and
    // removes the sub-window.
    EXPECT_NE(destroyed.find("WIDTH=33"), std::string::npos) << destroyed;
    EXPECT_NE(destroyed.find("\n0=200"), std::string::npos) << "bit keys stay";
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 200), 0) << "no subscription outlives the rack";
    EXPECT_TRUE(area.subWindowList().isEmpty());
}

TEST_F(OptoRack, UserCannotCloseARack)
{
    UseConfig("");
    QMdiArea area;
    area.show();
    QPointer<TOptoRack> rack = new TOptoRack(&area);
    rack->BuildRack(7);
    // Closing the host frame is refused: after 50 ms the rack still exists and is visible.
    rack->Host()->close();
    QTest::qWait(50);
    EXPECT_FALSE(rack.isNull());
    EXPECT_TRUE(rack->isVisible());
}
