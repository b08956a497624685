/*
 * Implements the operations that every indexed family's exports share, each run under a Guard.
 * Creation goes through the journal, while destruction only clears the created flag and releases
 * subscriptions, keeping NextIndex, so that fam_fail can tell a family never created (next of -1)
 * from a destroyed one. Setting a name copies and cuts the text before the guard is taken,
 * journals it under the guard, and delivers it to the subscribers collected there only after the
 * guard's scope has closed.
 */
#include "family.h"

#include <charconv>
#include <cstring>

#include "errors.h"

namespace sigpost
{

namespace
{
// Indexed by Fam, so the order must follow the Fam enumerators; used only in error texts.
const char *const kFamNames[kFamCount] = {"digital", "position", "analog", "LCD", "ultrasonic"};
}

void fam_fail(Fam f, uint32_t idx, const char *fn)
{
    const FamState st = fam_state(f);
    if (!st.created)
        fail(SIGPOST_ENOTCREATED, fn, "the %s family %s", kFamNames[f],
             st.next == -1 ? "was never created" : "does not exist (not created or destroyed)");
    else if (st.size == 0)
        fail(SIGPOST_EBADINDEX, fn, "index %u: the %s family has no entries", idx, kFamNames[f]);
    else
        fail(SIGPOST_EBADINDEX, fn, "index %u outside 0..%u", idx, unsigned(st.size) - 1);
}

void fam_create(Fam f, TObjInx n, const char *fn)
{
    Guard g(fn);
    if (!g) return;
    // A live family stays as it is, whatever its counter says: the first
    // caller's size, values, names and subscriptions stand.  A family never
    // created or destroyed is made (anew).
    if (fam_state(f).created) return;
    if (n > kMaxEntries) {
        fail(SIGPOST_EINVAL, fn, "%u entries requested, at most %u", unsigned(n), kMaxEntries);
        return;
    }
    // Subscriptions left over from a destroyed family are dropped before the new one is journaled,
    // so none of them carry over.
    release_lists(f); // an earlier incarnation's subscriptions
    journal_run(kJCreate, f, 0, n, 0, nullptr, 0);
}

void fam_destroy(Fam f, const char *fn)
{
    Guard g(fn);
    if (!g) return;
    FamState st = fam_state(f);
    if (!st.created) {
        fam_fail(f, 0, fn);
        return;
    }
    st.created = 0;
    // A destroyed family keeps its size and counter; only the created flag gates access through
    // fam_ready.
    fam_put(f, st); // NextIndex keeps its value
    release_lists(f);
}

int16_t fam_return_next(Fam f, const char *fn)
{
    Guard g(fn);
    if (!g) return -1;
    return fam_state(f).next;
}

void fam_set_next(Fam f, TObjInx v, const char *fn)
{
    Guard g(fn);
    if (!g) return;
    FamState st = fam_state(f);
    // There is no created check, so the counter can be set before creation or after destruction.
    st.next = int16_t(v);
    fam_put(f, st);
}

void fam_add(Fam f, TObjInx idx, TWinHand hwnd, const char *fn)
{
    Guard g(fn);
    if (!g || !fam_ready(f, idx, fn)) return;
    // For example, with NextIndex 4 a DIG subscription gets 5, while LCD index 2 gets 3 whatever
    // NextIndex holds.
    const int16_t next = f == kLcd ? int16_t(idx + 1) : int16_t(fam_state(f).next + 1);
    list_add(f, idx, hwnd, next, fn);
}

void fam_remove(Fam f, TObjInx idx, TWinHand hwnd, const char *fn)
{
    Guard g(fn);
    if (!g || !fam_ready(f, idx, fn)) return;
    list_remove(f, idx, hwnd);
}

void fam_set_name(Fam f, TObjInx idx, const char *text, const char *fn)
{
    if (!text) {
        fail(SIGPOST_EINVAL, fn, "no text");
        return;
    }
    alignas(8) uint8_t copy[kNameSlot];
    // The copy is length-prefixed, with no terminator: byte 0 holds the length and is followed by
    // at most SIGPOST_NAME_MAX characters. It is read from the caller's string before the guard is
    // taken.
    const size_t len = strnlen(text, SIGPOST_NAME_MAX);
    copy[0] = uint8_t(len);
    std::memcpy(copy + 1, text, len);
    // Declared outside the guard's scope so that delivery runs after the guard has been released.
    Sender sender;
    {
        Guard g(fn);
        if (!g || !fam_ready(f, idx, fn)) return;
        // The journal record carries the whole prefixed copy, that is, len characters plus the
        // length byte.
        journal_run(kJName, uint32_t(name_family(f)), idx, uint32_t(len), 0, copy, uint32_t(len + 1));
        sender.collect(f, idx);
    }
    sender.deliver(UM_NAME_SET, idx, copy, uint32_t(len + 1));
}

void fam_get_name(Fam f, TObjInx idx, char **buffer, const char *fn)
{
    // *buffer must have room for the name plus its terminator; only null pointers are checked.
    if (!buffer || !*buffer) {
        fail(SIGPOST_EINVAL, fn, "no buffer");
        return;
    }
    char text[kNameSlot];
    {
        Guard g(fn);
        if (!g || !fam_ready(f, idx, fn)) return;
        const int nf = name_family(f);
        if (S().name_set[nf][idx]) {
            const uint8_t *slot = S().names[nf][idx];
            std::memcpy(text, slot + 1, slot[0]);
            text[slot[0]] = '\0';
        } else {
            *std::to_chars(text, text + sizeof text - 1, unsigned(idx)).ptr = '\0';
        }
    }
    // The copy is made from the local text after the guard is released.
    std::memcpy(*buffer, text, std::strlen(text) + 1);
}

} // namespace sigpost
