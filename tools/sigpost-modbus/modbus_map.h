// Where the store's signals sit in the four Modbus tables.
#pragma once

#include "storelink.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sigpost_modbus {

enum class Table { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };
inline constexpr int TableCount = 4;
const char *TableName(Table table); // "coils", "discrete-inputs", ...
bool IsBitTable(Table table);
bool IsWritableTable(Table table);  // coils and holding registers

// LCD lines take this many registers, two characters each (the first in the
// high byte).
inline constexpr int RegistersPerLcdLine = LCD_LINE_SHOWN / 2;

// One block of consecutive addresses given to consecutive signals of a kind.
struct MapEntry {
    Table table;
    uint32_t address;   // of signal `first`
    storelink::Kind kind;
    uint32_t first;     // first store index
    uint32_t count;     // signals (LCD: lines)
    bool readOnly;      // writes to a writable table answer "illegal address"

    uint32_t Span() const; // addresses taken
};

// A signal behind one address.
struct Slot {
    const MapEntry *entry;
    uint32_t index;     // store index (LCD: line)
    int lcdRegister;    // LCD: which pair of characters, 0..9
};

class Map {
public:
    // The documented default: every family at fixed addresses, 1000 apart.
    static Map Default();
    // The default changed by an INI file; throws storelink::UsageError with
    // "FILE:LINE: reason".
    static Map Load(const std::string &path);
    // Parses INI text; `source` names it in errors.
    static Map Parse(const std::string &text, const std::string &source);

    const std::vector<MapEntry> &Entries() const { return FEntries; }
    // The block that holds address; nothing when it is unmapped.
    const MapEntry *Find(Table table, uint32_t address) const;
    std::optional<Slot> Resolve(Table table, uint32_t address) const;
    // One past the highest mapped address of the table (0 when empty).
    uint32_t Extent(Table table) const;
    // The map as a table, for --print-map.
    void Print(std::ostream &out) const;

private:
    void Check(const std::string &where) const; // overlaps, 16-bit addresses
    std::vector<MapEntry> FEntries;
};

} // namespace sigpost_modbus
