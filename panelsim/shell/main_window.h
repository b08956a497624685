// The simulator's main window: the MDI frame "Simulator Corvane" with its
// menus, the 50 ms simulation timer and the bags of the program's own and the
// machine's settings.
//
// The frame is built in pieces, each in one place:
//   main_window.cpp         creation, destruction, timer, E-stop, styles of the
//                          key matrix and LCD, About, start-up rack creation
//   main_window_ribbons.cpp connector items, opto racks, "Arran&ge"
//   main_window_analog.cpp  J21/J11 and analog racks, axis stepping, axis
//                          editor, ultrasonic test commands
//   main_window_serial.cpp  the "Com&Port" menu, serial port, Tx data window,
//                          port settings dialog
//   main_window_panels.cpp  "Front Panel" and the switch editor
//   main_window_joystick.cpp "JoyStick"
//   main_window_simulation.cpp "Si&mulation": the clock the timer's ticks run
//                          from, the store's simulation requests, "Forces",
//                          the simulation's state in the status bar
//   main_window_observe.cpp "&View": the signals window, trend windows
// A piece that is not built yet does nothing visible.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <QStringList>

#include <array>
#include <functional>
#include <cstdint>
#include <vector>

#include "devices/menu_marks.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class TAboutBox;
class TAnalogRack;
class TAnalogValueRack;
class TUltrasonicRack;

class TAxisEditor;
class TBag;
class TBalloonHint;
class TForcesWindow;
class TSimulationControl;
class QLabel;
class TJoystickPanel;
class TKeyMatrix;
class TLcdWindow;
class TPortSettingsDialog;
class TSerialLink;
class TSignalsWindow;
class TTrendWindow;
class TSerialPort;
class TSwitchEditor;
class TSwitchPanel;
class TTxDataWindow;

class TMainWindow : public QMainWindow
{
    Q_OBJECT
  public:
    // params: the command-line parameters that may name the configuration file.
    explicit TMainWindow(const QStringList &params = {}, QWidget *parent = nullptr);
    ~TMainWindow() override;

    static constexpr int TimerInterval = 50; // ms
    // The sizes of the families the frame makes at its creation.
    static constexpr int DigitalSignals = 250;
    static constexpr int Positions = 24;
    static constexpr int AnalogValues = 24;
    static constexpr int UltrasonicChannels = 10;

    // Digital signal of the emergency-stop contact ("EStop"/"Bitinx").
    int16_t EStopBitInx = 0;
    // Sum of the intervals of all timer ticks so far, in ms.
    int32_t ElapsedTime = 0;
    // The one-time delayed set-up of the timer has run.
    bool DelayedSetupDone = false;

    QMdiArea *MdiArea() const { return FMdiArea; }
    // The configuration file in use: "File" of "ConfigFile" in panelsim.ini
    // (loads BagConfig; the name comes back upper-cased, as from every file).
    QString ConfigFileName();

    // Runs a menu item's handler on its click.  Check marks belong to the
    // handlers: Qt's own toggling of a checkable item is undone first.
    void ConnectItem(QAction *item, std::function<void()> handler);

    // ---- The windows it wires; each is null until made and after it goes ----
    // The LCD and the key matrix are the program's; the main window mirrors
    // their style marks in "&Show Hide" and drives them from there.
    void AdoptPanels(TLcdWindow *lcd, TKeyMatrix *keys);
    void SetAboutBox(TAboutBox *about);
    TLcdWindow *LcdWindow() const;
    TKeyMatrix *KeyMatrix() const;
    TAboutBox *AboutBox() const;
    TTxDataWindow *TxDataWindow() const;
    TPortSettingsDialog *PortSettingsDialog() const;
    TAnalogRack *AnalogRack() const;
    TAnalogValueRack *AnalogValueRack() const;
    TUltrasonicRack *UltrasonicRack() const;
    TAxisEditor *AxisEditor() const;
    TSwitchPanel *SwitchPanel() const;
    TSwitchEditor *SwitchEditor() const;
    TJoystickPanel *JoystickPanel() const;
    TSignalsWindow *SignalsWindow() const;
    std::vector<TTrendWindow *> TrendWindows() const;

