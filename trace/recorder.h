// A recording: every change of chosen signals streamed to a trace file as it
// arrives, without a window.  The program's dispatch loop drives it (the
// sigpost tool's own loop, or the simulator's event loop for a scenario):
// after each sigpost_dispatch() a Poll() writes what arrived, and Stop()
// closes the file cleanly.  Changes lost on the way are written into the
// file as a gap.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "trace/capture.h"
#include "trace/export.h"

namespace sigtrace
{

struct RecordRequest {
    std::vector<SignalId> ids;
    TraceFormat format = TraceFormat::Vcd;
    std::string path;
    // Stop after this many changes (0 = no limit); the values at the start
    // are not counted.
    uint64_t maxChanges = 0;
};

class Recorder
{
  public:
    // Opens the file and subscribes to every signal; nothing and the reason
    // in error when a signal is not in the store or the file cannot be made.
    static std::unique_ptr<Recorder> Start(const RecordRequest &request, std::string &error);
    ~Recorder(); // stops, if Stop was not called

    // Writes the changes dispatched since the last call, and a gap when some
    // were lost.
    void Poll();
    // True once maxChanges changes are written.
    bool Full() const { return FRequest.maxChanges != 0 && FWritten >= FRequest.maxChanges; }
    // Polls a last time, writes the end and closes the file; empty on
    // success, else why the file is not whole.  Further calls do nothing.
    std::string Stop();

    uint64_t Changes() const { return FWritten; }
    uint64_t Lost() const { return FCapture.Lost(); }
    const RecordRequest &Request() const { return FRequest; }

  private:
    explicit Recorder(const RecordRequest &request);

    struct Pending {
        int64_t t_us;
        int channel;
        int32_t value;
    };
    RecordRequest FRequest;
    Capture FCapture;
    std::ofstream FFile;
    std::unique_ptr<TraceWriter> FWriter;
    std::vector<Pending> FPending;
    uint64_t FWritten = 0;
    bool FStopped = false;
};

} // namespace sigtrace
