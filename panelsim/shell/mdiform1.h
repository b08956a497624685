// The simulator's main window: the MDI frame "Simulator Corvane" with its
// menus, the 50 ms simulation timer and the bags of the program's own and the
// machine's settings.
//
// The frame is built in pieces, each in one place:
//   mdiform1.cpp           creation, destruction, timer, E-stop, styles of the
//                          key matrix and LCD, About, start-up rack creation
//   mdiform1_ribbons.cpp   connector items, opto racks, "Arran&ge"
//   mdiform1_analog.cpp    J21/J11 and analog racks, axis stepping, axis
//                          editor, ultrasonic test commands
//   mdiform1_serial.cpp    the "Com&Port" menu, serial port, Tx data window,
//                          port settings dialog
//   mdiform1_panels.cpp    "Front Panel" and the switch editor
//   mdiform1_joystick.cpp  "JoyStick"
// A piece that is not built yet does nothing visible.
#pragma once

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <cstdint>

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class TBag;
class TBalloonHint;
class TComLink;
class TMSComm;

class TForm1 : public QMainWindow
{
    Q_OBJECT
  public:
    // params: the command-line parameters that may name the configuration file.
    explicit TForm1(const QStringList &params = {}, QWidget *parent = nullptr);
    ~TForm1() override;

    // Set by the operator-panel windows' "Edit" items; read by digital bit controls.
    bool EditMode = false;

    static constexpr int TimerInterval = 50; // ms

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
    QAction *JoyStick1 = nullptr;
    QAction *About1 = nullptr; // "&About", a top-level item
    QMenu *ComPort1 = nullptr; // "Com&Port"
    QAction *Open1 = nullptr;
    QAction *Close1 = nullptr;
    QAction *Config1 = nullptr;
    QAction *Testmessage1 = nullptr;
    QAction *AddUltravalue1 = nullptr;
    std::array<QAction *, 8> TestUltra{}; // TestUltra1 .. TestUltra8, property "Tag" 1..8

    // ---- Components ----
    QTimer *Timer1 = nullptr;
    TBalloonHint *BalloonHint1 = nullptr;
    TBag *BagMainForm = nullptr; // panelsim.ini, "MainForm"
    TBag *BagConfig = nullptr;   // panelsim.ini, "ConfigFile"
    TBag *BagOpto = nullptr;     // configuration file, connector sections
    TBag *BagEstop = nullptr;    // configuration file, "EStop"
    TBag *BagComPort = nullptr;  // configuration file, "Comport"
    TBag *BagMdiForms = nullptr; // configuration file, "mdiforms"
    TMSComm *MSComm1 = nullptr;  // serial port component
    TComLink *ComLink = nullptr; // the serial link's routines on MSComm1

    // ---- Handlers (mdiform1.cpp) ----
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

    // ---- Connector ribbons (mdiform1_ribbons.cpp) ----
    void BuildRibbonItems();       // creation: the ten connector items of "&Show Hide"
    void MakeOptoRacks(int &left); // start-up: racks of the active connectors from `left`
    void ShowJxxClick(QAction *Sender);
    void Arrange1Click();
    void StoreRibbonMarks(); // destruction: each item's mark as "Active"

    // ---- Analog and ultrasonic racks (mdiform1_analog.cpp) ----
    void MakeJRacks(int &left); // start-up: J21 then J11 rack from `left`
    void MakeAnaRack(int left); // start-up: the analog rack at `left`
    void StepAxes(int ms);      // each timer tick
    void CreateAxisEditor();    // start-up: TDlgEditAxis, hidden
    void AddUltravalue1Click();
    void TestUltra1Click(QAction *Sender);

    // ---- Serial link (mdiform1_serial.cpp) ----
    void CreateMSComm1();              // before FormCreate: the serial port component
    void LoadComSettings();            // creation: apply the stored port settings
    void PollComOut();                 // each timer tick: out-queue to port or Tx data
    void CloseComPort();               // destruction
    void CreateTxdataWindow();         // start-up: TFormTxdata
    void CreateSerialSettingsDialog(); // start-up: TfrmSettings, hidden
    void Open1Click();
    void Close1Click();
    void Config1Click();
    void Testmessage1Click();
    void MSComm1Receive(QObject *Sender, int Count);

    // ---- Operator panel switches (mdiform1_panels.cpp) ----
    void FrontPanel1Click();
    void RebuildFrontPanel();  // delayed set-up of the timer
    void CreateSwitchEditor(); // start-up: TDialogEditSwitch, hidden

    // ---- J18 joystick (mdiform1_joystick.cpp) ----
    void JoyStick1Click();
    void ConfigureJoystick(); // delayed set-up of the timer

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
    void FillWindowMenu();

    QStringList FParams;
    QMdiArea *FMdiArea = nullptr;
    QList<QAction *> FWindowListActions;
    bool FUpdatesLocked = false;
    bool FDestroyed = false;
};

// A menu item's check mark as the handlers see it, and setting it (an item
// shows a check only while it carries the mark).
bool Checked(const QAction *item);
void SetChecked(QAction *item, bool checked);

// The configuration file name a command-line parameter stands for: its
// extension (what follows the last "." after the last "/") replaced by
// ".cfg", or ".cfg" added when it has none.
QString ConfigNameForParam(const QString &param);
