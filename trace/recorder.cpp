#include "trace/recorder.h"

#include <cerrno>
#include <cstring>

namespace sigtrace
{

namespace
{
// The recorder keeps nothing in its rings but each signal's last value.
constexpr size_t RecorderRing = ChangeRing::BlockSize;
} // namespace

Recorder::Recorder(const RecordRequest &request) : FRequest(request), FCapture(RecorderRing) {}

std::unique_ptr<Recorder> Recorder::Start(const RecordRequest &request, std::string &error)
{
    if (request.ids.empty()) {
        error = "no signals to record";
        return nullptr;
    }
    for (SignalId id : request.ids)
        if (std::string why = CheckInStore(id); !why.empty()) {
            error = why;
            return nullptr;
        }
    std::unique_ptr<Recorder> r(new Recorder(request));
    if (!r->FCapture.Valid()) {
        error = r->FCapture.Error();
        return nullptr;
    }
    r->FFile.open(request.path, std::ios::binary | std::ios::trunc);
    if (!r->FFile) {
        error = "cannot write " + request.path + ": " + std::strerror(errno);
        return nullptr;
    }
    for (SignalId id : request.ids)
        if (r->FCapture.Add(id, &error) < 0) return nullptr;
    // The values read while subscribing are the start; the file's time 0 is now.
    const int64_t origin = r->FCapture.Now();
    std::vector<std::optional<int32_t>> initial;
    for (int c = 0; c < r->FCapture.Channels(); ++c) {
        const auto last = r->FCapture.Ring(c).Last();
        initial.push_back(last ? std::optional<int32_t>(last->value) : std::nullopt);
    }
    r->FWriter = MakeWriter(request.format, r->FFile, HeaderFor(r->FCapture, origin));
    r->FWriter->Begin(initial);
    Recorder *self = r.get();
    r->FCapture.SetListener([self](int channel, int64_t t, int32_t value) {
        self->FPending.push_back({t, channel, value});
    });
    return r;
}

Recorder::~Recorder()
{
    Stop();
}

void Recorder::Poll()
{
    if (FStopped || !FWriter) return;
    // The gap covers the time since the last poll: it goes before the
    // changes of that time, which arrived after it began.
    if (const auto gap = FCapture.CheckDelivery())
        FWriter->Gap(gap->begin_us, gap->end_us, FCapture.Lost());
    for (const Pending &p : FPending) {
        if (Full()) break;
        FWriter->Change(p.t_us, p.channel, p.value);
        ++FWritten;
    }
    FPending.clear();
}

std::string Recorder::Stop()
{
    if (FStopped || !FWriter) return {};
    Poll();
    FStopped = true;
    FCapture.SetListener(nullptr);
    FWriter->Finish(FCapture.Now());
    FFile.close();
    if (FWriter->Failed() || FFile.fail()) return "writing " + FRequest.path + " failed";
    return {};
}

} // namespace sigtrace
