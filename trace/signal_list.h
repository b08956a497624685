// Which store signals a trace follows: a family and an index, written the
// way the command line and the scenario files write them ("dig 30-40 pos 0-7").
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sigtrace
{

// The value families a trace can follow.  ULTRA stands for the ultrasonic
// timer value; its strobe changes are not values of their own.
enum class Kind : uint8_t { Dig, Pos, Ana, Ultra };
inline constexpr int KindCount = 4;

struct SignalId {
    Kind kind = Kind::Dig;
    uint16_t index = 0;
    auto operator<=>(const SignalId &) const = default;
};

// Digital signals are drawn as logic lanes and dumped as one-bit wires.
inline bool IsDigital(Kind k)
{
    return k == Kind::Dig;
}

const char *KindWord(Kind k); // "dig", "pos", "ana", "ultra"
// The family a word names, ignoring case.
std::optional<Kind> KindFromWord(std::string_view word);

// "dig 37"
std::string SignalText(SignalId id);
// "dig37": a name without blanks, for file columns and variables.
std::string CompactName(SignalId id);

struct SignalListResult {
    std::vector<SignalId> ids; // in the order given, each once
    std::string error;             // empty when every word was understood
};

// Parses families followed by indexes or ranges: {"dig", "30-40", "pos",
// "0-7"}, or words that hold blanks or commas themselves ({"dig 30-40",
// "pos 0,3"}).  Ranges are inclusive; indexes run 0..65535.
SignalListResult ParseSignalList(const std::vector<std::string> &words);

// ---- The store's side ----

// Empty when the family exists and holds the index, else why not
// ("dig 300: outside 0..249", "pos 3: the family does not exist").
std::string CheckInStore(SignalId id);
// The value the store holds now; nothing when CheckInStore fails.
std::optional<int32_t> ReadStoreValue(SignalId id);
// The name the store gives the signal (DIG, POS and ULTRA have names); empty
// when it has none beyond its index.
std::string StoreName(SignalId id);

} // namespace sigtrace
