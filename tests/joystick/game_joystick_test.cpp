// The game-port joystick component against an SDL virtual joystick.
#include <gtest/gtest.h>

#include <vector>

#include "devices/game_joystick.h"
#include "testenv.h"
#include "virtualjoy.h"

namespace
{

// The cases require centre 32768 to scale to 0 and each 64 raw units to move one step, with
// offsets of up to 63 either side of centre giving 0 (32768−63 gives 0, 32768−68 gives −1). The
// extremes are 0 to −512 and 65535 to 511. Y is X with its sign flipped.
TEST(JoystickScale, RawReadingsToStick)
{
    struct Case {
        uint16_t raw;
        int16_t x, y;
    };
    const Case cases[] = {
        {0, -512, 512},      {65535, 511, -511}, {32768, 0, 0},       {32768 - 68, -1, 1},
        {32768 + 68, 1, -1}, {32768 - 63, 0, 0}, {32768 + 64, 1, -1}, {32768 - 64 * 200, -200, 200},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TGameJoystick::ScaleX(c.raw), c.x) << "raw " << c.raw;
        EXPECT_EQ(TGameJoystick::ScaleY(c.raw), c.y) << "raw " << c.raw;
    }
    // AxisToRaw shifts SDL's signed axis range up by 32768: −32768 gives 0, 0 gives 32768 and
    // 32767 gives 65535.
    EXPECT_EQ(joy::AxisToRaw(-32768), 0);
    EXPECT_EQ(joy::AxisToRaw(0), 32768);
    EXPECT_EQ(joy::AxisToRaw(32767), 65535);
}

TEST(JoystickServices, RejectsBadRequestsAndStaysInactiveWithoutJoystick)
{
    // The services must start before any joy call.
    ASSERT_TRUE(joy::StartServices());
    joy::TJoyCaps caps{};
    joy::TJoyInfo info{};
    // Port 2, a caps size one byte short and a null info pointer are all parameter errors, and
    // they are reported even when no joystick is present.
    EXPECT_EQ(joy::joyGetDevCaps(2, &caps, sizeof caps), joy::JOYERR_PARMS);
    EXPECT_EQ(joy::joyGetDevCaps(0, &caps, sizeof caps - 1), joy::JOYERR_PARMS);
    EXPECT_EQ(joy::joyGetPos(0, nullptr), joy::JOYERR_PARMS);
    // The checks below need no joystick at index 0, so a plugged-in real one skips them.
    if (SDL_NumJoysticks() > 0) GTEST_SKIP() << "a real joystick is plugged in";
    EXPECT_EQ(joy::joyGetDevCaps(0, &caps, sizeof caps), joy::JOYERR_UNPLUGGED);
    EXPECT_EQ(joy::joyGetPos(0, &info), joy::JOYERR_UNPLUGGED);

    // Enabling with no joystick present leaves the component inactive.
    TGameJoystick j;
    j.Enable();
    EXPECT_FALSE(j.Active());
}

// Records every callback in the order it arrives, so the tests can compare the whole sequence of
// moves and button changes.
struct Events {
    std::vector<std::pair<int, int>> moves;
    std::vector<std::pair<int, bool>> buttons; // (button, pressed)
    void Attach(TGameJoystick &j)
    {
        j.OnJoyMove = [this](TGameJoystick *, int16_t &x, int16_t &y) { moves.emplace_back(x, y); };
        j.OnButton1 = [this](TGameJoystick *, bool p) { buttons.emplace_back(1, p); };
        j.OnButton2 = [this](TGameJoystick *, bool p) { buttons.emplace_back(2, p); };
        j.OnButton3 = [this](TGameJoystick *, bool p) { buttons.emplace_back(3, p); };
        j.OnButton4 = [this](TGameJoystick *, bool p) { buttons.emplace_back(4, p); };
    }
};

// Each test gets a fresh virtual joystick, which must land at index 0, game port one. Members are
// destroyed in reverse order, so the component goes before the virtual stick is detached.
class JoystickOnPortOne : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(stick.Attached()) << SDL_GetError();
        if (stick.Index() != 0) GTEST_SKIP() << "a real joystick holds game port one";
        events.Attach(joystick);
    }

    VirtualJoystick stick;
    TGameJoystick joystick;
    Events events;
};

TEST_F(JoystickOnPortOne, ServicesReportCapsAxesAndButtonBits)
{
    joy::TJoyCaps caps{};
    ASSERT_EQ(joy::joyGetDevCaps(0, &caps, sizeof caps), joy::JOYERR_NOERROR);
    // The virtual stick reports four buttons and the full 0 to 65535 range on both axes.
    EXPECT_EQ(caps.wNumButtons, 4);
    EXPECT_EQ(caps.wXmax, 65535);
    EXPECT_EQ(caps.wYmax, 65535);
    // Only one joystick exists, so port two answers as unplugged.
    EXPECT_EQ(joy::joyGetDevCaps(1, &caps, sizeof caps), joy::JOYERR_UNPLUGGED);

    // SetRaw's first argument selects the axis, 0 for X and 1 for Y. With buttons 1 and 3 held,
    // wButtons must be the OR of those two bits.
    stick.SetRaw(0, 0);
    stick.SetRaw(1, 65535);
    stick.SetButton(1, true);
    stick.SetButton(3, true);
    joy::TJoyInfo info{};
    ASSERT_EQ(joy::joyGetPos(0, &info), joy::JOYERR_NOERROR);
    EXPECT_EQ(info.wXpos, 0);
    EXPECT_EQ(info.wYpos, 65535);
    EXPECT_EQ(info.wButtons, joy::JOY_BUTTON1 | joy::JOY_BUTTON3);
}

