/*
 * Reads joystick caps and positions through SDL, with return codes like joyGetDevCaps and
 * joyGetPos. A lazily created singleton starts SDL's joystick subsystem and reopens devices as
 * they change. TGameJoystick reads the joystick once in Enable, then a QTimer runs Poll every
 * FPollRate ms. Poll converts raw 0..65535 axes into signed offsets around 32768. It calls the
 * button and move handlers on a change, or on every poll when repeat is set. The port and poll
 * rate can be changed only while inactive.
 */
#include "devices/game_joystick.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace joy
{
namespace
{

// SDL's joystick subsystem, started on first use and stopped at exit, with
// the devices opened for joystick 1 and 2.
class TJoyServices
{
  public:
    static TJoyServices &instance()
    {
        // A function-local static: SDL starts on the first call and stops at program exit.
        static TJoyServices services;
        return services;
    }

    bool Ready() const { return FReady; }

    // The open device for a joystick id, or null when none is plugged in.
    // Device numbers shift when devices come and go, so an open device that is
    // no longer the id's device is closed and the present one opened.
    SDL_Joystick *Device(unsigned id)
    {
        SDL_JoystickUpdate(); // reads the devices and notices hot-plugging
        // A reference, so opening or closing updates the stored slot; callers check id against
        // JOYSTICKID2 before it indexes the two-slot array.
        SDL_Joystick *&slot = FOpen[id];
        const int index = static_cast<int>(id);
        const bool present = index < SDL_NumJoysticks();
        // The slot is closed if the device is gone, detached, or another device now holds the
        // index.
        if (slot && (!present || !SDL_JoystickGetAttached(slot) ||
                     SDL_JoystickInstanceID(slot) != SDL_JoystickGetDeviceInstanceID(index))) {
            SDL_JoystickClose(slot);
            slot = nullptr;
        }
        if (!slot && present) {
            slot = SDL_JoystickOpen(index);
            // One more update so the first reads reflect the new device's state.
            if (slot) SDL_JoystickUpdate();
        }
        return slot;
    }

  private:
    TJoyServices()
    {
        // The program keeps its own signal handling, and nobody drains SDL's
        // event queue: devices are read directly.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        FReady = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        // SDL_IGNORE stops SDL queuing joystick events, since state is read directly.
        if (FReady) SDL_JoystickEventState(SDL_IGNORE);
    }
    ~TJoyServices()
    {
        if (!FReady) return;
        for (SDL_Joystick *j : FOpen)
            if (j) SDL_JoystickClose(j);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }

    bool FReady = false;
    std::array<SDL_Joystick *, 2> FOpen{};
};

uint16_t RawAxis(SDL_Joystick *j, int axis)
{
    // A missing axis reads as centre, 32768.
    return axis < SDL_JoystickNumAxes(j) ? AxisToRaw(SDL_JoystickGetAxis(j, axis)) : 32768;
}

} // namespace

bool StartServices()
{
    return TJoyServices::instance().Ready();
}

unsigned joyGetDevCaps(unsigned id, TJoyCaps *caps, unsigned size)
{
    // A caps buffer smaller than TJoyCaps is rejected before anything is written.
    if (id > JOYSTICKID2 || !caps || size < sizeof(TJoyCaps)) return JOYERR_PARMS;
    auto &services = TJoyServices::instance();
    if (!services.Ready()) return MMSYSERR_NODRIVER;
    SDL_Joystick *j = services.Device(id);
    if (!j) return JOYERR_UNPLUGGED;
    TJoyCaps c{};
    c.wMid = SDL_JoystickGetVendor(j);
    c.wPid = SDL_JoystickGetProduct(j);
    if (const char *name = SDL_JoystickName(j)) std::strncpy(c.szPname, name, sizeof c.szPname - 1);
    c.wXmax = c.wYmax = 65535;
    // A Z range is reported only when a third axis exists.
    c.wZmax = SDL_JoystickNumAxes(j) > 2 ? 65535 : 0;
    c.wNumButtons = static_cast<uint16_t>(std::max(0, SDL_JoystickNumButtons(j)));
    c.wPeriodMin = 10;
    c.wPeriodMax = 1000;
    *caps = c;
    return JOYERR_NOERROR;
}

unsigned joyGetPos(unsigned id, TJoyInfo *info)
{
    if (id > JOYSTICKID2 || !info) return JOYERR_PARMS;
    auto &services = TJoyServices::instance();
    if (!services.Ready()) return MMSYSERR_NODRIVER;
    SDL_Joystick *j = services.Device(id);
    if (!j) return JOYERR_UNPLUGGED;
    TJoyInfo p{};
    p.wXpos = RawAxis(j, 0);
    p.wYpos = RawAxis(j, 1);
    p.wZpos = SDL_JoystickNumAxes(j) > 2 ? RawAxis(j, 2) : 0;
    // At most four buttons, mapped to bits 0..3.
    const int buttons = std::min(4, SDL_JoystickNumButtons(j));
    for (int b = 0; b < buttons; ++b)
        if (SDL_JoystickGetButton(j, b)) p.wButtons |= static_cast<uint16_t>(1u << b);
    *info = p;
    return JOYERR_NOERROR;
}

} // namespace joy

