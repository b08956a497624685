/*
 * Runs `sigpost record`. It rejects bad arguments before touching any file and checks that every
 * named signal can be read from the store. It then starts a sigtrace recorder and drives it from a
 * loop that waits on the store, dispatches what arrived and lets the recorder poll. The loop ends
 * on the deadline, the recorder being full or StopRequested, and the recorder is stopped in every
 * case before the summary line is printed.
 */
#include "record.h"

#include <chrono>
#include <cmath>

#include "cli.h"
#include "sigpost.h"
#include "trace/recorder.h"

namespace sigpost_cli {

int RunRecord(const RecordArgs &args, std::ostream &out, std::ostream &err)
{
    const auto usage = [&](const std::string &why) {
        err << "sigpost: record: " << why << "\n";
        return ExitUsage;
    };
    // Both given and both missing fail alike, so comparing the two has_value results catches
    // either case.
    if (args.csv.has_value() == args.vcd.has_value()) return usage("give one of --csv FILE and --vcd FILE");
    if (args.duration && !(std::isfinite(*args.duration) && *args.duration > 0))
        return usage("--duration must be a positive number of seconds");
    if (args.count && *args.count == 0) return usage("--count must be at least 1");
    const sigtrace::SignalListResult list = sigtrace::ParseSignalList(args.signalWords);
    if (!list.error.empty()) return usage(list.error);

    for (const sigtrace::SignalId id : list.ids) {
        if (sigtrace::ReadStoreValue(id)) continue;
        const std::string why = sigtrace::CheckInStore(id);
        err << "sigpost: record: " << why << "\n";
        // A family that is not there is not ready; an index outside it is bad input.
        return why.find("outside") == std::string::npos ? ExitNotReady : ExitUsage;
    }
    sigtrace::RecordRequest request;
    request.ids = list.ids;
    request.format = args.csv ? sigtrace::TraceFormat::Csv : sigtrace::TraceFormat::Vcd;
    request.path = args.csv ? *args.csv : *args.vcd;
    request.maxChanges = args.count.value_or(0);
    std::string error;
    const std::unique_ptr<sigtrace::Recorder> rec = sigtrace::Recorder::Start(request, error);
    if (!rec) return usage(error);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // Seconds become microseconds, so --duration 2.5 gives 2,500,000 µs; without --duration the
    // deadline is the clock's maximum and is never reached.
    const auto deadline =
        args.duration ? start + std::chrono::microseconds(int64_t(*args.duration * 1e6)) : clock::time_point::max();
    while (!StopRequested && !rec->Full()) {
        const auto now = clock::now();
        if (now >= deadline) break;
        // The +1 keeps a sub-millisecond remainder from truncating to a zero wait (0.4 ms left
        // gives 1 ms), and the 100 ms cap makes StopRequested be seen within about a tenth of a
        // second.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        sigpost_wait(int(std::min<int64_t>(left, 100)));
        sigpost_dispatch();
        rec->Poll();
    }
    const std::string failed = rec->Stop();
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    if (!failed.empty()) {
        err << "sigpost: record: " << failed << "\n";
        return 1;
    }
    out << "recorded " << rec->Changes() << " changes of " << request.ids.size() << " signals in " << seconds
        << " s to " << request.path;
    if (rec->Lost() > 0) out << "; " << rec->Lost() << " changes lost, marked as gaps";
    out << "\n";
    return ExitOk;
}

} // namespace sigpost_cli