TEST_F(JoystickOnPortOne, PollReportsScaledPositionOnEveryPoll)
{
    joystick.Enable();
    ASSERT_TRUE(joystick.Active());
    struct Step {
        uint16_t rx, ry;
        int x, y;
    };
    // The last two steps repeat the same position, and each must still be reported: five polls
    // give five moves.
    const Step steps[] = {
        {0, 0, -512, 512},          {65535, 65535, 511, -511},  {32768, 32768, 0, 0},
        {32768 - 68, 32768, -1, 0}, {32768 - 68, 32768, -1, 0},
    };
    for (const Step &s : steps) {
        stick.SetRaw(0, s.rx);
        stick.SetRaw(1, s.ry);
        joystick.Poll();
        ASSERT_FALSE(events.moves.empty());
        EXPECT_EQ(events.moves.back(), std::make_pair(s.x, s.y)) << s.rx << "," << s.ry;
    }
    EXPECT_EQ(events.moves.size(), std::size(steps)); // unchanged position reported too
    EXPECT_TRUE(events.buttons.empty());
}

TEST_F(JoystickOnPortOne, WithoutRepeatPositionOnlyChangesAreReported)
{
    // With position repeat off, four polls give only two moves, one after each change of the
    // stick.
    joystick.SetRepeatPosition(false);
    joystick.Enable();
    stick.SetRaw(0, RawX(300));
    joystick.Poll();
    joystick.Poll();
    stick.SetRaw(1, RawY(-40));
    joystick.Poll();
    joystick.Poll();
    const std::vector<std::pair<int, int>> want = {{300, 0}, {300, -40}};
    EXPECT_EQ(events.moves, want);
}

TEST_F(JoystickOnPortOne, ButtonsOnChangeUnlessRepeated)
{
    // Button 2 repeats, so each of the six polls reports it, released. Button 1 is reported only
    // when it changes, true and then false. Buttons 3 and 4 stay silent because they neither
    // change nor repeat.
    joystick.SetRepeatButton(2, true);
    joystick.Enable();
    stick.SetButton(1, true);
    for (int i = 0; i < 3; ++i)
        joystick.Poll();
    stick.SetButton(1, false);
    for (int i = 0; i < 3; ++i)
        joystick.Poll();

    std::vector<std::pair<int, bool>> one, two;
    for (const auto &b : events.buttons)
        (b.first == 1 ? one : two).push_back(b);
    EXPECT_EQ(one, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
    EXPECT_EQ(two.size(), 6u); // every poll, released
    for (const auto &b : two)
        EXPECT_EQ(b, std::make_pair(2, false));

    // A button without repeat is still reported on the first poll after it changes.
    stick.SetButton(4, true);
    joystick.Poll();
    EXPECT_EQ(events.buttons.back(), std::make_pair(4, true));
}

TEST_F(JoystickOnPortOne, PollRateAndGamePortAreFrozenWhileActive)
{
    // Poll rate and port only take new values while the component is inactive.
    joystick.SetPollRate(20);
    joystick.Enable();
    ASSERT_TRUE(joystick.Active());
    joystick.SetPollRate(500);
    joystick.SetGamePort(TGamePort::Two);
    EXPECT_EQ(joystick.PollRate(), 20);
    EXPECT_EQ(joystick.GamePort(), TGamePort::One);

    joystick.Disable();
    EXPECT_FALSE(joystick.Active());
    joystick.SetPollRate(500);
    joystick.SetGamePort(TGamePort::Two);
    EXPECT_EQ(joystick.PollRate(), 500);
    EXPECT_EQ(joystick.GamePort(), TGamePort::Two);
    // Only one joystick is plugged in: port two does not answer.
    joystick.Enable();
    EXPECT_FALSE(joystick.Active());
}

TEST_F(JoystickOnPortOne, DisabledOrInactiveComponentSkipsPolls)
{
    // A poll before Enable must report nothing.
    joystick.Poll(); // not active yet
    joystick.Enable();
    // SetEnabled(false) silences polls without making the component inactive. After re-enabling, a
    // single poll reports one move and the button that was pressed while disabled.
    joystick.SetEnabled(false);
    stick.SetButton(1, true);
    joystick.Poll();
    EXPECT_TRUE(events.moves.empty());
    EXPECT_TRUE(events.buttons.empty());
    joystick.SetEnabled(true);
    joystick.Poll();
    EXPECT_EQ(events.moves.size(), 1u);
    EXPECT_EQ(events.buttons.size(), 1u);
}

TEST_F(JoystickOnPortOne, TimerPollsUntilDisabled)
{
    joystick.SetPollRate(10);
    joystick.Enable();
    stick.SetRaw(0, RawX(-100));
    // pump_until processes events until the predicate holds or its time runs out; three moves
    // prove that the timer fired repeatedly.
    ASSERT_TRUE(testenv::pump_until([&] { return events.moves.size() >= 3; }));
    EXPECT_EQ(events.moves.back(), std::make_pair(-100, 0));
    joystick.Disable();
    const size_t seen = events.moves.size();
    // The predicate is never true, so this pumps events for the full 100 ms, and no move may
    // arrive during that time.
    testenv::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(events.moves.size(), seen);
}

TEST_F(JoystickOnPortOne, UnpluggedJoystickSkipsPollsAndCannotBeEnabled)
{
    joystick.Enable();
    ASSERT_TRUE(joystick.Active());
    // Once the stick is detached, a poll reports nothing, and Enable cannot make the component
    // active again.
    stick.Detach();
    joystick.Poll();
    EXPECT_TRUE(events.moves.empty());
    joystick.Enable();
    EXPECT_FALSE(joystick.Active());
}

} // namespace
