// Trace files: the changes of a set of signals over time, written as they
// come (a recording) or from a capture's rings (an export).  A writer gets
// the values at the start, then every change and every gap in time order,
// then the end.  Times are the capture's microseconds; a file counts from
// the header's origin.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sigtrace
{

struct TraceVar {
    std::string name; // no blanks: a column heading, a VCD reference
    bool digital = false;
};

struct TraceHeader {
    std::vector<TraceVar> vars;
    int64_t origin_us = 0;     // capture time of the file's time 0
    int64_t origin_wall_us = 0; // the same instant, microseconds since the epoch
};

class TraceWriter
{
  public:
    virtual ~TraceWriter() = default;
    // The value of each variable at the origin; nothing when unknown.
    virtual void Begin(const std::vector<std::optional<int32_t>> &initial) = 0;
    virtual void Change(int64_t t_us, int var, int32_t value) = 0;
    // Changes were lost between begin and end; lostTotal counts every change
    // lost since the start.  Comes before the changes of that span.
    virtual void Gap(int64_t begin_us, int64_t end_us, uint64_t lostTotal) = 0;
    // The end of the trace (no change comes after it); flushes.
    virtual void Finish(int64_t end_us) = 0;
    // The stream has failed (disk full, ...).
    virtual bool Failed() const = 0;
};

// Collects output and hands it to the stream in large pieces.
class OutputBuffer
{
  public:
    explicit OutputBuffer(std::ostream &out) : FOut(out) { FText.reserve(Chunk + 256); }
    ~OutputBuffer() { Flush(); }
    void Put(std::string_view s)
    {
        FText.append(s);
        if (FText.size() >= Chunk) Flush();
    }
    void Put(char c) { FText.push_back(c); }
    void PutInt(int64_t v);
    // Microseconds as seconds with six decimals.
    void PutSeconds(int64_t us);
    void Flush();
    bool Failed() const { return FOut.fail(); }

  private:
    static constexpr size_t Chunk = 1 << 16;
    std::ostream &FOut;
    std::string FText;
};

// A name made fit for a heading or a reference: letters, digits and "_";
// every other character becomes "_".
std::string SafeName(const std::string &name);

// The ISO 8601 local time of a wall-clock instant (microseconds since the epoch).
std::string WallTimeText(int64_t wall_us);

} // namespace sigtrace