// ---- TGameJoystick ----------------------------------------------------------------

namespace
{
// Centre and the divisors below and at or above it, on both axes.
constexpr int32_t JoyCentre = 32768;
constexpr int32_t DivLow = 64;
constexpr int32_t DivHigh = 64;
} // namespace

TGameJoystick::TGameJoystick(QObject *owner) : QObject(owner), FTimer(new QTimer(this))
{
    // A placeholder interval; Enable replaces it with FPollRate.
    FTimer->setInterval(50);
    connect(FTimer, &QTimer::timeout, this, &TGameJoystick::Poll);
}

TGameJoystick::~TGameJoystick()
{
    Disable();
}

void TGameJoystick::Enable()
{
    Disable();
    // On either failure Enable returns with FActive false and the timer stopped.
    if (joy::joyGetDevCaps(JoyId(), &FCaps, sizeof FCaps) != joy::JOYERR_NOERROR) return;
    if (joy::joyGetPos(JoyId(), &FPos) != joy::JOYERR_NOERROR) return;
    FTimer->setInterval(FPollRate);
    FTimer->start();
    FActive = true;
}

void TGameJoystick::Disable()
{
    if (FActive) FTimer->stop();
    FActive = false;
}

void TGameJoystick::SetGamePort(TGamePort value)
{
    // Ignored while active; call Disable first.
    if (!FActive) FGamePort = value;
}

void TGameJoystick::SetPollRate(uint16_t value)
{
    if (!FActive) FPollRate = value;
}

bool TGameJoystick::RepeatButton(int n) const
{
    return n >= 1 && n <= 4 && FRepeatButton[n - 1];
}

void TGameJoystick::SetRepeatButton(int n, bool value)
{
    if (n >= 1 && n <= 4) FRepeatButton[n - 1] = value;
}

int16_t TGameJoystick::ScaleX(uint16_t rx)
{
    const int32_t d = static_cast<int32_t>(rx) - JoyCentre;
    // Example: rx 0 gives -32768/64 = -512 and rx 65535 gives 32767/64 = 511, since division
    // truncates toward zero.
    return static_cast<int16_t>(d < 0 ? d / DivLow : d / DivHigh);
}

int16_t TGameJoystick::ScaleY(uint16_t ry)
{
    const int32_t d = JoyCentre - static_cast<int32_t>(ry);
    // Y is inverted: ry 0 gives +512 and ry 65535 gives -511.
    return static_cast<int16_t>(d > 0 ? d / DivLow : d / DivHigh);
}

void TGameJoystick::Poll()
{
    // Polling needs both the FEnabled switch and a successful Enable.
    if (!FEnabled || !FActive) return;
    if (joy::joyGetPos(JoyId(), &FPos) != joy::JOYERR_NOERROR) return;

    const TButtonEvent *events[4] = {&OnButton1, &OnButton2, &OnButton3, &OnButton4};
    const unsigned masks[4] = {joy::JOY_BUTTON1, joy::JOY_BUTTON2, joy::JOY_BUTTON3, joy::JOY_BUTTON4};
    for (int b = 0; b < 4; ++b) {
        const bool pressed = (FPos.wButtons & masks[b]) != 0;
        // A null handler is skipped, but FLastButton is still updated, so change detection stays
        // current.
        if ((FRepeatButton[b] || pressed != FLastButton[b]) && *events[b]) (*events[b])(this, pressed);
        FLastButton[b] = pressed;
    }

    int16_t x = ScaleX(FPos.wXpos);
    int16_t y = ScaleY(FPos.wYpos);
    // Fires on movement of either axis, or on every poll when FRepeatPosition is set.
    if ((FRepeatPosition || x != FLastX || y != FLastY) && OnJoyMove) OnJoyMove(this, x, y);
    FLastX = x; // what the handler left in them
    FLastY = y;
}
