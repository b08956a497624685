// The game-port joystick: a small multimedia-style joystick service
// (joyGetDevCaps / joyGetPos) on SDL2, and TGameJoystick, the component that
// polls it on a timer and reports the stick and four buttons as events.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

// ---- Joystick services ------------------------------------------------------
// Joystick 1 and 2 of the services are SDL's joystick devices 0 and 1.  SDL is
// started for its joystick subsystem alone on first use and read only when a
// caller asks, so the state is as fresh as the last joyGetPos.
namespace joy
{

inline constexpr unsigned JOYSTICKID1 = 0;
inline constexpr unsigned JOYSTICKID2 = 1;

// Result codes, as the multimedia services number them.
inline constexpr unsigned JOYERR_NOERROR = 0;
inline constexpr unsigned MMSYSERR_NODRIVER = 6; // SDL's joystick subsystem did not start
inline constexpr unsigned JOYERR_PARMS = 165;    // not joystick 1 or 2, or no record given
inline constexpr unsigned JOYERR_UNPLUGGED = 167;

inline constexpr unsigned JOY_BUTTON1 = 1;
inline constexpr unsigned JOY_BUTTON2 = 2;
inline constexpr unsigned JOY_BUTTON3 = 4;
inline constexpr unsigned JOY_BUTTON4 = 8;

// The 54-byte capabilities record.
#pragma pack(push, 1)
struct TJoyCaps {
    uint16_t wMid;
    uint16_t wPid;
    char szPname[32];
    uint16_t wXmin, wXmax;
    uint16_t wYmin, wYmax;
    uint16_t wZmin, wZmax;
    uint16_t wNumButtons;
    uint16_t wPeriodMin, wPeriodMax;
};
#pragma pack(pop)
static_assert(sizeof(TJoyCaps) == 54);

struct TJoyInfo {
    uint16_t wXpos;
    uint16_t wYpos;
    uint16_t wZpos;
    uint16_t wButtons;
};

// Starts SDL's joystick subsystem if it is not running; false when it cannot
// start.  The services call it themselves; callers that talk to SDL directly
// (tests attaching a virtual joystick) call it first.
bool StartServices();

unsigned joyGetDevCaps(unsigned id, TJoyCaps *caps, unsigned size);
unsigned joyGetPos(unsigned id, TJoyInfo *info);

// An SDL axis reading (-32768 .. 32767) as a services reading (0 .. 65535).
constexpr uint16_t AxisToRaw(int16_t axis)
{
    return static_cast<uint16_t>(axis + 32768);
}

} // namespace joy

// ---- TGameJoystick ----------------------------------------------------------------

enum class TGamePort { One, Two };

class TGameJoystick : public QObject
{
    Q_OBJECT
  public:
    // Events; each is called only when assigned.  The move handler gets the
    // position by reference.
    using TButtonEvent = std::function<void(TGameJoystick *sender, bool pressed)>;
    using TJoyMoveEvent = std::function<void(TGameJoystick *sender, int16_t &x, int16_t &y)>;

    explicit TGameJoystick(QObject *owner = nullptr);
    ~TGameJoystick() override;

    // Starts polling when the selected joystick answers; otherwise stays
    // inactive without a word.
    void Enable();
    void Disable();

    bool Active() const { return FActive; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { FEnabled = value; }
    // GamePort and PollRate are frozen while active: a change then is ignored.
    TGamePort GamePort() const { return FGamePort; }
    void SetGamePort(TGamePort value);
    uint16_t PollRate() const { return FPollRate; }
    void SetPollRate(uint16_t value);
    bool RepeatPosition() const { return FRepeatPosition; }
    void SetRepeatPosition(bool value) { FRepeatPosition = value; }
    bool RepeatButton(int n) const; // n = 1 .. 4
    void SetRepeatButton(int n, bool value);

    TButtonEvent OnButton1;
    TButtonEvent OnButton2;
    TButtonEvent OnButton3;
    TButtonEvent OnButton4;
    TJoyMoveEvent OnJoyMove;

    // One poll, as the timer runs it.
    void Poll();

    // The stick position from a raw reading (truncating division, 64 steps a
    // unit on either side of the centre): x -512 .. 511, y -511 .. 512 with
    // y positive when the stick is pushed away.
    static int16_t ScaleX(uint16_t rx);
    static int16_t ScaleY(uint16_t ry);

  private:
    unsigned JoyId() const { return FGamePort == TGamePort::Two ? joy::JOYSTICKID2 : joy::JOYSTICKID1; }

    bool FActive = false;
    bool FEnabled = true;
    TGamePort FGamePort = TGamePort::One;
    uint16_t FPollRate = 50;
    bool FRepeatPosition = true;
    bool FRepeatButton[4] = {false, false, false, false};
    bool FLastButton[4] = {false, false, false, false};
    int32_t FLastX = 0;
    int32_t FLastY = 0;
    joy::TJoyCaps FCaps{};
    joy::TJoyInfo FPos{};
    QTimer *FTimer; // owned through its parent
};
