/*
 * Maps between key names and key codes through the signal post's key-name function. A name is
 * matched case-insensitively against the name of every byte value, and the first byte whose name
 * matches is returned.
 */
#include "key_names.h"

#include <sigpost/keys.h>

#include <algorithm>
#include <cctype>

std::optional<uint8_t> KeyCodeOf(const std::string &name)
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (int code = 0; code < 256; ++code)
        if (const char *key = sigpost_key_name(code); key && upper == key) return uint8_t(code);
    return std::nullopt;
}

std::optional<std::string> KeyNameOf(uint8_t code)
{
    if (const char *key = sigpost_key_name(code)) return std::string(key);
    return std::nullopt;
}

std::string KeyNamesText()
{
    // This is fixed text, not built from the key-name function.
    return "0..9, DOT, PLUSMINUS, QUERY, CLEAR, ENTER, UP, DOWN, LEFT, RIGHT, F1..F8, MENU, SOFT1..SOFT9";
}
