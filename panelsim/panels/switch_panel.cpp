/*
 * Builds the operator panel's selector switches from numbered switch sections of the configuration
 * file and keeps each switch in step with its digital signals. TSwitchPanel::FormCreate walks
 * those sections, and PanelSwitchCreate turns each one into a TOperatorSwitch. Each switch's poles
 * subscribe to their signals, and Follow then sets the switch from the store's values. A user's
 * selection reaches RadioGroupClick through the Click signal and is written to the store.
 * Selections made by Follow set InClick, so nothing is written back. The popup menu's Edit and
 * Move marks decide what a switch's mouse-up does, and most edits end in Rebuild, which retires
 * every switch and runs FormCreate again.
 */
#include "switch_panel.h"

#include <QAction>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QtDebug>

#include <algorithm>

#include "controls/digital_bit.h"
#include "panels/switch_editor.h"
#include "settings/ini_keys.h"
#include "devices/menu_marks.h"

namespace
{

namespace keys = ini_keys::Switch;

QString SignalName(TObjInx bit)
{
    // The buffer is zero-filled and one char longer than the longest name, so a full-length name
    // still ends in a terminator.
    char buffer[SIGPOST_NAME_MAX + 1] = {};
    char *p = buffer;
    DIGMSGGETNAME(bit, &p);
    return QString::fromLatin1(buffer);
}

QString Numbered(const char *prefix, int n)
{
    // The prefix followed by n in decimal, e.g. a prefix and 3 give the prefix with "3" appended;
    // section and key names are all built this way.
    return QString::fromLatin1(prefix) + QString::number(n);
}

const QString EmptyHint = QStringLiteral("No switches yet.\nRight-click here for \"NewSwitch\".");

} // namespace

std::optional<TObjInx> PanelSwitchDraggedBit(const QMimeData *mime)
{
    // Anything other than a digital-bit drag, including no mime data at all, is refused here, so
    // the drag handlers can accept on a plain truth test.
    if (!mime || !mime->hasFormat(DigBitMimeType)) return std::nullopt;
    bool ok = false;
    const uint value = QString::fromLatin1(mime->data(DigBitMimeType)).trimmed().toUInt(&ok);
    // A value that does not parse, or that exceeds 0xFFFF, cannot be a 16-bit signal index and is
    // refused rather than truncated.
    if (!ok || value > 0xFFFF) return std::nullopt;
    return TObjInx(value);
}

QSize PanelSwitchExtent(int captionWidth, const std::vector<int> &poleWidths, int textHeight)
{
    // Worked example: caption 50, pole widths {40, 70}, text height 10 give width max(62, 70, 100)
    // = 100. The line is 12, so the height is (2 + 1) * 12 = 36.
    int width = captionWidth + 12;
    for (int w : poleWidths)
        width = std::max(width, w + 30);
    const int line = textHeight <= 12 ? 12 : textHeight;
    return {width, (int(poleWidths.size()) + 1) * line};
}

std::optional<QPoint> PanelSwitchDragTarget(QPoint topLeft, QPoint mouse, QPoint grab)
{
    // The mouse's offset from the grab point is added to the current top-left. With top-left
    // (100,50), mouse (30,8) and grab (20,8), the result is (110,50).
    const int top = topLeft.y() + mouse.y() - grab.y();
    const int left = topLeft.x() + mouse.x() - grab.x();
    // This is checked before the no-move case, so a switch already dragged above the window edge
    // is still pulled back to a top of 1.
    if (top <= 1) return QPoint(left, 1);
    if (mouse == grab) return std::nullopt;
    return QPoint(left, top);
}

// ---- TOperatorSwitch ----------------------------------------------------------

TOperatorSwitch::TOperatorSwitch(TSwitchPanel *form, uint16_t switchNo)
    : QGroupBox(form), SwitchNo(switchNo), FForm(form), FGroup(new QButtonGroup(this)),
      FStoreWindow(std::make_unique<TStoreWindow>(this))
{
    // Exclusive, so checking one pole unchecks the others; SetItemIndex lifts this briefly to
    // clear the selection entirely.
    FGroup->setExclusive(true);
    // Move events arrive even with no button down, so UpdateCursor can follow the panel's Move
    // mark while the mouse only hovers.
    setMouseTracking(true);
    // Lets a digital-bit control be dropped on the switch, which rebinds the selected pole (see
    // SwitchDrop).
    setAcceptDrops(true);
}

