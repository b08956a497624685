/*
 * Edits one switch section of the front-panel configuration file as a two-column grid of keys and
 * values. LoadTable reads the configuration file to find the front-panel file, reads section
 * SectionPrefix plus SwitchNo and lays it out in fixed rows (caption, hint, poles, left, top)
 * followed by one bit-index row and then one label row per pole. SaveTable clears the section,
 * writes every grid row back and reloads. Prev and Next move SwitchNo and reload, Delete marks the
 * switch deleted and closes; Save is enabled by edits made while not loading, OK only after a
 * save.
 */
#include "switch_editor.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>

#include "settings/ini_keys.h"
#include "settings/bag.h"

namespace
{

namespace keys = ini_keys::Switch;

// The editor's own default pole text (the switch window shows "Label=Name"
// for an absent key; a saved switch always carries explicit labels).
constexpr const char *EditorDefaultLabel = "Label=None";

// Rows as Cell counts them, with 0 the header; grid row is TRow minus 1. For two poles rows 6 and
// 7 hold bit indexes and rows 8 and 9 the labels.
enum TRow { rwHeader = 0, rwCaption = 1, rwHint = 2, rwPoles = 3, rwLeft = 4, rwTop = 5, rwFirstPole = 6 };

// Cell editor that reports every keystroke, so "Save" is offered while
// the user is still typing, not only once the cell is left.
class TGridEditDelegate : public QStyledItemDelegate
{
  public:
    TGridEditDelegate(QObject *parent, std::function<void()> onEdit)
        : QStyledItemDelegate(parent), FOnEdit(std::move(onEdit))
    {
    }

    // Only line-edit editors report keystrokes; other editor types are returned unconnected.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto *line = qobject_cast<QLineEdit *>(editor))
            connect(line, &QLineEdit::textEdited, this, [this] { FOnEdit(); });
        return editor;
    }

  private:
    std::function<void()> FOnEdit;
};

// autoDefault is off so Enter goes to OK, the one default button, rather than to a focused button.
QPushButton *MakeButton(QWidget *parent, const QString &caption, QRect at)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(at);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TSwitchEditor::TSwitchEditor(QWidget *parent)
    : QDialog(parent), StringGrid1(new QTableWidget(this)), OKBtn(MakeButton(this, "OK", {8, 316, 55, 27})),
      CancelBtn(MakeButton(this, "Cancel", {71, 316, 67, 27})),
      Button2(MakeButton(this, "Prev", {164, 311, 37, 20})),
      Button1(MakeButton(this, "Next", {164, 332, 37, 21})),
      Button4(MakeButton(this, "Delete", {212, 316, 46, 27})),
      Button3(MakeButton(this, "Save", {260, 316, 46, 27})),
      BagConfig(new TBag(this, ini_keys::SettingsFile, ini_keys::ConfigFile::Section)),
      BagFrontPanel(new TBag(this))
{
    QFont f = QApplication::font();
    f.setPixelSize(11);
    f.setBold(true);
    setFont(f);
    setFixedSize(331, 358);

    StringGrid1->setGeometry(21, 16, 286, 289);
    StringGrid1->setColumnCount(2);
    StringGrid1->setColumnWidth(0, 100);
    StringGrid1->setColumnWidth(1, 182);
    StringGrid1->verticalHeader()->hide();
    // Rows are eight pixels taller than the dialog's bold 11-pixel font.
    StringGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    StringGrid1->setItemDelegate(new TGridEditDelegate(StringGrid1, [this] { StringGrid1SetEditText(); }));
    // itemChanged also fires for every SetCell in LoadTable; FLoading keeps those from enabling
    // Save.
    connect(StringGrid1, &QTableWidget::itemChanged, this, &TSwitchEditor::StringGrid1SetEditText);

    OKBtn->setDefault(true);
    // OK stays disabled until a Save succeeds in Button3Click.
    OKBtn->setEnabled(false);
    Button3->setEnabled(false);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, &TSwitchEditor::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSwitchEditor::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TSwitchEditor::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TSwitchEditor::Button4Click);

    FormCreate();
}

TSwitchEditor::~TSwitchEditor()
{
}

void TSwitchEditor::FormCreate()
{
    StringGrid1->setHorizontalHeaderLabels({"Name", "Value"});
}

// exec() shows the dialog, and showEvent loads the table again from the file.
int TSwitchEditor::Execute(uint16_t switchNo)
{
    SwitchNo = switchNo;
    LoadTable();
    return exec();
}

// Reloads each time the dialog is shown, discarding unsaved edits.
void TSwitchEditor::showEvent(QShowEvent *event)
{
    LoadTable();
    QDialog::showEvent(event);
}

