// Signal lists as the command line and scenario files write them.
#include <gtest/gtest.h>

#include "sigpost.h"
#include "trace/signal_list.h"

using namespace sigtrace;

TEST(SignalList, FamiliesIndexesAndRanges)
{
    struct Case {
        std::vector<std::string> words;
        std::string want; // signals as "dig 1,pos 2,..." or "error: ..."
    };
    const Case cases[] = {
        {{"dig", "30-32", "pos", "0", "7"}, "dig 30,dig 31,dig 32,pos 0,pos 7"},
        {{"dig 30-31", "pos 0,3"}, "dig 30,dig 31,pos 0,pos 3"},
        {{"DIG", "5", "ana", "2", "dig", "5"}, "dig 5,ana 2"}, // each once, in the order first named
        {{"ultra", "0-1"}, "ultra 0,ultra 1"},
        {{"30-40"}, "error: '30-40' is not a family (dig, pos, ana, ultra)"},
        {{"dig"}, "error: no index after 'dig'"},
        {{"dig", "pos", "1"}, "error: no index after 'dig'"},
        {{"dig", "40-30"}, "error: range 40-30 runs backwards"},
        {{"dig", "x"}, "error: 'x' is not an index or a range FROM-TO"},
        {{"dig", "70000"}, "error: '70000' is not an index or a range FROM-TO"},
        {{"dig", "-3"}, "error: '-3' is not an index or a range FROM-TO"},
        {{}, "error: no signals named"},
    };
    // Each case is rendered either as the ids joined by commas or as the error text, so one string
    // comparison checks both.
    for (const Case &c : cases) {
        const SignalListResult r = ParseSignalList(c.words);
        std::string got;
        if (!r.error.empty()) {
            got = "error: " + r.error;
        } else {
            for (SignalId id : r.ids)
                got += (got.empty() ? "" : ",") + SignalText(id);
        }
        EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.words);
    }
}

TEST(SignalList, TheStoreSaysWhatItHolds)
{
    // The ana family is never created, so queries on it exercise the missing-family path.
    DIGMSGCREATE(10);
    POSMSGCREATE(4);
    DIGMSGSETNAME(3, "IStart");
    DIGMSGSETVALUE(3, dvTrue);
    POSMSGSETVALUE(2, 4000);
    // With 10 signals, 9 is the last valid index.
    EXPECT_EQ(CheckInStore({Kind::Dig, 9}), "");
    EXPECT_EQ(CheckInStore({Kind::Dig, 10}), "dig 10: outside 0..9");
    EXPECT_EQ(CheckInStore({Kind::Ana, 0}), "ana 0: the family does not exist");
    EXPECT_EQ(ReadStoreValue({Kind::Dig, 3}), 1);
    EXPECT_EQ(ReadStoreValue({Kind::Pos, 2}), 4000);
    // A family that does not exist gives no value at all, not 0.
    EXPECT_FALSE(ReadStoreValue({Kind::Ana, 0}));
    EXPECT_EQ(StoreName({Kind::Dig, 3}), "IStart");
    // A signal that was never named gives an empty name.
    EXPECT_EQ(StoreName({Kind::Dig, 4}), "");
    // The families are destroyed so that later tests start without them.
    DIGMSGDESTROY();
    POSMSGDESTROY();
}
