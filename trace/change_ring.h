// The changes of one signal in bounded memory: a ring of (time, value) pairs
// that drops its oldest change when full, with a min/max summary per block
// of changes so that a span of millions of changes reduces to one column of
// pixels without visiting each change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sigtrace
{

struct Change {
    int64_t t_us;
    int32_t value;
};

// What one pixel column of a drawing shows: the value held when the column
// starts (carried over from the change before it) and every change inside.
struct Column {
    bool known = false;   // a value holds somewhere in the column
    bool changes = false; // at least one change falls inside the column
    int32_t min = 0;      // over the value carried in and the changes inside
    int32_t max = 0;
    int32_t last = 0; // the value held when the column ends
};

class ChangeRing
{
  public:
    // Changes per summary block.
    static constexpr size_t BlockSize = 64;

    // Holds at least `capacity` changes (rounded up to whole blocks).
    explicit ChangeRing(size_t capacity);

    // Times must not go backwards.
    void Append(int64_t t_us, int32_t value);

    size_t Capacity() const { return FTimes.size(); }
    size_t Size() const { return size_t(FEnd - FirstSeq()); }
    bool Empty() const { return FEnd == 0; }
    // Every change ever appended, and those the ring has dropped since.
    uint64_t Appended() const { return FEnd; }
    uint64_t Dropped() const { return FirstSeq(); }

    // Changes are numbered from 0 in the order appended; the ring holds the
    // numbers FirstSeq() .. EndSeq() - 1.
    uint64_t FirstSeq() const { return FEnd > FTimes.size() ? FEnd - FTimes.size() : 0; }
    uint64_t EndSeq() const { return FEnd; }
    Change At(uint64_t seq) const;
    int64_t TimeAt(uint64_t seq) const { return FTimes[Slot(seq)]; }

    // The first held change at or after t (EndSeq() when none).
    uint64_t LowerBound(int64_t t_us) const;
    // The value held at time t: the last change at or before t; nothing when
    // the ring holds no change that early.
    std::optional<int32_t> ValueAt(int64_t t_us) const;
    std::optional<Change> Last() const;

    // Smallest and largest value of the changes seq a .. b - 1 (a < b).
    std::pair<int32_t, int32_t> MinMax(uint64_t a, uint64_t b) const;

    // Splits [t0, t1) into `columns` equal spans and reduces each.  Costs
    // about columns * (log n + 2 * BlockSize) plus one step per block.
    void Reduce(int64_t t0, int64_t t1, int columns, std::vector<Column> &out) const;

    void Clear();

  private:
    // The first held change from `from` on at or after t (after: later than t).
    uint64_t Search(uint64_t from, int64_t t_us, bool after) const;
    size_t Slot(uint64_t seq) const { return size_t(seq % FTimes.size()); }
    size_t BlockSlot(uint64_t block) const { return size_t(block % FBlockMin.size()); }

    std::vector<int64_t> FTimes;
    std::vector<int32_t> FValues;
    std::vector<int32_t> FBlockMin; // of block b at BlockSlot(b), once b is whole
    std::vector<int32_t> FBlockMax;
    uint64_t FEnd = 0;
};

} // namespace sigtrace
