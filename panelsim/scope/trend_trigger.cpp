/*
 * Decides, from the changes in the trigger channel's ring, which span of time a trend window
 * shows. Crosses tests one step between consecutive values. TTrendTrigger keeps a scan position, a
 * pending trigger whose span is still filling and the trigger last shown, and Update moves all
 * three forward on each call. Configure and Rearm clear both triggers; Rearm also skips the
 * changes already in the ring.
 */
#include "trend_trigger.h"

#include <algorithm>

bool Crosses(const TTriggerSettings &s, int32_t from, int32_t to)
{
    if (s.Digital) {
        const bool a = from != 0, b = to != 0;
        return s.Slope == TTriggerSlope::Rising ? (!a && b) : (a && !b);
    }
    // With an analog rising slope and Level 100, 90 -> 100 crosses, but 100 -> 120 does not,
    // because the start already reached the level.
    return s.Slope == TTriggerSlope::Rising ? (from < s.Level && to >= s.Level)
                                            : (from > s.Level && to <= s.Level);
}

void TTrendTrigger::Configure(const TTriggerSettings &s)
{
    FSettings = s;
    FSettings.PreShare = std::clamp(s.PreShare, 0.0, 1.0);
    FPending.reset();
    FShown.reset();
}

void TTrendTrigger::Rearm(const sigtrace::ChangeRing &ring)
{
    FScan = ring.EndSeq();
    FPending.reset();
    FShown.reset();
}

TTrendTrigger::View TTrendTrigger::Update(const sigtrace::ChangeRing &ring, int64_t now_us, int64_t span_us)
{
    // post is the part of the span after the trigger: a 10 s span with PreShare 0.2 gives 8 s.
    const int64_t post = span_us - int64_t(double(span_us) * FSettings.PreShare);
    // A change needs its predecessor still in the ring, so the scan never starts below FirstSeq +
    // 1.
    if (FScan < ring.FirstSeq() + 1) FScan = std::min(ring.EndSeq(), ring.FirstSeq() + 1);
    // A span completes before the next trigger is looked for: a trigger that
    // falls inside the span being shown does not start another.
    if (FPending && now_us >= *FPending + post) {
        FShown = FPending;
        FPending.reset();
        FScan = std::max(FScan, ring.LowerBound(*FShown + post));
        if (FSettings.Mode == TTriggerMode::Single) return {*FShown + post, true, false, true};
    }
    const bool single = FSettings.Mode == TTriggerMode::Single;
    // In single mode the search stops once a span has been shown.
    if (!FPending && !(single && FShown)) {
        for (; FScan < ring.EndSeq(); ++FScan) {
            if (FScan == 0) continue;
            const sigtrace::Change before = ring.At(FScan - 1), after = ring.At(FScan);
            if (Crosses(FSettings, before.value, after.value)) {
                FPending = after.t_us;
                ++FScan;
                break;
            }
        }
    }
    if (FShown) {
        // Auto mode runs free once no trigger came for a screen's time.
        const int64_t lastSeen = FPending ? *FPending : *FShown;
        if (FSettings.Mode == TTriggerMode::Auto && now_us - lastSeen > 2 * span_us)
            return {now_us, false, false, false};
        return {*FShown + post, true, false, false};
    }
    if (FSettings.Mode == TTriggerMode::Auto) return {now_us, false, false, false};
    return {now_us, false, true, false};
}
