/*
 * Runs a keypad-and-LCD control program against the signal store. The constructor opens a message
 * window, subscribes it to the E-stop input and reads the starting state. Each Tick then drains
 * the keyboard queue, echoes serial lines, steps the axis position loop, advances the running
 * light and redraws all eight LCD lines. E-stop changes arrive between ticks through Proc, which
 * zeroes the drive and outputs at once. FEStopReleased gates output toggles, the running light and
 * any nonzero drive, and the destructor leaves zero drive, all outputs off and an offline message.
 */
#include "democtl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace democtl {

namespace {

// Every stored LCD line is padded or cut to this width, so SetLine always writes the whole shown
// line.
constexpr int LineWidth = LCD_LINE_SHOWN;
constexpr int RunStepMs = 250;    // running light speed
// The loop stops driving only when the error is within this and the axis moved at most 2 units in
// the last cycle.
constexpr long Tolerance = 20;    // position units counted as "in position"
// Drive is clamped to plus or minus this value.
constexpr TAnaVal MaxDrive = 4095;

// Pads with spaces or truncates to exactly LineWidth characters, so a short new text overwrites
// every character of a longer old one.
std::string Fit(std::string s)
{
    s.resize(LineWidth, ' ');
    return s;
}

} // namespace

// Returns false if any family's info cannot be read or the family is not created. It also returns
// false if the LCD family has fewer than the eight lines Render writes, or if either queue reports
// a negative length.
bool FamiliesReady()
{
    sigpost_family_info dig{}, pos{}, ana{}, lcd{};
    if (sigpost_family_get_info(SIGPOST_FAMILY_DIG, &dig) != 0 ||
        sigpost_family_get_info(SIGPOST_FAMILY_POS, &pos) != 0 ||
        sigpost_family_get_info(SIGPOST_FAMILY_ANA, &ana) != 0 ||
        sigpost_family_get_info(SIGPOST_FAMILY_LCD, &lcd) != 0)
        return false;
    return dig.created && pos.created && ana.created && lcd.created && lcd.size >= 8 &&
           sigpost_queue_length(SIGPOST_QUEUE_KBD) >= 0 && sigpost_queue_length(SIGPOST_QUEUE_COM_IN) >= 0;
}

TDemoController::TDemoController(const Options &options) : FOpt(options)
{
    // The window must exist before Subscribe registers it. The E-stop state and position are read
    // directly, so the first cycle does not wait for a message. Seeding FLastPos gives the first
    // RunAxis a real moved distance.
    FWindow = sigpost_window_create(&TDemoController::Proc, this);
    Subscribe(FOpt.EStopBit);
    FEStopReleased = DIGMSGGETVALUE(FOpt.EStopBit) == dvTrue;
    FLastPos = POSMSGGETVALUE(FOpt.Axis);
    Render();
}

TDemoController::~TDemoController()
{
    // The drive goes to zero first, so the axis stands still before the outputs and display
    // change. The window is destroyed last, so Proc gets no more E-stop messages.
    ANAMSGSETVALUE(FOpt.Axis, 0);
    AllOutputs(false);
    SetLine(0, "CORVANE DEMO");
    SetLine(1, "CONTROLLER OFFLINE");
    for (int i = 2; i < 8; ++i)
        SetLine(i, "");
    if (FWindow)
        sigpost_window_destroy(FWindow);
}

// Subscribing moves the family's allocation counter, which belongs to the
// programs that build controls: put it back where it was.
void TDemoController::Subscribe(TObjInx index)
{
    // The counter is read before DIGMSGADDITEM can move it and written back afterwards.
    const int16_t next = DIGMSGRETURNNEXTINX();
    DIGMSGADDITEM(index, FWindow);
    DIGMSGSETNEXTINX(static_cast<TObjInx>(next));
}

