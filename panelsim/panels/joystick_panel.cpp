/*
 * Runs the J18 joystick window, connecting its controls to the signal store through the
 * DIG/ANA/POS message calls. Each TSwitchBox forwards left-button presses, releases and dropped
 * bit controls to std::function callbacks, all of which the panel points at its own three shared
 * handlers. Those handlers, the game-port callbacks and the mouse drag on the window all end in
 * SetJoySwitch, WriteBox or the stick's analog channel. A 100 ms timer polls the position channels
 * into the gauges and the knob. Every channel and box signal stays 0, so nothing is written or
 * read, until ConfigureJoystick has loaded them. The destructor stores the placement and the
 * external-joystick state.
 */
#include "panels/joystick_panel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>

#include <exception>

#include "controls/digital_bit.h"
#include "devices/bar_gauge.h"
#include "devices/rotary_knob.h"
#include "devices/game_joystick.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"

#include "sigpost.h"

namespace keys = ini_keys::JoyStick;

// ---- TSwitchBox ----------------------------------------------------------------

namespace
{
// The signal index a dragged bit control carries, or -1.
int DroppedIndex(const QMimeData *data)
{
    // Only a bit-control drag payload counts. It is read as Latin-1 decimal text with the
    // surrounding whitespace trimmed, so " 42\n" gives 42, while "-3", "70000" or "x" give -1.
    if (!data || !data->hasFormat(DigBitMimeType)) return -1;
    bool ok = false;
    const int index = QString::fromLatin1(data->data(DigBitMimeType)).trimmed().toInt(&ok);
    return ok && index >= 0 && index <= 0xFFFF ? index : -1;
}
} // namespace

TSwitchBox::TSwitchBox(const QString &caption, const QString &defaultHint, QWidget *parent)
    : QCheckBox(caption, parent), DefaultHint(defaultHint)
{
    setAcceptDrops(true);
}

void TSwitchBox::mousePressEvent(QMouseEvent *event)
{
    // The callback runs before QCheckBox handles the press, so the box still shows its old state;
    // CheckBoxSw1MouseDown relies on this when it writes the opposite of isChecked().
    if (event->button() == Qt::LeftButton && OnMouseDown) OnMouseDown(this, event);
    QCheckBox::mousePressEvent(event);
}

void TSwitchBox::mouseReleaseEvent(QMouseEvent *event)
{
    QCheckBox::mouseReleaseEvent(event); // the click toggles the box first
    if (event->button() == Qt::LeftButton && OnMouseUp) OnMouseUp(this, event);
}

void TSwitchBox::dragEnterEvent(QDragEnterEvent *event)
{
    // Both drag enter and drag move must accept the proposed action; otherwise Qt never delivers
    // the drop.
    if (AcceptsSignal && DroppedIndex(event->mimeData()) >= 0) event->acceptProposedAction();
}

void TSwitchBox::dragMoveEvent(QDragMoveEvent *event)
{
    if (AcceptsSignal && DroppedIndex(event->mimeData()) >= 0) event->acceptProposedAction();
}

void TSwitchBox::dropEvent(QDropEvent *event)
{
    const int index = DroppedIndex(event->mimeData());
    // A box with AcceptsSignal false, such as switch 4's centre, ignores drops and so keeps Tag 0.
    if (!AcceptsSignal || index < 0) return;
    event->acceptProposedAction();
    if (OnDragDrop) OnDragDrop(this, static_cast<TObjInx>(index));
}

// ---- TJoystickPanel -------------------------------------------------------------

namespace
{
TBarGauge *MakeGauge(QWidget *parent, const QRect &at, int32_t min, int32_t max, int32_t start)
{
    // The gauge's text is hidden and its range is set before the start value.
    auto *g = new TBarGauge(parent);
    g->setGeometry(at);
    g->SetShowText(false);
    g->SetMinValue(min);
    g->SetMaxValue(max);
    g->SetProgress(start);
    return g;
}
} // namespace

