// Comma-separated values (RFC 4180): a heading row "time_s", one column per
// signal, "lost"; then one row per instant at which something changed, with
// every signal's value at that instant (empty while unknown).  time_s counts
// seconds from the origin, with six decimals; lost counts the changes lost so
// far, and a row at the start of each gap shows it rising.
#pragma once

#include "trace/trace_writer.h"

namespace sigtrace
{

class CsvWriter : public TraceWriter
{
  public:
    CsvWriter(std::ostream &out, TraceHeader header);
    void Begin(const std::vector<std::optional<int32_t>> &initial) override;
    void Change(int64_t t_us, int var, int32_t value) override;
    void Gap(int64_t begin_us, int64_t end_us, uint64_t lostTotal) override;
    void Finish(int64_t end_us) override;
    bool Failed() const override { return FOut.Failed(); }

  private:
    // Changes at one instant share a row: a row is written when time moves on.
    void MoveTo(int64_t t_us);
    void WriteRow();

    OutputBuffer FOut;
    TraceHeader FHeader;
    std::vector<std::optional<int32_t>> FValues;
    uint64_t FLost = 0;
    int64_t FRowTime = 0;
    bool FRowPending = false;
};

} // namespace sigtrace