// Row 0 reads the header items; other rows are shifted up by one. A cell with no item reads as
// empty.
QString TSwitchEditor::Cell(int col, int row) const
{
    const QTableWidgetItem *item =
        row == rwHeader ? StringGrid1->horizontalHeaderItem(col) : StringGrid1->item(row - 1, col);
    return item ? item->text() : QString();
}

// The header item must already exist, as FormCreate's labels make it.
void TSwitchEditor::SetCell(int col, int row, const QString &text)
{
    if (row == rwHeader) {
        StringGrid1->horizontalHeaderItem(col)->setText(text);
        return;
    }
    QTableWidgetItem *item = StringGrid1->item(row - 1, col);
    if (!item) {
        item = new QTableWidgetItem;
        if (col == 0) {
            // The key column is fixed, like the header row.
            item->setFlags(Qt::ItemIsEnabled);
            item->setBackground(palette().button());
        }
        StringGrid1->setItem(row - 1, col, item);
    }
    item->setText(text);
}

// Counts the header row as well, matching Cell's numbering.
int TSwitchEditor::RowCount() const
{
    return StringGrid1->rowCount() + 1;
}

void TSwitchEditor::SetRow(int row, const QString &key, const QString &value)
{
    SetCell(0, row, key);
    SetCell(1, row, value);
}

void TSwitchEditor::LoadTable()
{
    FLoading = true;
    setWindowTitle("Edit Switch" + QString::number(SwitchNo));

    BagConfig->Clear();
    BagConfig->Load();
    BagFrontPanel->SetIniFile(BagConfig->ReadPath(ini_keys::ConfigFile::File, BagConfig->IniFile()));
    BagFrontPanel->SetIniSect(keys::SectionPrefix + QString::number(SwitchNo));
    BagFrontPanel->Clear();
    BagFrontPanel->Load();

    // A negative pole count is treated as zero.
    const int poles = std::max<int>(0, BagFrontPanel->ReadInteger(keys::Poles, 0));
    // Header plus five fixed rows plus two per pole, less one for the header: 2 poles give 9 grid
    // rows, 10 rows by RowCount.
    StringGrid1->setRowCount(2 * poles + rwFirstPole - 1);
    const QString caption = BagFrontPanel->ReadString(keys::Caption, keys::DefaultCaption);
    SetRow(rwCaption, keys::Caption, caption);
    SetRow(rwHint, keys::Hint, BagFrontPanel->ReadString(keys::Hint, caption));
    SetRow(rwPoles, keys::Poles, BagFrontPanel->ReadString(keys::Poles, keys::DefaultCaption));
    SetRow(rwLeft, keys::Left, BagFrontPanel->ReadString(keys::Left, "0"));
    SetRow(rwTop, keys::Top, BagFrontPanel->ReadString(keys::Top, "0"));
    for (int i = 0; i < poles; ++i) {
        const QString bitKey = keys::BitInxPrefix + QString::number(i);
        const QString labelKey = keys::LabelPrefix + QString::number(i);
        SetRow(rwFirstPole + i, bitKey, BagFrontPanel->ReadString(bitKey, "0"));
        SetRow(rwFirstPole + poles + i, labelKey, BagFrontPanel->ReadString(labelKey, EditorDefaultLabel));
    }

    Button3->setEnabled(false);
    FLoading = false;
}

// BagFrontPanel is cleared first, so keys missing from the grid are dropped from the section.
void TSwitchEditor::SaveTable()
{
    // Moving the current cell commits a cell still being edited.
    StringGrid1->setCurrentIndex(QModelIndex());
    BagFrontPanel->Clear();
    // The reload after Store lays out the rows for the saved pole count: raising Poles from 2 to 3
    // writes only two pole pairs, and the third pole then shows "0" and "Label=None".
    for (int row = rwCaption; row < RowCount(); ++row)
        BagFrontPanel->WriteString(Cell(0, row), Cell(1, row));
    BagFrontPanel->Store();
    Button3->setEnabled(false);
    LoadTable();
}

void TSwitchEditor::Button1Click()
{
    // No upper bound: uint16_t wraps from 65535 to 0.
    ++SwitchNo;
    LoadTable();
}

void TSwitchEditor::Button2Click()
{
    // Stops at switch 0.
    if (SwitchNo > 0) --SwitchNo;
    LoadTable();
}

void TSwitchEditor::Button3Click()
{
    SaveTable();
    OKBtn->setEnabled(true);
}

// The caption and pole count are set in the grid and the whole grid is saved before the dialog
// closes as accepted.
void TSwitchEditor::Button4Click()
{
    SetCell(1, rwCaption, keys::DeletedCaption);
    SetCell(1, rwPoles, "0");
    SaveTable();
    accept();
}

void TSwitchEditor::StringGrid1SetEditText()
{
    // Edits made by LoadTable itself never enable Save.
    if (!FLoading) Button3->setEnabled(true);
}
