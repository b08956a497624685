/*
 * Keeps each thread's last error code and message, in the manner of errno, and turns codes into
 * fixed texts. fail records a code and formats "<fn>: <reason>" into a thread-local buffer.
 * sigpost_last_error and sigpost_last_error_message read these back on the same thread, and
 * sigpost_error_text maps any code to a static description.
 */
#include "errors.h"

#include <cstdarg>
#include <cstdio>

#include "sigpost.h"

namespace sigpost
{

// Initial-exec: the success path of every export writes it.
thread_local int t_last_error __attribute__((tls_model("initial-exec"))) = 0;
// Per thread, so failures on concurrent threads never overwrite each other's text; a reason longer
// than the 640 bytes is cut by vsnprintf.
static thread_local char t_text[640];

void fail(int code, const char *fn, const char *fmt, ...)
{
    t_last_error = code;
    int n = std::snprintf(t_text, sizeof t_text, "%s: ", fn);
    // When snprintf fails or the export name alone fills the buffer, the reason is dropped but the
    // code set above stays.
    if (n < 0 || n >= int(sizeof t_text)) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(t_text + n, sizeof t_text - n, fmt, ap);
    va_end(ap);
}

} // namespace sigpost

using namespace sigpost;

extern "C" {

SIGPOST_API int sigpost_last_error(void)
{
    return t_last_error;
}

SIGPOST_API const char *sigpost_last_error_message(void)
{
    // After a success resets the code this returns "" although the buffer still holds the old
    // text; the returned pointer's text changes with the thread's next failure.
    return t_last_error ? t_text : "";
}

SIGPOST_API const char *sigpost_error_text(int code)
{
    switch (code) {
    case 0:
        return "no error";
    case SIGPOST_ENOSTORE:
        return "the signal store could not be attached";
    case SIGPOST_ENOTCREATED:
        return "the family or queue was never created, or was destroyed";
    case SIGPOST_EBADINDEX:
        return "index outside the family";
    case SIGPOST_EEMPTY:
        return "the queue is empty";
    case SIGPOST_EFULL:
        return "no room left";
    case SIGPOST_EINVAL:
        return "invalid argument";
    case SIGPOST_EBADWINDOW:
        return "not a window of this program";
    case SIGPOST_ENOWINDOWS:
        return "the window registry is full";
    case SIGPOST_ETIMEDOUT:
        return "timed out";
    case SIGPOST_EBUSY:
        return "another program is the store's simulator";
    case SIGPOST_ENOSIM:
        return "no simulator is attached to the store";
    default:
        return "unknown error";
    }
}

} // extern "C"
