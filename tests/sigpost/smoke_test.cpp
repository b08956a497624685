/*
 * Sets digital 3 on a fresh store and checks that its subscribed window gets the message only when
 * drained, not during the call.
 */
#include <gtest/gtest.h>

#include "sp_helpers.h"

using namespace sptest;

TEST(StoreSmoke, PostedDigitalArrivesAfterTheCall)
{
    fresh_store();
    Win w;
    ASSERT_NE(w.h, 0);
    DIGMSGADDITEM(3, w.h);
    DIGMSGSETVALUE(3, dvTrue);
    EXPECT_TRUE(w.got.empty());
    EXPECT_EQ(drain(), 1);
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0], (Got{UM_DIGITAL_SET, 3, 1, {}}));
}
