// sigpost-mqtt: a bridge between the signal store and an MQTT broker.
//
// Every change the store reports to the bridge's windows is published,
// retained, as text under PREFIX (PREFIX/dig/37 = "1", PREFIX/lcd/2 = the
// line); PREFIX/KIND/N/set writes a signal.  With --mirror two bridges on two
// stores keep them equal through the broker: each value carries a stamp
// (time and origin), the newer stamp wins on both sides, and a bridge never
// receives what it published itself (MQTT 5 "no local"), so a change
// crosses once and never echoes back.
#pragma once

#include "connection.h"
#include "storelink.h"

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sigpost_mqtt {

// Which program's queues a mirroring bridge serves: keys and serial input
// travel from the simulator's store to the controller's, serial output back.
enum class Side { None, Controller, Simulator };

struct Range {
    storelink::Kind kind; // Dig, Pos, Ana, Ultra (with its strobes) or Lcd
    uint32_t from = 0, to = 16379;
};

struct Options {
    ConnectionOptions broker;
    std::string prefix = "sigpost";
    std::vector<Range> only; // empty: every family, whole
    bool readOnly = false;   // never write the store
    bool mirror = false;
    Side side = Side::None;
};

extern const char *const Usage;
// The command line without the program name; throws storelink::UsageError.
// Returns nothing for --help.
std::optional<Options> ParseOptions(const std::vector<std::string> &args);

// When a mirrored value was set, and by which bridge: newer wins, the origin
// breaks ties.
struct Stamp {
    uint64_t time = 0; // microseconds, never behind any stamp seen
    std::string origin;
    auto operator<=>(const Stamp &) const = default;
};
std::string FormatStamp(const Stamp &stamp); // "1700000000000000 origin"
std::optional<Stamp> ParseStamp(std::string_view text);

class Bridge {
public:
    // Throws std::invalid_argument for options the MQTT library refuses and
    // std::runtime_error when the store gives no window.
    explicit Bridge(const Options &options);
    ~Bridge();
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    // Bridges until stopFd is readable; 0 then, 1 when the broker refuses
    // the bridge for good (login, client id, protocol).
    int Run(int stopFd);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace sigpost_mqtt