TOperatorSwitch::~TOperatorSwitch() = default;

void TOperatorSwitch::AddItem(const QString &text, TObjInx bitInx)
{
    auto *button = new QRadioButton(text, this);
    button->setCursor(Qt::ArrowCursor); // the poles keep their own cursor in every mode
    // The button id is the pole's position, so checkedId() is directly an index into FPoles.
    const int index = int(FPoles.size());
    FGroup->addButton(button, index);
    FPoles.push_back({button, bitInx});
    // Only the button being switched on emits Click. A change of pole toggles two buttons, but it
    // emits Click only once.
    connect(button, &QRadioButton::toggled, this, [this](bool on) {
        if (on) emit Click(this);
    });
}

QString TOperatorSwitch::ItemText(int i) const
{
    return FPoles.at(i).Button->text();
}

int TOperatorSwitch::ItemIndex() const
{
    // QButtonGroup gives -1 when no button is checked, which is how "no pole" is represented
    // throughout.
    return FGroup->checkedId();
}

void TOperatorSwitch::SetItemIndex(int index)
{
    // Any index outside 0..ItemCount()-1, typically -1, means "select nothing" and falls through
    // to the clearing below.
    if (index >= 0 && index < ItemCount()) {
        FPoles[index].Button->setChecked(true);
        return;
    }
    // Nothing is selected already; clearing again would do nothing.
    if (ItemIndex() < 0) return;
    // An exclusive group never unchecks its last button by itself.
    FGroup->setExclusive(false);
    for (const TPole &pole : FPoles)
        pole.Button->setChecked(false);
    FGroup->setExclusive(true);
}

void TOperatorSwitch::LayoutPoles(int lineHeight)
{
    for (int i = 0; i < ItemCount(); ++i)
        FPoles[i].Button->setGeometry(4, (i + 1) * lineHeight, std::max(0, width() - 6), lineHeight);
}

void TOperatorSwitch::SubscribeBit(TObjInx bitInx)
{
    // Signal 0 means no signal. A switch whose store window is gone (after Retire) or has no
    // handle cannot receive messages. Each signal is subscribed only once, even if several poles
    // share it.
    if (bitInx == 0 || !FStoreWindow || FStoreWindow->Handle() == 0 || FSubscribed.count(bitInx)) return;
    // Subscribing moves the family's allocation counter, which belongs to the
    // controls that take their index from it; put it back.
    const int16_t next = DIGMSGRETURNNEXTINX();
    DIGMSGADDITEM(bitInx, FStoreWindow->Handle());
    // The counter is written back only when the subscription actually moved it.
    if (DIGMSGRETURNNEXTINX() != next) DIGMSGSETNEXTINX(TObjInx(next));
    FSubscribed.insert(bitInx);
}

void TOperatorSwitch::UMDigitalSet(TMessageMessage &msg)
{
    // A zero WParam is ignored; any other value makes the switch re-read its poles' signals.
    if (msg.WParam != 0) Follow();
}

