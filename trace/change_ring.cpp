/*
 * Keeps changes by sequence number: FEnd counts every append, and Slot and BlockSlot map a change
 * or block number onto the vectors modulo their size, so once the ring is full each new change
 * overwrites the oldest. Append keeps a running min and max for each block of BlockSize changes,
 * and MinMax and Reduce read those to skip whole blocks. Search is the binary search over held
 * sequence numbers that LowerBound, ValueAt and Reduce rely on, and it is correct only because
 * times never go backwards.
 */
#include "trace/change_ring.h"

#include <algorithm>

namespace sigtrace
{

ChangeRing::ChangeRing(size_t capacity)
{
    // Rounds up to whole blocks so that a block's slots never straddle the ring's end. For
    // example, a capacity of 100 gives 2 blocks and 128 slots, and a capacity of 0 still gives one
    // block.
    const size_t blocks = std::max<size_t>(1, (capacity + BlockSize - 1) / BlockSize);
    FTimes.resize(blocks * BlockSize);
    FValues.resize(blocks * BlockSize);
    FBlockMin.resize(blocks);
    FBlockMax.resize(blocks);
}

void ChangeRing::Clear()
{
    FEnd = 0;
}

void ChangeRing::Append(int64_t t_us, int32_t value)
{
    const size_t slot = Slot(FEnd);
    FTimes[slot] = t_us;
    FValues[slot] = value;
    const size_t b = BlockSlot(FEnd / BlockSize);
    // The first change of a block resets its summary, which also discards the summary of the older
    // block that had the same block slot.
    if (FEnd % BlockSize == 0) {
        FBlockMin[b] = value;
        FBlockMax[b] = value;
    } else {
        FBlockMin[b] = std::min(FBlockMin[b], value);
        FBlockMax[b] = std::max(FBlockMax[b], value);
    }
    ++FEnd;
}

Change ChangeRing::At(uint64_t seq) const
{
    const size_t s = Slot(seq);
    return {FTimes[s], FValues[s]};
}

uint64_t ChangeRing::Search(uint64_t from, int64_t t_us, bool after) const
{
    uint64_t lo = from, hi = FEnd;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const int64_t t = FTimes[Slot(mid)];
        // With after, equal times move lo past them, so the result is the first change later than
        // t_us; without it, the result is the first change at or after t_us.
        if (after ? t <= t_us : t < t_us)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint64_t ChangeRing::LowerBound(int64_t t_us) const
{
    return Search(FirstSeq(), t_us, false);
}

std::optional<int32_t> ChangeRing::ValueAt(int64_t t_us) const
{
    // The first change after t, then one back.
    const uint64_t after = Search(FirstSeq(), t_us, true);
    // No held change lies at or before t_us, either because the ring starts later or because that
    // change has been dropped.
    if (after == FirstSeq()) return std::nullopt;
    return FValues[Slot(after - 1)];
}

std::optional<Change> ChangeRing::Last() const
{
    if (FEnd == 0) return std::nullopt;
    return At(FEnd - 1);
}

std::pair<int32_t, int32_t> ChangeRing::MinMax(uint64_t a, uint64_t b) const
{
    int32_t lo = FValues[Slot(a)], hi = lo;
    const auto take = [&](int32_t v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    // Loose changes up to the first whole block, whole blocks from their
    // summary (a block inside the held range is whole and its summary is
    // its own: its slot is reused only when its first change is dropped),
    // loose changes after the last whole block.
    while (a < b && a % BlockSize != 0)
        take(FValues[Slot(a++)]);
    while (b > a && b % BlockSize != 0)
        take(FValues[Slot(--b)]);
    for (uint64_t block = a / BlockSize; block < b / BlockSize; ++block) {
        take(FBlockMin[BlockSlot(block)]);
        take(FBlockMax[BlockSlot(block)]);
    }
    return {lo, hi};
}

void ChangeRing::Reduce(int64_t t0, int64_t t1, int columns, std::vector<Column> &out) const
{
    out.assign(size_t(std::max(columns, 0)), Column{});
    if (columns <= 0 || t1 <= t0 || FEnd == 0) return;
    const double step = double(t1 - t0) / columns;
    uint64_t a = LowerBound(t0);
    for (int c = 0; c < columns; ++c) {
        const int64_t end = c + 1 == columns ? t1 : t0 + int64_t(step * (c + 1));
        // The boundary only moves forward: search from a.
        const uint64_t b = Search(a, end, false);
        Column &col = out[size_t(c)];
        if (a > FirstSeq()) {
            // The value carried into the column is the last change before the column's start, and
            // it is known only while that change is still held.
            const int32_t carried = FValues[Slot(a - 1)];
            col.known = true;
            col.min = col.max = col.last = carried;
        }
        if (b > a) {
            const auto [mn, mx] = MinMax(a, b);
            col.min = col.known ? std::min(col.min, mn) : mn;
            col.max = col.known ? std::max(col.max, mx) : mx;
            col.known = true;
            col.changes = true;
            col.last = FValues[Slot(b - 1)];
        }
        a = b;
    }
}

} // namespace sigtrace
