/*
 * Builds the simulator's main window: an MDI area hosting the panel and rack windows, menus for
 * E-stop, the timer, window styles and the serial port, and a timer that steps the simulation.
 * Settings go through several TBag objects that start on one settings file. FormCreate then picks
 * the configuration file and points the E-stop, COM port and mdiforms bags at it. FormShow turns
 * painting back on and, on a first start, arranges the panels. The destructor runs FormDestroy
 * once to store placement and marks, then deletes each MDI child before its sub-window.
 */
#include "main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <filesystem>

#include "about.h"
#include "simulation_control.h"
#include "devices/balloon_hint.h"
#include "panels/joystick_panel.h"
#include "panels/key_matrix.h"
#include "panels/lcd_window.h"
#include "panels/switch_editor.h"
#include "panels/switch_panel.h"
#include "racks/analog_rack.h"
#include "racks/analog_value_rack.h"
#include "racks/axis_editor.h"
#include "racks/ultrasonic_rack.h"

#include "serial/port_settings_dialog.h"
#include "serial/tx_data_window.h"

#include "settings/ini_file.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"
#include "sigpost.h"

namespace
{

// The name under which an existing configuration file is stored in "File",
// or empty when there is no such file.  A name with a folder, or a bare name
// found in the working folder, becomes an absolute path: a bare name stored
// in "File" would be read from the settings folder instead.
QString ExistingConfigName(const QString &candidate)
{
    const QFileInfo here(candidate);
    if (here.isFile()) return here.absoluteFilePath();
    std::error_code ec;
    // A bare name missing from the working folder is looked up through ini::ResolveFileName and
    // returned as it was given. The error code keeps the check from throwing, and a failed check
    // counts as no file.
    if (!candidate.contains('/') &&
        std::filesystem::is_regular_file(ini::ResolveFileName(candidate.toStdString()), ec))
        return candidate;
    return {};
}

} // namespace

QString ConfigNameForParam(const QString &param)
{
    const int slash = param.lastIndexOf('/');
    const int dot = param.lastIndexOf('.');
    // Only a dot after the last slash starts an extension. "dir/run.exe" gives "dir/run", while
    // "a.b/run" keeps its whole text because its dot lies in the folder name.
    const QString stem = dot > slash ? param.left(dot) : param;
    return stem + ini_keys::ConfigExtension;
}

