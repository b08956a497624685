/*
 * Runs the modal axis editor and supplies the number-text conversions that the rack's files and
 * the dialog share. ShowAxisEditor stores the axis in a guarded pointer and runs a dialog. Each
 * show reloads the combo boxes and the 13-row grid from that axis through FormShow, OK writes them
 * back through BitBtn1Click, and a conversion failure keeps the dialog open. The guarded pointer
 * turns null when the axis is destroyed, and loading and applying then do nothing.
 */
#include "axis_editor.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "controls/hydraulic_axis.h"

namespace
{

// Reads as null once the axis is destroyed.
QPointer<THydraulicAxis> TheEditedAxis;

// Rows of the grid, as named in column 0.
const char *const RowNames[TAxisEditor::GridRows] = {
    "Property",  "ValveGain", "EnableInx", "PortAInx",  "PortBInx", "Prox1inx", "Prox1Low",
    "Prox1High", "Prox2inx",  "Prox2Low",  "Prox2High", "AxisMax",  "AxisMin"};

// Starts editing the gain cell with the gain to five significant digits.
class TGridDelegate : public QStyledItemDelegate
{
  public:
    explicit TGridDelegate(TAxisEditor *dialog) : QStyledItemDelegate(dialog), FDialog(dialog) {}

    // Only line-edit editors take their text from EditText; any other editor gets the item's own
    // text.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            line->setText(FDialog->EditText(index.column(), index.row()));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }

  private:
    TAxisEditor *FDialog;
};

// Empty for any kind outside the box's items, negative ones included.
QString KindName(const QComboBox *box, int kind)
{
    return (kind >= 0 && kind < box->count()) ? box->itemText(kind) : QString();
}

} // namespace

