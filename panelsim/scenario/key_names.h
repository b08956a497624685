// The keypad's keys by the names `sigpost key` knows them ("ENTER", "F2",
// "SOFT1", "7"), from the public key header, for the steps that press them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The key code of a key name (case does not matter), or nothing.
std::optional<uint8_t> KeyCodeOf(const std::string &name);
// The name of a key code, or nothing for a byte no named key sends.
std::optional<std::string> KeyNameOf(uint8_t code);
// Every key name, for a message: "ENTER, CLEAR, MENU, ...".
std::string KeyNamesText();