TMainWindow::TMainWindow(const QStringList &params, QWidget *parent) : QMainWindow(parent), FParams(params)
{
    setWindowTitle("Simulator Corvane");
    QFont f = font();
    f.setFamily(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(13);
    setFont(f);
    // This start place and size are replaced by the stored placement, or by TakeMostOfTheScreen on
    // a first start.
    move(414, 125);
    resize(435, 476);

    FMdiArea = new QMdiArea(this);
    FMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(FMdiArea);
    // The destructor clears the home area again, but only while it is still this area.
    TStyledWindow::SetHomeArea(FMdiArea);

    Timer1 = new QTimer(this);
    Timer1->setInterval(TimerInterval);
    connect(Timer1, &QTimer::timeout, this, &TMainWindow::SimulationTimer);

    BalloonHint1 = new TBalloonHint(this);

    // A settings file that cannot be read or written is told on the status
    // line too; the program runs on with its defaults.
    for (const std::string &problem : ini::Problems())
        statusBar()->showMessage(QString::fromStdString(problem));
    ini::SetProblemListener(
        [this](const std::string &problem) { statusBar()->showMessage(QString::fromStdString(problem)); });

    const QString ini = ini_keys::SettingsFile;
    // All bags start on the settings file, and BagOpto has no section. E-stop, COM port and
    // mdiforms are later pointed at the configuration file.
    BagMainForm = new TBag(this, ini, ini_keys::MainForm::Section);
    BagConfig = new TBag(this, ini, ini_keys::ConfigFile::Section);
    BagOpto = new TBag(this, ini);
    BagEstop = new TBag(this, ini, ini_keys::EStop::Section);
    BagComPort = new TBag(this, ini, ini_keys::Comport::Section);
    BagMdiForms = new TBag(this, ini, ini_keys::mdiforms::Section);

    // Menus must exist before FormCreate, which enables Open1 and Close1 and reads menu marks.
    BuildMenus();
    BuildSimulation();
    CreateSerialPort();
    FormCreate();
}

TMainWindow::~TMainWindow()
{
    // The listener captures this window, so it is removed before anything else is torn down.
    ini::SetProblemListener({});
    // The frame and its children store their settings: each file once.
    ini::TWriteBatch batch;
    // FDestroyed keeps FormDestroy from running twice.
    if (!FDestroyed) {
        FDestroyed = true;
        try {
            FormDestroy();
        } catch (const std::exception &e) {
            qWarning("panelsim: storing the main window's settings failed: %s", e.what());
        }
    }
    // The child windows store their own settings when destroyed; destroy
    // them while their sub-windows are still whole, so each one's placement
    // is read from its own frame.
    if (FMdiArea) {
        // The loop walks a copied list, so deleting windows as it goes does not disturb it.
        for (QMdiSubWindow *sub : FMdiArea->subWindowList()) {
            delete sub->widget();
            delete sub;
        }
    }
    if (TStyledWindow::HomeArea() == FMdiArea) TStyledWindow::SetHomeArea(nullptr);
}

void TMainWindow::SetAboutBox(TAboutBox *about)
{
    FAbout = about;
}

TLcdWindow *TMainWindow::LcdWindow() const
{
    return FLcd;
}

TKeyMatrix *TMainWindow::KeyMatrix() const
{
    return FKeys;
}

TAboutBox *TMainWindow::AboutBox() const
{
    return FAbout;
}

TTxDataWindow *TMainWindow::TxDataWindow() const
{
    return FTxData;
}

TPortSettingsDialog *TMainWindow::PortSettingsDialog() const
{
    return FPortSettings;
}

TAnalogRack *TMainWindow::AnalogRack() const
{
    return FAnalogRack;
}

TAnalogValueRack *TMainWindow::AnalogValueRack() const
{
    return FAnalogValueRack;
}

TUltrasonicRack *TMainWindow::UltrasonicRack() const
{
    return FUltrasonicRack;
}

TAxisEditor *TMainWindow::AxisEditor() const
{
    return FAxisEditor;
}

TSwitchPanel *TMainWindow::SwitchPanel() const
{
    return FSwitchPanel;
}

TSwitchEditor *TMainWindow::SwitchEditor() const
{
    return FSwitchEditor;
}

TJoystickPanel *TMainWindow::JoystickPanel() const
{
    return FJoystick;
}

void TMainWindow::ConnectItem(QAction *item, std::function<void()> handler)
{
    // Qt's own toggle of a checkable item is undone by setting the mark to what Checked reports.
    // Each handler then decides the marks itself.
    connect(item, &QAction::triggered, this, [item, handler = std::move(handler)] {
        item->setChecked(Checked(item));
        handler();
    });
}

void TMainWindow::BuildMenus()
{
    QMenuBar *bar = menuBar();

    Estop1 = bar->addMenu("&Estop");
    PullEstop1 = Estop1->addAction("&Pull E stop");
    PushEstop1 = Estop1->addAction("Push &E stop");
    ConnectItem(PullEstop1, [this] { PullEstop1Click(); });
    ConnectItem(PushEstop1, [this] { PushEstop1Click(); });

    SetAnalog1 = bar->addMenu("Set Analog");
    StartTimer1 = SetAnalog1->addAction("Timer Run");
    ConnectItem(StartTimer1, [this] { StartTimer1Click(); });

    Window1 = bar->addMenu("&Window");
    Arrange1 = Window1->addAction("Arran&ge");
    ConnectItem(Arrange1, [this] { Arrange1Click(); });
    connect(Window1, &QMenu::aboutToShow, this, &TMainWindow::FillWindowMenu);

    ShowHide1 = bar->addMenu("&Show Hide");
    KeyMatrixOnTop = ShowHide1->addAction("Key Matrix on top");
    KeyMatrixFloat = ShowHide1->addAction("Key Matrix Float");
    LCDOnTop1 = ShowHide1->addAction("LCD Stay on top");
    LCDFloat1 = ShowHide1->addAction("LCD Float");
    FrontPanel1 = ShowHide1->addAction("Front Panel");
    NewSwitch1 = ShowHide1->addAction("New Switch...");
    JoyStick1 = ShowHide1->addAction("JoyStick");
    for (QAction *a : ShowHide1->actions())
        a->setProperty("Tag", 0);
    ConnectItem(KeyMatrixOnTop, [this] { KeyMatrixOnTopClick(); });
    ConnectItem(KeyMatrixFloat, [this] { KeyMatrixFloatClick(); });
    ConnectItem(LCDOnTop1, [this] { LCDOnTop1Click(); });
    ConnectItem(LCDFloat1, [this] { LCDFloat1Click(); });
    ConnectItem(FrontPanel1, [this] { FrontPanel1Click(); });
    ConnectItem(NewSwitch1, [this] { NewSwitch1Click(); });
    ConnectItem(JoyStick1, [this] { JoyStick1Click(); });

    About1 = bar->addAction("&About");
    ConnectItem(About1, [this] { About1Click(); });

    ComPort1 = bar->addMenu("Com&Port");
    Open1 = ComPort1->addAction("&Open");
    Close1 = ComPort1->addAction("&Close");
    Config1 = ComPort1->addAction("Con&fig");
    Testmessage1 = ComPort1->addAction("Test message");
    AddUltravalue1 = ComPort1->addAction("Add Ultra value");
    ConnectItem(Open1, [this] { Open1Click(); });
    ConnectItem(Close1, [this] { Close1Click(); });
    ConnectItem(Config1, [this] { Config1Click(); });
    ConnectItem(Testmessage1, [this] { Testmessage1Click(); });
    ConnectItem(AddUltravalue1, [this] { AddUltravalue1Click(); });
    for (int n = 1; n <= 8; ++n) {
        QAction *a = ComPort1->addAction(n == 1 ? QStringLiteral("Inv Ultra strobe 1")
                                                : QStringLiteral("Inv Ultra Strobe %1").arg(n));
        a->setProperty("Tag", n);
        ConnectItem(a, [this, a] { TestUltra1Click(a); });
        // TestUltra[0] to TestUltra[7] hold the eight strobe items in Tag order.
        TestUltra[n - 1] = a;
    }

    BuildObserveMenu();
}

// The MDI window list under "&Window", rebuilt each time the menu opens.
void TMainWindow::FillWindowMenu()
{
    // The previous list, including its separator, is deleted on each opening.
    qDeleteAll(FWindowListActions);
    FWindowListActions.clear();
    const QList<QMdiSubWindow *> subs = FMdiArea->subWindowList();
    int n = 0;
    for (QMdiSubWindow *sub : subs) {
        // Hidden sub-windows are left out and not numbered. The first nine shown get access keys
        // &1 to &9, and later ones have none.
        if (!sub->isVisible()) continue;
        ++n;
        if (n == 1) FWindowListActions.append(Window1->addSeparator());
        // An ampersand of a caption ("J11 & J12") is text, not an access key.
        const QString title = sub->windowTitle().trimmed().replace('&', QStringLiteral("&&"));
        QAction *a = Window1->addAction(n < 10 ? QStringLiteral("&%1 %2").arg(n).arg(title) : title);
        a->setCheckable(true);
        a->setChecked(sub == FMdiArea->activeSubWindow());
        connect(a, &QAction::triggered, this, [this, sub] {
            // The sub-window may have been deleted since the menu was built, so it is looked up
            // again first.
            if (FMdiArea->subWindowList().contains(sub)) {
                sub->showNormal();
                FMdiArea->setActiveSubWindow(sub);
            }
        });
        FWindowListActions.append(a);
    }
}

QString TMainWindow::ConfigFileName()
{
    // The bag is reloaded on each call. With no File key, the settings file itself is the
    // configuration file.
    BagConfig->Load();
    return BagConfig->ReadPath(ini_keys::ConfigFile::File, BagConfig->IniFile());
}

void TMainWindow::FormCreate()
{
    DIGMSGCREATE(DigitalSignals);
    POSMSGCREATE(Positions);
    ANAMSGCREATE(AnalogValues);
    ULTRAMSGCREATE(UltrasonicChannels);
    COMMSGCREATE();

    ElapsedTime = 0;

    BagMainForm->Load();
    // A missing stored placement marks a first start, which later triggers the automatic panel
    // layout.
    FFirstStart = !BagMainForm->ReadPlacement(ini_keys::Form, this);
    if (FFirstStart) TakeMostOfTheScreen();

    // Drawn at once when first shown, after the whole start-up.
    setUpdatesEnabled(false);
    // Painting stays off through the rest of start-up; FormShow turns it back on once.
    FUpdatesLocked = true;

    // This must run before the ConfigFileName calls below, which read the File key it writes.
    ChooseConfigFile();

    BuildRibbonItems();

    BagEstop->SetIniFile(ConfigFileName());
    BagEstop->Load();
    EStopBitInx = BagEstop->ReadInteger(ini_keys::EStop::Bitinx, ini_keys::EStop::DefaultBitinx);

    BagComPort->SetIniFile(ConfigFileName());
    BagComPort->Load();
    // An Open value of 0, or none stored, counts as closed: Open is offered and Close is not.
    const bool closed = BagComPort->ReadInteger(ini_keys::Comport::Open, 0) == 0;
    Open1->setEnabled(closed);
    Close1->setEnabled(!closed);

    // Pointed at the configuration file again by the start-up rack creation;
    // set here too so that a frame that never ran it still stores "mdiforms".
    BagMdiForms->SetIniFile(BagConfig->ReadPath(ini_keys::ConfigFile::File, BagConfig->IniFile()));

    LoadComSettings();
}

void TMainWindow::ChooseConfigFile()
{
    // With no parameters, File names the settings file itself. Otherwise the first parameter whose
    // configuration file exists wins, and if none does, File keeps its stored value.
    if (FParams.isEmpty()) {
        BagConfig->Load();
        BagConfig->WritePath(ini_keys::ConfigFile::File, BagConfig->IniFile());
        BagConfig->Store();
        return;
    }
    for (const QString &param : FParams) {
        const QString name = ExistingConfigName(ConfigNameForParam(param));
        if (!name.isEmpty()) {
            BagConfig->Load();
            BagConfig->WritePath(ini_keys::ConfigFile::File, name);
            BagConfig->Store();
            return;
        }
    }
}

void TMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    FormShow();
}

