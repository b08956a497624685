// What the network bridges share: the store's signals seen as one table of
// kinds, a store window that reports changes as plain values, and the small
// pieces of a daemon's command line (options, --store, stop signals).
#pragma once

#include "sigpost.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace storelink {

// One kind of value a bridge carries.  Strobe is the ULTRA family's second
// value, kept apart because it is a bit where the channel's value is a word.
enum class Kind { Dig, Strobe, Pos, Ana, Ultra, Lcd };
inline constexpr std::array<Kind, 6> AllKinds{Kind::Dig, Kind::Strobe, Kind::Pos,
                                               Kind::Ana, Kind::Ultra, Kind::Lcd};

struct KindInfo {
    const char *name; // "dig", "strobe", ... as in topics, map files and messages
    sigpost_family family;
    long lo, hi;      // the values the store takes (LCD: none)
    bool named;       // the family keeps a name per signal
};
const KindInfo &Info(Kind kind);
std::optional<Kind> KindByName(std::string_view name);

// Signals of the kind's family now: its size, or 0 while it is not created.
uint16_t FamilySize(Kind kind);

long GetValue(Kind kind, TObjInx index);
void SetValue(Kind kind, TObjInx index, long value); // value within Info(kind).lo..hi
std::string GetName(Kind kind, TObjInx index);        // "" for a kind without names
void SetName(Kind kind, TObjInx index, const std::string &name);
// The shown positions of an LCD line (LCD_LINE_SHOWN bytes, as stored).
std::string LcdLine(TObjInx line);
// Writes text from position 0, padded with spaces to the shown width.
void SetLcdLine(TObjInx line, std::string text);
void CreateFamily(sigpost_family family, uint16_t size);

// Whether a family may be subscribed now: it exists and its allocation
// counter has not moved since the last look (kept in lastNext), so no
// program is in the middle of building controls on it.  size gets the
// family's size (0 while it does not exist).
bool FamilySettled(sigpost_family family, int16_t &lastNext, uint16_t &size);

// Subscribes a window to one signal without moving the family's allocation
// counter, which belongs to the programs that build controls.  False when
// the store refuses (sigpost_last_error() tells why).
bool SubscribeWindow(sigpost_family family, TObjInx index, TWinHand window);

// A change the store reported to a window.
struct Change {
    Kind kind = Kind::Dig; // Ultra for the ULTRA family (value and strobe both given)
    TObjInx index = 0;
    bool isName = false;
    long value = 0;    // value (Ultra: the timer value)
    long strobe = 0;   // Ultra only
    std::string text;  // LCD line or name
};

// A store window of this program for the signals of one family (a name
// message does not say its family, so each family gets a window of its own).
// Messages become Changes handed to the callback while sigpost_dispatch()
// runs; payloads that live only during the message are copied.
class Window {
public:
    using Handler = std::function<void(const Change &)>;
    // Throws std::runtime_error when the store gives no window.
    Window(sigpost_family family, Handler handler);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // Subscribes to one signal with SubscribeWindow.
    void Subscribe(TObjInx index);

private:
    static intptr_t Proc(TWinHand, TMessageMessage *msg, void *ctx);
    sigpost_family FFamily;
    Kind FKind;
    TWinHand FHandle = 0;
    Handler FHandler;
};

// ---- command lines ----

// Bad input on the command line or in a file named there: one line, exit 2.
struct UsageError {
    std::string text;
};
inline constexpr int ExitUsage = 2;

// A whole number within lo..hi (decimal, or hex with 0x), else UsageError.
long long IntArg(const std::string &text, long long lo, long long hi, const std::string &what);

// "HOST:PORT", "[V6]:PORT" or "HOST" (the default port); the port 0..65535.
struct HostPort {
    std::string host;
    int port;
};
HostPort HostPortArg(const std::string &text, int defaultPort, const std::string &what);

// The store is attached when the library loads, so --store NAME takes effect
// by running the program again with SIGPOST_STORE set.  Returns the name given
// (the option stays on the command line), nothing without the option; throws
// UsageError for a missing name and std::runtime_error when exec fails.
std::optional<std::string> EnterStore(int argc, char **argv);

// SIGINT and SIGTERM make fd() readable, for a poll() loop; SIGPIPE is
// ignored so a peer that hangs up cannot end the program.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    int fd() const;
    bool Requested() const;
};

} // namespace storelink