intptr_t TDemoController::Proc(TWinHand, TMessageMessage *msg, void *ctx)
{
    auto *self = static_cast<TDemoController *>(ctx);
    // Only E-stop changes are handled; every other message is ignored and returns 0. Render runs
    // here so the E-stop line updates without waiting for a Tick.
    if (msg->Msg == UM_DIGITAL_SET && msg->WParam == self->FOpt.EStopBit) {
        self->FEStopReleased = mes_dig_value(msg) == dvTrue;
        if (!self->FEStopReleased) {
            // Stop at once, not at the next cycle.
            self->FDrive = 0;
            ANAMSGSETVALUE(self->FOpt.Axis, 0);
            // Clearing the running light keeps it off after the E-stop is released again.
            self->FRunningLight = false;
            self->AllOutputs(false);
        }
        self->Render();
    }
    return 0;
}

void TDemoController::Tick(int intervalMs)
{
    // The test returns false while keys are queued, so every waiting key is handled first. A new
    // set point or a stop therefore acts in this same cycle.
    while (!KBDMSGTESTGETVALUE())
        HandleKey(KBDMSGGETVALUE());
    HandleSerial();
    RunAxis();
    RunOutputs(intervalMs);
    Render();
}

void TDemoController::HandleKey(char key)
{
    // Function and soft keys switch pages from any page and consume the key; other keys act only
    // on the current page.
    switch (key) {
    case SIGPOST_KEY_MENU: FPage = Page::Main; return;
    case SIGPOST_KEY_F1: case SIGPOST_KEY_SOFT1: FPage = Page::Outputs; return;
    case SIGPOST_KEY_F2: case SIGPOST_KEY_SOFT2: FPage = Page::Axis; return;
    case SIGPOST_KEY_F3: case SIGPOST_KEY_SOFT3: FPage = Page::Inputs; return;
    case SIGPOST_KEY_F4: case SIGPOST_KEY_SOFT4: FPage = Page::Serial; return;
    default: break;
    }
    switch (FPage) {
    case Page::Outputs:
        if (key >= SIGPOST_KEY_1 && key <= SIGPOST_KEY_8 && FEStopReleased) {
            // Example: key 3 flips bit 2 and writes output FirstOutput + 2 (O35 with the defaults)
            // with the bit's new value.
            FOutputs ^= static_cast<uint8_t>(1u << (key - SIGPOST_KEY_1));
            DIGMSGSETVALUE(static_cast<TObjInx>(FOpt.FirstOutput + (key - SIGPOST_KEY_1)),
                           (FOutputs >> (key - SIGPOST_KEY_1)) & 1 ? dvTrue : dvFalse);
        } else if (key == SIGPOST_KEY_CLEAR) {
            FRunningLight = false;
            AllOutputs(false);
        } else if (key == SIGPOST_KEY_UP && FEStopReleased) {
            FRunningLight = true;
        } else if (key == SIGPOST_KEY_DOWN) {
            FRunningLight = false;
        }
        break;
    case Page::Axis:
        // At most five digits, so the entry stays at or below 99999 before the clamp at ENTER.
        if (key >= SIGPOST_KEY_0 && key <= SIGPOST_KEY_9 && FEntry.size() < 5) {
            FEntry += key;
        } else if (key == SIGPOST_KEY_CLEAR) {
            // A first CLEAR empties a partial entry. A second CLEAR, on the empty entry, drops the
            // set point and zeroes the drive.
            if (FEntry.empty()) {
                FSetPoint = -1; // CLEAR on an empty entry stops the loop
                FDrive = 0;
                ANAMSGSETVALUE(FOpt.Axis, 0);
            }
            FEntry.clear();
        } else if (key == SIGPOST_KEY_ENTER && !FEntry.empty()) {
            // Example: typing 70000 and ENTER sets 65535.
            FSetPoint = std::min(std::atol(FEntry.c_str()), 65535L);
            FEntry.clear();
        }
        break;
    default: break;
    }
}

