/*
 * Formats the text pieces that trace writers put out. OutputBuffer holds text until it grows to a
 * chunk or Flush is called, and then writes it and flushes the stream. Numbers, seconds, safe
 * names and wall-clock times are each turned into text.
 */
#include "trace/trace_writer.h"

#include <charconv>
#include <ctime>

namespace sigtrace
{

void OutputBuffer::PutInt(int64_t v)
{
    // 24 characters hold any int64_t, which needs at most 20 with its sign.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    FText.append(digits, r.ptr);
}

void OutputBuffer::PutSeconds(int64_t us)
{
    // The sign is written first so that the digits below handle only a magnitude: -250 gives
    // "-0.000250".
    if (us < 0) {
        Put('-');
        us = -us;
    }
    PutInt(us / 1000000);
    char frac[8] = {'.'};
    int64_t rest = us % 1000000;
    // The fraction is filled from its last digit back, always with six digits: 1500000 gives
    // "1.500000".
    for (int i = 6; i >= 1; --i) {
        frac[i] = char('0' + rest % 10);
        rest /= 10;
    }
    FText.append(frac, 7);
}

void OutputBuffer::Flush()
{
    if (FText.empty()) return;
    FOut.write(FText.data(), std::streamsize(FText.size()));
    FOut.flush();
    FText.clear();
}

std::string SafeName(const std::string &name)
{
    std::string s = name;
    for (char &c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '_';
    return s;
}

std::string WallTimeText(int64_t wall_us)
{
    // The microseconds are dropped and the seconds are shown in local time, with the UTC offset
    // added by %z.
    const time_t secs = time_t(wall_us / 1000000);
    tm local{};
    localtime_r(&secs, &local);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

} // namespace sigtrace
