// ULTRA family: ultrasonic timer value, strobe and name per channel.  A
// change of either value or strobe sends both (a TUltraValue copy).
#include "errors.h"
#include "family.h"
#include "force.h"

using namespace sigpost;

namespace
{

// Copies the channel's value and strobe and notes its subscribers (mutex
// held); the caller delivers the copy once the mutex is released.
void collect_ultra(TObjInx idx, Sender &sender, TUltraValue &copy)
{
    // Both fields are read under the mutex, so the value and strobe sent are a pair even if
    // another program changes one before delivery.
    copy.Strobe = S().ultra[idx].strobe;
    copy.TimerVal = S().ultra[idx].Pval;
    sender.collect(kUltra, idx);
}

} // namespace

extern "C" {

SIGPOST_API void ULTRAMSGCREATE(TObjInx MaxObjInx)
{
    fam_create(kUltra, MaxObjInx, __func__);
}

SIGPOST_API void ULTRAMSGDESTROY(void)
{
    fam_destroy(kUltra, __func__);
}

SIGPOST_API int16_t ULTRAMSGRETURNNEXTINX(void)
{
    return fam_return_next(kUltra, __func__);
}

SIGPOST_API void ULTRAMSGSETNEXTINX(TObjInx ObjInx)
{
    fam_set_next(kUltra, ObjInx, __func__);
}

SIGPOST_API void ULTRAMSGSETVALUE(TObjInx ObjInx, TUltraVal Pval)
{
    Sender sender;
    // copy is filled only on the path that reaches delivery; every early return leaves before copy
    // is used.
    TUltraValue copy;
    {
        Guard g(__func__);
        if (!g || !fam_ready(kUltra, ObjInx, __func__)) return;
        // When force_holds reports the channel held, or the value is unchanged, nothing is stored
        // or sent.
        if (force_holds(kUltra, ObjInx, Pval) || S().ultra[ObjInx].Pval == Pval) return;
        S().ultra[ObjInx].Pval = Pval;
        collect_ultra(ObjInx, sender, copy);
    }
    // Delivery runs after the Guard's scope has closed, so subscribers are messaged without the
    // store mutex held.
    sender.deliver(UM_ULTR_SET, ObjInx, &copy, sizeof copy);
}

SIGPOST_API void ULTRAMSGQUERYVALUE(TObjInx ObjInx)
{
    Sender sender;
    TUltraValue copy;
    {
        Guard g(__func__);
        if (!g || !fam_ready(kUltra, ObjInx, __func__)) return;
        // A query sends the current pair to every subscriber even when nothing changed.
        collect_ultra(ObjInx, sender, copy);
    }
    sender.deliver(UM_ULTR_SET, ObjInx, &copy, sizeof copy);
}

SIGPOST_API void ULTRAMSGADDITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_add(kUltra, ObjInx, WinHand, __func__);
}

SIGPOST_API void ULTRAMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_remove(kUltra, ObjInx, WinHand, __func__);
}

SIGPOST_API TUltraVal ULTRAMSGGETVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    // 0 comes back both when the store or family is not ready and for a stored 0.
    if (!g || !fam_ready(kUltra, ObjInx, __func__)) return 0;
    return S().ultra[ObjInx].Pval;
}

SIGPOST_API void ULTRAMSGSETNAME(TObjInx ObjInx, const char *Nval)
{
    fam_set_name(kUltra, ObjInx, Nval, __func__);
}

SIGPOST_API void ULTRAMSGGETNAME(TObjInx ObjInx, char **NameStr)
{
    fam_get_name(kUltra, ObjInx, NameStr, __func__);
}

SIGPOST_API TDigVal ULTRAMSGGETSTROBE(TObjInx ObjInx)
{
    Guard g(__func__);
    // dvFalse comes back both when the store or family is not ready and for a stored false strobe.
    if (!g || !fam_ready(kUltra, ObjInx, __func__)) return dvFalse;
    return S().ultra[ObjInx].strobe;
}

SIGPOST_API void ULTRAMSGSETSTROBE(TObjInx ObjInx, TDigVal Strobe)
{
    Sender sender;
    TUltraValue copy;
    {
        Guard g(__func__);
        if (!g || !fam_ready(kUltra, ObjInx, __func__)) return;
        // Only an unchanged strobe suppresses the message; the strobe is not passed through
        // force_holds.
        if (S().ultra[ObjInx].strobe == Strobe) return;
        S().ultra[ObjInx].strobe = Strobe;
        collect_ultra(ObjInx, sender, copy);
    }
    sender.deliver(UM_ULTR_SET, ObjInx, &copy, sizeof copy);
}

} // extern "C"
