// ANA family: 16-bit signed analog values, no names.  Values are posted on change.
#include "errors.h"
#include "family.h"
#include "force.h"

using namespace sigpost;

extern "C" {

SIGPOST_API void ANAMSGCREATE(TObjInx MaxObjInx)
{
    fam_create(kAna, MaxObjInx, __func__);
}

SIGPOST_API void ANAMSGDESTROY(void)
{
    fam_destroy(kAna, __func__);
}

SIGPOST_API void ANAMSGSETNEXTINX(TObjInx ObjInx)
{
    fam_set_next(kAna, ObjInx, __func__);
}

SIGPOST_API int16_t ANAMSGRETURNNEXTINX(void)
{
    return fam_return_next(kAna, __func__);
}

SIGPOST_API void ANAMSGSETVALUE(TObjInx ObjInx, TAnaVal Aval)
{
    Guard g(__func__);
    if (!g || !fam_ready(kAna, ObjInx, __func__)) return;
    // When force_holds returns true, the write is dropped: the stored value and the subscribers
    // stay unchanged.
    if (force_holds(kAna, ObjInx, uint16_t(Aval))) return;
    int16_t &cur = S().ana[ObjInx];
    // An equal value posts nothing, so subscribers hear only changes.
    if (cur == Aval) return;
    Posting posting(kAna, ObjInx);
    cur = Aval;
    // The value is posted as its 16-bit pattern: -1 goes out as 0xFFFF, and mes_ana_value turns it
    // back into -1. Nothing is posted when the signal has no subscriber head.
    if (S().heads[kAna][ObjInx]) post_all(kAna, ObjInx, UM_ANALOG_SET, uint16_t(Aval));
}

SIGPOST_API void ANAMSGQUERYVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    if (!g || !fam_ready(kAna, ObjInx, __func__)) return;
    Posting posting(kAna, ObjInx);
    // Posts the current value even when it has not changed.
    post_all(kAna, ObjInx, UM_ANALOG_SET, uint16_t(S().ana[ObjInx]));
}

SIGPOST_API void ANAMSGADDITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_add(kAna, ObjInx, WinHand, __func__);
}

SIGPOST_API void ANAMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_remove(kAna, ObjInx, WinHand, __func__);
}

SIGPOST_API TAnaVal ANAMSGGETVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    // A signal that is not ready reads as 0, the same as a stored 0.
    if (!g || !fam_ready(kAna, ObjInx, __func__)) return 0;
    return S().ana[ObjInx];
}

} // extern "C"
