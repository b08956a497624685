// POS family: 16-bit positions with names.  Values are posted on change.
#include "errors.h"
#include "family.h"
#include "force.h"

using namespace sigpost;

extern "C" {

// POSMSGCREATE, POSMSGDESTROY, the next-index calls, ADDITEM, REMOVEITEM and the name calls pass
// straight to the shared family code with kPos and the export's own name, which that code uses
// when it reports an error.
SIGPOST_API void POSMSGCREATE(TObjInx MaxObjInx)
{
    fam_create(kPos, MaxObjInx, __func__);
}

SIGPOST_API void POSMSGDESTROY(void)
{
    fam_destroy(kPos, __func__);
}

SIGPOST_API int16_t POSMSGRETURNNEXTINX(void)
{
    return fam_return_next(kPos, __func__);
}

SIGPOST_API void POSMSGSETNEXTINX(TObjInx ObjInx)
{
    fam_set_next(kPos, ObjInx, __func__);
}

// A forced index keeps its forced value, and the call returns before anything changes. Setting the
// value it already holds posts nothing.
SIGPOST_API void POSMSGSETVALUE(TObjInx ObjInx, TPosVal Pval)
{
    Guard g(__func__);
    if (!g || !fam_ready(kPos, ObjInx, __func__)) return;
    if (force_holds(kPos, ObjInx, Pval)) return;
    uint16_t &cur = S().pos[ObjInx].Pval;
    if (cur == Pval) return;
    // The Posting mark goes up before the write: a program dying between the write and the posts
    // leaves every subscriber owed the new value.
    Posting posting(kPos, ObjInx);
    cur = Pval;
    // Posts go out only when the index has a subscriber list head.
    if (S().heads[kPos][ObjInx]) post_all(kPos, ObjInx, UM_POSITION_SET, Pval);
}

// Reposts the current value to every subscriber, changed or not, under the same Posting mark as a
// set.
SIGPOST_API void POSMSGQUERYVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    if (!g || !fam_ready(kPos, ObjInx, __func__)) return;
    Posting posting(kPos, ObjInx);
    post_all(kPos, ObjInx, UM_POSITION_SET, S().pos[ObjInx].Pval);
}

SIGPOST_API void POSMSGADDITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_add(kPos, ObjInx, WinHand, __func__);
}

SIGPOST_API void POSMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_remove(kPos, ObjInx, WinHand, __func__);
}

// A failed guard or readiness check returns 0, which looks the same as a stored zero.
SIGPOST_API TPosVal POSMSGGETVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    if (!g || !fam_ready(kPos, ObjInx, __func__)) return 0;
    return S().pos[ObjInx].Pval;
}

SIGPOST_API void POSMSGSETNAME(TObjInx ObjInx, const char *Nval)
{
    fam_set_name(kPos, ObjInx, Nval, __func__);
}

SIGPOST_API void POSMSGGETNAME(TObjInx ObjInx, char **NameStr)
{
    fam_get_name(kPos, ObjInx, NameStr, __func__);
}

} // extern "C"
