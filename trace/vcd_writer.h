// IEEE 1364 value change dump.  Digital signals are one-bit wires; the
// others are real variables holding their integer values (waveform viewers
// draw those as analog curves).  Two more variables tell of lost changes:
// the wire "gap" is 1 over each span in which changes were lost, the real
// "lost" counts them.  Times are microseconds ($timescale 1 us); the dump
// starts at #0 and ends with a time stamp of its own, so the last values
// hold for a visible while.
#pragma once

#include "trace/trace_writer.h"

namespace sigtrace
{

// The identifier code of variable n: printable characters without "#" and
// "$", which some readers take for a time stamp or a keyword.
std::string VcdCode(int n);

class VcdWriter : public TraceWriter
{
  public:
    VcdWriter(std::ostream &out, TraceHeader header);
    void Begin(const std::vector<std::optional<int32_t>> &initial) override;
    void Change(int64_t t_us, int var, int32_t value) override;
    void Gap(int64_t begin_us, int64_t end_us, uint64_t lostTotal) override;
    void Finish(int64_t end_us) override;
    bool Failed() const override { return FOut.Failed(); }

  private:
    void Time(int64_t t_us);
    void Value(int var, int32_t value);
    void CloseGap(int64_t before_us);

    OutputBuffer FOut;
    TraceHeader FHeader;
    std::vector<std::string> FCodes; // vars, then gap, then lost
    int64_t FTime = -1;              // last time stamp written (file time)
    bool FGapOpen = false;
    int64_t FGapEnd = 0;
};

} // namespace sigtrace