// Prints |v| as %.14e (15 significant digits), joins the leading digit with the 14 after the
// point, reads the exponent and drops trailing zeros. 1234.5 gives digits "12345", exponent 3, so
// the last branch puts the point after four digits: "1234.5"; 0.00012 gives "12", exponent -4,
// "0.00012"; 100 gives "1", exponent 2, padded to "100".
QString FloatToStrGeneral(double v)
{
    if (v == 0.0) return QStringLiteral("0");
    if (!std::isfinite(v))
        return std::isnan(v) ? QStringLiteral("NAN")
                             : (v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    // buf: d.dddddddddddddde[+-]xx
    QString digits = QString::fromLatin1(buf, 1) + QString::fromLatin1(buf + 2, 14);
    // buf + 17 is the exponent's sign, just after the 'e'.
    const int exponent = std::atoi(buf + 17);
    while (digits.size() > 1 && digits.endsWith('0'))
        digits.chop(1);
    QString s;
    // Scientific from 1E15 up or below 1E-5: 2E-6 prints "2E-6", 1.5E20 prints "1.5E20".
    if (exponent >= 15 || std::fabs(v) < 1e-5) {
        s = digits.left(1);
        if (digits.size() > 1) s += '.' + digits.mid(1);
        s += 'E' + QString::number(exponent);
    } else if (exponent < 0) {
        s = QStringLiteral("0.") + QString(-exponent - 1, '0') + digits;
    } else if (digits.size() <= exponent + 1) {
        s = digits + QString(exponent + 1 - digits.size(), '0');
    } else {
        s = digits.left(exponent + 1) + '.' + digits.mid(exponent + 1);
    }
    return v < 0 ? '-' + s : s;
}

// Rounds by printing in %e with digits - 1 decimals and reading it back, then prints fixed:
// 1.234567 with 5 and 10 gives "1.2346000000". A digits of 1 or less keeps one significant digit.
QString FloatToStrFixed(double v, int digits, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", std::max(digits - 1, 0), v);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::strtod(buf, nullptr));
    return QString::fromLatin1(buf);
}

// A text that parses to infinity or NaN raises the same error as one that does not parse.
double StrToFloat(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        throw EConvertError(
            QStringLiteral("'%1' is not a valid floating point value").arg(text).toStdString());
    return v;
}

// Base 10 within int range; the message shows the text untrimmed.
int32_t StrToInt(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return v;
}

void SetEditedAxis(THydraulicAxis *axis)
{
    TheEditedAxis = axis;
}

THydraulicAxis *EditedAxis()
{
    return TheEditedAxis.data();
}

// The axis is set before exec, because showing the dialog runs FormShow, which reads it.
void ShowAxisEditor(THydraulicAxis *axis, TAxisEditor *editor)
{
    SetEditedAxis(axis);
    if (editor) {
        editor->exec();
        return;
    }
    // The program makes the editor at start-up; a window built on its own
    // gets one for the occasion.

    TAxisEditor dialog(axis ? axis->window() : nullptr);
    dialog.exec();
}

TAxisEditor::TAxisEditor(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Dialog"));
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setBold(true);
    setFont(f);
    setFixedSize(341, 350);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 341, 84);
    LabelAxisKind = new QLabel(Panel1);
    LabelAxisKind->move(24, 8);
    LabelValveKind = new QLabel(Panel1);
    LabelValveKind->move(170, 8);
    ComboBoxaxiskind = new QComboBox(Panel1);
    ComboBoxaxiskind->setGeometry(16, 25, 145, 20);
    ComboBoxValveKind = new QComboBox(Panel1);
    ComboBoxValveKind->setGeometry(173, 25, 145, 20);
    BitBtn1 = new QPushButton(QStringLiteral("OK"), Panel1);
    BitBtn1->setGeometry(87, 56, 69, 24);
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), Panel1);
    BitBtn2->setGeometry(168, 56, 69, 24);
    connect(BitBtn1, &QPushButton::clicked, this, &TAxisEditor::OkClick);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    StringGrid1 = new QTableWidget(GridRows, 2, this);
    // The grid fills the dialog below the 84-pixel panel: its top is 350 - 265 = 85, its bottom
    // the fixed 350.
    StringGrid1->setGeometry(0, 350 - 265, 341, 265);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    // The value column takes what the row names and the vertical scroll bar
    // leave: the grid never needs a horizontal scroll bar.
    StringGrid1->setColumnWidth(0, 160);
    StringGrid1->horizontalHeader()->setStretchLastSection(true);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->verticalHeader()->setDefaultSectionSize(18);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
    StringGrid1->setItemDelegate(new TGridDelegate(this));
    // Row 0 and column 0 are fixed: headings that cannot be edited.
    for (int row = 0; row < GridRows; ++row) {
        for (int col = 0; col < 2; ++col) {
            // Every cell gets an item, because SetCells dereferences it unchecked.
            auto *item = new QTableWidgetItem;
            if (row == 0 || col == 0) {
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(palette().button());
            }
            StringGrid1->setItem(row, col, item);
        }
    }
    SetCells(0, 0, QStringLiteral("Property"));
    SetCells(1, 0, QStringLiteral("Value"));
    for (int row = 1; row < GridRows; ++row)
        SetCells(0, row, QString::fromLatin1(RowNames[row]));

    // FormCreate: the name lists in list order.
    ComboBoxaxiskind->addItems(AxisKindNames);
    ComboBoxValveKind->addItems(ValveKindNames);
}

TAxisEditor::~TAxisEditor()
{
}

QString TAxisEditor::Cells(int col, int row) const
{
    const QTableWidgetItem *item = StringGrid1->item(row, col);
    return item ? item->text() : QString();
}

void TAxisEditor::SetCells(int col, int row, const QString &text)
{
    StringGrid1->item(row, col)->setText(text);
}

void TAxisEditor::showEvent(QShowEvent *event)
{
    // Runs before the base showEvent, so each appearance of the reused dialog starts from the
    // current edited axis.
    FormShow();
    QDialog::showEvent(event);
}