TJoystickPanel::TJoystickPanel(QWidget *parent) : TStyledWindow(parent)
{
    setWindowTitle("J18 Joystick");
    SetClientSize(QSize(ClientWidth, ClientHeight));
    setMouseTracking(true); // the stick follows every move, as the window's own mouse events did

    // The arguments are the caption, the hint shown while the box has no signal, and the position.
    // Switch 4's centre has an empty default hint.
    CheckBoxSw1 = MakeSwitchBox("Sw1", "Sw1", 8, 120);
    CheckBoxSw2 = MakeSwitchBox("Sw2", "Sw2", 40, 96);
    CheckBoxSw3 = MakeSwitchBox("Sw3", "Sw3", 96, 96);
    CheckBoxSw4U = MakeSwitchBox("Sw4 Up", "Sw4u", 136, 112);
    CheckBoxSw4C = MakeSwitchBox("Sw4", "", 136, 129);
    CheckBoxSw4D = MakeSwitchBox("Sw4 Dn", "Sw4d", 136, 147);
    CheckBoxSw5 = MakeSwitchBox("Sw5", "Sw5", 40, 168);
    CheckBoxSw6 = MakeSwitchBox("Sw6", "Sw6", 96, 168);
    CheckBoxSw7 = MakeSwitchBox("Sw7", "Sw7", 72, 224);
    CheckBoxSwfwd = MakeSwitchBox("SwFwd", "SwFwd", 136, 192);
    CheckBoxSwRev = MakeSwitchBox("SwRev", "SwRev", 136, 224);
    CheckBoxSw4C->AcceptsSignal = false; // the centre position has no signal

    CheckBoxExternJoy = new QCheckBox("Ext Joystk", this);
    CheckBoxExternJoy->move(96, 304);
    CheckBoxExternJoy->resize(CheckBoxExternJoy->sizeHint());
    // toggled also fires when ConfigureJoystick calls setChecked with a changed value, so the
    // stored "Active" setting switches the game port on or off as it is loaded.
    connect(CheckBoxExternJoy, &QCheckBox::toggled, this, &TJoystickPanel::CheckBoxExternJoyClick);

    // Gauges: the stick along the right edge, three rows of positions at the top.
    constexpr int StickWidth = 16;
    // With the 242-pixel client, right is 226: the stick gauge fills x 226..241 for the full
    // height, and the position rows span x 8..217.
    const int right = ClientWidth - StickWidth;
    BarGauge1 = MakeGauge(this, QRect(right, 0, StickWidth, ClientHeight), -511, 512, 20);
    BarGauge1->SetKind(bkVertical);
    BarGauge3 = MakeGauge(this, QRect(8, 6, right - 16, 16), -1500, 1500, 20);
    BarGauge2 = MakeGauge(this, QRect(8, 28, right - 16, 16), -1200, 1800, 20);
    // The left saw gauge ends at x 88 and the right one starts at 226 - 8 - 73 = 145. The 38-pixel
    // knob is centred between them at (88 + 145 - 38) / 2 = 97.
    const int sawLRight = 8 + 80;
    const int sawRLeft = right - 8 - 73;
    BarGaugeSawL = MakeGauge(this, QRect(8, 57, 80, 16), 8000, 32000, 8000);
    // This range is negative because UpdateGauges feeds this gauge the negated left saw position:
    // a position of 20000 is shown as -20000.
    BarGaugeSawR = MakeGauge(this, QRect(sawRLeft, 57, 73, 16), -32000, -8000, -32000);
    BarGaugeSawR->SetForeColor(Qt::white);
    BarGaugeSawR->SetBackColor(QColor(192, 192, 192));

    RotaryKnob1 = new TRotaryKnob(this);
    RotaryKnob1->setGeometry((sawLRight + sawRLeft - 38) / 2, 50, 38, 30);
    // The knob runs from 0 to 95 and starts at 80; UpdateGauges later sets it from the
    // ninety-degree channel.
    RotaryKnob1->SetMax(95);
    RotaryKnob1->SetMin(0);
    RotaryKnob1->SetPosition(80);
    RotaryKnob1->SetIndicatorColor(Qt::black);

    PopupMenuEdit = new QMenu(this);
    Edit1 = PopupMenuEdit->addAction("Edit");
    Edit1->setCheckable(true);
    connect(Edit1, &QAction::triggered, this, &TJoystickPanel::EditClick);

    Joystick1 = new TGameJoystick(this);
    Joystick1->SetEnabled(true);
    Joystick1->SetGamePort(TGamePort::One);
    Joystick1->SetRepeatPosition(true);
    // The game-port callbacks forward to the Joystick1 handlers. The "Ext Joystk" box enables or
    // disables the joystick through CheckBoxExternJoyClick.
    Joystick1->OnJoyMove = [this](TGameJoystick *s, int16_t &x, int16_t &y) { Joystick1JoyMove(s, x, y); };
    Joystick1->OnButton1 = [this](TGameJoystick *s, bool p) { Joystick1Button1(s, p); };
    Joystick1->OnButton2 = [this](TGameJoystick *s, bool p) { Joystick1Button2(s, p); };
    Joystick1->OnButton3 = [this](TGameJoystick *s, bool p) { Joystick1Button3(s, p); };
    Joystick1->OnButton4 = [this](TGameJoystick *s, bool p) { Joystick1Button4(s, p); };

    Timer1 = new QTimer(this);
    // The gauges are polled every 100 ms, so they follow the controller even while nobody touches
    // the panel.
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TJoystickPanel::Timer1Timer);
    Timer1->start();

    // The bag starts on the settings file; ConfigureJoystick points it at the configuration file.
    BagJoyStick = new TBag(this, ini_keys::SettingsFile, keys::Section);
    SetWindowStyle(wsMdiChild);
}

