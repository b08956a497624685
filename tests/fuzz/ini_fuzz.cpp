// Fuzz target for the INI layer: any bytes read without harm, and a key
// written into them reads back while the rest of the file reads as before.
//
// Input: a first line "section<TAB>key<TAB>value" choosing the write, then
// the file image.
#include "settings/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{

char Fold(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string Clean(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c == '\r' || c == '\n') c = ' ';
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    size_t start = 0;
    while (start < out.size() && (out[start] == ' ' || out[start] == '\t'))
        ++start;
    return out.substr(start);
}

bool Same(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::vector<ini::Entry> Without(std::vector<ini::Entry> entries, std::string_view key)
{
    std::erase_if(entries, [&](const ini::Entry &e) { return Same(e.Key, key); });
    return entries;
}

bool Equal(const std::vector<ini::Entry> &a, const std::vector<ini::Entry> &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Key != b[i].Key || a[i].Value != b[i].Value) return false;
    return true;
}

void Check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t nl = input.find('\n');
    const std::string_view head = input.substr(0, nl);
    std::string text(nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1));

    std::string_view fields[3] = {"S", "K", "V"};
    std::string_view rest = head;
    for (int i = 0; i < 3 && !rest.empty(); ++i) {
        const size_t tab = rest.find('\t');
        fields[i] = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view{} : rest.substr(tab + 1);
    }
    const std::string_view section = fields[0], key = fields[1], value = fields[2];
    const std::string readSection = Clean(section), readKey = Clean(key), readValue = Clean(value);
    const std::string other = "Other";

    const std::string original = text;
    const auto before = ini::ReadSection(text, readSection);
    const auto otherBefore = ini::ReadSection(text, other);
    try {
        ini::SetKey(text, section, key, value);
    } catch (const std::invalid_argument &) {
        Check(text == original);
        return 0;
    }
    // The way files are written, by sections, gives the same bytes: for this
    // key, and for a second one after it.
    std::string bySections = original;
    ini::SetKeys(bySections, section, {{std::string(key), std::string(value)}});
    Check(bySections == text);
    std::string twice = text;
    ini::SetKey(twice, section, "Second", value);
    bySections = original;
    ini::SetKeys(bySections, section, {{std::string(key), std::string(value)}, {"Second", std::string(value)}});
    Check(bySections == twice);
    if (readKey.find('=') != std::string::npos)
        return 0; // such a key reads back as a shorter one, by the format

    const auto after = ini::ReadSection(text, readSection);
    bool found = false;
    for (const ini::Entry &e : after)
        if (Same(e.Key, readKey)) {
            Check(!found && e.Value == readValue);
            found = true;
        }
    Check(found == !readValue.empty());
    Check(Equal(Without(before, readKey), Without(after, readKey)));
    if (!Same(Clean(other), readSection)) Check(Equal(otherBefore, ini::ReadSection(text, other)));
    return 0;
}
