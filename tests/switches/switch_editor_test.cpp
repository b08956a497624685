/*
 * Checks the switch editor dialog against configuration files written by the fixture. It covers
 * the rows loaded for a switch number, what Save, Delete, Next and Prev write or discard, and
 * which file the editor reads. Rows renders the table as key=value lines so that a whole table
 * compares in one check. EditorTest opens a switch by setting SwitchNo and then calling LoadTable.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "panels/switch_editor.h"
#include "panels/switch_panel.h"
#include "switchenv.h"

using namespace switchtest;

namespace
{

// The table as "key=value" lines, header included.
QStringList Rows(const TSwitchEditor &dlg)
{
    QStringList rows;
    for (int r = 0; r < dlg.RowCount(); ++r)
        rows << dlg.Cell(0, r) + "=" + dlg.Cell(1, r);
    return rows;
}

class EditorTest : public SwitchTest
{
  protected:
    void Open(uint16_t n)
    {
        dlg.SwitchNo = n;
        dlg.LoadTable();
    }
    TSwitchEditor dlg;
};

} // namespace

TEST_F(EditorTest, AbsentSwitchShowsDefaults)
{
    WriteConfig("[Switch0]\nCaption=One\n");
    Open(4);
    EXPECT_EQ(dlg.windowTitle(), "Edit Switch4");
    EXPECT_EQ(Rows(dlg),
              QStringList({"Name=Value", "Caption=None", "Hint=None", "Poles=None", "Left=0", "Top=0"}));
    EXPECT_FALSE(dlg.Button3->isEnabled());
    EXPECT_FALSE(dlg.OKBtn->isEnabled());
}

TEST_F(EditorTest, StoredSwitchShowsItsRows)
{
    // Values come back upper-cased, and keys match without regard to case ("hint"). A pole without
    // BitInx reads 0, and a pole without a label shows Label=None.
    WriteConfig("[Switch2]\nCaption=Mode\nhint=Pick one\nPoles=2\nBitInx0=12\nLabel1=Hand\nTop=5\n");
    Open(2);
    EXPECT_EQ(Rows(dlg),
              QStringList({"Name=Value", "Caption=MODE", "Hint=PICK ONE", "Poles=2", "Left=0", "Top=5",
                           "BitInx0=12", "BitInx1=0", "Label0=Label=None", "Label1=HAND"}));
}

TEST_F(EditorTest, SaveWritesEveryRowAndShowsNewPoleRows)
{
    WriteConfig("[Switch0]\nCaption=One\n");
    Open(4);
    // Row 3 is Poles. The edit enables Save; saving disables it again, enables OK, and only then
    // adds the two pole rows.
    dlg.SetCell(1, 3, "2");
    EXPECT_TRUE(dlg.Button3->isEnabled());
    dlg.Button3->click();
    EXPECT_FALSE(dlg.Button3->isEnabled());
    EXPECT_TRUE(dlg.OKBtn->isEnabled());
    EXPECT_EQ(Rows(dlg), QStringList({"Name=Value", "Caption=NONE", "Hint=NONE", "Poles=2", "Left=0", "Top=0",
                                      "BitInx0=0", "BitInx1=0", "Label0=Label=None", "Label1=Label=None"}));
    // The defaults were written: the unchanged caption "None" now reads as
    // a deleted switch.
    EXPECT_EQ(ConfigValue("Switch4", "Caption"), "NONE");
    EXPECT_EQ(ConfigValue("Switch4", "Left"), "0");
    // The new pole rows were shown but not written, so BitInx0 is still absent from the file.
    EXPECT_EQ(ConfigValue("Switch4", "BitInx0"), "");

    // A load (Next, Prev) disables Save again; OK stays enabled.
    dlg.SetCell(1, 1, "X");
    // Button1 is Next: it loads switch 5 and drops the unsaved X, so the stored caption stays
    // NONE.
    dlg.Button1->click();
    EXPECT_FALSE(dlg.Button3->isEnabled());
    EXPECT_TRUE(dlg.OKBtn->isEnabled());
    EXPECT_EQ(ConfigValue("Switch4", "Caption"), "NONE");
}

TEST_F(EditorTest, FewerPolesLeaveTheOldKeysInTheFile)
{
    WriteConfig("[Switch0]\nCaption=S\nPoles=3\nBitInx2=14\nLabel2=Third\n");
    Open(0);
    dlg.SetCell(1, 3, "2");
    dlg.Button3->click();
    // Ten rows: the header, five fixed rows, and BitInx and Label for each of the two poles. The
    // third pole's keys stay in the file.
    EXPECT_EQ(dlg.RowCount(), 10);
    EXPECT_EQ(ConfigValue("Switch0", "Poles"), "2");
    EXPECT_EQ(ConfigValue("Switch0", "BitInx2"), "14");
    EXPECT_EQ(ConfigValue("Switch0", "Label2"), "THIRD");
    // A pole label that was never set is saved as its shown default, upper-cased.
    EXPECT_EQ(ConfigValue("Switch0", "Label1"), "LABEL=NONE");
}

TEST_F(EditorTest, NonNumericPolesShowNoPoleRows)
{
    WriteConfig("[Switch0]\nCaption=S\nPoles=many\nBitInx0=3\n");
    Open(0);
    // A non-numeric pole count gives no pole rows, which leaves the header and five fixed rows.
    EXPECT_EQ(dlg.RowCount(), 6);
    EXPECT_EQ(dlg.Cell(1, 3), "MANY");
}

TEST_F(EditorTest, DeleteMarksTheSwitchAndCloses)
{
    WriteConfig(
        "[Switch0]\nCaption=One\n[Switch1]\nCaption=Two\n[Switch2]\nCaption=Three\nPoles=1\nBitInx0=12\n");
    Open(2);
    dlg.Button4->click();
    // Delete (Button4) writes Caption NONE and Poles 0 and accepts the dialog. A panel built
    // afterwards skips this switch.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(ConfigValue("Switch2", "Caption"), "NONE");
    EXPECT_EQ(ConfigValue("Switch2", "Poles"), "0");
    EXPECT_EQ(ConfigValue("Switch2", "BitInx0"), "12"); // stays, unused

    TSwitchPanel form;
    ASSERT_EQ(form.Switches().size(), 2u);
    EXPECT_EQ(form.SwitchByNo(2), nullptr);
}

TEST_F(EditorTest, NextAndPrev)
{
    WriteConfig("[Switch0]\nCaption=Zero\n[Switch1]\nCaption=One\n");
    Open(0);
    dlg.Button2->click(); // Prev at 0 stays at 0
    EXPECT_EQ(dlg.SwitchNo, 0);
    EXPECT_EQ(dlg.Cell(1, 1), "ZERO");
    dlg.SetCell(1, 1, "Edited");
    // Next discards the edited caption without saving it.
    dlg.Button1->click();
    EXPECT_EQ(dlg.SwitchNo, 1);
    EXPECT_EQ(dlg.windowTitle(), "Edit Switch1");
    EXPECT_EQ(dlg.Cell(1, 1), "ONE");
    dlg.Button2->click();
    EXPECT_EQ(dlg.Cell(1, 1), "ZERO"); // the edit was discarded
}

TEST_F(EditorTest, ReadsTheConfigurationFileNamedInSettings)
{
    WriteConfig("[Switch0]\nCaption=FromCfg\n");
    // A File entry under [ConfigFile] in panelsim.ini sends reads to machine.cfg, so the caption
    // comes from there and not from the ini's own Switch0.
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=machine.cfg\n[Switch0]\nCaption=FromIni\n");
    Open(0);
    EXPECT_EQ(dlg.Cell(1, 1), "FROMCFG");
    // Without a name, panelsim.ini itself.
    testenv::write_file("panelsim.ini", "[Switch0]\nCaption=FromIni\n");
    Open(0);
    EXPECT_EQ(dlg.Cell(1, 1), "FROMINI");
}
