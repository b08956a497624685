// The signals window on a real store: live values, edits through the store,
// toggles, the filter, the queues and "Add to trend".
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QTableView>

#include "scope/signals_window.h"
#include "sigpost.h"
#include "testenv.h"

using namespace sigtrace;

namespace
{

// Returns the cell's text as the model shows it in the display role, so the checks below test what
// the view would show and not the store.
QString Cell(TSignalsWindow &w, int row, int column)
{
    return w.Table()->index(row, column).data().toString();
}

} // namespace

TEST(SignalsWindow, ShowsEachFamilyLiveAndSetsValuesThroughTheStore)
{
    // All families are created before the window is built, so each one has something to show.
    // Digital is the family shown at first, so its 32 bits are the 32 rows asserted below.
    DIGMSGCREATE(32);
    POSMSGCREATE(4);
    ANAMSGCREATE(4);
    ULTRAMSGCREATE(2);
    LCDMSGCREATE(2);
    // Only the KBD queue is created, so the Queues page later reports bytes waiting on row 0 and
    // "not created" on row 1.
    KBDMSGCREATE();
    DIGMSGSETNAME(7, "IStart");
    DIGMSGSETVALUE(7, dvTrue);
    TSignalsWindow w;
    w.show();
    ASSERT_EQ(w.Table()->rowCount(), 32);
    EXPECT_EQ(Cell(w, 7, TSignalTable::ColName), "IStart");
    EXPECT_EQ(Cell(w, 7, TSignalTable::ColValue), "1");
    // No one has subscribed to bit 7, so the subscriber count is 0.
    EXPECT_EQ(Cell(w, 7, TSignalTable::ColSubscribers), "0");

    // Another program's change shows within a refresh.
    testenv::Child writer([] {
        // This runs in a testenv::Child and not in the test's own code, so the value can reach the
        // window only through the shared store. pump_until keeps the event loop running until a
        // refresh picks it up.
        DIGMSGSETVALUE(8, dvTrue);
        return 0;
    });
    ASSERT_EQ(writer.wait(), 0);
    EXPECT_TRUE(testenv::pump_until([&] { return Cell(w, 8, TSignalTable::ColValue) == "1"; }));

    // Enter sets a value; text outside the range changes nothing.
    struct Edit {
        // Each edit picks a family through the combo box, sets one cell, says whether setData must
        // accept the text, and reads the store back directly.
        TTableFamily family;
        int row, column;
        QString text;
        bool accepted;
        std::function<int()> read;
    };
    // The cases sit on the range edges: a bit takes 1 but not 2, a position takes 65535 but not
    // -1, and an analog value takes -32768 but not text. An ultra value and its strobe are
    // separate cells.
    const Edit edits[] = {
        {TTableFamily::Dig, 3, TSignalTable::ColValue, "1", true, [] { return int(DIGMSGGETVALUE(3)); }},
        {TTableFamily::Dig, 3, TSignalTable::ColValue, "2", false, [] { return int(DIGMSGGETVALUE(3)); }},
        {TTableFamily::Pos, 1, TSignalTable::ColValue, "65535", true, [] { return int(POSMSGGETVALUE(1)); }},
        {TTableFamily::Pos, 1, TSignalTable::ColValue, "-1", false, [] { return int(POSMSGGETVALUE(1)); }},
        {TTableFamily::Ana, 2, TSignalTable::ColValue, "-32768", true, [] { return int(ANAMSGGETVALUE(2)); }},
        {TTableFamily::Ana, 2, TSignalTable::ColValue, "abc", false, [] { return int(ANAMSGGETVALUE(2)); }},
        {TTableFamily::Ultra, 1, TSignalTable::ColValue, "1234", true, [] { return int(ULTRAMSGGETVALUE(1)); }},
        {TTableFamily::Ultra, 1, TSignalTable::ColStrobe, "1", true, [] { return int(ULTRAMSGGETSTROBE(1)); }},
    };
    // A rejected edit leaves the value of the accepted edit before it. Case 1 ("2") leaves bit 3
    // at 1 from case 0, and case 3 ("-1") leaves position 1 at 65535.
    const int expected[] = {1, 1, 65535, 65535, -32768, -32768, 1234, 1};
    for (size_t i = 0; i < std::size(edits); ++i) {
        const Edit &e = edits[i];
        // The combo index is the TTableFamily value cast to int, so the combo's order must match
        // the enum's order.
        w.FamilyBox()->setCurrentIndex(int(e.family));
        // setData returns false for rejected text. The streamed index names the failing case.
        EXPECT_EQ(w.Table()->setData(w.Table()->index(e.row, e.column), e.text, Qt::EditRole), e.accepted) << i;
        EXPECT_EQ(e.read(), expected[i]) << i;
    }

    w.FamilyBox()->setCurrentIndex(int(TTableFamily::Lcd));
    // The LCD text is padded with spaces to the line's width: byte 5 is a space, and the cell
    // shows the whole padded line.
    ASSERT_TRUE(w.Table()->setData(w.Table()->index(1, TSignalTable::ColValue), "HELLO", Qt::EditRole));
    EXPECT_EQ(LCDMSGGETVALUE(1, 0), 'H');
    EXPECT_EQ(LCDMSGGETVALUE(1, 5), ' ');
    EXPECT_EQ(Cell(w, 1, TSignalTable::ColValue), "HELLO               ");

    w.FamilyBox()->setCurrentIndex(int(TTableFamily::Queues));
    KBDMSGSETVALUE('a');
    KBDMSGSETVALUE('b');
    // Queue lengths are read on Refresh, which is called directly here instead of waiting for the
    // timer.
    w.Table()->Refresh();
    EXPECT_EQ(Cell(w, 0, TSignalTable::ColIndex), "KBD");
    EXPECT_EQ(Cell(w, 0, TSignalTable::ColValue), "2 bytes waiting");
    EXPECT_EQ(Cell(w, 1, TSignalTable::ColValue), "not created");
    // Queue rows are status only and cannot be edited.
    EXPECT_FALSE(w.Table()->flags(w.Table()->index(0, TSignalTable::ColValue)) & Qt::ItemIsEditable);
}

