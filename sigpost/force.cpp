// Forcing signals of the value families (DIG, POS, ANA, ULTRA values).
//
// Crash safety: a force or unforce commits with the write of its ForceWord.
// The table entry is written in the same Posting scope, and the repair
// (forces_rebuild) puts the forced value back into the table of every index
// whose word is on, so a writer that dies between the two leaves either the
// old state or the new one, with the subscribers owed the value.
#include "force.h"

#include <vector>

#include "errors.h"
#include "family.h"

namespace sigpost
{

namespace
{

constexpr Fam kForcible[] = {kDig, kPos, kAna, kUltra};

bool forcible(sigpost_family family)
{
    return family == SIGPOST_FAMILY_DIG || family == SIGPOST_FAMILY_POS || family == SIGPOST_FAMILY_ANA ||
           family == SIGPOST_FAMILY_ULTRA;
}

struct Range {
    int32_t lo, hi;
};
Range value_range(Fam f)
{
    switch (f) {
    case kDig:
        return {0, 255};
    case kAna:
        return {-32768, 32767};
    default:
        return {0, 65535};
    }
}

// A table value as the family's type reads it (ANA is signed).
int32_t typed(Fam f, uint16_t v)
{
    return f == kAna ? int32_t(int16_t(v)) : int32_t(v);
}

uint16_t table_value(Fam f, uint32_t idx)
{
    switch (f) {
    case kDig:
        return S().dig[idx];
    case kPos:
        return S().pos[idx].Pval;
    case kAna:
        return uint16_t(S().ana[idx]);
    default:
        return S().ultra[idx].Pval;
    }
}

void set_table_value(Fam f, uint32_t idx, uint16_t v)
{
    switch (f) {
    case kDig:
        S().dig[idx] = uint8_t(v);
        break;
    case kPos:
        S().pos[idx].Pval = v;
        break;
    case kAna:
        S().ana[idx] = int16_t(v);
        break;
    default:
        S().ultra[idx].Pval = v;
        break;
    }
}

void force_put(Fam f, uint32_t idx, ForceWord w)
{
    commit(S().force[f][idx], std::bit_cast<uint64_t>(w));
}

void forces_moved()
{
    std::atomic_ref<uint32_t>(S().h.force_changes).fetch_add(1, std::memory_order_release);
}

// Ultrasonic changes are sent, after the mutex is released.
struct UltraNotice {
    TObjInx idx;
    TUltraValue copy;
    Sender sender;
};

// Makes v what readers of idx get and tells its subscribers when that changed,
// as the family's SETVALUE does (mutex held, inside a Posting).
void show(Fam f, uint32_t idx, uint16_t v, std::vector<UltraNotice> &sends)
{
    if (table_value(f, idx) == v) return;
    set_table_value(f, idx, v);
    if (!S().heads[f][idx]) return;
    switch (f) {
    case kDig:
        post_all(kDig, idx, UM_DIGITAL_SET, uint8_t(v));
        break;
    case kPos:
        post_all(kPos, idx, UM_POSITION_SET, v);
        break;
    case kAna:
        post_all(kAna, idx, UM_ANALOG_SET, v);
        break;
    default: {
        UltraNotice &n = sends.emplace_back();
        n.idx = TObjInx(idx);
        n.copy = TUltraValue{S().ultra[idx].strobe, S().ultra[idx].Pval};
        n.sender.collect(kUltra, idx);
        break;
    }
    }
}

void deliver(std::vector<UltraNotice> &sends)
{
    for (UltraNotice &n : sends)
        n.sender.deliver(UM_ULTR_SET, n.idx, &n.copy, sizeof n.copy);
}

// Ends the force of idx (mutex held); false when it had none.  A family that
// no longer exists only loses the force: nobody reads or hears it.
bool unforce_one(Fam f, uint32_t idx, std::vector<UltraNotice> &sends)
{
    const ForceWord w = force_word(f, idx);
    if (!w.on) return false;
    {
        Posting posting(f, idx);
        if (fam_state(f).created) show(f, idx, w.written, sends);
        force_put(f, idx, ForceWord{});
    }
    S().h.forced[f] -= 1;
    forces_moved();
    return true;
}

[[gnu::cold]] void not_forcible(sigpost_family family, const char *fn)
{
    if (family == SIGPOST_FAMILY_LCD)
        fail(SIGPOST_EINVAL, fn, "the LCD family cannot be forced");
    else
        fail(SIGPOST_EINVAL, fn, "no such family");
}

} // namespace

bool force_keep_written(Fam f, uint32_t idx, uint16_t v)
{
    ForceWord w = force_word(f, idx);
    if (!w.on) return false;
    if (w.written != v) {
        w.written = v;
        force_put(f, idx, w);
    }
    return true;
}

void forces_rebuild()
{
    for (Fam f : kForcible) {
        uint32_t n = 0;
        const uint32_t size = std::min<uint32_t>(fam_state(f).size, kMaxEntries);
        for (uint32_t idx = 0; idx < size; ++idx) {
            const ForceWord w = force_word(f, idx);
            if (!w.on) continue;
            ++n;
            set_table_value(f, idx, w.value);
        }
        S().h.forced[f] = n;
    }
    forces_moved();
}

void forces_reset(Fam f)
{
    if (f == kLcd) return;
    const uint32_t size = std::min<uint32_t>(fam_state(f).size, kMaxEntries);
    bool any = false;
    for (uint32_t idx = 0; idx < size; ++idx)
        if (force_word(f, idx).on) {
            force_put(f, idx, ForceWord{});
            any = true;
        }
    S().h.forced[f] = 0;
    if (any) forces_moved();
}

} // namespace sigpost

