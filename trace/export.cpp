/*
 * Picks a writer from the file extension, builds its header from the capture's channels and
 * streams a span through it. ExportSpan merges the channels' rings with a min-heap holding each
 * channel's next change, keyed by (time, channel), so changes at equal times go out in channel
 * order. Each gap is emitted before the first change at or after its begin. ExportFile wraps this
 * with an output file and reports any failure as text.
 */
#include "trace/export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <queue>

#include "trace/csv_writer.h"
#include "trace/vcd_writer.h"

namespace sigtrace
{

std::optional<TraceFormat> FormatForPath(const std::string &path)
{
    const size_t dot = path.rfind('.');
    // A dot after the last slash belongs to a directory name, so for example "run.d/trace" has no
    // format.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == "csv") return TraceFormat::Csv;
    if (ext == "vcd") return TraceFormat::Vcd;
    return std::nullopt;
}

TraceVar VarFor(SignalId id, const std::string &storeName)
{
    std::string name = CompactName(id);
    if (!storeName.empty()) name += "_" + storeName;
    return {SafeName(name), IsDigital(id.kind)};
}

TraceHeader HeaderFor(const Capture &capture, int64_t origin_us)
{
    TraceHeader h;
    for (int c = 0; c < capture.Channels(); ++c)
        h.vars.push_back(VarFor(capture.Id(c), StoreName(capture.Id(c))));
    h.origin_us = origin_us;
    // The wall-clock time of the file's time 0: the capture's start plus the offset origin_us.
    h.origin_wall_us = capture.StartWallMicros() + origin_us;
    return h;
}

std::unique_ptr<TraceWriter> MakeWriter(TraceFormat format, std::ostream &out, TraceHeader header)
{
    if (format == TraceFormat::Csv) return std::make_unique<CsvWriter>(out, std::move(header));
    // Every format other than Csv gets the VCD writer.
    return std::make_unique<VcdWriter>(out, std::move(header));
}

void ExportSpan(const Capture &capture, int64_t t0, int64_t t1, TraceWriter &writer)
{
    const int n = capture.Channels();
    std::vector<std::optional<int32_t>> initial(static_cast<size_t>(n));
    // Next change of each channel, merged by (time, channel).
    using Head = std::pair<int64_t, int>;
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    std::vector<uint64_t> next(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        const ChangeRing &ring = capture.Ring(c);
        initial[size_t(c)] = ring.ValueAt(t0);
        // Changes exactly at t0 are part of the initial values.
        uint64_t s = ring.LowerBound(t0 + 1);
        next[size_t(c)] = s;
        if (s < ring.EndSeq() && ring.TimeAt(s) <= t1) heads.push({ring.TimeAt(s), c});
    }
    writer.Begin(initial);
    uint64_t lostBefore = 0;
    std::vector<Gap> gaps;
    for (const Gap &g : capture.Gaps()) {
        // Gaps that end before the span only raise the lost count the writer starts from, and gaps
        // beginning after t1 are left out.
        if (g.end_us < t0)
            lostBefore += g.lost;
        else if (g.begin_us <= t1)
            gaps.push_back(g);
    }
    size_t gi = 0;
    uint64_t lost = lostBefore;
    const auto gapsUpTo = [&](int64_t t) {
        for (; gi < gaps.size() && gaps[gi].begin_us <= t; ++gi) {
            lost += gaps[gi].lost;
            // A gap that began before t0 is reported at t0, because the writer has no earlier
            // time.
            writer.Gap(std::max(gaps[gi].begin_us, t0), gaps[gi].end_us, lost);
        }
    };
    while (!heads.empty()) {
        const auto [t, c] = heads.top();
        heads.pop();
        gapsUpTo(t);
        const ChangeRing &ring = capture.Ring(c);
        uint64_t &s = next[size_t(c)];
        writer.Change(t, c, ring.At(s).value);
        ++s;
        // Only this channel's next change up to t1 is queued, so the heap never holds more than
        // one entry per channel.
        if (s < ring.EndSeq() && ring.TimeAt(s) <= t1) heads.push({ring.TimeAt(s), c});
    }
    gapsUpTo(t1);
    writer.Finish(t1);
}

std::optional<std::pair<int64_t, int64_t>> WholeSpan(const Capture &capture)
{
    std::optional<int64_t> first;
    for (int c = 0; c < capture.Channels(); ++c) {
        const ChangeRing &ring = capture.Ring(c);
        if (ring.Empty()) continue;
        const int64_t t = ring.TimeAt(ring.FirstSeq());
        first = first ? std::min(*first, t) : t;
    }
    if (!first) return std::nullopt;
    // The end is clamped so the span never runs backwards.
    return std::make_pair(*first, std::max(*first, capture.Now()));
}

std::string ExportFile(const Capture &capture, int64_t t0, int64_t t1, const std::string &path, TraceFormat format)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + path + ": " + std::strerror(errno);
    const std::unique_ptr<TraceWriter> writer = MakeWriter(format, out, HeaderFor(capture, t0));
    ExportSpan(capture, t0, t1, *writer);
    out.close();
    // The check comes after close, so a failure while flushing the file is reported too.
    if (writer->Failed() || out.fail()) return "writing " + path + " failed";
    return {};
}

} // namespace sigtrace
