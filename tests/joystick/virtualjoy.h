// An SDL virtual joystick for the tests: two axes and four buttons, moved by
// the test and read by the program through the real joystick services.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "devices/game_joystick.h"

class VirtualJoystick
{
  public:
    VirtualJoystick()
    {
        joy::StartServices();
        FIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
        if (FIndex >= 0) FDevice = SDL_JoystickOpen(FIndex);
    }
    ~VirtualJoystick() { Detach(); }
    VirtualJoystick(const VirtualJoystick &) = delete;
    VirtualJoystick &operator=(const VirtualJoystick &) = delete;

    // SDL's device number: 0 is game port one.
    int Index() const { return FIndex; }
    bool Attached() const { return FDevice != nullptr; }

    // A services reading of 0 .. 65535 on axis 0 (x) or 1 (y).
    void SetRaw(int axis, uint16_t raw)
    {
        SDL_JoystickSetVirtualAxis(FDevice, axis, static_cast<int16_t>(static_cast<int>(raw) - 32768));
    }
    // Button n = 1 .. 4.
    void SetButton(int n, bool pressed) { SDL_JoystickSetVirtualButton(FDevice, n - 1, pressed ? 1 : 0); }

    void Detach()
    {
        if (!FDevice) return;
        SDL_JoystickClose(FDevice);
        SDL_JoystickDetachVirtual(FIndex);
        FDevice = nullptr;
    }

  private:
    int FIndex = -1;
    SDL_Joystick *FDevice = nullptr;
};

// The raw readings that scale to stick value v on x and on y.
constexpr uint16_t RawX(int v)
{
    return static_cast<uint16_t>(32768 + v * 64);
}
constexpr uint16_t RawY(int v)
{
    return static_cast<uint16_t>(32768 - v * 64);
}