TEST(SignalsWindow, DoubleClickTogglesABitFilterNarrowsAndRowsGoToATrend)
{
    DIGMSGCREATE(40);
    DIGMSGSETNAME(12, "OValve");
    DIGMSGSETNAME(31, "IValveBack");
    TSignalsWindow w;
    w.show();
    // ActivateCell takes an index of the filter proxy, so the source index is mapped through
    // Filter(). With an empty filter the rows still coincide.
    const QModelIndex v12 = w.Filter()->mapFromSource(w.Table()->index(12, TSignalTable::ColValue));
    // Activating a digital value cell toggles the bit: 0 to 1, then 1 back to 0.
    w.ActivateCell(v12);
    EXPECT_EQ(DIGMSGGETVALUE(12), dvTrue);
    w.ActivateCell(v12);
    EXPECT_EQ(DIGMSGGETVALUE(12), dvFalse);

    // The name match ignores case: "valve" finds both OValve and IValveBack.
    w.FilterEdit()->setText("valve");
    EXPECT_EQ(w.Filter()->rowCount(), 2);
    w.FilterEdit()->setText("3");
    EXPECT_EQ(w.Filter()->rowCount(), 13); // 3, 13, 23 and 30..39 by their index
    // "31" leaves only bit 31. The selection below needs that single row.
    w.FilterEdit()->setText("31");
    ASSERT_EQ(w.Filter()->rowCount(), 1);

    // Row 0 of the filtered view is source row 31, so the selection yields dig 31.
    w.View()->selectRow(0);
    EXPECT_EQ(w.SelectedSignals(), (std::vector<SignalId>{{Kind::Dig, 31}}));
    // The indexes are given as row 31 then row 12, and their columns differ. The data holds one
    // line per row, ordered by row. The caller owns the QMimeData that mimeData returns, so
    // unique_ptr frees it.
    std::unique_ptr<QMimeData> mime(w.Table()->mimeData({w.Table()->index(31, 0), w.Table()->index(12, 2)}));
    EXPECT_EQ(mime->data("application/x-panelsim-signals"), "dig 12\ndig 31\n");

    // The state holds the filter text and the family, and ApplyState puts family, filter and
    // column widths back. Width 200 at position 1 becomes column 1's width.
    TSignalsWindowState s = w.State();
    EXPECT_EQ(s.Filter, "31");
    EXPECT_EQ(s.Family, TTableFamily::Dig);
    s.Family = TTableFamily::Pos;
    s.Filter = "x";
    s.ColumnWidths = {50, 200};
    w.ApplyState(s);
    EXPECT_EQ(w.State().Family, TTableFamily::Pos);
    EXPECT_EQ(w.View()->columnWidth(1), 200);
    EXPECT_EQ(w.FilterEdit()->text(), "x");
}