TJoystickPanel::~TJoystickPanel()
{
    try {
        // FormDestroy stores to a file and may throw; the exception cannot leave a destructor.
        FormDestroy();
    } catch (const std::exception &e) {
        // A destructor cannot pass the error on; say what was not saved.
        qWarning("panelsim: storing the J18 Joystick settings failed: %s", e.what());
    }
    // After the settings are saved, the game port and the timer are stopped, before the child
    // widgets are destroyed.
    Joystick1->Disable();
    Timer1->stop();
}

TSwitchBox *TJoystickPanel::MakeSwitchBox(const QString &caption, const QString &defaultHint, int x, int y)
{
    auto *box = new TSwitchBox(caption, defaultHint, this);
    box->move(x, y);
    box->resize(box->sizeHint());
    // Every box gets the same three handlers, which tell the boxes apart by the sender pointer.
    box->OnMouseDown = [this](TSwitchBox *b, QMouseEvent *e) { CheckBoxSw1MouseDown(b, e); };
    box->OnMouseUp = [this](TSwitchBox *b, QMouseEvent *e) { CheckBoxSw1MouseUp(b, e); };
    box->OnDragDrop = [this](TSwitchBox *b, TObjInx i) { CheckBoxSwDragDrop(b, i); };
    return box;
}

QString TJoystickPanel::ConfigFileName() const
{
    // A file set by the owner through SetConfigFile wins. Otherwise a fresh bag reads the path
    // from the ConfigFile section of the settings file on each call.
    if (!FConfigFile.isEmpty()) return FConfigFile;
    TBag config(nullptr, ini_keys::SettingsFile, ini_keys::ConfigFile::Section);
    config.Load();
    return config.ReadPath(ini_keys::ConfigFile::File, ini_keys::SettingsFile);
}