using namespace sigpost;

extern "C" {

SIGPOST_API int sigpost_force(sigpost_family family, TObjInx index, int32_t value)
{
    if (!forcible(family)) {
        not_forcible(family, __func__);
        return -1;
    }
    const Fam f = Fam(family);
    const Range r = value_range(f);
    if (value < r.lo || value > r.hi) {
        fail(SIGPOST_EINVAL, __func__, "value %d outside %d..%d", value, r.lo, r.hi);
        return -1;
    }
    std::vector<UltraNotice> sends;
    {
        Guard g(__func__);
        if (!g || !fam_ready(f, index, __func__)) return -1;
        ForceWord w = force_word(f, index);
        const bool was_on = w.on;
        if (!was_on) w.written = table_value(f, index);
        w.on = 1;
        w.value = uint16_t(value);
        {
            Posting posting(f, index);
            force_put(f, index, w);
            show(f, index, w.value, sends);
        }
        if (!was_on) S().h.forced[f] += 1;
        forces_moved();
    }
    deliver(sends);
    return 0;
}

SIGPOST_API int sigpost_unforce(sigpost_family family, TObjInx index)
{
    if (!forcible(family)) {
        not_forcible(family, __func__);
        return -1;
    }
    std::vector<UltraNotice> sends;
    bool was_forced;
    {
        Guard g(__func__);
        if (!g || !fam_ready(Fam(family), index, __func__)) return -1;
        was_forced = unforce_one(Fam(family), index, sends);
    }
    deliver(sends);
    return was_forced ? 1 : 0;
}

SIGPOST_API int sigpost_unforce_all(void)
{
    std::vector<UltraNotice> sends;
    int n = 0;
    {
        Guard g(__func__);
        if (!g) return -1;
        for (Fam f : kForcible) {
            const uint32_t size = std::min<uint32_t>(fam_state(f).size, kMaxEntries);
            for (uint32_t idx = 0; idx < size && S().h.forced[f]; ++idx)
                n += unforce_one(f, idx, sends) ? 1 : 0;
        }
    }
    deliver(sends);
    return n;
}

SIGPOST_API int sigpost_force_list(sigpost_force_info *out, int max)
{
    if (max < 0 || (max > 0 && !out)) {
        fail(SIGPOST_EINVAL, __func__, "no result records");
        return -1;
    }
    Guard g(__func__);
    if (!g) return -1;
    int n = 0;
    for (Fam f : kForcible) {
        const FamState st = fam_state(f);
        if (!st.created || !S().h.forced[f]) continue;
        for (uint32_t idx = 0; idx < st.size; ++idx) {
            const ForceWord w = force_word(f, idx);
            if (!w.on) continue;
            if (n < max)
                out[n] = sigpost_force_info{sigpost_family(f), TObjInx(idx), typed(f, w.value), typed(f, w.written)};
            ++n;
        }
    }
    return n;
}

SIGPOST_API int sigpost_force_get(sigpost_family family, TObjInx index, sigpost_force_info *out)
{
    if (!out) {
        fail(SIGPOST_EINVAL, __func__, "no result record");
        return -1;
    }
    if (!forcible(family)) {
        not_forcible(family, __func__);
        return -1;
    }
    const Fam f = Fam(family);
    Guard g(__func__);
    if (!g || !fam_ready(f, index, __func__)) return -1;
    const ForceWord w = force_word(f, index);
    const uint16_t shown = table_value(f, index);
    *out = sigpost_force_info{family, index, typed(f, shown), typed(f, w.on ? w.written : shown)};
    return w.on ? 1 : 0;
}

SIGPOST_API uint32_t sigpost_force_changes(void)
{
    if (!g_store) {
        fail(SIGPOST_ENOSTORE, __func__, "the signal store is not attached");
        return 0;
    }
    set_ok();
    return std::atomic_ref<uint32_t>(S().h.force_changes).load(std::memory_order_acquire);
}

} // extern "C"