void TMainWindow::FormShow()
{
    if (FUpdatesLocked) {
        FUpdatesLocked = false;
        setUpdatesEnabled(true);
    }
    // Nothing has a place of its own yet: lay the windows out below the
    // racks, once they have their sizes.
    if (FFirstStart) QTimer::singleShot(0, this, [this] { ArrangePanels(RacksBottom()); });
}

void TMainWindow::TakeMostOfTheScreen()
{
    const QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where) return;
    const QRect area = where->availableGeometry();
    // For example, a 1920 by 1040 free area gives a 1728 by 936 window, centred on it.
    QRect frame(QPoint(), area.size() * 9 / 10);
    frame.moveCenter(area.center());
    setGeometry(frame);
}

void TMainWindow::closeEvent(QCloseEvent *event)
{
    // The close is always accepted; whoever receives Closed decides what follows.
    event->accept();
    emit Closed();
}

void TMainWindow::FormDestroy()
{
    // The timer stops first, so no tick steps the simulation while settings are stored.
    Timer1->stop();

    BagMainForm->Load();
    BagMainForm->WritePlacement(ini_keys::Form, this);
    BagMainForm->Store();

    CloseComPort();

    BagMdiForms->Load();
    BagMdiForms->WriteBool(ini_keys::mdiforms::FrontPanelSwitchs, Checked(FrontPanel1));
    // The analog rack is always stored as shown, while the front panel and joystick store their
    // menu marks.
    BagMdiForms->WriteBool(ini_keys::mdiforms::AnaRack, true);
    BagMdiForms->WriteBool(ini_keys::mdiforms::JoyStick, Checked(JoyStick1));
    BagMdiForms->Store();

    StoreRibbonMarks();
    StoreObserveWindows();
}