void TJoystickPanel::ConfigureJoystick()
{
    // Repaints are held off while the placement and size change. Unlock turns them back on when
    // the function leaves, even if reading the bag throws.
    setUpdatesEnabled(false);
    struct Unlock {
        QWidget *w;
        ~Unlock() { w->setUpdatesEnabled(true); }
    } unlock{this};

    BagJoyStick->SetIniFile(ConfigFileName());
    BagJoyStick->SetIniSect(keys::Section);
    BagJoyStick->Load();

    // The stored place counts; the size is the design's.
    FreeClientSize();
    BagJoyStick->ReadPlacement(ini_keys::Form, this);
    SetClientSize(QSize(ClientWidth, ClientHeight));
    CheckBoxExternJoy->setChecked(BagJoyStick->ReadBool(keys::Active, false));

    struct BoxKey {
        TSwitchBox *box;
        const char *key;
    };
    const BoxKey boxes[] = {
        {CheckBoxSw1, keys::Sw1},      {CheckBoxSw2, keys::Sw2},   {CheckBoxSw3, keys::Sw3},
        {CheckBoxSw4U, keys::Sw4u},    {CheckBoxSw4D, keys::Sw4d}, {CheckBoxSw5, keys::Sw5},
        {CheckBoxSw6, keys::Sw6},      {CheckBoxSw7, keys::Sw7},   {CheckBoxSwfwd, keys::JoyFwd},
        {CheckBoxSwRev, keys::JoyRev},
    };
    // All Tags are set before any hint is looked up. Switch 4's centre is not in the list and
    // keeps Tag 0.
    for (const BoxKey &b : boxes)
        b.box->Tag = BagJoyStick->ReadInteger(b.key, 0);
    for (const BoxKey &b : boxes)
        SetBoxHint(b.box);

    // Each stored integer is narrowed to the width of its field: channels to 16 bits (8 for the
    // ninety-degree channel) and button codes to one byte, so a stored 117 gives the code 'u'.
    StickChannel = static_cast<uint16_t>(BagJoyStick->ReadInteger(keys::JoyStick1, 0));
    ButtonCode1 = static_cast<uint8_t>(BagJoyStick->ReadInteger(keys::JoySw1, keys::DefaultJoySw[0]));
    ButtonCode2 = static_cast<uint8_t>(BagJoyStick->ReadInteger(keys::JoySw2, keys::DefaultJoySw[1]));
    ButtonCode3 = static_cast<uint8_t>(BagJoyStick->ReadInteger(keys::JoySw3, keys::DefaultJoySw[2]));
    ButtonCode4 = static_cast<uint8_t>(BagJoyStick->ReadInteger(keys::JoySw4, keys::DefaultJoySw[3]));
    CarriageChannel = static_cast<uint16_t>(BagJoyStick->ReadInteger(keys::Chariage, 0));
    DogChannel = static_cast<uint16_t>(BagJoyStick->ReadInteger(keys::Dog, 0));
    NinetyDegChannel = static_cast<uint8_t>(BagJoyStick->ReadInteger(keys::NintyDeg, 0));
    SawLChannel = static_cast<uint16_t>(BagJoyStick->ReadInteger(keys::SawLChan, 0));
    SawRChannel = static_cast<uint16_t>(BagJoyStick->ReadInteger(keys::SawRChan, 0));
}

void TJoystickPanel::SetBoxHint(TSwitchBox *box)
{
    QString hint = box->DefaultHint;
    if (box->Tag != 0) {
        // The name is read into a zeroed 256-byte buffer whose last byte is forced to zero before
        // it is converted as Latin-1.
        char name[256] = {};
        char *buffer = name;
        DIGMSGGETNAME(static_cast<TObjInx>(box->Tag), &buffer);
        name[255] = '\0';
        hint = QString::fromLatin1(name);
    }
    box->setToolTip(hint);
}

void TJoystickPanel::WriteBox(const TSwitchBox *box, bool on)
{
    // Only a positive Tag is written; 0 means the box has no signal.
    if (box->Tag > 0) DIGMSGSETVALUE(static_cast<TObjInx>(box->Tag), on ? dvTrue : dvFalse);
}

void TJoystickPanel::ReleaseBox(TSwitchBox *box)
{
    // A box that is already clear writes nothing, so releasing an idle position leaves the store
    // untouched.
    if (!box->isChecked()) return;
    box->setChecked(false);
    WriteBox(box, false);
}

// Switch 4's positions exclude each other. For example, ('u', true) first releases Sw4 Dn, writing
// 0 to its signal if it was set, then clears the centre box, which has no signal, and then sets
// Sw4 Up and writes 1. An unknown code returns before anything changes.
void TJoystickPanel::SetJoySwitch(uint8_t code, bool on)
{
    TSwitchBox *box = nullptr;
    switch (code) {
    case '1':
        box = CheckBoxSw1;
        break;
    case '2':
        box = CheckBoxSw2;
        break;
    case '3':
        box = CheckBoxSw3;
        break;
    case '5':
        box = CheckBoxSw5;
        break;
    case '6':
        box = CheckBoxSw6;
        break;
    case '7':
        box = CheckBoxSw7;
        break;
    case 'U':
    case 'u':
        box = CheckBoxSw4U;
        ReleaseBox(CheckBoxSw4D);
        CheckBoxSw4C->setChecked(false);
        break;
    case 'D':
    case 'd':
        box = CheckBoxSw4D;
        ReleaseBox(CheckBoxSw4U);
        CheckBoxSw4C->setChecked(false);
        break;
    case 'C':
    case 'c':
        box = CheckBoxSw4C;
        ReleaseBox(CheckBoxSw4U);
        ReleaseBox(CheckBoxSw4D);
        break;
    case 'F':
    case 'f':
        box = CheckBoxSwfwd;
        break;
    case 'R':
    case 'r':
        box = CheckBoxSwRev;
        break;
    default:
        return;
    }
    box->setChecked(on);
    WriteBox(box, on);
}

