/*
 * Turns the families' words and index texts into signal ids and checks those ids against the
 * store. The Words table, the store kinds and the Kind enum are all indexed by the same order.
 * ParseSignalList first splits its words into tokens, then reads them left to right: a family word
 * sets the family, and each later index or range adds ids of that family.
 */
#include "trace/signal_list.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "sigpost.h"
#include "storelink.h"

namespace sigtrace
{

namespace
{

// Indexed by int(Kind), so this order must match the enum's.
constexpr const char *Words[KindCount] = {"dig", "pos", "ana", "ultra"};

storelink::Kind StoreKind(Kind k)
{
    // Same order as Words; StoreKind relies on it to map a Kind by index alone.
    static constexpr storelink::Kind kinds[KindCount] = {storelink::Kind::Dig, storelink::Kind::Pos,
                                                         storelink::Kind::Ana, storelink::Kind::Ultra};
    return kinds[int(k)];
}

std::optional<uint16_t> ParseIndex(std::string_view text)
{
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be digits: "30" gives 30, while "3x", "" and "70000" give nothing.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 65535) return std::nullopt;
    return uint16_t(v);
}

// The words with blanks and commas as further separators.
std::vector<std::string> Tokens(const std::vector<std::string> &words)
{
    std::vector<std::string> tokens;
    for (const std::string &w : words) {
        std::string cur;
        for (char c : w) {
            // A run of separators yields no empty tokens, because only a non-empty cur is pushed.
            if (c == ' ' || c == '\t' || c == ',') {
                if (!cur.empty()) tokens.push_back(std::move(cur));
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) tokens.push_back(std::move(cur));
    }
    return tokens;
}

} // namespace

const char *KindWord(Kind k)
{
    return Words[int(k)];
}

std::optional<Kind> KindFromWord(std::string_view word)
{
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (int k = 0; k < KindCount; ++k)
        if (lower == Words[k]) return Kind(k);
    return std::nullopt;
}

std::string SignalText(SignalId id)
{
    return std::string(KindWord(id.kind)) + " " + std::to_string(id.index);
}

std::string CompactName(SignalId id)
{
    return std::string(KindWord(id.kind)) + std::to_string(id.index);
}

SignalListResult ParseSignalList(const std::vector<std::string> &words)
{
    SignalListResult r;
    std::set<SignalId> seen;
    std::optional<Kind> family;
    // Starts true so that a first family word is not taken for a family that lacks its index.
    bool familyHasIndex = true;
    for (const std::string &t : Tokens(words)) {
        if (const auto k = KindFromWord(t)) {
            // Two family words in a row, as in "dig pos 3", leave the first without an index.
            if (!familyHasIndex) {
                r.error = std::string("no index after '") + KindWord(*family) + "'";
                return r;
            }
            family = k;
            familyHasIndex = false;
            continue;
        }
        // An index that comes before any family word is rejected.
        if (!family) {
            r.error = "'" + t + "' is not a family (dig, pos, ana, ultra)";
            return r;
        }
        // The search starts at 1, so a leading '-' is not read as the separator; "-5" then fails
        // as a whole.
        const size_t dash = t.find('-', 1);
        const auto from = ParseIndex(std::string_view(t).substr(0, dash));
        // With no dash, "7" gives from = to = 7, a range of one.
        const auto to = dash == std::string::npos ? from : ParseIndex(std::string_view(t).substr(dash + 1));
        if (!from || !to) {
            // Error returns keep whatever ids were already collected in r.ids.
            r.error = "'" + t + "' is not an index or a range FROM-TO";
            return r;
        }
        if (*to < *from) {
            r.error = "range " + t + " runs backwards";
            return r;
        }
        // An unsigned counter lets the loop end when to is 65535, where a uint16_t would wrap. Ids
        // seen before are skipped, so "dig 3 dig 1-4" gives 3, 1, 2, 4.
        for (unsigned i = *from; i <= *to; ++i) {
            const SignalId id{*family, uint16_t(i)};
            if (seen.insert(id).second) r.ids.push_back(id);
        }
        familyHasIndex = true;
    }
    // Empty input, or input with only blanks and commas, ends here with no family.
    if (!family)
        r.error = "no signals named";
    else if (!familyHasIndex)
        r.error = std::string("no index after '") + KindWord(*family) + "'";
    return r;
}

std::string CheckInStore(SignalId id)
{
    const uint16_t size = storelink::FamilySize(StoreKind(id.kind));
    // A size of 0 marks a family the store does not have.
    if (size == 0) return SignalText(id) + ": the family does not exist";
    if (id.index >= size) return SignalText(id) + ": outside 0.." + std::to_string(size - 1);
    return {};
}

std::optional<int32_t> ReadStoreValue(SignalId id)
{
    if (!CheckInStore(id).empty()) return std::nullopt;
    return int32_t(storelink::GetValue(StoreKind(id.kind), id.index));
}

std::string StoreName(SignalId id)
{
    if (!CheckInStore(id).empty()) return {};
    const std::string name = storelink::GetName(StoreKind(id.kind), id.index);
    // An unnamed signal reads back as its decimal index.
    return name == std::to_string(id.index) ? std::string() : name;
}

} // namespace sigtrace
