/*
 * Builds, checks, describes and waits for conditions on the signal store. Each builder fills a
 * Condition whose test picks which of its value, range, tolerance, text or pattern fields Met,
 * Describe and Seen read. LCD conditions read the line's text, and the others read storelink's
 * numeric value. WaitFor and WaitReady both loop through WaitUntil, which alternates a check with
 * WaitAWhile, a store wait of at most 100 ms that dispatches any message that arrived.
 */
#include "wait_conditions.h"

#include <algorithm>
#include <cctype>

namespace sigpost_conditions {

namespace {

std::string TrimmedRight(std::string s)
{
    // Only spaces are dropped from the end, and tabs stay: "MENU  " becomes "MENU".
    s.erase(std::find_if(s.rbegin(), s.rend(), [](unsigned char c) { return c != ' '; }).base(), s.end());
    return s;
}

std::string SignalName(const Condition &c)
{
    // LCD conditions are named "lcd line N" rather than by the family's table name; the others
    // read like "dig 37".
    return std::string(c.family == Family::Lcd ? "lcd line" : storelink::Info(c.family).name) + " " +
           std::to_string(c.index);
}

// A store window that only notes that something arrived for it.
class Wakeup {
public:
    // The procedure does nothing. What matters is that a message for this window ends the store's
    // wait early, so a subscribed change is looked at without waiting out the 100 ms slice.
    Wakeup() : FHandle(sigpost_window_create(&Wakeup::Proc, this)) {}
    ~Wakeup()
    {
        // A zero handle means creation failed, and there is nothing to destroy.
        if (FHandle)
            sigpost_window_destroy(FHandle);
    }
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;
    TWinHand Handle() const { return FHandle; }

private:
    static intptr_t Proc(TWinHand, TMessageMessage *, void *) { return 0; }
    TWinHand FHandle;
};

// The check comes before stop, so a condition that is already true is Reached even with stop set.
// When the wait gives up, one last check lets a change dispatched in that final wait count as
// Reached rather than TimedOut or Stopped.
template <class Check>
WaitOutcome WaitUntil(Check check, const Deadline &deadline, const std::atomic<bool> &stop)
{
    for (;;) {
        if (check())
            return WaitOutcome::Reached;
        if (stop)
            return WaitOutcome::Stopped;
        if (!WaitAWhile(deadline, stop))
            return check() ? WaitOutcome::Reached : stop ? WaitOutcome::Stopped : WaitOutcome::TimedOut;
    }
}

} // namespace

std::string Escaped(const std::string &text, bool backslashes)
{
    std::string r;
    for (unsigned char c : text) {
        switch (c) {
        case '\r': r += "\\r"; break;
        case '\n': r += "\\n"; break;
        case '\t': r += "\\t"; break;
        // With backslashes false, as for a regex source, quotes and backslashes pass unchanged so
        // the pattern shows as written.
        case '"': r += backslashes ? "\\\"" : "\""; break;
        case '\\': r += backslashes ? "\\\\" : "\\"; break;
        default:
            // Other control bytes, and bytes from 0x7f up, become \x plus two lowercase hex
            // digits: 0x1b gives "\x1b" (0x1b >> 4 = 1, 0x1b & 15 = 11 = 'b').
            if (c < 0x20 || c >= 0x7f) {
                static const char hex[] = "0123456789abcdef";
                r += "\\x";
                r += hex[c >> 4];
                r += hex[c & 15];
            } else {
                r += char(c);
            }
        }
    }
    return r;
}

std::string Quoted(const std::string &text)
{
    return "\"" + Escaped(text) + "\"";
}

std::string LcdLineText(TObjInx line)
{
    std::string text = storelink::LcdLine(line);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

Condition ValueEquals(Family family, TObjInx index, long long value)
{
    Condition c;
    c.family = family;
    c.index = index;
    c.test = Condition::Test::Equals;
    c.value = value;
    return c;
}

Condition ValueNear(Family family, TObjInx index, long long target, long long tolerance)
{
    // Built from ValueEquals so the target sits in value, which Met tests as value ± tolerance.
    Condition c = ValueEquals(family, index, target);
    c.test = Condition::Test::Near;
    c.tolerance = tolerance;
    return c;
}

Condition ValueBetween(Family family, TObjInx index, std::optional<long long> min, std::optional<long long> max)
{
    Condition c = ValueEquals(family, index, 0);
    c.test = Condition::Test::Between;
    // An open bound becomes the extreme long long, so Met's comparison always passes on that side.
    // Describe checks for these same extremes to print a one-sided range.
    c.min = min.value_or(LLONG_MIN);
    c.max = max.value_or(LLONG_MAX);
    return c;
}

Condition LcdContains(TObjInx line, const std::string &text)
{
    Condition c;
    c.family = Family::Lcd;
    c.index = line;
    c.test = Condition::Test::Contains;
    c.text = text;
    return c;
}

Condition LcdMatches(TObjInx line, const std::string &text)
{
    Condition c = LcdContains(line, text);
    c.test = Condition::Test::Matches;
    return c;
}

Condition LcdRegex(TObjInx line, const std::string &pattern)
{
    Condition c = LcdContains(line, pattern);
    c.test = Condition::Test::Regex;
    // The source stays in text because Describe prints it and std::regex offers no way to read it
    // back.
    c.pattern = std::regex(pattern, std::regex::ECMAScript);
    return c;
}

bool Met(const Condition &c)
{
    using Test = Condition::Test;
    // The LCD family takes only the three text tests and the other families only the three numeric
    // ones; any other pairing is never met.
    if (c.family == Family::Lcd) {
        const std::string line = LcdLineText(c.index);
        switch (c.test) {
        case Test::Contains: return line.find(c.text) != std::string::npos;
        case Test::Matches: return TrimmedRight(line) == TrimmedRight(c.text);
        case Test::Regex: return std::regex_search(line, c.pattern);
        default: return false;
        }
    }
    const long long v = storelink::GetValue(c.family, c.index);
    switch (c.test) {
    case Test::Equals: return v == c.value;
    case Test::Between: return v >= c.min && v <= c.max;
    case Test::Near: return v >= c.value - c.tolerance && v <= c.value + c.tolerance;
    default: return false;
    }
}

std::string Describe(const Condition &c)
{
    using Test = Condition::Test;
    const std::string what = SignalName(c);
    switch (c.test) {
    case Test::Equals: return what + " = " + std::to_string(c.value);
    case Test::Near: return what + " = " + std::to_string(c.value) + " +/- " + std::to_string(c.tolerance);
    case Test::Between:
        // With both bounds open this first branch wins, printing "<= " and the largest long long.
        if (c.min == LLONG_MIN)
            return what + " <= " + std::to_string(c.max);
        if (c.max == LLONG_MAX)
            return what + " >= " + std::to_string(c.min);
        return what + " in " + std::to_string(c.min) + ".." + std::to_string(c.max);
    case Test::Contains: return what + " contains " + Quoted(c.text);
    case Test::Matches: return what + " is " + Quoted(TrimmedRight(c.text));
    case Test::Regex: return what + " matches /" + Escaped(c.text, false) + "/";
    }
    return what;
}

std::string Seen(const Condition &c)
{
    if (c.family == Family::Lcd)
        return SignalName(c) + " is " + Quoted(TrimmedRight(LcdLineText(c.index)));
    return SignalName(c) + " is " + std::to_string(storelink::GetValue(c.family, c.index));
}

bool SimulatorReady()
{
    // Strobe is left out because it reads the ultra family, which is already checked here.
    for (Family f : {Family::Dig, Family::Pos, Family::Ana, Family::Ultra, Family::Lcd})
        if (storelink::FamilySize(f) == 0)
            return false;
    // A negative length means the queue does not exist.
    for (sigpost_queue q : {SIGPOST_QUEUE_KBD, SIGPOST_QUEUE_COM_IN, SIGPOST_QUEUE_COM_OUT})
        if (sigpost_queue_length(q) < 0)
            return false;
    return true;
}

bool WaitAWhile(const Deadline &deadline, const std::atomic<bool> &stop)
{
    if (stop)
        return false;
    long long ms = 100;
    if (deadline) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        // The wait is the smaller of 100 ms and the time left: with 37 ms left it waits 37 ms.
        ms = std::min(left, ms);
    }
    // True comes back even when nothing arrived, so the caller checks again after every slice.
    if (sigpost_wait(static_cast<int>(ms)) == 1)
        sigpost_dispatch();
    return true;
}

WaitOutcome WaitFor(const Condition &c, const Deadline &deadline, const std::atomic<bool> &stop)
{
    // Subscribed before the first look, so a change in between still wakes us.
    Wakeup window;
    // Info maps the kind to its store family, so a strobe condition subscribes on the ultra
    // family.
    storelink::SubscribeWindow(storelink::Info(c.family).family, c.index, window.Handle());
    return WaitUntil([&c] { return Met(c); }, deadline, stop);
}

WaitOutcome WaitReady(const Deadline &deadline, const std::atomic<bool> &stop)
{
    // Making a family sends nothing, so there is nothing to be woken by.
    return WaitUntil(SimulatorReady, deadline, stop);
}

} // namespace sigpost_conditions