    // ---- Menus (captions and access keys as the user sees them) ----
    QMenu *Estop1 = nullptr; // "&Estop"
    QAction *PullEstop1 = nullptr;
    QAction *PushEstop1 = nullptr;
    QMenu *SetAnalog1 = nullptr; // "Set Analog"
    QAction *StartTimer1 = nullptr;
    QMenu *Window1 = nullptr; // "&Window"
    QAction *Arrange1 = nullptr;
    QMenu *ShowHide1 = nullptr; // "&Show Hide"
    QAction *KeyMatrixOnTop = nullptr;
    QAction *KeyMatrixFloat = nullptr;
    QAction *LCDOnTop1 = nullptr;
    QAction *LCDFloat1 = nullptr;
    QAction *FrontPanel1 = nullptr;
    QAction *NewSwitch1 = nullptr; // "New Switch": opens the panel if need be
    QAction *JoyStick1 = nullptr;
    QAction *About1 = nullptr; // "&About", a top-level item
    QMenu *ComPort1 = nullptr; // "Com&Port"
    QAction *Open1 = nullptr;
    QAction *Close1 = nullptr;
    QAction *Config1 = nullptr;
    QAction *Testmessage1 = nullptr;
    QAction *AddUltravalue1 = nullptr;
    std::array<QAction *, 8> TestUltra{}; // TestUltra1 .. TestUltra8, property "Tag" 1..8
    QMenu *View1 = nullptr; // "&View"
    QAction *Signals1 = nullptr;
    QAction *NewTrend1 = nullptr;
    QAction *TrendRingSize1 = nullptr;

    // ---- Components ----
    QTimer *Timer1 = nullptr;
    TBalloonHint *BalloonHint1 = nullptr;
    TBag *BagMainForm = nullptr; // panelsim.ini, "MainForm"
    TBag *BagConfig = nullptr;   // panelsim.ini, "ConfigFile"
    TBag *BagOpto = nullptr;     // configuration file, connector sections
    TBag *BagEstop = nullptr;    // configuration file, "EStop"
    TBag *BagComPort = nullptr;  // configuration file, "Comport"
    TBag *BagMdiForms = nullptr; // configuration file, "mdiforms"
    TSerialPort *SerialPort = nullptr;  // serial port component
    TSerialLink *SerialLink = nullptr; // the serial link's routines on SerialPort

    // ---- Handlers (main_window.cpp) ----
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void Timer1Timer();
    void StartTimer1Click();
    void PullEstop1Click();
    void PushEstop1Click();
    void About1Click();
    void KeyMatrixOnTopClick();
    void KeyMatrixFloatClick();
    void LCDOnTop1Click();
    void LCDFloat1Click();
    // Start-up rack creation, run once by the program's start-up.
    void MakeOpto1Click();

    // ---- Connector ribbons (main_window_ribbons.cpp) ----
    void BuildRibbonItems();       // creation: the ten connector items of "&Show Hide"
    void MakeOptoRacks(int &left); // start-up: racks of the active connectors from `left`
    void ShowJxxClick(QAction *Sender);
    // The racks in a row at the top, in creation order, the other windows
    // of the frame below them: nothing covers anything.
    void Arrange1Click();
    // The row of racks alone; the other windows move only where the row
    // would cover one of them.
    void ArrangeRacks();
    // The windows of the frame that are no racks (LCD, key matrix, Tx data,
    // switches), left to right from `top`, in rows as wide as the frame.
    void ArrangePanels(int top);
    // Below the lowest rack of the row.
    int RacksBottom() const;
    void StoreRibbonMarks(); // destruction: each item's mark as "Active"

    // ---- Analog and ultrasonic racks (main_window_analog.cpp) ----
    void MakeJRacks(int &left); // start-up: J21 then J11 rack from `left`
    void MakeAnaRack(int left); // start-up: the analog rack at `left`
    void StepAxes(int ms);      // each timer tick
    void CreateAxisEditor();    // start-up: TAxisEditor, hidden
    void AddUltravalue1Click();
    void TestUltra1Click(QAction *Sender);

