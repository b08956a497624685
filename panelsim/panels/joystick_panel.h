// The J18 joystick panel: the operator's spring-loaded stick (an analog
// input), switch 4 with its up, centre and down positions, seven further
// switches, the forward and reverse contacts the stick works, and gauges of
// positions the controller reports back.  The stick moves by mouse drag on
// the window or by a game-port joystick; the switches by mouse, by the
// joystick's buttons or by the stick.  Which signal each part drives or shows
// comes from section "JoyStick" of the configuration file.
#pragma once

#include <QCheckBox>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "mesdefs.h"
#include "devices/styled_window.h"

class QAction;
class QMenu;
class QTimer;
class TBag;
class TBarGauge;
class TGameJoystick;
class TRotaryKnob;

// A switch box: a check box that keeps its digital signal in Tag (0 = none),
// passes left-button presses and releases to its window, and takes the
// signal of a bit control dropped on it.
class TSwitchBox : public QCheckBox
{
    Q_OBJECT
  public:
    TSwitchBox(const QString &caption, const QString &defaultHint, QWidget *parent);

    int Tag = 0;
    QString DefaultHint;       // the hint while the box has no signal
    bool AcceptsSignal = true; // false: the box never has a signal

    std::function<void(TSwitchBox *, QMouseEvent *)> OnMouseDown;
    std::function<void(TSwitchBox *, QMouseEvent *)> OnMouseUp;
    std::function<void(TSwitchBox *, TObjInx)> OnDragDrop;

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

class TJoystickPanel : public TStyledWindow
{
    Q_OBJECT
  public:
    explicit TJoystickPanel(QWidget *parent = nullptr);
    ~TJoystickPanel() override;

    // Reads section "JoyStick" of the configuration file: placement, the
    // game-port joystick's state, the signals of the boxes, the channels and
    // the button codes.
    void ConfigureJoystick();
    // The configuration file ConfigureJoystick reads (the main window's).
    void SetConfigFile(const QString &path) { FConfigFile = path; }

    // Sets a switch from its one-byte code ('1'..'3', '5'..'7', 'U', 'D', 'C',
    // 'F', 'R', either case); any other code does nothing.
    void SetJoySwitch(uint8_t code, bool on);
    // Reads the positions the gauges and the knob show.
    void UpdateGauges();
    // The forward and reverse contacts from the stick, with the dead band
    // -100 .. 100.
    void UpdateDirection();

    // Handlers.
    void FormMouseDown(QMouseEvent *event);
    void FormMouseMove(QMouseEvent *event);
    void FormMouseUp(QMouseEvent *event);
    void CheckBoxSw1MouseDown(TSwitchBox *sender, QMouseEvent *event);
    void CheckBoxSw1MouseUp(TSwitchBox *sender, QMouseEvent *event);
    void CheckBoxSwDragDrop(TSwitchBox *sender, TObjInx index);
    void CheckBoxExternJoyClick();
    void Joystick1JoyMove(TGameJoystick *sender, int16_t &x, int16_t &y);
    void Joystick1Button1(TGameJoystick *sender, bool pressed);
    void Joystick1Button2(TGameJoystick *sender, bool pressed);
    void Joystick1Button3(TGameJoystick *sender, bool pressed);
    void Joystick1Button4(TGameJoystick *sender, bool pressed);
    void Timer1Timer();
    void EditClick();
    void FormDestroy();

    // Controls.
    TSwitchBox *CheckBoxSw1;
    TSwitchBox *CheckBoxSw2;
    TSwitchBox *CheckBoxSw3;
    TSwitchBox *CheckBoxSw4U;
    TSwitchBox *CheckBoxSw4C;
    TSwitchBox *CheckBoxSw4D;
    TSwitchBox *CheckBoxSw5;
    TSwitchBox *CheckBoxSw6;
    TSwitchBox *CheckBoxSw7;
    TSwitchBox *CheckBoxSwfwd;
    TSwitchBox *CheckBoxSwRev;
    QCheckBox *CheckBoxExternJoy;
    TBarGauge *BarGauge1;    // the stick, -511 .. 512
    TBarGauge *BarGauge2;    // - carriage
    TBarGauge *BarGauge3;    // dog - carriage
    TBarGauge *BarGaugeSawL; // "SawRChan"
    TBarGauge *BarGaugeSawR; // - "SawLChan"
    TRotaryKnob *RotaryKnob1;
    QMenu *PopupMenuEdit;
    QAction *Edit1;

    // Components.
    TGameJoystick *Joystick1;
    QTimer *Timer1;
    TBag *BagJoyStick;

    // State.
    bool StickHeld = false;
    int16_t LastY = 0;
    uint16_t StickChannel = 0;
    uint8_t ButtonCode1 = 0;
    uint8_t ButtonCode2 = 0;
    uint8_t ButtonCode3 = 0;
    uint8_t ButtonCode4 = 0;
    uint8_t NinetyDegChannel = 0;
    uint16_t CarriageChannel = 0;
    uint16_t DogChannel = 0;
    uint16_t SawLChannel = 0;
    uint16_t SawRChannel = 0;

    static constexpr int ClientWidth = 242;
    static constexpr int ClientHeight = 334;

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    TSwitchBox *MakeSwitchBox(const QString &caption, const QString &defaultHint, int x, int y);
    // The box's signal written to the store, when it has one.
    static void WriteBox(const TSwitchBox *box, bool on);
    // Clears a box that is set and writes its signal 0.
    static void ReleaseBox(TSwitchBox *box);
    // The name of the box's signal, or its default name.
    static void SetBoxHint(TSwitchBox *box);
    // The configuration file: the one the owner named, else the one
    // panelsim.ini names.
    QString ConfigFileName() const;

    QString FConfigFile;
};

