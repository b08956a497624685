// Every change of chosen store signals, kept with its time.
//
// A capture owns one store window and subscribes it to each signal it
// follows; the store posts every change to that window, and the capture
// stamps each message with the monotonic clock (microseconds since the
// capture began) as the program dispatches it, and keeps it in the signal's
// ring.  Whoever dispatches the program's store messages drives it: the
// simulator's event loop, or the recorder's own loop.
//
// A program that falls behind loses changes: the store skips intermediate
// values while its mailbox is full.  CheckDelivery() notices, records a gap
// over the time since the previous check, and reads every signal's current
// value once the messages still waiting are handled, so the capture
// converges on the store again.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mesdefs.h"
#include "trace/change_ring.h"
#include "trace/signal_list.h"

namespace sigtrace
{

// A span of time in which changes were lost, and how many.
struct Gap {
    int64_t begin_us;
    int64_t end_us;
    uint64_t lost;
};

// Microseconds of the monotonic clock.
int64_t MonotonicMicros();

// Changes this program was not handed since it attached (messages that found
// its mailbox full).
uint64_t DeliveryLossCount();

class Capture
{
  public:
    // ringCapacity: changes kept per signal.
    explicit Capture(size_t ringCapacity);
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    // False (and the store's reason in error) when the store has no window
    // for this program.
    bool Valid() const { return FHandle != 0; }
    const std::string &Error() const { return FError; }

    // Follows a signal from now on: subscribes and keeps its current value as
    // its first change.  Returns the channel number, or -1 with the reason in
    // error (family missing, index outside, already followed).
    int Add(SignalId id, std::string *error = nullptr);
    // Stops following a channel; later channels move down by one.
    void Remove(int channel);
    int Find(SignalId id) const; // -1 when not followed

    int Channels() const { return int(FChannels.size()); }
    SignalId Id(int channel) const { return FChannels[size_t(channel)]->id; }
    const ChangeRing &Ring(int channel) const { return FChannels[size_t(channel)]->ring; }

    // Time since the capture began, on the clock of its changes.
    int64_t Now() const { return MonotonicMicros() - FOrigin; }
    // The wall-clock time at which the capture began, in microseconds since
    // the epoch.
    int64_t StartWallMicros() const { return FStartWall; }

    // Looks for changes lost since the previous call and records a gap from
    // then to now; once no message waits any more, reads every signal's
    // value from the store.  Returns the gap, if any.  Call it after each
    // dispatch.
    std::optional<Gap> CheckDelivery();
    const std::deque<Gap> &Gaps() const { return FGaps; }
    uint64_t Lost() const { return FLost; }

    // Empties every ring and the gaps and starts again from the store's
    // current values; a new capacity applies from here.
    void Restart(size_t ringCapacity);
    size_t RingCapacity() const { return FCapacity; }

    // Called with every change as it is kept (channel, time, value).
    using Listener = std::function<void(int, int64_t, int32_t)>;
    void SetListener(Listener listener) { FListener = std::move(listener); }

    // Keeps a change as if the store had delivered it now (tests, benchmarks
    // and the re-read after a gap).
    void Take(int channel, int64_t t_us, int32_t value);

  private:
    struct Channel {
        SignalId id;
        ChangeRing ring;
    };
    static intptr_t Proc(TWinHand hwnd, TMessageMessage *msg, void *ctx);
    void Handle(const TMessageMessage &msg);
    bool Subscribe(SignalId id, bool on);
    void Reindex();

    TWinHand FHandle = 0;
    std::string FError;
    size_t FCapacity;
    std::vector<std::unique_ptr<Channel>> FChannels;
    // Channel + 1 of each (family, index); 0 = not followed.
    std::vector<int32_t> FLookup[KindCount];
    int64_t FOrigin;
    int64_t FStartWall;
    uint64_t FLossSeen;
    int64_t FLastCheck = 0;
    bool FResyncOwed = false;
    std::deque<Gap> FGaps;
    uint64_t FLost = 0;
    Listener FListener;
};

} // namespace sigtrace
