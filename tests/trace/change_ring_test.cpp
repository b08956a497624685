// The ring of one signal's changes: what it keeps when full, and the pixel
// column reduction, compared with a plain walk over every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "trace/change_ring.h"

using sigtrace::ChangeRing;
using sigtrace::Column;

namespace
{

// One change as the test appended it, kept in append order so the newest ones can be cut from the
// end to match what the ring still holds.
struct Kept {
    int64_t t;
    int32_t v;
};

// The reduction by definition: every kept change looked at.
std::vector<Column> Reference(const std::vector<Kept> &kept, int64_t t0, int64_t t1, int columns)
{
    std::vector<Column> out(static_cast<size_t>(columns));
    // Columns split the span evenly. For example t0 = 0, t1 = 10 and 3 columns give a step of 3.33
    // and the columns [0,3), [3,6) and [6,10); the last one ends at t1 itself, so truncation never
    // drops the tail.
    const double step = double(t1 - t0) / columns;
    for (int c = 0; c < columns; ++c) {
        const int64_t a = c == 0 ? t0 : t0 + int64_t(step * c);
        const int64_t b = c + 1 == columns ? t1 : t0 + int64_t(step * (c + 1));
        Column &col = out[size_t(c)];
        // The value held at a column's start is the last kept change before it; with no such
        // change, known stays false.
        for (const Kept &k : kept) {
            if (k.t < a) {
                col.known = true;
                col.min = col.max = col.last = k.v;
            }
        }
        for (const Kept &k : kept) {
            if (k.t < a || k.t >= b) continue;
            // Min and max start from the held value when there is one, else from the first change
            // inside the column.
            col.min = col.known || col.changes ? std::min(col.min, k.v) : k.v;
            col.max = col.known || col.changes ? std::max(col.max, k.v) : k.v;
            col.last = k.v;
            col.known = col.changes = true;
        }
    }
    return out;
}

// Reference sets known whenever it sets changes, so an unknown column has no values, and its min,
// max and last are left uncompared.
bool Same(const Column &a, const Column &b)
{
    if (a.known != b.known || a.changes != b.changes) return false;
    return !a.known || (a.min == b.min && a.max == b.max && a.last == b.last);
}

} // namespace

TEST(ChangeRing, KeepsTheNewestChangesAndCountsTheDropped)
{
    // The asserted Size of 128 below fixes BlockSize at 64 here.
    ChangeRing ring(100); // rounded up to two blocks
    ASSERT_EQ(ring.Capacity(), 2 * ChangeRing::BlockSize);
    EXPECT_FALSE(ring.ValueAt(0));
    // Times are 0, 10, …, 2990. The ring keeps the newest 128 changes, so 300 - 128 = 172 are
    // dropped, and the oldest kept change has sequence 172 at time 1720.
    for (int i = 0; i < 300; ++i)
        ring.Append(i * 10, i);
    EXPECT_EQ(ring.Size(), 128u);
    EXPECT_EQ(ring.Appended(), 300u);
    EXPECT_EQ(ring.Dropped(), 172u);
    EXPECT_EQ(ring.FirstSeq(), 172u);
    EXPECT_EQ(ring.At(172).value, 172);
    EXPECT_EQ(ring.Last()->value, 299);
    // Before the oldest kept change the value is unknown, not guessed.
    EXPECT_FALSE(ring.ValueAt(1719));
    // A query at the oldest change's own time already sees it; 1725 lies between 1720 and 1730 and
    // still holds 172.
    EXPECT_EQ(ring.ValueAt(1720), 172);
    EXPECT_EQ(ring.ValueAt(1725), 172);
    EXPECT_EQ(ring.ValueAt(99999), 299);
    // LowerBound gives the sequence of the first kept change at or after the time. 1725 gives 173
    // (time 1730), 0 gives the oldest kept one, and a time past the newest gives Appended(), one
    // past the last.
    EXPECT_EQ(ring.LowerBound(1725), 173u);
    EXPECT_EQ(ring.LowerBound(0), 172u);
    EXPECT_EQ(ring.LowerBound(5000), 300u);
}

TEST(ChangeRing, ColumnsMatchAWalkOverEveryChange)
{
    struct Case {
        size_t capacity;
        int changes;
        int columns;
        int64_t spacing; // mean time between changes
    };
    // Few and many changes per column, a wrapped ring, spans that start
    // before the oldest kept change and end after the newest.
    const Case cases[] = {
        {1000, 50, 200, 100}, {1000, 5000, 7, 3}, {4096, 4096, 333, 10},
        {640, 20000, 50, 1},  {64, 1000, 64, 1000}, {10000, 9999, 1, 5},
    };
    // A fixed seed makes a failing case come back the same on every run.
    std::mt19937 rng(7);
    for (const Case &k : cases) {
        ChangeRing ring(k.capacity);
        std::vector<Kept> all;
        int64_t t = 1000;
        for (int i = 0; i < k.changes; ++i) {
            // Gaps may be 0, so several changes can share one instant.
            t += std::uniform_int_distribution<int64_t>(0, 2 * k.spacing)(rng);
            const int32_t v = std::uniform_int_distribution<int32_t>(-32768, 32767)(rng);
            ring.Append(t, v);
            all.push_back({t, v});
        }
        // The changes the ring should still hold: the newest Size() of them, or all of them when
        // nothing was dropped.
        const std::vector<Kept> kept(all.end() - std::min<long>(long(ring.Size()), long(all.size())), all.end());
        // One span runs from before the oldest kept change to after the newest, one covers exactly
        // the kept changes (end + 1 because the end is exclusive), and one is an inner span with
        // slightly offset ends.
        const int64_t spans[][2] = {{0, t + 500}, {kept.front().t, kept.back().t + 1},
                                    {kept[kept.size() / 3].t - 3, kept[kept.size() / 2].t + 7}};
        for (const auto &span : spans) {
            std::vector<Column> got;
            ring.Reduce(span[0], span[1], k.columns, got);
            const std::vector<Column> want = Reference(kept, span[0], span[1], k.columns);
            ASSERT_EQ(got.size(), want.size());
            for (size_t c = 0; c < got.size(); ++c)
                ASSERT_TRUE(Same(got[c], want[c]))
                    << "capacity " << k.capacity << " changes " << k.changes << " column " << c << ": got "
                    << got[c].known << got[c].changes << " " << got[c].min << ".." << got[c].max << " last "
                    << got[c].last << ", want " << want[c].known << want[c].changes << " " << want[c].min << ".."
                    << want[c].max << " last " << want[c].last;
        }
    }
}