    // ---- Serial link (main_window_serial.cpp) ----
    void CreateSerialPort();              // before FormCreate: the serial port component
    void LoadComSettings();            // creation: apply the stored port settings
    void PollComOut();                 // each timer tick: out-queue to port or Tx data
    void CloseComPort();               // destruction
    void CreateTxdataWindow();         // start-up: TTxDataWindow
    void CreateSerialSettingsDialog(); // start-up: TPortSettingsDialog, hidden
    void Open1Click();
    void Close1Click();
    void Config1Click();
    void Testmessage1Click();
    void SerialPortReceive(QObject *Sender, int Count);

    // ---- Operator panel switches (main_window_panels.cpp) ----
    void FrontPanel1Click();
    void NewSwitch1Click();
    void RebuildFrontPanel();  // delayed set-up of the timer
    void CreateSwitchEditor(); // start-up: TSwitchEditor, hidden

    // ---- J18 joystick (main_window_joystick.cpp) ----
    void JoyStick1Click();
    void ConfigureJoystick(); // delayed set-up of the timer

    // ---- Simulation time and forces (main_window_simulation.cpp) ----
    TSimulationControl *Simulation = nullptr; // runs Timer1's ticks; "Timer Run" is its run state
    QMenu *Simulation1 = nullptr;             // "Si&mulation"
    QAction *SimRun1 = nullptr;
    QAction *SimPause1 = nullptr;
    QAction *SimStep1 = nullptr;
    QAction *SimStepN1 = nullptr;
    QMenu *SimSpeed1 = nullptr;
    QAction *SimForces1 = nullptr;
    QLabel *SimStatus = nullptr; // in the status bar
    void BuildSimulation();      // creation
    void SimulationTimer();      // Timer1: the ticks that fell due
    void SimStepN1Click();
    void SimForces1Click();
    void UpdateSimulationItems();
    TForcesWindow *ForcesWindow() const;

    // ---- Signals and trend windows (main_window_observe.cpp) ----
    void BuildObserveMenu();       // creation: "&View" and the drag of signals from controls
    void RestoreObserveWindows();  // start-up: the windows open at the last end
    void StoreObserveWindows();    // destruction, and when a trend window closes
    void Signals1Click();
    void NewTrend1Click();
    void TrendRingSize1Click();
    TTrendWindow *MakeTrendWindow();

  protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  signals:
    // The frame was closed by the user, the window manager or a signal: the
    // program ends.
    void Closed();

  private:
    void BuildMenus();
    void ChooseConfigFile();
    // First start: the frame takes most of the screen it is on.
    void TakeMostOfTheScreen();
    void FillWindowMenu();

    QStringList FParams;
    QPointer<TLcdWindow> FLcd;
    QPointer<TKeyMatrix> FKeys;
    QPointer<TAboutBox> FAbout;
    QPointer<TTxDataWindow> FTxData;
    QPointer<TPortSettingsDialog> FPortSettings;
    QPointer<TAnalogRack> FAnalogRack;
    QPointer<TAnalogValueRack> FAnalogValueRack;
    QPointer<TUltrasonicRack> FUltrasonicRack;
    QPointer<TAxisEditor> FAxisEditor;
    QPointer<TSwitchPanel> FSwitchPanel;
    QPointer<TSwitchEditor> FSwitchEditor;
    QPointer<TJoystickPanel> FJoystick;
    QPointer<TForcesWindow> FForces;
    QPointer<TSignalsWindow> FSignals;
    QList<QPointer<TTrendWindow>> FTrends;
    size_t FTrendRingSize = 200000;
    QMdiArea *FMdiArea = nullptr;
    QList<QAction *> FWindowListActions;
    bool FUpdatesLocked = false;
    bool FFirstStart = false; // no stored placement of the frame
    bool FDestroyed = false;
};

// The configuration file name a command-line parameter stands for: its
// extension (what follows the last "." after the last "/") replaced by
// ".cfg", or ".cfg" added when it has none.
QString ConfigNameForParam(const QString &param);