void TMainWindow::Timer1Timer()
{
    Timer1->stop();
    // "Timer Run" decides: a tick never restarts a timer switched off
    // meanwhile, and an error reported from a tick does not stop the
    // simulation for good.
    struct Restart {
        TMainWindow *Form;
        ~Restart()
        {
            // As a destructor, this runs on every way out of the tick, including an exception from
            // StepAxes or PollComOut.
            if (Checked(Form->StartTimer1)) Form->Timer1->start();
        }
    } restart{this};
    StepAxes(TimerInterval);
    // Runs once, on the first tick after more than 1000 ms of ticks. Ticks count only while the
    // timer runs, so stopping it delays this step.
    if (!DelayedSetupDone && ElapsedTime > 1000) {
        if (Checked(FrontPanel1)) RebuildFrontPanel();
        if (Checked(JoyStick1)) ConfigureJoystick();
        DelayedSetupDone = true;
        // The switches and the joystick have their sizes only now.
        if (FFirstStart) ArrangePanels(RacksBottom());
    }
    ElapsedTime += TimerInterval;
    PollComOut();
}

void TMainWindow::StartTimer1Click()
{
    // The handler flips its own mark, because ConnectItem has already reset Qt's toggle.
    SetChecked(StartTimer1, !Checked(StartTimer1));
    if (Checked(StartTimer1))
        Timer1->start();
    else
        Timer1->stop();
    if (Simulation) Simulation->TimerSwitched(Checked(StartTimer1));
}

