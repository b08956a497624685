// A capture's rings written as one trace: every change of every channel in
// time order, with the gaps of the span.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "trace/capture.h"
#include "trace/trace_writer.h"

namespace sigtrace
{

enum class TraceFormat { Csv, Vcd };

// The format a file name's extension asks for (".csv", ".vcd", any case).
std::optional<TraceFormat> FormatForPath(const std::string &path);

// The variable of a channel: its compact name, and the store's name after it
// when the signal has one ("dig37_IStart").
TraceVar VarFor(SignalId id, const std::string &storeName);

// The header for the capture's channels with the file's time 0 at origin_us.
TraceHeader HeaderFor(const Capture &capture, int64_t origin_us);

std::unique_ptr<TraceWriter> MakeWriter(TraceFormat format, std::ostream &out, TraceHeader header);

// Writes [t0, t1] of the capture: the values held at t0 (unknown where a
// ring no longer reaches back that far), the changes after t0 up to t1 and
// the gaps that touch the span.
void ExportSpan(const Capture &capture, int64_t t0, int64_t t1, TraceWriter &writer);

// The span every ring covers, from the oldest change any ring still holds
// to now; nothing when no ring holds a change.
std::optional<std::pair<int64_t, int64_t>> WholeSpan(const Capture &capture);

// Exports to a file; empty on success, else why it failed.
std::string ExportFile(const Capture &capture, int64_t t0, int64_t t1, const std::string &path,
                       TraceFormat format);

} // namespace sigtrace