void TJoystickPanel::UpdateDirection()
{
    // Positive stick values work the reverse contact and negative ones the forward contact. For
    // example, 150 sets reverse; -150 clears reverse and sets forward; 50 clears both. At exactly
    // 100 or -100, the contact on that side keeps its state.
    const int32_t v = BarGauge1->Progress();
    if (v > 100 && !CheckBoxSwRev->isChecked()) SetJoySwitch('R', true);
    if (v < 100 && CheckBoxSwRev->isChecked()) SetJoySwitch('R', false);
    if (v < -100 && !CheckBoxSwfwd->isChecked()) SetJoySwitch('F', true);
    if (v > -100 && CheckBoxSwfwd->isChecked()) SetJoySwitch('F', false);
}

void TJoystickPanel::UpdateGauges()
{
    // For example, carriage 300 and dog 1000 show -300 on BarGauge2 and 700 on BarGauge3. Both
    // channels must be set for either gauge to move.
    if (CarriageChannel != 0 && DogChannel != 0) {
        const int32_t c = POSMSGGETVALUE(CarriageChannel);
        const int32_t g = POSMSGGETVALUE(DogChannel);
        BarGauge2->SetProgress(-c);
        BarGauge3->SetProgress(g - c);
    }
    if (NinetyDegChannel != 0)
        RotaryKnob1->SetPosition(static_cast<int16_t>(POSMSGGETVALUE(NinetyDegChannel)));
    if (SawRChannel != 0 && SawLChannel != 0) {
        const int32_t l = POSMSGGETVALUE(SawLChannel);
        const int32_t r = POSMSGGETVALUE(SawRChannel);
        // The saw gauges are crossed: the right gauge shows the negated left position and the left
        // gauge shows the right position.
        BarGaugeSawR->SetProgress(-l);
        BarGaugeSawL->SetProgress(r);
    }
}

// ---- The stick by mouse ------------------------------------------------------------

void TJoystickPanel::FormMouseDown(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return;
    StickHeld = true;
    // The press position becomes the reference, so the first move measures from where the button
    // went down.
    LastY = static_cast<int16_t>(event->position().y());
}

void TJoystickPanel::FormMouseUp(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) StickHeld = false;
}

void TJoystickPanel::FormMouseMove(QMouseEvent *event)
{
    const int16_t y = static_cast<int16_t>(event->position().y());
    // d is positive when the mouse moves up. Each pixel moves the stick by 2 units, so 10 pixels
    // up adds 20.
    const int d = LastY - y;
    if (d == 0) return;
    // Without a held button, the stick does not move, but LastY, the channel, the contacts and the
    // gauges are still brought up to date.
    if (StickHeld) BarGauge1->SetProgress(BarGauge1->Progress() + 2 * d);
    // The value is read back from the gauge after SetProgress, not taken from the sum.
    if (StickChannel != 0) ANAMSGSETVALUE(StickChannel, static_cast<TAnaVal>(BarGauge1->Progress()));
    LastY = y;
    UpdateDirection();
    UpdateGauges();
}

void TJoystickPanel::mousePressEvent(QMouseEvent *event)
{
    FormMouseDown(event);
}
void TJoystickPanel::mouseMoveEvent(QMouseEvent *event)
{
    FormMouseMove(event);
}
void TJoystickPanel::mouseReleaseEvent(QMouseEvent *event)
{
    FormMouseUp(event);
}

void TJoystickPanel::contextMenuEvent(QContextMenuEvent *event)
{
    // popup returns at once, leaving the menu open while the panel goes on running.
    PopupMenuEdit->popup(event->globalPos());
}

// ---- The stick and buttons by game-port joystick -------------------------------