void TDemoController::HandleSerial()
{
    // Bytes collect until CR or LF. The empty line left by the LF of a CRLF pair is skipped, so
    // CRLF gives one reply. Only the first 200 characters of a line are kept, yet every byte
    // counts in FSerialCount.
    while (!COMMSGTESTGETINVALUE()) {
        const char ch = COMMSGGETINVALUE();
        ++FSerialCount;
        if (ch == '\r' || ch == '\n') {
            if (FSerialLine.empty())
                continue;
            const std::string reply = FOpt.SerialPrefix + FSerialLine + "\r\n";
            for (char c : reply)
                COMMSGSETOUTVALUE(c);
            FLastSerial = FSerialLine;
            FSerialLine.clear();
        } else if (FSerialLine.size() < 200) {
            FSerialLine += ch;
        }
    }
}

TAnaVal TDemoController::LoopDrive(long error, long moved, int direction)
{
    // Example: error 15 with 1 unit moved is inside tolerance and nearly still, so drive 0. Error
    // 1000 with 10 moved gives 2000 - 200 = 1800, then times direction.
    if (std::labs(error) <= Tolerance && std::labs(moved) <= 2)
        return 0;
    // Proportional with velocity damping: the valve answers several cycles
    // late, so braking on speed keeps the axis from overshooting.
    const long drive = std::clamp(2 * error - 20 * moved, -long(MaxDrive), long(MaxDrive));
    return static_cast<TAnaVal>(drive * direction);
}

void TDemoController::RunAxis()
{
    const long pos = POSMSGGETVALUE(FOpt.Axis);
    // Learn which way the axis answers a drive (some transducers count
    // down), once the valve has pushed one way long enough to show it.
    const long moved = pos - FLastPos;
    // Direction is learnt only after the drive has kept one sign for six or more cycles with
    // magnitude above 200. The move must also be nonzero and below 30000; larger jumps are
    // ignored.
    if (FLastPos >= 0 && FSteadyTicks >= 6 && std::labs(FDrive) > 200 && moved != 0 && std::labs(moved) < 30000)
        FDirection = ((moved > 0) == (FDrive > 0)) ? 1 : -1;
    FLastPos = pos;
    TAnaVal drive = 0;
    // With the E-stop pushed or no set point, the drive is 0.
    if (FEStopReleased && FSetPoint >= 0)
        drive = LoopDrive(FSetPoint - pos, moved, FDirection);
    // Counts consecutive cycles whose drive is nonzero with the same sign as the previous one; a
    // zero or a sign change resets it.
    FSteadyTicks = (drive != 0 && (drive > 0) == (FDrive > 0) && FDrive != 0) ? FSteadyTicks + 1 : 0;
    // The analog value is written only when it changes.
    if (drive != FDrive) {
        FDrive = drive;
        ANAMSGSETVALUE(FOpt.Axis, FDrive);
    }
}

void TDemoController::RunOutputs(int intervalMs)
{
    if (!FRunningLight || !FEStopReleased)
        return;
    // Time accumulates across ticks and resets at each step. With 50 ms ticks the light moves
    // every fifth tick.
    FRunElapsed += intervalMs;
    if (FRunElapsed < RunStepMs)
        return;
    FRunElapsed = 0;
    // Rotates left by one, with bit 7 wrapping to bit 0; an all-off pattern starts at bit 0.
    // Example: 0x81 becomes 0x03.
    const uint8_t next = FOutputs ? static_cast<uint8_t>((FOutputs << 1) | (FOutputs >> 7)) : 1;
    // Only outputs whose bit changed are written.
    for (int n = 0; n < 8; ++n)
        if (((next ^ FOutputs) >> n) & 1)
            DIGMSGSETVALUE(static_cast<TObjInx>(FOpt.FirstOutput + n), (next >> n) & 1 ? dvTrue : dvFalse);
    FOutputs = next;
}

