/*
 * Places the store's signals in the four Modbus tables and translates table addresses back to
 * signals. Parse starts from the built-in placements, lets INI sections of the form [kind] change
 * one Placement each, then Build turns the placements into MapEntry blocks sorted by table and
 * address, and Check rejects blocks that pass address 65535 or overlap a neighbour. Find and
 * Resolve turn an address into its block and a store index (for LCD, a line and a register pair).
 * Extent sizes the tables, and Print lists the blocks for a user.
 */
#include "modbus_map.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace sigpost_modbus {

using storelink::Kind;
using storelink::UsageError;

namespace {

// Modbus addresses are 16-bit, so a block's address plus its Span may reach this value but must
// not exceed it.
constexpr uint32_t AddressSpace = 65536;

// How one kind is placed: an address per table (or none), the first store
// index and how many signals.
struct Placement {
    // One optional address per table, in the order of the Table enum; an empty one keeps the kind
    // out of that table.
    std::array<std::optional<uint32_t>, TableCount> address;
    uint32_t first = 0;
    // For LCD this counts lines, not registers.
    uint32_t count = 1000;
    bool readOnly = false;
};

std::map<Kind, Placement> Defaults()
{
    // The four address arguments are in the order of the Table enum: coils, discrete inputs,
    // holding registers, input registers.
    auto at = [](std::optional<uint32_t> c, std::optional<uint32_t> d, std::optional<uint32_t> h,
                 std::optional<uint32_t> i, uint32_t count = 1000, bool ro = false) {
        Placement p;
        p.address = {c, d, h, i};
        p.count = count;
        p.readOnly = ro;
        return p;
    };
    // Bit kinds go in the two bit tables and word kinds in the two register tables, 1000 addresses
    // apart. The lcd count is in lines so its Span fills its 1000 addresses: with ten registers a
    // line, that is 100 lines at 3000..3999.
    return {
        {Kind::Dig, at(0, 0, {}, {})},
        {Kind::Strobe, at(1000, 1000, {}, {})},
        {Kind::Pos, at({}, {}, 0, 0)},
        {Kind::Ana, at({}, {}, 1000, 1000)},
        {Kind::Ultra, at({}, {}, 2000, 2000)},
        {Kind::Lcd, at({}, {}, 3000, 3000, 1000 / RegistersPerLcdLine, true)},
    };
}

// Dig and strobe may only go in a bit table, and every other kind only in a register table.
bool FitsTable(Kind kind, Table table)
{
    const bool bits = kind == Kind::Dig || kind == Kind::Strobe;
    return bits == IsBitTable(table);
}

// The blocks of the placements, sorted by table and address.
std::vector<MapEntry> Build(const std::map<Kind, Placement> &placements)
{
    std::vector<MapEntry> entries;
    // A kind gets one entry per table it has an address in, so up to four blocks can share the
    // same first index and count.
    for (Kind k : storelink::AllKinds) {
        const Placement &p = placements.at(k);
        for (int t = 0; t < TableCount; ++t)
            if (p.address[t])
                entries.push_back({static_cast<Table>(t), *p.address[t], k, p.first, p.count,
                                   p.readOnly || k == Kind::Lcd}); // the controller's display: read only
    }
    // Sorting by table and then address lets Check find overlaps by comparing neighbours only, and
    // lets Print list the blocks in address order.
    std::sort(entries.begin(), entries.end(), [](const MapEntry &a, const MapEntry &b) {
        return std::pair(a.table, a.address) < std::pair(b.table, b.address);
    });
    return entries;
}

// Strips spaces, tabs and CR, so CRLF line endings parse; an all-blank string gives an empty one.
std::string Trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string Lower(std::string s)
{
    // The unsigned char parameter keeps negative char values out of std::tolower.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

// Indexed by the enum's value; the same names are the keys Parse accepts inside a section.
const char *TableName(Table table)
{
    static const char *const names[] = {"coils", "discrete-inputs", "holding-registers", "input-registers"};
    return names[static_cast<int>(table)];
}

bool IsBitTable(Table table)
{
    return table == Table::Coils || table == Table::DiscreteInputs;
}

bool IsWritableTable(Table table)
{
    return table == Table::Coils || table == Table::HoldingRegisters;
}

// For example, 100 LCD lines of ten registers each span 1000 addresses.
uint32_t MapEntry::Span() const
{
    return kind == Kind::Lcd ? count * RegistersPerLcdLine : count;
}

Map Map::Default()
{
    Map m;
    m.FEntries = Build(Defaults());
    return m;
}

// The whole file is read into memory, and its path prefixes every parse error.
Map Map::Load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError{"cannot read the map file " + path};
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path);
}

