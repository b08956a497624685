// The calling thread's last error, in the manner of errno: a code and a text
// naming the export and the reason.  Nothing is printed or thrown.
#pragma once

namespace sigpost
{

extern thread_local int t_last_error;

inline void set_ok()
{
    t_last_error = 0;
}

// Sets the last error and its text ("<fn>: <reason>").
[[gnu::cold, gnu::format(printf, 3, 4)]] void fail(int code, const char *fn, const char *fmt, ...);

} // namespace sigpost