void TOperatorSwitch::Follow()
{
    std::set<TObjInx> on;
    // A set, so several poles bound to one signal count as one signal that is on, not as a
    // conflict.
    for (const TPole &pole : FPoles)
        if (pole.Bit != 0 && DIGMSGGETVALUE(pole.Bit) == dvTrue) on.insert(pole.Bit);
    // A selector shows one pole; two signals on at once are no pole at all.
    MarkConflict(on.size() > 1 ? on : std::set<TObjInx>{});
    const int current = ItemIndex();
    // Two or more signals on: every pole is unchecked, and the marked poles show which signals
    // collide.
    if (on.size() > 1) {
        SelectQuietly(-1);
        return;
    }
    if (on.size() == 1) {
        // The current pole is kept when it already carries the one signal that is on. Otherwise
        // the last pole bound to it wins; with pole signals {5, 0, 7, 5} and signal 5 on, pole 3
        // is chosen. The loop always stops, because the signal came from one of the poles.
        if (current >= 0 && FPoles[current].Bit == *on.begin()) return;
        int last = ItemCount() - 1;
        while (FPoles[last].Bit != *on.begin())
            --last;
        SelectQuietly(last);
        return;
    }
    // No signal on: a selected pole without a signal already shows that correctly and stays
    // selected.
    if (current >= 0 && FPoles[current].Bit == 0) return;
    int withoutSignal = -1;
    // Otherwise the last pole without a signal is selected, or nothing (-1) when every pole has
    // one.
    for (int i = ItemCount() - 1; i >= 0 && withoutSignal < 0; --i)
        if (FPoles[i].Bit == 0) withoutSignal = i;
    SelectQuietly(withoutSignal);
}

void TOperatorSwitch::MarkConflict(const std::set<TObjInx> &bits)
{
    // Skips repainting when the set of conflicting signals has not changed, which is the usual
    // case on each store message.
    if (bits == FConflict) return;
    FConflict = bits;
    // In red, not bold: the switch was sized for its texts as they are.
    for (const TPole &pole : FPoles) {
        // Each pole starts from the switch's own palette, so a pole that has left the conflict
        // loses its red.
        QPalette p = palette();
        if (FConflict.count(pole.Bit) > 0) p.setColor(QPalette::WindowText, Qt::red);
        pole.Button->setPalette(p);
    }
}

bool TOperatorSwitch::PoleMarked(int i) const
{
    return FConflict.count(FPoles.at(i).Bit) > 0;
}

void TOperatorSwitch::SelectQuietly(int index)
{
    // The switch shows what the store holds; writing it back would echo the
    // controller's change.
    InClick = true;
    // SelectQuietly(-1) goes through SetItemIndex's clearing path, which may uncheck a button;
    // only a button being checked emits Click, and InClick makes RadioGroupClick return at once.
    SetItemIndex(index);
    InClick = false;
}

void TOperatorSwitch::Retire()
{
    // Dropping the store window first ends store messages, and SubscribeBit then refuses new
    // subscriptions.
    FStoreWindow.reset();
    // With Click disconnected, a toggle during the delayed deletion cannot reach RadioGroupClick.
    disconnect(this, &TOperatorSwitch::Click, nullptr, nullptr);
    hide();
    deleteLater();
}

void TOperatorSwitch::UpdateCursor()
{
    // The size-all cursor marks that a press will start a move; mousePressEvent and mouseMoveEvent
    // read the shape back as the test for Move mode.
    setCursor(FForm->MoveMode() ? Qt::SizeAllCursor : Qt::ArrowCursor);
}

void TOperatorSwitch::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    UpdateCursor();
    // Outside Move mode the press is only accepted; the release still goes to SwitchMouseUp, which
    // is how a click opens the editor in Edit mode.
    if (cursor().shape() == Qt::ArrowCursor) return;
    Dragging = true;
    FForm->Moving = true;
    FForm->MovingSwitch = this;
    // Only X comes from the press point. Y is fixed at the caption line, so the switch is always
    // carried by its caption height.
    GrabX = int16_t(event->position().toPoint().x());
    GrabY = 8; // the caption line
    // Keeps the dragged switch above its neighbours while it moves.
    raise();
}

void TOperatorSwitch::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!Dragging) {
        UpdateCursor();
        return;
    }
    // Move mode was turned off mid-drag (the cursor no longer shows size-all), so the drag ends
    // here.
    if (cursor().shape() != Qt::SizeAllCursor) {
        Dragging = false;
        return;
    }
    if (const auto target = PanelSwitchDragTarget(pos(), event->position().toPoint(), QPoint(GrabX, GrabY)))
        move(*target);
}

void TOperatorSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // FForm->Moving is cleared before SwitchMouseUp, which may rebuild the panel and retire this
    // switch.
    Dragging = false;
    FForm->Moving = false;
    FForm->SwitchMouseUp(this);
}

