// LCD family: lines of 21 positions (0..19 shown).  A single character is
// sent, a string and a query are posted; the message's LParam is the live
// line in the receiver's own mapping.
#include <cstring>

#include "errors.h"
#include "family.h"

using namespace sigpost;

extern "C" {

SIGPOST_API void LCDMSGCREATE(TObjInx MaxObjInx)
{
    fam_create(kLcd, MaxObjInx, __func__);
}

SIGPOST_API void LCDMSGDESTROY(void)
{
    fam_destroy(kLcd, __func__);
}

SIGPOST_API void LCDMSGSETNEXTINX(TObjInx ObjInx)
{
    fam_set_next(kLcd, ObjInx, __func__);
}

SIGPOST_API int16_t LCDMSGRETURNNEXTINX(void)
{
    return fam_return_next(kLcd, __func__);
}

SIGPOST_API void LCDMSGSETVALUE(TObjInx ObjInx, TLCDCol Col, TLCDData Cval)
{
    Sender sender;
    {
        Guard g(__func__);
        if (!g || !fam_ready(kLcd, ObjInx, __func__)) return;
        // The position is checked only after the line index, so a bad line is reported first.
        if (Col >= LCD_LINE_POSITIONS) {
            fail(SIGPOST_EBADINDEX, __func__, "position %u outside 0..%u", unsigned(Col),
                 LCD_LINE_POSITIONS - 1);
            return;
        }
        char &cur = S().lcd[ObjInx][Col];
        // Rewriting the same character notifies nobody.
        if (cur == Cval) return;
        cur = Cval;
        // Subscribers are collected under the guard, and the message is sent only after the
        // guard's scope ends.
        sender.collect(kLcd, ObjInx);
    }
    sender.deliver(UM_LCD_SET, ObjInx, nullptr, 0);
}

SIGPOST_API void LCDMSGSETSTRING(TObjInx ObjInx, TLCDCol Col, uint8_t sizeCh, const TLCDData *pCh)
{
    Guard g(__func__);
    if (!g || !fam_ready(kLcd, ObjInx, __func__)) return;
    // A sizeCh of 0 with a null pCh is accepted and changes nothing.
    if (sizeCh && !pCh) {
        fail(SIGPOST_EINVAL, __func__, "no characters");
        return;
    }
    // Positions beyond the line are skipped and their characters not read.
    const unsigned n = Col < LCD_LINE_POSITIONS ? std::min<unsigned>(sizeCh, LCD_LINE_POSITIONS - Col) : 0;
    // For example, with Col 18 and sizeCh 10 on a 21-position line, n is 3; a Col of 21 or more
    // gives an n of 0 and returns at once, as does text identical to what is already there.
    if (n == 0 || std::memcmp(S().lcd[ObjInx] + Col, pCh, n) == 0) return;
    Posting posting(kLcd, ObjInx);
    // The journal writes the n characters at Col of line ObjInx, inside the Posting scope that the
    // post below shares.
    journal_run(kJLcdString, kLcd, ObjInx, Col, n, pCh, n);
    post_all(kLcd, ObjInx, UM_LCD_SET, 0);
}

SIGPOST_API void LCDMSGQUERYVALUE(TObjInx ObjInx)
{
    Guard g(__func__);
    if (!g || !fam_ready(kLcd, ObjInx, __func__)) return;
    Posting posting(kLcd, ObjInx);
    // A query posts to every subscriber even when nothing changed.
    post_all(kLcd, ObjInx, UM_LCD_SET, 0);
}

SIGPOST_API void LCDMSGADDITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_add(kLcd, ObjInx, WinHand, __func__);
}

SIGPOST_API void LCDMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand)
{
    fam_remove(kLcd, ObjInx, WinHand, __func__);
}

SIGPOST_API TLCDData LCDMSGGETVALUE(TObjInx ObjInx, TLCDCol Col)
{
    Guard g(__func__);
    if (!g || !fam_ready(kLcd, ObjInx, __func__)) return 0;
    if (Col >= LCD_LINE_POSITIONS) {
        fail(SIGPOST_EBADINDEX, __func__, "position %u outside 0..%u", unsigned(Col), LCD_LINE_POSITIONS - 1);
        return 0;
    }
    // A failure returns 0 as well, so only sigpost_last_error distinguishes it from a stored 0.
    return S().lcd[ObjInx][Col];
}

SIGPOST_API int16_t LCDMSGTESTITEM(TObjInx ObjInx)
{
    Guard g(__func__);
    if (!g || !fam_ready(kLcd, ObjInx, __func__)) return 0;
    const uint32_t n = list_count(kLcd, ObjInx);
    // The count is clamped to 32767 to fit int16_t; a failure also returns 0, the same as an index
    // with no subscribers.
    return int16_t(n > 32767 ? 32767 : n);
}

} // extern "C"
