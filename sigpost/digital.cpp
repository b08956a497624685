// DIG family: digital bits with names.  Values are posted on change.
#include "errors.h"
#include "family.h"
#include "force.h"

using namespace sigpost;

extern "C" {

// Every export here delegates its checks to the shared family code, which takes the guard and
// reports failures through the last error.
SIGPOST_API void DIGMSGCREATE(TObjInx MaxObjInx)
{
    fam_create(kDig, MaxObjInx, __func__);
}

SIGPOST_API int16_t DIGMSGRETURNNEXTINX(void)
{
    return fam_return_next(kDig, __func__);
}

SIGPOST_API void DIGMSGSETNEXTINX(TObjInx ObjInx)
{
    fam_set_next(kDig, ObjInx, __func__);
}

SIGPOST_API void DIGMSGSETVALUE(TObjInx ObjInx, TDigVal Dval)
{
    Guard g(__func__);
    if (!g || !fam_ready(kDig, ObjInx, __func__)) return;
    // A forced index keeps the forced value in its table; the attempted write is only remembered
    // as the force's written value, and nothing is posted.
    if (force_holds(kDig, ObjInx, Dval)) return;
    uint8_t &cur = S().dig[ObjInx];
    // An unchanged value posts nothing, unlike QUERYVALUE below, which always posts.
    if (cur == Dval) return;
    // The Posting scope covers both the table write and the posts that follow it.
    Posting posting(kDig, ObjInx);
    cur = Dval;
    // post_all is called only when the index has a subscription list head.
    if (S().heads[kDig][ObjInx]) post_all(kDig, ObjInx, UM_DIGITAL_SET, Dval);
}

SIGPOST_API void DIGMSGQUERYVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    if (!g || !fam_ready(kDig, ObjInx, __func__)) return;
    Posting posting(kDig, ObjInx);
    post_all(kDig, ObjInx, UM_DIGITAL_SET, S().dig[ObjInx]);
}

SIGPOST_API void DIGMSGADDITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_add(kDig, ObjInx, WinHand, __func__);
}

SIGPOST_API void DIGMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_remove(kDig, ObjInx, WinHand, __func__);
}

SIGPOST_API void DIGMSGDESTROY(void)
{
    fam_destroy(kDig, __func__);
}

SIGPOST_API TDigVal DIGMSGGETVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    // On failure this returns dvFalse, the same as a real false, so callers tell the two apart
    // through sigpost_last_error.
    if (!g || !fam_ready(kDig, ObjInx, __func__)) return dvFalse;
    return S().dig[ObjInx];
}

SIGPOST_API void DIGMSGSETNAME(TObjInx ObjInx, const char *Nval)
{
    fam_set_name(kDig, ObjInx, Nval, __func__);
}

SIGPOST_API void DIGMSGGETNAME(TObjInx ObjInx, char **NameStr)
{
    fam_get_name(kDig, ObjInx, NameStr, __func__);
}

} // extern "C"