void TOperatorSwitch::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepting on entry is what lets Qt deliver the drag-move and drop events that follow.
    if (PanelSwitchDraggedBit(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TOperatorSwitch::dragMoveEvent(QDragMoveEvent *event)
{
    if (PanelSwitchDraggedBit(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TOperatorSwitch::dropEvent(QDropEvent *event)
{
    const auto bit = PanelSwitchDraggedBit(event->mimeData());
    if (!bit) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The panel decides which pole receives the signal and stores it.
    FForm->SwitchDrop(this, *bit);
}

// ---- TSwitchPanel ------------------------------------------------------

TSwitchPanel::TSwitchPanel(QWidget *parent)
    : TStyledWindow(parent), BagConfig(new TBag(this, ini_keys::SettingsFile, ini_keys::ConfigFile::Section)),
      BagFrontPanel(new TBag(this)), Label1(new QLabel(this)), PopupMenu1(new QMenu(this))
{
    // The constructor order matters: the actions exist before FormCreate, and the window style is
    // set before the switches are built.
    setWindowTitle("Operator Panel Switches");
    QFont font("Arial");
    font.setPixelSize(13);
    setFont(font);
    setMouseTracking(true);
    resize(300, 120);
    // Label1 is never shown; PanelSwitchCreate uses its font metrics to size the switches.
    Label1->hide();

    Edit1 = PopupMenu1->addAction("Edit");
    Move1 = PopupMenu1->addAction("Move");
    NewSwitch = PopupMenu1->addAction("NewSwitch");
    Bigger1 = PopupMenu1->addAction("Bigger");
    Smaller1 = PopupMenu1->addAction("Smaller");
    Refresh1 = PopupMenu1->addAction("Refresh");
    // Edit and Move are checkable marks that Edit1Click and Move1Click keep mutually exclusive.
    Edit1->setCheckable(true);
    Move1->setCheckable(true);
    connect(Edit1, &QAction::triggered, this, &TSwitchPanel::Edit1Click);
    connect(Move1, &QAction::triggered, this, &TSwitchPanel::Move1Click);
    connect(NewSwitch, &QAction::triggered, this, &TSwitchPanel::NewSwitchClick);
    connect(Bigger1, &QAction::triggered, this, &TSwitchPanel::Bigger1Click);
    connect(Smaller1, &QAction::triggered, this, &TSwitchPanel::Smaller1Click);
    connect(Refresh1, &QAction::triggered, this, &TSwitchPanel::Refresh1Click);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TSwitchPanel::PopupMenu1Popup);

    SetWindowStyle(wsMdiChild);
    FormCreate();
}

TSwitchPanel::~TSwitchPanel()
{
    // Storing settings can throw, and a destructor must not, so the failure is only logged.
    try {
        FormDestroy();
    } catch (const std::exception &e) {
        qWarning("Operator Panel Switches: settings not stored: %s", e.what());
    }

}

void TSwitchPanel::PointAtConfigFile()
{
    BagConfig->Clear();
    BagConfig->Load();
    // The switch file's path comes from the settings file, and the settings file itself is the
    // default when no path is stored.
    BagFrontPanel->SetIniFile(BagConfig->ReadPath(ini_keys::ConfigFile::File, BagConfig->IniFile()));
}

void TSwitchPanel::SelectSwitchSection(uint16_t n)
{
    // Every later read or write goes to this switch's section until another section is selected.
    BagFrontPanel->SetIniSect(Numbered(keys::SectionPrefix, n));
    BagFrontPanel->Clear();
    BagFrontPanel->Load();
}

void TSwitchPanel::FormCreate()
{
    // Switches without a stored Left are placed left to right from 1; MaxRight and MaxBottom grow
    // with each switch to size the window.
    NextLeft = 1;
    MaxRight = 0;
    MaxBottom = 0;

    PointAtConfigFile();
    BagFrontPanel->SetIniSect(ini_keys::PanelSwitches::Section);
    BagFrontPanel->Clear();
    BagFrontPanel->Load();
    FreeClientSize();
    BagFrontPanel->ReadPlacement(ini_keys::Form, this);
    SetFontSize(BagFrontPanel->ReadInteger(ini_keys::PanelSwitches::FontSize,
                                           ini_keys::PanelSwitches::DefaultFontSize));

    SwitchCount = 0;
    // Switch numbers are 16-bit; an absent caption ends the list.
    for (int n = 0; n <= 0xFFFF; ++n) {
        SelectSwitchSection(uint16_t(n));
        const QString caption = BagFrontPanel->ReadString(keys::Caption, keys::DefaultCaption);
        // The numbering ends at the first section with no caption. A deleted switch keeps its
        // number, and the search goes on past it.
        if (caption == keys::DefaultCaption) break;
        if (caption != keys::DeletedCaption) PanelSwitchCreate(uint16_t(n));
    }
    // Never smaller than the minimum, so an empty panel still shows its title and the hint.
    SetClientSize(QSize(MaxRight, MaxBottom).expandedTo(MinimumClientSize()));
}

QSize TSwitchPanel::MinimumClientSize() const
{
    // The frame's caption whole, and a few lines for the hint of an empty
    // panel, which is where its menu opens.
    const QFontMetrics caption(Frame()->font());
    const QFontMetrics text(font());
    // The width is the wider of the title (in the frame's font) and the hint, plus four caption
    // heights of margin; the height is four text lines.
    return QSize(std::max(caption.horizontalAdvance(windowTitle()), text.horizontalAdvance(EmptyHint)) +
                     4 * caption.height(),
                 4 * text.height());
}

void TSwitchPanel::paintEvent(QPaintEvent *event)
{
    TStyledWindow::paintEvent(event);
    // Only retired or deleted switches count as absent, since Switches() skips null pointers.
    if (!Switches().empty()) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, EmptyHint);
}

void TSwitchPanel::PanelSwitchCreate(uint16_t n)
{
    auto *sw = new TOperatorSwitch(this, n);
    // This default is used only for the caption that is shown. FormCreate tests against
    // keys::DefaultCaption and has already stopped on an absent caption.
    const QString caption = BagFrontPanel->ReadString(keys::Caption, "Switch");
    sw->setTitle(caption);
    const int poles = BagFrontPanel->ReadInteger(keys::Poles, 0);
    QString hint = BagFrontPanel->ReadString(keys::Hint, caption);

    for (int i = 0; i < poles; ++i) {
        const TObjInx bit = TObjInx(BagFrontPanel->ReadInteger(Numbered(keys::BitInxPrefix, i), 0));
        // The tooltip has the hint on its first line, then one line per pole with its signal's
        // name, or "----" for a pole without one.
        hint += QChar(10) + (bit != 0 ? SignalName(bit) : QStringLiteral("----"));
        sw->AddItem(BagFrontPanel->ReadString(Numbered(keys::LabelPrefix, i), keys::DefaultLabel), bit);
        // Subscribed before reading, so no change between the two is missed.
        sw->SubscribeBit(bit);
    }
    // This runs only after every pole is subscribed, so the switch starts out showing the store's
    // current values.
    sw->Follow();

    // A missing Top or Left falls back to the running position, so unplaced switches continue the
    // row.
    const int top = BagFrontPanel->ReadInteger(keys::Top, int16_t(NextTop));
    NextTop = uint16_t(top);
    const int left = BagFrontPanel->ReadInteger(keys::Left, int16_t(NextLeft));
    NextLeft = uint16_t(left);

    const QFontMetrics metrics = Label1->fontMetrics();
    std::vector<int> poleWidths;
    for (int i = 0; i < sw->ItemCount(); ++i)
        poleWidths.push_back(metrics.horizontalAdvance(sw->ItemText(i)));
    const QSize extent = PanelSwitchExtent(metrics.horizontalAdvance(caption), poleWidths, metrics.height());
    sw->setGeometry(left, top, extent.width(), extent.height());
    // Uses the same 12-pixel minimum line as PanelSwitchExtent, so the poles fill exactly the
    // height computed for them.
    sw->LayoutPoles(metrics.height() <= 12 ? 12 : metrics.height());

    sw->setToolTip(hint);
    MaxRight = uint16_t(std::max<int>(MaxRight, left + extent.width()));
    MaxBottom = uint16_t(std::max<int>(MaxBottom, top + extent.height()));

    connect(sw, &TOperatorSwitch::Click, this, &TSwitchPanel::RadioGroupClick);
    // Tag is the creation order within this build and, because deleted sections are skipped, can
    // differ from SwitchNo.
    sw->Tag = SwitchCount++;
    // The next default position is 5 pixels right of this switch.
    NextLeft = uint16_t(NextLeft + extent.width() + 5);

    FSwitches.emplace_back(sw);
    sw->show();
}

void TSwitchPanel::RadioGroupClick(TOperatorSwitch *sender)
{
    // The guard set by SelectQuietly, and also by this method, so a selection shown from the store
    // or one being written now is not written back.
    if (sender->InClick) return;
    sender->InClick = true;
    const int selected = sender->ItemIndex();
    // The selected pole's signal, or 0 when none is selected. With no selection, every signal of
    // the switch is switched off.
    const TObjInx s = selected >= 0 ? sender->ItemBit(selected) : 0;
    for (int i = 0; i < sender->ItemCount(); ++i) {
        const TObjInx d = sender->ItemBit(i);
        // Every pole that shares the selected signal sets it true, and each other pole's signal is
        // set false. Poles without a signal are skipped.
        if (d == s && s != 0)
            DIGMSGSETVALUE(s, dvTrue);
        else if (d != s && d != 0)
            DIGMSGSETVALUE(d, dvFalse);
    }
    sender->InClick = false;
}

void TSwitchPanel::Rebuild()
{
    // Repainting is held back while every switch is torn down and rebuilt.
    setUpdatesEnabled(false);
    for (const QPointer<TOperatorSwitch> &sw : FSwitches)
        if (sw) sw->Retire();
    FSwitches.clear();
    // MovingSwitch would otherwise point at a retired switch until its deletion clears the
    // QPointer.
    Moving = false;
    MovingSwitch = nullptr;

    BagFrontPanel->SetIniSect(ini_keys::PanelSwitches::Section);
    BagFrontPanel->Clear();
    BagFrontPanel->Load();
    // Placement is saved before FormCreate, which reads it back, so the window keeps its position
    // across a rebuild.
    BagFrontPanel->WritePlacement(ini_keys::Form, this);
    BagFrontPanel->Store();

    FormCreate();
    setUpdatesEnabled(true);
}

std::vector<TOperatorSwitch *> TSwitchPanel::Switches() const
{
    std::vector<TOperatorSwitch *> result;
    for (const QPointer<TOperatorSwitch> &sw : FSwitches)
        if (sw) result.push_back(sw);
    return result;
}

TOperatorSwitch *TSwitchPanel::SwitchByNo(uint16_t n) const
{
    for (TOperatorSwitch *sw : Switches())
        if (sw->SwitchNo == n) return sw;
    return nullptr;
}

bool TSwitchPanel::MoveMode() const
{
    return Move1->isChecked();
}

bool TSwitchPanel::EditChecked() const
{
    return Edit1->isChecked();
}

int TSwitchPanel::EditSwitch(uint16_t n)
{
    // The owner hands over the program's editor; a panel used on its own
    // makes one on first use, kept with its top-level window.
    if (!FEditor) FEditor = new TSwitchEditor(window());
    return FEditor->Execute(n);

}

void TSwitchPanel::Edit1Click()
{
    // The digital-bit edit mode follows Edit's new mark, and Move is cleared so only one mode is
    // active.
    SetDigBitEditMode(Edit1->isChecked());
    Move1->setChecked(false);
}

void TSwitchPanel::Move1Click()
{
    // Edit mode follows the mark of "Edit", which "Move" clears.
    if (Edit1->isChecked()) SetDigBitEditMode(false);
    Edit1->setChecked(false);
}

void TSwitchPanel::NewSwitchClick()
{
    // Opens the editor on the first free or deleted section among switch numbers 0 to 100, then
    // rebuilds so the new switch appears. If none is free, nothing happens.
    for (int n = 0; n <= 100; ++n) {
        SelectSwitchSection(uint16_t(n));
        const QString caption = BagFrontPanel->ReadString(keys::Caption, keys::DefaultCaption);
        if (caption == keys::DefaultCaption || caption == keys::DeletedCaption) {
            EditSwitch(uint16_t(n));
            Rebuild();
            return;
        }
    }
}

void TSwitchPanel::Bigger1Click()
{
    SetFontSize(FontSize() + 1);
    // Stored at once, so the size survives without waiting for the panel to close.
    StoreFormSettings(true);
}

void TSwitchPanel::Smaller1Click()
{
    SetFontSize(FontSize() - 1);
    StoreFormSettings(true);
}

void TSwitchPanel::Refresh1Click()
{
    Rebuild();
}

void TSwitchPanel::PopupMenu1Popup()
{
    // Opening the menu ends any move in progress, so the next mouse move over the panel does not
    // drag a switch.
    Moving = false;
}

void TSwitchPanel::FormDestroy()
{
    StoreFormSettings(true);
}

void TSwitchPanel::StoreFormSettings(bool withFontSize)
{
    // Reselects and reloads the panel section first, because a switch section may still be
    // selected from the last edit or move.
    BagFrontPanel->SetIniSect(ini_keys::PanelSwitches::Section);
    BagFrontPanel->Clear();
    BagFrontPanel->Load();
    BagFrontPanel->WritePlacement(ini_keys::Form, this);
    if (withFontSize) BagFrontPanel->WriteInteger(ini_keys::PanelSwitches::FontSize, int16_t(FontSize()));
    BagFrontPanel->Store();
}

int TSwitchPanel::FontSize() const
{
    return font().pointSize();
}

void TSwitchPanel::SetFontSize(int size)
{
    // A point size below 1 is no font at all.
    QFont f = font();
    // Sizes below 1 are clamped, so Smaller at size 1 leaves the font unchanged.
    f.setPointSize(std::max(1, size));
    setFont(f);
}

void TSwitchPanel::SwitchMouseUp(TOperatorSwitch *sw)
{
    // Edit mode takes precedence over Move mode; the switch is rebuilt from what the editor
    // stored.
    if (EditChecked()) {
        EditSwitch(sw->SwitchNo);
        Rebuild();
        return;
    }
    if (MoveMode()) {
        SelectSwitchSection(sw->SwitchNo);
        // Only the switch's own section is updated, with its position relative to the panel.
        BagFrontPanel->WriteInteger(keys::Top, int16_t(sw->y()));
        BagFrontPanel->WriteInteger(keys::Left, int16_t(sw->x()));
        BagFrontPanel->Store();
    }
}

void TSwitchPanel::SwitchDrop(TOperatorSwitch *sw, TObjInx bitInx)
{
    const int pole = sw->ItemIndex();
    // Without a selected pole the drop has no target and is ignored.
    if (pole < 0) return;
    sw->SetItemBit(pole, bitInx);
    // The pole is rebound and subscribed at once, so it follows its new signal before any rebuild.
    sw->SubscribeBit(bitInx);
    SelectSwitchSection(sw->SwitchNo);
    BagFrontPanel->WriteInteger(Numbered(keys::BitInxPrefix, pole), int16_t(bitInx));
    BagFrontPanel->Store();
}

void TSwitchPanel::contextMenuEvent(QContextMenuEvent *event)
{
    PopupMenu1->exec(event->globalPos());
}

void TSwitchPanel::FormMouseMove(QPoint pos)
{
    // The switch is placed 10 pixels up and left of the mouse, so the pointer stays over it.
    if (Moving && MovingSwitch) MovingSwitch->move(pos - QPoint(10, 10));
}

void TSwitchPanel::mouseMoveEvent(QMouseEvent *event)
{
    FormMouseMove(event->position().toPoint());
}

void TSwitchPanel::SetSwitchEditor(TSwitchEditor *editor)
{
    FEditor = editor;
}