void TMainWindow::PullEstop1Click()
{
    // Pull sets the E-stop input true and Push sets it false, at the bit index read from the
    // configuration file.
    DIGMSGSETVALUE(static_cast<TObjInx>(EStopBitInx), dvTrue);
}

void TMainWindow::PushEstop1Click()
{
    DIGMSGSETVALUE(static_cast<TObjInx>(EStopBitInx), dvFalse);
}

void TMainWindow::About1Click()
{
    if (FAbout) FAbout->exec();
}

void TMainWindow::AdoptPanels(TLcdWindow *lcd, TKeyMatrix *keys)
{
    FLcd = lcd;
    FKeys = keys;
    if (keys) {
        SetChecked(KeyMatrixFloat, false);
        // The Float mark is cleared, and the On Top mark follows the key matrix's current style.
        SetChecked(KeyMatrixOnTop, keys->WindowStyle() == wsStayOnTop);
    }
    if (lcd) {
        const auto mirror = [this](bool floating, bool onTop) {
            SetChecked(LCDFloat1, floating);
            SetChecked(LCDOnTop1, onTop);
        };
        connect(lcd, &TLcdWindow::MarksChanged, this, mirror);
        // The LCD's marks are copied now and again each time it reports a change.
        mirror(Checked(lcd->Float1), Checked(lcd->StayOnTop1));
    }
}

void TMainWindow::KeyMatrixOnTopClick()
{
    if (!FKeys) return;
    // A checked item sends the key matrix back into the MDI area and clears both marks. Otherwise
    // it stays on top, which counts as floating, so both marks are set.
    if (Checked(KeyMatrixOnTop)) {
        FKeys->SetWindowStyle(wsMdiChild);
        SetChecked(KeyMatrixOnTop, false);
        SetChecked(KeyMatrixFloat, false);
    } else {
        FKeys->SetWindowStyle(wsStayOnTop);
        SetChecked(KeyMatrixOnTop, true);
        SetChecked(KeyMatrixFloat, true);
    }
}

void TMainWindow::KeyMatrixFloatClick()
{
    if (!FKeys) return;
    // A checked item returns the key matrix to the MDI area. Otherwise it floats without staying
    // on top.
    if (Checked(KeyMatrixFloat)) {
        FKeys->SetWindowStyle(wsMdiChild);
        SetChecked(KeyMatrixOnTop, false);
        SetChecked(KeyMatrixFloat, false);
    } else {
        FKeys->SetWindowStyle(wsFloating);
        SetChecked(KeyMatrixOnTop, false);
        SetChecked(KeyMatrixFloat, true);
    }
}

void TMainWindow::LCDOnTop1Click()
{
    // The LCD window handles the click itself, given the menu item to mark.
    if (FLcd) FLcd->StayOnTop1Click(LCDOnTop1);
}

void TMainWindow::LCDFloat1Click()
{
    if (FLcd) FLcd->Float1Click(LCDFloat1);
}

void TMainWindow::MakeOpto1Click()
{
    const QString config = BagConfig->ReadPath(ini_keys::ConfigFile::File, BagConfig->IniFile());
    BagOpto->SetIniFile(config);
    // The same left value is handed to each rack builder in turn.
    int left = 1;
    MakeOptoRacks(left);
    MakeJRacks(left);
    POSMSGSETNEXTINX(0);
    MakeAnaRack(left);

    BagMdiForms->SetIniFile(config);
    BagMdiForms->Load();
    // These click handlers toggle, so they show each window only from its unchecked state.
    if (BagMdiForms->ReadBool(ini_keys::mdiforms::FrontPanelSwitchs, false)) FrontPanel1Click();
    if (BagMdiForms->ReadBool(ini_keys::mdiforms::JoyStick, false)) JoyStick1Click();
    RestoreObserveWindows();

    // This toggles Timer Run, starting the timer when it was off.
    StartTimer1Click();
}