// Lines are processed in order, so a key repeated, or a section given twice, keeps the last value;
// anything not mentioned keeps its default.
Map Map::Parse(const std::string &text, const std::string &source)
{
    auto placements = Defaults();
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Points at the std::map node of the current section; std::map nodes do not move, so the
    // pointer stays valid.
    Placement *section = nullptr;
    // Builds the error with the current line number; the callers throw it.
    auto fail = [&](const std::string &why) -> UsageError {
        return UsageError{source + ":" + std::to_string(lineNo) + ": " + why};
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = raw;
        // Everything from the first ';' or '#' is a comment, even inside a value.
        if (const auto c = line.find_first_of(";#"); c != std::string::npos)
            line.erase(c);
        line = Trim(line);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                throw fail("a section line ends with ']'");
            // The name is trimmed and lowercased, so "[ LCD ]" selects lcd.
            const std::string name = Lower(Trim(line.substr(1, line.size() - 2)));
            const auto kind = storelink::KindByName(name);
            if (!kind)
                throw fail("unknown section [" + name + "] (expected dig, strobe, pos, ana, ultra or lcd)");
            section = &placements.at(*kind);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            throw fail("expected KEY = VALUE");
        if (!section)
            throw fail("a key before the first section");
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string value = Lower(Trim(line.substr(eq + 1)));
        // Finds the current section's kind by its node's address. section always points into
        // placements, so the Kind::Dig fallback is not reached.
        const Kind kind = [&] {
            for (auto &[k, p] : placements)
                if (&p == section)
                    return k;
            return Kind::Dig;
        }();
        // A range error from IntArg is thrown again with the FILE:LINE prefix.
        auto number = [&](long long lo, long long hi) -> uint32_t {
            try {
                return static_cast<uint32_t>(storelink::IntArg(value, lo, hi, key));
            } catch (const UsageError &e) {
                throw fail(e.text);
            }
        };
        bool isTable = false;
        for (int t = 0; t < TableCount; ++t) {
            if (key != TableName(static_cast<Table>(t)))
                continue;
            isTable = true;
            if (!FitsTable(kind, static_cast<Table>(t)))
                throw fail(std::string(storelink::Info(kind).name) + " cannot go in " + key);
            // "none" takes the kind out of that table; any other value must be an address from 0
            // to 65535.
            section->address[t] = value == "none" ? std::optional<uint32_t>() : number(0, AddressSpace - 1);
        }
        if (isTable)
            continue;
        if (key == "first") {
            section->first = number(0, 16379);
        } else if (key == "count") {
            section->count = number(1, 16380);
        } else if (key == "read-only") {
            if (value == "yes" || value == "true" || value == "1")
                section->readOnly = true;
            else if (value == "no" || value == "false" || value == "0")
                section->readOnly = false;
            else
                throw fail("read-only is yes or no, not '" + value + "'");
        } else {
            throw fail("unknown key '" + key + "'");
        }
    }
    Map m;
    // Check runs on the built blocks, so its errors name the source but no line.
    m.FEntries = Build(placements);
    m.Check(source);
    return m;
}

void Map::Check(const std::string &where) const
{
    const MapEntry *prev = nullptr;
    for (const MapEntry &e : FEntries) {
        // For example, a block at 65000 with a Span of 1000 ends at 66000, which is past 65536.
        if (e.address + e.Span() > AddressSpace)
            throw UsageError{where + ": " + storelink::Info(e.kind).name + " in " + TableName(e.table) +
                             " runs past address 65535"};
        // Blocks are sorted, so only the previous block in the same table can reach into this one.
        // For example, ana at 1000 with 1000 signals ends at 2000, so a block at 1500 overlaps it.
        if (prev && prev->table == e.table && prev->address + prev->Span() > e.address)
            throw UsageError{where + ": " + storelink::Info(prev->kind).name + " and " +
                             storelink::Info(e.kind).name + " overlap in " + TableName(e.table)};
        prev = &e;
    }
}

const MapEntry *Map::Find(Table table, uint32_t address) const
{
    // A linear scan over the half-open range [address, address + Span).
    for (const MapEntry &e : FEntries)
        if (e.table == table && address >= e.address && address < e.address + e.Span())
            return &e;
    return nullptr;
}

std::optional<Slot> Map::Resolve(Table table, uint32_t address) const
{
    const MapEntry *e = Find(table, address);
    if (!e)
        return std::nullopt;
    const uint32_t offset = address - e->address;
    if (e->kind == Kind::Lcd)
        return Slot{e, e->first + offset / RegistersPerLcdLine, static_cast<int>(offset % RegistersPerLcdLine)};
    return Slot{e, e->first + offset, 0};
}

uint32_t Map::Extent(Table table) const
{
    uint32_t end = 0;
    // The largest block end in the table. The default holding registers end at 4000.
    for (const MapEntry &e : FEntries)
        if (e.table == table)
            end = std::max(end, e.address + e.Span());
    return end;
}

void Map::Print(std::ostream &out) const
{
    out << "table              addresses    store                access\n";
    for (const MapEntry &e : FEntries) {
        char line[160];
        // Both ranges are inclusive.
        const std::string addresses = std::to_string(e.address) + "-" + std::to_string(e.address + e.Span() - 1);
        std::string store = std::string(storelink::Info(e.kind).name) + " " + std::to_string(e.first) + "-" +
                            std::to_string(e.first + e.count - 1);
        if (e.kind == Kind::Lcd)
            store = "lcd lines " + std::to_string(e.first) + "-" + std::to_string(e.first + e.count - 1);
        // A row reads as "read" when its table is never writable or its block is read-only.
        const char *access = !IsWritableTable(e.table) || e.readOnly ? "read" : "read/write";
        // Rows longer than the 160-byte buffer are cut short by snprintf.
        std::snprintf(line, sizeof line, "%-18s %-12s %-20s %s\n", TableName(e.table), addresses.c_str(),
                      store.c_str(), access);
        out << line;
    }
    out << "Addresses count from 0 (coil 0 is 00001, holding register 0 is 40001).  Signals past\n"
           "the family's size answer exception 02.  ana is two's complement; an lcd line is ten\n"
           "registers of two characters, the first in the high byte.\n";
}

} // namespace sigpost_modbus