void TDemoController::AllOutputs(bool on)
{
    // All eight outputs are written whatever their previous state.
    for (int n = 0; n < 8; ++n)
        DIGMSGSETVALUE(static_cast<TObjInx>(FOpt.FirstOutput + n), on ? dvTrue : dvFalse);
    FOutputs = on ? 0xFF : 0;
}

void TDemoController::SetLine(int i, const std::string &text)
{
    // FLines keeps the padded text, so Line() reports exactly what was written.
    FLines[i] = Fit(text);
    // The store posts only when a character really changed.
    LCDMSGSETSTRING(static_cast<TObjInx>(i), 0, LineWidth, FLines[i].data());
}

void TDemoController::Render()
{
    // snprintf cuts anything past 63 characters; SetLine then cuts to LineWidth.
    char buf[64];
    // Every page writes all eight lines, so nothing from the previous page stays on the display.
    SetLine(0, "CORVANE DEMO");
    SetLine(1, FEStopReleased ? "E-STOP RELEASED" : "E-STOP PUSHED");
    switch (FPage) {
    case Page::Main:
        SetLine(2, "F1 OUTPUTS F2 AXIS");
        SetLine(3, "F3 INPUTS  F4 SERIAL");
        SetLine(4, "MENU: BACK HERE");
        SetLine(5, "");
        SetLine(6, "");
        SetLine(7, "");
        return;
    case Page::Outputs: {
        std::string bits;
        for (int n = 0; n < 8; ++n)
            bits += (FOutputs >> n) & 1 ? '1' : '0';
        SetLine(2, "OUTPUTS");
        std::snprintf(buf, sizeof buf, "O%d-O%d %s", FOpt.FirstOutput, FOpt.FirstOutput + 7, bits.c_str());
        SetLine(3, buf);
        SetLine(4, "1-8 TOGGLE CLR OFF");
        SetLine(5, FRunningLight ? "RUNNING LIGHT ON" : "UP: RUNNING LIGHT");
        SetLine(6, "");
        SetLine(7, "");
        return;
    }
    case Page::Axis:
        std::snprintf(buf, sizeof buf, "AXIS %d", FOpt.Axis);
        SetLine(2, buf);
        // The position is read fresh from the store, not taken from FLastPos.
        std::snprintf(buf, sizeof buf, "POS %5u", POSMSGGETVALUE(FOpt.Axis));
        SetLine(3, buf);
        if (FSetPoint >= 0)
            std::snprintf(buf, sizeof buf, "SET %5ld DRV %5d", FSetPoint, FDrive);
        else
            std::snprintf(buf, sizeof buf, "SET ----- DRV %5d", FDrive);
        SetLine(4, buf);
        SetLine(5, "NEW SET: " + FEntry + "_");
        SetLine(6, "DIGITS, ENTER");
        SetLine(7, "CLEAR TWICE: STOP");
        return;
    case Page::Inputs: {
        std::string bits;
        for (int n = 0; n < 8; ++n)
            bits += DIGMSGGETVALUE(static_cast<TObjInx>(FOpt.FirstInput + n)) == dvTrue ? '1' : '0';
        SetLine(2, "INPUTS");
        std::snprintf(buf, sizeof buf, "I%d-I%d %s", FOpt.FirstInput, FOpt.FirstInput + 7, bits.c_str());
        SetLine(3, buf);
        std::snprintf(buf, sizeof buf, "E-STOP I%d %d", FOpt.EStopBit, FEStopReleased ? 1 : 0);
        SetLine(4, buf);
        SetLine(5, "");
        SetLine(6, "");
        SetLine(7, "");
        return;
    }
    case Page::Serial:
        SetLine(2, "SERIAL ECHO");
        std::snprintf(buf, sizeof buf, "BYTES IN %u", FSerialCount);
        SetLine(3, buf);
        SetLine(4, "LAST LINE:");
        // Only the first LineWidth characters of the up to 200 stored show.
        SetLine(5, FLastSerial);
        SetLine(6, "");
        SetLine(7, "");
        return;
    }
}

} // namespace democtl