void TJoystickPanel::Joystick1JoyMove(TGameJoystick *, int16_t &x, int16_t &y)
{
    // The joystick's y goes straight to the stick gauge, and then the contacts and the analog
    // channel follow it.
    BarGauge1->SetProgress(y);
    UpdateDirection();
    if (StickChannel != 0) ANAMSGSETVALUE(StickChannel, static_cast<TAnaVal>(BarGauge1->Progress()));

    // x chooses switch 4's position: 250 gives up, -250 gives down, 0 gives centre, and exactly
    // ±200 changes nothing. Each case acts only when its box is not already checked, so repeated
    // positions from the game port do not rewrite the signals.
    if (x > 200 && !CheckBoxSw4U->isChecked())
        SetJoySwitch('u', true);
    else if (x < -200 && !CheckBoxSw4D->isChecked())
        SetJoySwitch('d', true);
    else if (x > -200 && x < 200 && !CheckBoxSw4C->isChecked())
        SetJoySwitch('c', true);

    UpdateGauges();
}

void TJoystickPanel::Joystick1Button1(TGameJoystick *, bool pressed)
{
    // The four button codes come from the configuration file, with DefaultJoySw as the fallback. A
    // code that SetJoySwitch does not know makes the button do nothing.
    SetJoySwitch(ButtonCode1, pressed);
}
void TJoystickPanel::Joystick1Button2(TGameJoystick *, bool pressed)
{
    SetJoySwitch(ButtonCode2, pressed);
}
void TJoystickPanel::Joystick1Button3(TGameJoystick *, bool pressed)
{
    SetJoySwitch(ButtonCode3, pressed);
}
void TJoystickPanel::Joystick1Button4(TGameJoystick *, bool pressed)
{
    SetJoySwitch(ButtonCode4, pressed);
}

void TJoystickPanel::CheckBoxExternJoyClick()
{
    if (CheckBoxExternJoy->isChecked())
        Joystick1->Enable();
    else
        Joystick1->Disable();
}

// ---- Switch boxes by mouse ------------------------------------------------------------

void TJoystickPanel::CheckBoxSw1MouseDown(TSwitchBox *sender, QMouseEvent *)
{
    // The press arrives before QCheckBox toggles the box, so the value written is the state this
    // click is about to give the box.
    WriteBox(sender, !sender->isChecked());
    // Switch 4's positions exclude each other.  The boxes are told apart by
    // themselves, not by their signals: unassigned boxes all have signal 0.
    if (sender == CheckBoxSw4U) {
        CheckBoxSw4C->setChecked(false);
        ReleaseBox(CheckBoxSw4D);
    } else if (sender == CheckBoxSw4D) {
        ReleaseBox(CheckBoxSw4U);
        CheckBoxSw4C->setChecked(false);
    } else if (sender == CheckBoxSw4C) {
        ReleaseBox(CheckBoxSw4U);
        ReleaseBox(CheckBoxSw4D);
    }
}

void TJoystickPanel::CheckBoxSw1MouseUp(TSwitchBox *sender, QMouseEvent *event)
{
    // Shift alone makes a push button of the box.
    if (event->modifiers() != Qt::ShiftModifier || event->buttons() != Qt::NoButton) return;
    // This runs only when Shift is the sole modifier and no mouse button is still down. The click
    // has already set the box, and it is cleared again here with its signal written 0, so the
    // switch is momentary.
    WriteBox(sender, false);
    sender->setChecked(false);
}

void TJoystickPanel::CheckBoxSwDragDrop(TSwitchBox *sender, TObjInx index)
{
    // For this session only: the configuration file keeps its assignments.
    sender->Tag = index;
    // The hint now shows the new signal's name. The box's current state is not written to that
    // signal until the box is clicked or set again.
    SetBoxHint(sender);
}

// ---- Timer, Edit, destruction ------------------------------------------------------

void TJoystickPanel::Timer1Timer()
{
    // Polls the gauges' positions between user actions; see the interval set in the constructor.
    UpdateGauges();
}

void TJoystickPanel::EditClick()
{
    // The action toggles its own check mark.
    SetDigBitEditMode(Edit1->isChecked());
}

void TJoystickPanel::FormDestroy()
{
    // The section is selected again and reloaded before writing, so only the placement and the
    // Active key change and the rest of the file is kept. The values go to whichever file the bag
    // last pointed at: the configuration file after ConfigureJoystick, else the settings file.
    BagJoyStick->SetIniSect(keys::Section);
    BagJoyStick->Load();
    BagJoyStick->WritePlacement(ini_keys::Form, this);
    BagJoyStick->WriteBool(keys::Active, CheckBoxExternJoy->isChecked());
    BagJoyStick->Store();
}
