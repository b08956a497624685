// KBD family: the keyboard queue.  No notifications: readers poll.
#include "queue.h"

using namespace sigpost;

extern "C" {

SIGPOST_API void KBDMSGCREATE(void)
{
    queue_create({kKbd}, __func__);
}
SIGPOST_API void KBDMSGDESTROY(void)
{
    queue_destroy({kKbd}, __func__);
}
SIGPOST_API void KBDMSGSETVALUE(TLCDData ch)
{
    queue_put(kKbd, ch, __func__);
}
SIGPOST_API TLCDData KBDMSGGETVALUE(void)
{
    return queue_take(kKbd, __func__);
}
SIGPOST_API uint8_t KBDMSGTESTGETVALUE(void)
{
    return queue_empty(kKbd, __func__);
}

} // extern "C"
