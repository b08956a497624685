// A small controller program for the simulator: a menu on the LCD driven by
// the keypad, digital outputs and inputs, the emergency-stop contact, a
// position loop on hydraulic axis 1 and a serial echo.  It uses nothing but
// the public store API, as a real control program would.
#pragma once

#include <sigpost/keys.h>
#include <sigpost/sigpost.h>

#include <array>
#include <cstdint>
#include <string>

namespace democtl {

struct Options {
    TObjInx EStopBit = 83;    // digital input of the emergency-stop contact (1 = released)
    TObjInx FirstOutput = 33; // eight digital outputs, lit from the OUTPUTS page
    TObjInx FirstInput = 51;  // eight digital inputs shown on the INPUTS page
    TObjInx Axis = 1;         // analog drive and position feedback index
    std::string SerialPrefix = "ECHO: ";
};

enum class Page { Main, Outputs, Axis, Inputs, Serial };

// True when every family the controller uses exists (the simulator, or
// `sigpost create`, made them).
bool FamiliesReady();

class TDemoController {
public:
    explicit TDemoController(const Options &options = {});
    ~TDemoController(); // stops the axis, darkens the outputs, says so on the LCD
    TDemoController(const TDemoController &) = delete;
    TDemoController &operator=(const TDemoController &) = delete;

    // One control cycle of intervalMs: keys, serial, axis loop, display.
    void Tick(int intervalMs);

    Page CurrentPage() const { return FPage; }
    bool EStopReleased() const { return FEStopReleased; }
    long SetPoint() const { return FSetPoint; }
    TAnaVal Drive() const { return FDrive; }
    // The 20 characters the controller shows on an LCD line.
    std::string Line(int i) const { return FLines[i]; }

    // One step of the axis position loop: the valve drive for the position
    // error and the distance moved in the last cycle, given the way the axis
    // answers a drive (+1 or -1).
    static TAnaVal LoopDrive(long error, long moved, int direction);

private:
    static intptr_t Proc(TWinHand hwnd, TMessageMessage *msg, void *ctx);
    void Subscribe(TObjInx index);
    void HandleKey(char key);
    void HandleSerial();
    void RunAxis();
    void RunOutputs(int intervalMs);
    void Render();
    void SetLine(int i, const std::string &text);
    void AllOutputs(bool on);

    Options FOpt;
    TWinHand FWindow = 0;
    Page FPage = Page::Main;
    bool FEStopReleased = false;
    uint8_t FOutputs = 0;   // bit n = output FirstOutput + n
    bool FRunningLight = false;
    int FRunElapsed = 0;
    std::string FEntry;     // digits typed on the AXIS page
    long FSetPoint = -1;    // -1: no set point, the loop is idle
    TAnaVal FDrive = 0;
    int FDirection = 1;     // learnt sign of the axis' answer to a drive
    int FSteadyTicks = 0;   // cycles the drive has kept its sign
    long FLastPos = -1;
    std::string FSerialLine;
    std::string FLastSerial;
    unsigned FSerialCount = 0;
    std::array<std::string, 8> FLines;
};

} // namespace democtl
