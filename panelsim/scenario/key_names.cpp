#include "key_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace
{

// The codes the key matrix and the LCD's soft keys send.
constexpr std::array<std::pair<const char *, uint8_t>, 25> Keys = {{
    {"ENTER", 'E'}, {"CLEAR", 'C'}, {"MENU", 9},    {"UP", 'U'},    {"DOWN", 'D'},  {"LEFT", 'L'},  {"RIGHT", 'R'},
    {"PLUSMINUS", '-'}, {"DOT", '.'}, {"F1", 1},   {"F2", 2},      {"F3", 3},      {"F4", 4},      {"F5", 5},
    {"F6", 6},      {"F7", 7},      {"F8", 8},      {"SOFT1", 'a'}, {"SOFT2", 'b'}, {"SOFT3", 'c'}, {"SOFT4", 'd'},
    {"SOFT5", 'e'}, {"SOFT6", 'f'}, {"SOFT7", 'g'}, {"SOFT8", 'h'},
}};

} // namespace

std::optional<uint8_t> KeyCodeOf(const std::string &name)
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto &[key, code] : Keys)
        if (upper == key) return code;
    return std::nullopt;
}

std::optional<std::string> KeyNameOf(uint8_t code)
{
    for (const auto &[key, c] : Keys)
        if (c == code) return key;
    return std::nullopt;
}

std::string KeyNamesText()
{
    return "ENTER, CLEAR, MENU, UP, DOWN, LEFT, RIGHT, PLUSMINUS, DOT, F1..F8, SOFT1..SOFT8";
}
