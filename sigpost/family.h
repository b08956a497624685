// What the indexed families (DIG, POS, ANA, LCD, ULTRA) share: the creation
// guard, the NextIndex counter, subscriptions, names and the checks of every
// export.  Each family's module keeps only what differs.
#pragma once

#include "mailbox.h"
#include "store.h"

namespace sigpost
{

[[gnu::cold]] void fam_fail(Fam f, uint32_t idx, const char *fn);

// True when the family exists and idx is one of its indexes (mutex held);
// otherwise sets the last error.
inline bool fam_ready(Fam f, uint32_t idx, const char *fn)
{
    const FamState st = fam_state(f);
    if (st.created && idx < st.size && idx < kMaxEntries) [[likely]]
        return true;
    fam_fail(f, idx, fn);
    return false;
}

void fam_create(Fam f, TObjInx n, const char *fn);
void fam_destroy(Fam f, const char *fn);
int16_t fam_return_next(Fam f, const char *fn);
void fam_set_next(Fam f, TObjInx v, const char *fn);
// ADDITEM: NextIndex + 1, or for the LCD family index + 1.
void fam_add(Fam f, TObjInx idx, TWinHand hwnd, const char *fn);
void fam_remove(Fam f, TObjInx idx, TWinHand hwnd, const char *fn);
// SETNAME: stores the text cut to 255 characters and sends UM_NAME_SET to
// every subscriber, changed or not.
void fam_set_name(Fam f, TObjInx idx, const char *text, const char *fn);
void fam_get_name(Fam f, TObjInx idx, char **buffer, const char *fn);

} // namespace sigpost
