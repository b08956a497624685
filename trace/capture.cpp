#include "trace/capture.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

#include "sigpost.h"
#include "storelink.h"

namespace sigtrace
{

namespace
{
constexpr size_t MaxGaps = 10000;
}

int64_t MonotonicMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint64_t DeliveryLossCount()
{
    // Values that found a full mailbox (the receiver gets a later value
    // instead, so the changes between are lost to it) and failed posts,
    // counted over the whole store: a loss of another program is taken for
    // one of ours, so a gap is never missed.
    sigpost_store_info info{};
    if (sigpost_store_get_info(&info) != 0) return 0;
    uint64_t lost = info.posts_failed;
    std::vector<sigpost_program_info> programs(info.processes + 8);
    const int n = sigpost_store_get_programs(programs.data(), int(programs.size()));
    for (int i = 0; i < n && i < int(programs.size()); ++i)
        lost += programs[size_t(i)].skipped;
    return lost;
}


Capture::Capture(size_t ringCapacity)
    : FCapacity(ringCapacity), FOrigin(MonotonicMicros()),
      FStartWall(std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count()),
      FLossSeen(DeliveryLossCount())
{
    FHandle = sigpost_window_create(&Capture::Proc, this);
    if (FHandle == 0) FError = sigpost_last_error_message();
}

Capture::~Capture()
{
    if (FHandle != 0) sigpost_window_destroy(FHandle);
}

intptr_t Capture::Proc(TWinHand, TMessageMessage *msg, void *ctx)
{
    static_cast<Capture *>(ctx)->Handle(*msg);
    return 0;
}

void Capture::Handle(const TMessageMessage &msg)
{
    Kind kind;
    int32_t value;
    switch (msg.Msg) {
    case UM_DIGITAL_SET:
        kind = Kind::Dig;
        value = mes_dig_value(&msg);
        break;
    case UM_POSITION_SET:
        kind = Kind::Pos;
        value = mes_pos_value(&msg);
        break;
    case UM_ANALOG_SET:
        kind = Kind::Ana;
        value = mes_ana_value(&msg);
        break;
    case UM_ULTR_SET:
        kind = Kind::Ultra;
        value = mes_ultra_value(&msg)->TimerVal;
        break;
    default:
        return;
    }
    const std::vector<int32_t> &lookup = FLookup[int(kind)];
    if (msg.WParam >= lookup.size() || lookup[msg.WParam] == 0) return;
    Take(lookup[msg.WParam] - 1, Now(), value);
}

void Capture::Take(int channel, int64_t t_us, int32_t value)
{
    ChangeRing &ring = FChannels[size_t(channel)]->ring;
    // A query or a strobe change repeats the value: only changes are kept.
    if (const auto last = ring.Last(); last && last->value == value) return;
    ring.Append(t_us, value);
    if (FListener) FListener(channel, t_us, value);
}

bool Capture::Subscribe(SignalId id, bool on)
{
    static constexpr sigpost_family Families[KindCount] = {SIGPOST_FAMILY_DIG, SIGPOST_FAMILY_POS,
                                                           SIGPOST_FAMILY_ANA, SIGPOST_FAMILY_ULTRA};
    static constexpr void (*Remove[KindCount])(TObjInx, TWinHand) = {DIGMSGREMOVEITEM, POSMSGREMOVEITEM,
                                                                     ANAMSGREMOVEITEM, ULTRAMSGREMOVEITEM};
    // Subscribing leaves the family's NextIndex to the simulator's racks,
    // which number their controls with it.
    if (on ? !storelink::SubscribeWindow(Families[int(id.kind)], id.index, FHandle)
           : (Remove[int(id.kind)](id.index, FHandle), sigpost_last_error() != 0)) {
        FError = sigpost_last_error_message();
        return false;
    }
    return true;
}

int Capture::Add(SignalId id, std::string *error)
{
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return -1;
    };
    if (FHandle == 0) return fail(FError);
    if (Find(id) >= 0) return fail(SignalText(id) + ": already followed");
    if (std::string why = CheckInStore(id); !why.empty()) return fail(std::move(why));
    if (!Subscribe(id, true)) return fail(SignalText(id) + ": " + FError);
    FChannels.push_back(std::make_unique<Channel>(Channel{id, ChangeRing(FCapacity)}));
    Reindex();
    const int channel = Channels() - 1;
    // Read after subscribing: a change in between arrives as a message too,
    // and a repeated value is not kept twice.
    if (const auto v = ReadStoreValue(id)) Take(channel, Now(), *v);
    return channel;
}

void Capture::Remove(int channel)
{
    if (channel < 0 || channel >= Channels()) return;
    Subscribe(FChannels[size_t(channel)]->id, false);
    FChannels.erase(FChannels.begin() + channel);
    Reindex();
}

int Capture::Find(SignalId id) const
{
    const std::vector<int32_t> &lookup = FLookup[int(id.kind)];
    return id.index < lookup.size() ? lookup[id.index] - 1 : -1;
}

void Capture::Reindex()
{
    for (auto &l : FLookup)
        l.clear();
    for (size_t c = 0; c < FChannels.size(); ++c) {
        const SignalId id = FChannels[c]->id;
        std::vector<int32_t> &lookup = FLookup[int(id.kind)];
        if (lookup.size() <= id.index) lookup.resize(size_t(id.index) + 1, 0);
        lookup[id.index] = int32_t(c + 1);
    }
}

std::optional<Gap> Capture::CheckDelivery()
{
    const int64_t now = Now();
    const uint64_t loss = DeliveryLossCount();
    const int64_t since = FLastCheck;
    FLastCheck = now;
    std::optional<Gap> gap;
    if (loss != FLossSeen) {
        gap = Gap{since, now, loss - FLossSeen};
        FLossSeen = loss;
        FLost += gap->lost;
        FGaps.push_back(*gap);
        if (FGaps.size() > MaxGaps) FGaps.pop_front();
        FResyncOwed = true;
    }
    // Messages older than the store's values may still wait: the values are
    // read once they are all handled.
    if (FResyncOwed && sigpost_wait(0) == 0) {
        FResyncOwed = false;
        for (int c = 0; c < Channels(); ++c)
            if (const auto v = ReadStoreValue(Id(c))) Take(c, Now(), *v);
    }
    return gap;
}

void Capture::Restart(size_t ringCapacity)
{
    FCapacity = ringCapacity;
    FGaps.clear();
    FLost = 0;
    FLossSeen = DeliveryLossCount();
    FResyncOwed = false;
    FLastCheck = Now();
    for (int c = 0; c < Channels(); ++c) {
        FChannels[size_t(c)]->ring = ChangeRing(FCapacity);
        if (const auto v = ReadStoreValue(Id(c))) Take(c, Now(), *v);
    }
}

} // namespace sigtrace
