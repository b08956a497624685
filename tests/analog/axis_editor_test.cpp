// The axis editor: what it shows, the order in which it applies, and the
// text forms of the settings it shares with the rack.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>

#include <cmath>
#include <memory>

#include "analog_support.h"
#include "controls/hydraulic_axis.h"
#include "racks/axis_editor.h"

using namespace analogtest;

namespace
{

// The expected texts use at most 15 significant digits and switch to an exponent written as "E"
// with no plus sign or leading zeros. For example, -0.00002 stays fixed but -0.000002 becomes
// "-2E-6", and 1234567890123456 has 16 digits, so it is rounded to 15 and written as
// 1.23456789012346E15.
TEST(AxisText, GeneralFormat)
{
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {0.0, "0"},
        {-0.0001, "-0.0001"},
        {0.00001, "0.00001"},
        {-0.00002, "-0.00002"},
        {-0.000002, "-2E-6"},
        {2.5e-7, "2.5E-7"},
        {1e20, "1E20"},
        {123.456, "123.456"},
        {100.0, "100"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FloatToStrGeneral(c.v).toStdString(), c.text) << c.v;
    // Parsing the general text back must land within a relative 1e-14 of the value, which 15
    // significant digits allow.
    for (double v : {-0.000002, 0.00001, -0.0001, 1.0 / 3, 12345.678901234})
        EXPECT_NEAR(StrToFloat(FloatToStrGeneral(v)), v, std::fabs(v) * 1e-14);
}

// The third argument is the count of significant digits and the fourth the count of decimals. For
// example, -0.000123456789 rounds to -0.00012346 at 5 digits and is then padded to 10 decimals.
TEST(AxisText, FixedFormat)
{
    EXPECT_EQ(FloatToStrFixed(-0.0001, 17, 10), "-0.0001000000");
    EXPECT_EQ(FloatToStrFixed(0.00001, 17, 10), "0.0000100000");
    EXPECT_EQ(FloatToStrFixed(-0.000123456789, 5, 10), "-0.0001234600");
    EXPECT_EQ(FloatToStrFixed(-0.000002, 5, 10), "-0.0000020000");
}

TEST(AxisText, Conversions)
{
    EXPECT_EQ(StrToInt(" 42 "), 42);
    EXPECT_EQ(StrToInt("-20536"), -20536);
    EXPECT_EQ(StrToFloat("-2E-6"), -0.000002);
    EXPECT_EQ(StrToFloat("1.5"), 1.5);
    // "99999999999" is beyond the 32-bit range, and "1.5" is refused as an integer even though
    // StrToFloat accepts it. Surrounding spaces are accepted, as the " 42 " case shows.
    for (const char *bad : {"", "abc", "12x", "99999999999", "1.5"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    // Only a point is a decimal separator, and the words nan and inf are not numbers here.
    for (const char *bad : {"", "abc", "1,5", "nan", "inf"})
        EXPECT_THROW(StrToFloat(bad), EConvertError) << bad;
    try {
        StrToInt("abc");
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

// The store families exist before the axis is built, and POSMSGSETNEXTINX(1) makes this axis the
// one behind position 1, which the title "Edit Axis 1" and POSMSGGETVALUE(1) later rely on.
// SetEditedAxis is what the dialog edits on FormShow and BitBtn1Click.
class EditorTest : public StoreTest
{
  protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        Dialog = std::make_unique<TAxisEditor>();
        POSMSGSETNEXTINX(1);
        Axis = std::make_unique<THydraulicAxis>();
        Axis->SyncFromStore();
        Axis->SetAxisKind(akTempoII);
        SetEditedAxis(Axis.get());
    }
    void TearDown() override
    {
        Axis.reset();
        Dialog.reset();
        StoreTest::TearDown();
    }
    std::unique_ptr<TAxisEditor> Dialog;
    std::unique_ptr<THydraulicAxis> Axis;
};

TEST_F(EditorTest, CreationFillsTheLists)
{
    // There are six axis kind names, five valve kind names and a grid of one heading row plus
    // twelve property rows.
    EXPECT_EQ(Dialog->size(), QSize(341, 350));
    ASSERT_EQ(Dialog->ComboBoxaxiskind->count(), 6);
    ASSERT_EQ(Dialog->ComboBoxValveKind->count(), 5);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Dialog->ComboBoxaxiskind->itemText(i), AxisKindNames[i]);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Dialog->ComboBoxValveKind->itemText(i), ValveKindNames[i]);
    EXPECT_EQ(Dialog->StringGrid1->rowCount(), 13);
    EXPECT_EQ(Dialog->Cells(0, 0), "Property");
    EXPECT_EQ(Dialog->Cells(1, 0), "Value");
    EXPECT_EQ(Dialog->Cells(0, 7), "Prox1High");
    EXPECT_EQ(Dialog->Cells(0, 12), "AxisMin");
    // Headings cannot be edited, values can.
    EXPECT_FALSE(Dialog->StringGrid1->item(3, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(Dialog->StringGrid1->item(3, 1)->flags() & Qt::ItemIsEditable);
}

TEST_F(EditorTest, ShowLoadsTheAxis)
{
    Axis->SetValveKind(vkDual);
    Axis->SetPortAInx(37);
    Axis->Prox2high = 45000;
    Dialog->FormShow();
    EXPECT_EQ(Dialog->windowTitle(), "Edit Axis 1");
    EXPECT_EQ(Dialog->LabelAxisKind->text(), "akTempoII");
    EXPECT_EQ(Dialog->LabelValveKind->text(), "vkDual");
    EXPECT_EQ(Dialog->ComboBoxaxiskind->currentIndex(), int(akTempoII));
    EXPECT_EQ(Dialog->ComboBoxValveKind->currentIndex(), int(vkDual));
    // These are rows 1 to 12 in order: the gain with ten decimals, then the indexes and proximity
    // limits, then akTempoII's AxisMax and AxisMin. Row 10 shows 45000 as set on the axis.
    const char *values[] = {"0.0000100000", "0", "37",    "0",     "0",     "5000",
                            "30000",        "0", "20000", "45000", "18620", "620"};
    for (int row = 1; row <= 12; ++row)
        EXPECT_EQ(Dialog->Cells(1, row).toStdString(), values[row - 1]) << "row " << row;
    // Editing the gain starts from five significant digits.
    Axis->SetValveGain(-0.000123456789);
    EXPECT_EQ(Dialog->EditText(1, 1), "-0.0001234600");
    EXPECT_EQ(Dialog->EditText(1, 3), "37");
}

TEST_F(EditorTest, ShowOnAnAxisWithoutKinds)
{
    // Setting the kind to -1 selects NoKind, which has no name, so the label is empty and neither
    // combo has a current item.
    Axis->SetAxisKindAsInt(-1);
    Axis->SetValveKindAsInt(-1);
    Dialog->FormShow();
    EXPECT_EQ(Dialog->LabelAxisKind->text(), "");
    EXPECT_EQ(Dialog->ComboBoxaxiskind->currentIndex(), -1);
    EXPECT_EQ(Dialog->ComboBoxValveKind->currentIndex(), -1);
    // Applied unchanged, the kinds stay without a name.
    Dialog->BitBtn1Click();
    EXPECT_EQ(Axis->ValveKind(), NoKind);
    EXPECT_EQ(Axis->AxisKind(), NoKind);
}

// With the axis kind unchanged, every grid cell is applied as typed. 70000 keeps its low 16 bits
// (70000 - 65536 = 4464), and -20536 read into a 16-bit field gives 65536 - 20536 = 45000.
TEST_F(EditorTest, ApplyWithoutKindChangeKeepsTheGrid)
{
    Dialog->FormShow();
    Dialog->ComboBoxValveKind->setCurrentIndex(vkServoPump);
    Dialog->SetCells(1, 1, "-0.5");
    Dialog->SetCells(1, 2, "70000"); // low 16 bits
    Dialog->SetCells(1, 10, "-20536");
    Dialog->SetCells(1, 11, "9000");
    Dialog->SetCells(1, 12, "-100");
    Dialog->BitBtn1Click();
    EXPECT_EQ(Axis->ValveKind(), vkServoPump);
    EXPECT_EQ(Axis->ValveGain(), -0.5);
    EXPECT_EQ(Axis->EnableInx(), 4464);
    EXPECT_EQ(Axis->Prox2high, 45000);
    EXPECT_EQ(Axis->AxisMax(), 9000);
    EXPECT_EQ(Axis->AxisMin(), -100);
    EXPECT_EQ(Axis->AxisKind(), akTempoII);
}

// A changed axis kind overrides the typed gain and AxisMax with akTempoLP's own values and moves
// position 1 to that kind's start of 3195. The typed Prox1High survives.
TEST_F(EditorTest, KindChangeResetsGainAndRange)
{
    Dialog->FormShow();
    Dialog->ComboBoxaxiskind->setCurrentIndex(akTempoLP);
    Dialog->SetCells(1, 1, "-0.5");
    Dialog->SetCells(1, 11, "9000");
    Dialog->SetCells(1, 7, "1234");
    Dialog->BitBtn1Click();
    EXPECT_EQ(Axis->AxisKind(), akTempoLP);
    EXPECT_EQ(Axis->AxisMax(), 6061);
    EXPECT_EQ(Axis->AxisMin(), 851);
    EXPECT_EQ(Axis->ValveGain(), -0.0001);
    EXPECT_EQ(Axis->Prox1high, 1234); // not part of the kind
    EXPECT_EQ(POSMSGGETVALUE(1), 3195);
}

// The valve kind and the cells are applied row by row. The text "low" in row 6 throws, so row 3 is
// already stored, while row 6, the later rows and the axis kind change are never reached.
TEST_F(EditorTest, BadCellStopsTheApplyThere)
{
    Dialog->FormShow();
    Dialog->ComboBoxValveKind->setCurrentIndex(vkSingle);
    Dialog->ComboBoxaxiskind->setCurrentIndex(akRotary);
    Dialog->SetCells(1, 3, "12");
    Dialog->SetCells(1, 6, "low");
    Dialog->SetCells(1, 8, "99");
    EXPECT_THROW(Dialog->BitBtn1Click(), EConvertError);
    EXPECT_EQ(Axis->ValveKind(), vkSingle); // before the bad cell
    EXPECT_EQ(Axis->PortAInx(), 12);
    EXPECT_EQ(Axis->Prox1Low, 5000); // the bad cell and after: unchanged
    EXPECT_EQ(Axis->Prox2inx, 0);
    EXPECT_EQ(Axis->AxisKind(), akTempoII);
}

} // namespace

// Both columns of the grid fit beside its vertical scroll bar: there is no
// horizontal scroll bar to use.
TEST(AxisEditorLayout, TheGridNeedsNoHorizontalScrollBar)
{
    // The dialog must be shown and the events pumped until the grid is visible, because the
    // viewport width and the scroll bar state only settle after layout.
    TAxisEditor editor;
    editor.show();
    testenv::pump_until([&] { return editor.StringGrid1->isVisible(); });
    QTableWidget *grid = editor.StringGrid1;
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_LE(grid->columnWidth(0) + grid->columnWidth(1), grid->viewport()->width());
    EXPECT_GE(grid->columnWidth(1), 150);
}