void TAxisEditor::FormShow()
{
    THydraulicAxis *axis = EditedAxis();
    // Without an axis the dialog keeps whatever it showed last.
    if (!axis) return;
    setWindowTitle(QStringLiteral("Edit Axis %1").arg(axis->Tag()));
    // A kind outside the lists ("no kind") shows as an empty label and a box
    // without a selection.
    const QString axisName = KindName(ComboBoxaxiskind, axis->AxisKindAsInt());
    LabelAxisKind->setText(axisName);
    LabelAxisKind->adjustSize();
    const QString valveName = KindName(ComboBoxValveKind, axis->ValveKindAsInt());
    LabelValveKind->setText(valveName);
    LabelValveKind->adjustSize();
    // A kind at or beyond the item count clears the selection.
    const auto select = [](QComboBox *box, int kind) {
        box->setCurrentIndex(kind < box->count() ? kind : -1);
    };
    select(ComboBoxaxiskind, axis->AxisKind());
    select(ComboBoxValveKind, axis->ValveKind());

    // Shown to 17 significant digits with 10 decimals, while editing starts from EditText's
    // five-digit form: 0.123456789 shows as "0.1234567890" but edits as "0.1234600000".
    SetCells(1, 1, FloatToStrFixed(axis->ValveGain(), 17, 10));
    SetCells(1, 2, QString::number(axis->EnableInx()));
    SetCells(1, 3, QString::number(axis->PortAInx()));
    SetCells(1, 4, QString::number(axis->PortBInx()));
    SetCells(1, 5, QString::number(axis->Prox1inx));
    SetCells(1, 6, QString::number(axis->Prox1Low));
    SetCells(1, 7, QString::number(axis->Prox1high));
    SetCells(1, 8, QString::number(axis->Prox2inx));
    SetCells(1, 9, QString::number(axis->Prox2Low));
    SetCells(1, 10, QString::number(axis->Prox2high));
    SetCells(1, 11, QString::number(axis->AxisMax()));
    SetCells(1, 12, QString::number(axis->AxisMin()));
}

QString TAxisEditor::EditText(int col, int row) const
{
    // Only the gain cell has an edit text of its own, and only while an axis is set.
    if (col == 1 && row == 1)
        if (const THydraulicAxis *axis = EditedAxis()) return FloatToStrFixed(axis->ValveGain(), 5, 10);
    return Cells(col, row);
}

void TAxisEditor::BitBtn1Click()
{
    THydraulicAxis *axis = EditedAxis();
    if (!axis) return;
    // The box index goes in as is: -1 when nothing is selected.
    axis->SetValveKindAsInt(int16_t(ComboBoxValveKind->currentIndex()));
    const auto u16 = [this](int row) { return uint16_t(StrToInt(Cells(1, row))); };
    axis->SetValveGain(StrToFloat(Cells(1, 1)));
    axis->SetEnableInx(u16(2));
    axis->SetPortAInx(u16(3));
    axis->SetPortBInx(u16(4));
    axis->Prox1inx = u16(5);
    axis->Prox1Low = u16(6);
    axis->Prox1high = u16(7);
    axis->Prox2inx = u16(8);
    axis->Prox2Low = u16(9);
    axis->Prox2high = u16(10);
    axis->SetAxisMax(StrToInt(Cells(1, 11)));
    axis->SetAxisMin(StrToInt(Cells(1, 12)));
    // Applied last and only when the box differs, so an unchanged kind is not set again.
    if (ComboBoxaxiskind->currentIndex() != axis->AxisKindAsInt())
        axis->SetAxisKindAsInt(int16_t(ComboBoxaxiskind->currentIndex()));
}

void TAxisEditor::OkClick()
{
    try {
        BitBtn1Click();
    } catch (const EConvertError &e) {
        // The dialog stays open on the bad cell so that it can be put right.
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(e.what()));
        return;
    }
    // Reached only when every cell converted.
    accept();
}
