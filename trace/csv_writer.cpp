/*
 * Buffers one row at a time. Change and Gap set the values and the lost count for the current
 * instant through MoveTo, which writes the pending row only when time moves on, so several changes
 * at one time become a single row.
 */
#include "trace/csv_writer.h"

#include <algorithm>

namespace sigtrace
{

CsvWriter::CsvWriter(std::ostream &out, TraceHeader header)
    : FOut(out), FHeader(std::move(header)), FValues(FHeader.vars.size())
{
}

void CsvWriter::Begin(const std::vector<std::optional<int32_t>> &initial)
{
    FOut.Put("time_s");
    for (const TraceVar &v : FHeader.vars) {
        FOut.Put(',');
        FOut.Put(SafeName(v.name)); // no quotes needed: letters, digits, "_"
    }
    FOut.Put(",lost\r\n");
    for (size_t i = 0; i < FValues.size() && i < initial.size(); ++i)
        FValues[i] = initial[i];
    FRowTime = FHeader.origin_us;
    FRowPending = true;
}

void CsvWriter::MoveTo(int64_t t_us)
{
    // Times earlier than the pending row are clamped to it, so rows never go back. Begin's pending
    // row sits at the origin, so a change exactly at the origin overwrites the initial value
    // instead of adding a row.
    t_us = std::max(t_us, FRowTime);
    if (FRowPending && t_us == FRowTime) return;
    if (FRowPending) WriteRow();
    FRowTime = t_us;
    FRowPending = true;
}

void CsvWriter::WriteRow()
{
    FOut.PutSeconds(FRowTime - FHeader.origin_us);
    for (const std::optional<int32_t> &v : FValues) {
        FOut.Put(',');
        if (v) FOut.PutInt(*v);
    }
    FOut.Put(',');
    FOut.PutInt(int64_t(FLost));
    FOut.Put("\r\n");
    FRowPending = false;
}

void CsvWriter::Change(int64_t t_us, int var, int32_t value)
{
    MoveTo(t_us);
    FValues[size_t(var)] = value;
}

void CsvWriter::Gap(int64_t begin_us, int64_t, uint64_t lostTotal)
{
    MoveTo(begin_us);
    FLost = lostTotal;
}

void CsvWriter::Finish(int64_t)
{
    if (FRowPending) WriteRow();
    FOut.Flush();
}

} // namespace sigtrace
