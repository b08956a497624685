// COM family: the serial in-queue (towards the controller program) and
// out-queue (from it).  CREATE and DESTROY act on both.
#include "queue.h"

using namespace sigpost;

extern "C" {

SIGPOST_API void COMMSGCREATE(void)
{
    queue_create({kComIn, kComOut}, __func__);
}

SIGPOST_API void COMMSGDESTROY(void)
{
    queue_destroy({kComIn, kComOut}, __func__);
}

SIGPOST_API void COMMSGSETINVALUE(TLCDData ch)
{
    queue_put(kComIn, ch, __func__);
}
SIGPOST_API TLCDData COMMSGGETINVALUE(void)
{
    return queue_take(kComIn, __func__);
}
SIGPOST_API uint8_t COMMSGTESTGETINVALUE(void)
{
    return queue_empty(kComIn, __func__);
}
SIGPOST_API void COMMSGSETOUTVALUE(TLCDData ch)
{
    queue_put(kComOut, ch, __func__);
}
SIGPOST_API TLCDData COMMSGGETOUTVALUE(void)
{
    return queue_take(kComOut, __func__);
}
SIGPOST_API uint8_t COMMSGTESTGETOUTVALUE(void)
{
    return queue_empty(kComOut, __func__);
}

} // extern "C"
