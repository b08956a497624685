// A program that only watches sigpost_fd() in its event loop must be woken by
// the very first message, before it ever called sigpost_dispatch().
#include <gtest/gtest.h>

#include "sigpost.h"
#include "testenv.h"

#include <poll.h>

namespace {

intptr_t Count(TWinHand, TMessageMessage *, void *ctx)
{
    ++*static_cast<int *>(ctx);
    return 0;
}

TEST(Doorbell, FirstMessageWakesAProgramThatNeverDispatched)
{
    DIGMSGCREATE(4);
    int received = 0;
    const TWinHand w = sigpost_window_create(&Count, &received);
    ASSERT_NE(w, 0);
    DIGMSGADDITEM(2, w);

    testenv::Child writer([] {
        DIGMSGSETVALUE(2, dvTrue);
        return 0;
    });
    ASSERT_EQ(writer.wait(), 0);

    pollfd p{sigpost_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the doorbell was not rung";
    EXPECT_EQ(sigpost_dispatch(), 1);
    EXPECT_EQ(received, 1);
    sigpost_window_destroy(w);
}

} // namespace
