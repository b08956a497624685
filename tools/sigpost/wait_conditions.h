// Conditions on the signal store that a program waits for: a signal at a
// value, inside a range or near a target; a text on an LCD line; the
// simulator's families made.  `sigpost wait` blocks on them; the simulator's
// scenario runner checks them from its event loop.  Built on the public C
// API and storelink's view of the signals.
#pragma once

#include <sigpost/sigpost.h>

#include "storelink.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <regex>
#include <string>

namespace sigpost_conditions {

// The kinds of values a condition reads (Strobe is the strobe byte of an
// ultrasonic channel); their names, families and ranges are storelink's.
using Family = storelink::Kind;

// The 20 characters an LCD line shows now; a zero byte shows as a space.
std::string LcdLineText(TObjInx line);

struct Condition {
    enum class Test {
        Equals,   // the signal == value
        Between,  // min <= the signal <= max
        Near,     // |the signal - value| <= tolerance
        Contains, // the LCD line holds text
        Matches,  // the LCD line is text, trailing blanks aside
        Regex,    // pattern finds a match in the LCD line
    };
    sigpost_conditions::Family family = Family::Dig;
    TObjInx index = 0;
    Test test = Test::Equals;
    long long value = 0;
    long long min = LLONG_MIN;
    long long max = LLONG_MAX;
    long long tolerance = 0;
    std::string text; // the text, or the pattern's source
    std::regex pattern;
};

Condition ValueEquals(Family family, TObjInx index, long long value);
Condition ValueNear(Family family, TObjInx index, long long target, long long tolerance);
// Either bound may be left open.
Condition ValueBetween(Family family, TObjInx index, std::optional<long long> min, std::optional<long long> max);
Condition LcdContains(TObjInx line, const std::string &text);
Condition LcdMatches(TObjInx line, const std::string &text);
// Throws std::regex_error for a pattern that is not an ECMAScript regex.
Condition LcdRegex(TObjInx line, const std::string &pattern);

// Whether the store meets the condition now.
bool Met(const Condition &c);
// What the condition expects: "dig 37 = 1", "pos 1 = 12345 +/- 20",
// "ana 3 in 100..200", "lcd line 0 contains \"MENU\"".
std::string Describe(const Condition &c);
// What the store holds for it now: "dig 37 is 0", "lcd line 0 is \"...\"".
std::string Seen(const Condition &c);

// Text with control characters (and, unless it is a pattern, quotes and
// backslashes) escaped as in C: "ECHO: hi\r\n".  Quoted puts it in double
// quotes.
std::string Escaped(const std::string &text, bool backslashes = true);
std::string Quoted(const std::string &text);

// Every family and queue the simulator makes exists: what a controller
// program needs before it starts.
bool SimulatorReady();

// No deadline: wait until it happens or a stop request.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Sleeps in the store's wait until a message arrives, the deadline passes or
// a tenth of a second did (so that a stop request is noticed), and handles
// what arrived.  False once the deadline has passed or stop is set.
bool WaitAWhile(const Deadline &deadline, const std::atomic<bool> &stop);

enum class WaitOutcome { Reached, TimedOut, Stopped };

// Blocks until the condition is met (checked at once, then on each store
// notification of its signal), the deadline passes or stop becomes true.
// The family must exist.
WaitOutcome WaitFor(const Condition &c, const Deadline &deadline, const std::atomic<bool> &stop);
// Blocks until SimulatorReady(), looking again at least every 100 ms.
WaitOutcome WaitReady(const Deadline &deadline, const std::atomic<bool> &stop);

} // namespace sigpost_conditions
