/*
 * Writes a VCD file in one pass, with a header, initial values, and then changes and gaps. Time
 * stamps never go backwards, and a stamp is written only when the file time changes. Gap opens the
 * gap wire and records when it should close. A later Change, Gap or Finish then closes it once the
 * trace moves past that end.
 */
#include "trace/vcd_writer.h"

#include <algorithm>

namespace sigtrace
{

std::string VcdCode(int n)
{
    // 92 characters: "!" .. "~" without "#" and "$".
    static const std::string Digits = [] {
        std::string d;
        for (char c = '!'; c <= '~'; ++c)
            if (c != '#' && c != '$') d += c;
        return d;
    }();
    std::string code;
    do {
        // The code is in base 92 with the least significant digit first. Codes 0..91 are one
        // character, and 92 gives Digits[0] then Digits[1].
        code += Digits[size_t(n) % Digits.size()];
        n = int(size_t(n) / Digits.size());
    } while (n > 0);
    return code;
}

VcdWriter::VcdWriter(std::ostream &out, TraceHeader header) : FOut(out), FHeader(std::move(header))
{
    const int n = int(FHeader.vars.size());
    // Two extra codes are made: n for the gap wire and n+1 for the lost count.
    for (int i = 0; i < n + 2; ++i)
        FCodes.push_back(VcdCode(i));
}

void VcdWriter::Begin(const std::vector<std::optional<int32_t>> &initial)
{
    FOut.Put("$date ");
    FOut.Put(WallTimeText(FHeader.origin_wall_us));
    FOut.Put(" $end\n$version panelsim trace $end\n");
    FOut.Put("$comment gap is 1 where changes were lost; lost counts them $end\n");
    FOut.Put("$timescale 1 us $end\n$scope module store $end\n");
    const int n = int(FHeader.vars.size());
    for (int i = 0; i < n; ++i) {
        FOut.Put(FHeader.vars[size_t(i)].digital ? "$var wire 1 " : "$var real 64 ");
        FOut.Put(FCodes[size_t(i)]);
        FOut.Put(' ');
        FOut.Put(SafeName(FHeader.vars[size_t(i)].name));
        FOut.Put(" $end\n");
    }
    FOut.Put("$var wire 1 " + FCodes[size_t(n)] + " gap $end\n");
    FOut.Put("$var real 64 " + FCodes[size_t(n + 1)] + " lost $end\n");
    FOut.Put("$upscope $end\n$enddefinitions $end\n");
    // FTime is still -1 here, so this always writes #0.
    Time(FHeader.origin_us);
    FOut.Put("$dumpvars\n");
    for (int i = 0; i < n; ++i) {
        const std::optional<int32_t> v = size_t(i) < initial.size() ? initial[size_t(i)] : std::nullopt;
        if (v)
            Value(i, *v);
        else if (FHeader.vars[size_t(i)].digital)
            FOut.Put("x" + FCodes[size_t(i)] + "\n");
    }
    FOut.Put("0" + FCodes[size_t(n)] + "\n");
    FOut.Put("r0 " + FCodes[size_t(n + 1)] + "\n");
    FOut.Put("$end\n");
}

void VcdWriter::Time(int64_t t_us)
{
    // Earlier times are pulled up to the last stamp, and times before the origin are pulled up to
    // 0. With origin 1000 and last stamp 50, time 1020 stays at #50.
    const int64_t t = std::max<int64_t>(t_us - FHeader.origin_us, FTime < 0 ? 0 : FTime);
    if (t == FTime) return;
    FTime = t;
    FOut.Put('#');
    FOut.PutInt(t);
    FOut.Put('\n');
}

void VcdWriter::Value(int var, int32_t value)
{
    const std::string &code = FCodes[size_t(var)];
    if (FHeader.vars[size_t(var)].digital) {
        FOut.Put(value != 0 ? '1' : '0');
    } else {
        FOut.Put('r');
        FOut.PutInt(value);
        FOut.Put(' ');
    }
    FOut.Put(code);
    FOut.Put('\n');
}

void VcdWriter::CloseGap(int64_t before_us)
{
    // The gap stays open for events at or before its end. It closes at its end time, clamped by
    // Time.
    if (!FGapOpen || before_us <= FGapEnd) return;
    FGapOpen = false;
    Time(FGapEnd);
    FOut.Put("0" + FCodes[FHeader.vars.size()] + "\n");
}

void VcdWriter::Change(int64_t t_us, int var, int32_t value)
{
    // A change inside an open gap's span leaves the gap at 1.
    CloseGap(t_us);
    Time(t_us);
    Value(var, value);
}

void VcdWriter::Gap(int64_t begin_us, int64_t end_us, uint64_t lostTotal)
{
    // begin_us+1 closes an earlier gap that ended at or before this begin, so the wire drops and
    // rises at the same stamp. An overlapping gap stays open and takes the new end.
    CloseGap(begin_us + 1);
    Time(begin_us);
    const size_t n = FHeader.vars.size();
    FOut.Put("1" + FCodes[n] + "\n");
    FOut.Put('r');
    FOut.PutInt(int64_t(lostTotal));
    FOut.Put(" " + FCodes[n + 1] + "\n");
    FGapOpen = true;
    // An end before the begin is treated as the begin.
    FGapEnd = std::max(begin_us, end_us);
}

void VcdWriter::Finish(int64_t end_us)
{
    // FGapEnd+1 makes sure any open gap is closed before the end.
    CloseGap(std::max(end_us, FGapEnd + 1));
    // A time stamp after the last change: readers that count samples up to
    // the next stamp show the last values too.
    const int64_t lastChange = FHeader.origin_us + std::max<int64_t>(FTime, 0);
    // lastChange is back in capture time. With origin 1000, last stamp 50 and end 1040, the final
    // stamp is #51.
    Time(std::max(end_us, lastChange + 1));
    FOut.Flush();
}

} // namespace sigtrace
