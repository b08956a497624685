// The trigger of a trend window, as a plain object: it watches one channel's
// ring for a digital edge or an analog level crossed in one direction, and
// says which span of time the window shows.
//
//   auto    shows the last complete triggered span; when none came within
//           one screen's time, it runs free (the newest time at the right)
//   normal  shows the last complete triggered span and waits for the next
//   single  shows the first complete triggered span, then stops
//
// A triggered span is screen wide with the trigger point at the pre-trigger
// share from its left edge; it is complete once its right edge has passed.
#pragma once

#include <cstdint>
#include <optional>

#include "trace/change_ring.h"

enum class TTriggerMode : uint8_t { Auto, Normal, Single };
enum class TTriggerSlope : uint8_t { Rising, Falling };

struct TTriggerSettings {
    bool Enabled = false;
    TTriggerSlope Slope = TTriggerSlope::Rising;
    // Digital edges are 0 -> non-zero (rising) and back (falling); an analog
    // value crosses the level when it reaches it from the other side.
    int32_t Level = 0;
    bool Digital = true;
    double PreShare = 0.2; // 0..1
    TTriggerMode Mode = TTriggerMode::Auto;
};

// Whether going from one value to the next crosses the trigger.
bool Crosses(const TTriggerSettings &s, int32_t from, int32_t to);

class TTrendTrigger
{
  public:
    void Configure(const TTriggerSettings &s);
    const TTriggerSettings &Settings() const { return FSettings; }
    // Forgets every trigger seen; scanning starts at the ring's end.
    void Rearm(const sigtrace::ChangeRing &ring);

    struct View {
        int64_t end_us;   // time at the right edge
        bool triggered;   // a triggered span (else free running)
        bool waiting;     // normal or single mode, no span yet
        bool stop;        // single mode: the span is complete, stop running
    };
    // Looks at the changes that came since the last call and says what to
    // show at time now with the given screen span.
    View Update(const sigtrace::ChangeRing &ring, int64_t now_us, int64_t span_us);
    std::optional<int64_t> ShownTrigger() const { return FShown; }

  private:
    TTriggerSettings FSettings;
    uint64_t FScan = 0;                 // next change to look at
    std::optional<int64_t> FPending;    // a trigger whose span is not yet complete
    std::optional<int64_t> FShown;      // the last complete span's trigger
};
