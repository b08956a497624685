// The byte queues in bulk: the same order and full/empty rules as the
// per-byte calls, across the ring's end and between programs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "store_helpers.h"
#include "testenv.h"

using namespace sptest;

namespace
{

// Each queue holds this many bytes: the test of the ring's end expects a write of more to store
// exactly this count.
constexpr size_t kQueueBytes = 4u << 20;

std::string read_all(sigpost_queue q)
{
    // One byte more than a queue can hold, so a single read takes everything, and resize trims the
    // string to the count the read returned.
    std::string s(kQueueBytes + 1, '\0');
    s.resize(sigpost_queue_read(q, s.data(), s.size()));
    return s;
}

} // namespace

TEST(BulkQueue, KeepsOrderWithThePerByteCalls)
{
    fresh_store();
    // Per-byte and bulk calls share one ring: after 'a', "bcd" and 'e' the keyboard queue holds
    // "abcde", taken back as 'a', "bc", "de".
    KBDMSGSETVALUE('a');
    EXPECT_EQ(sigpost_queue_write(SIGPOST_QUEUE_KBD, "bcd", 3), 3u);
    EXPECT_EQ(sigpost_last_error(), 0);
    KBDMSGSETVALUE('e');
    EXPECT_EQ(KBDMSGGETVALUE(), 'a');
    char two[2];
    EXPECT_EQ(sigpost_queue_read(SIGPOST_QUEUE_KBD, two, 2), 2u);
    EXPECT_EQ(std::string(two, 2), "bc");
    EXPECT_EQ(read_all(SIGPOST_QUEUE_KBD), "de");
    // The serial queues are two: what goes into one never comes out of the other.
    EXPECT_EQ(sigpost_queue_write(SIGPOST_QUEUE_COM_IN, "in", 2), 2u);
    EXPECT_EQ(sigpost_queue_write(SIGPOST_QUEUE_COM_OUT, "out", 3), 3u);
    // The per-byte in-queue read takes 'i' from "in", so only "n" is left there, while "out" stays
    // whole in the other queue.
    EXPECT_EQ(COMMSGGETINVALUE(), 'i');
    EXPECT_EQ(read_all(SIGPOST_QUEUE_COM_OUT), "out");
    EXPECT_EQ(read_all(SIGPOST_QUEUE_COM_IN), "n");
}

TEST(BulkQueue, FullAndEmptyAcrossTheRingsEnd)
{
    fresh_store();
    std::vector<char> bytes(kQueueBytes + 100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251);
    // Move the ring's start near its end, so that the next writes wrap.
    std::vector<char> scratch(kQueueBytes - 10);
    // Writing and then reading kQueueBytes - 10 leaves the ring empty with its start 10 bytes
    // before the end, so the next write wraps after 10 bytes.
    ASSERT_EQ(sigpost_queue_write(SIGPOST_QUEUE_COM_OUT, scratch.data(), scratch.size()), scratch.size());
    ASSERT_EQ(sigpost_queue_read(SIGPOST_QUEUE_COM_OUT, scratch.data(), scratch.size()), scratch.size());

    // Of kQueueBytes + 100 bytes only kQueueBytes fit; the call returns that partial count and
    // sets EFULL.
    EXPECT_EQ(sigpost_queue_write(SIGPOST_QUEUE_COM_OUT, bytes.data(), bytes.size()), kQueueBytes);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EFULL) << "only part of it fit";
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_OUT), int(kQueueBytes));
    COMMSGSETOUTVALUE('x');
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EFULL) << "the per-byte call sees the same full ring";
    EXPECT_EQ(sigpost_queue_write(SIGPOST_QUEUE_COM_OUT, "y", 1), 0u);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EFULL);

    std::vector<char> back(kQueueBytes + 100);
    EXPECT_EQ(sigpost_queue_read(SIGPOST_QUEUE_COM_OUT, back.data(), back.size()), kQueueBytes);
    EXPECT_EQ(sigpost_last_error(), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + kQueueBytes, bytes.begin()));
    EXPECT_EQ(sigpost_queue_read(SIGPOST_QUEUE_COM_OUT, back.data(), 1), 0u);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EEMPTY);
    // A read of one byte from the empty ring sets EEMPTY, while a read of zero bytes clears the
    // error.
    EXPECT_EQ(sigpost_queue_read(SIGPOST_QUEUE_COM_OUT, back.data(), 0), 0u);
    EXPECT_EQ(sigpost_last_error(), 0) << "asking for nothing is no error";
}

TEST(BulkQueue, BadCallsChangeNothingAndSayWhy)
{
    fresh_store();
    // Destroying the keyboard queue makes the first two cases hit a queue that is not created.
    KBDMSGDESTROY();
    char b[4] = {};
    struct Case {
        const char *what;
        std::function<size_t()> call;
        int error;
    } cases[] = {
        {"write to a destroyed queue", [] { return sigpost_queue_write(SIGPOST_QUEUE_KBD, "ab", 2); },
         SIGPOST_ENOTCREATED},
        {"read from a destroyed queue", [&] { return sigpost_queue_read(SIGPOST_QUEUE_KBD, b, 4); },
         SIGPOST_ENOTCREATED},
        {"no such queue", [] { return sigpost_queue_write(sigpost_queue(7), "ab", 2); }, SIGPOST_EINVAL},
        {"no bytes", [] { return sigpost_queue_write(SIGPOST_QUEUE_COM_IN, nullptr, 2); }, SIGPOST_EINVAL},
        {"no buffer", [] { return sigpost_queue_read(SIGPOST_QUEUE_COM_IN, nullptr, 2); }, SIGPOST_EINVAL},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), 0u) << c.what;
        EXPECT_EQ(sigpost_last_error(), c.error) << c.what;
        // Each failure's message names the sigpost_queue_ call that failed.
        EXPECT_NE(std::string(sigpost_last_error_message()).find("sigpost_queue_"), std::string::npos) << c.what;
    }
    // Zero shows that the rejected null-buffer write to COM_IN stored nothing.
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_IN), 0);
}

// 24 MB from one program to another through the serial in-queue, in blocks
// of changing sizes: every byte arrives once, in order.
TEST(BulkQueue, StreamsBetweenProgramsInOrder)
{
    fresh_store();
    // 24 MB is six times a queue's capacity, so the writer must wait on the reader many times
    // over.
    constexpr size_t kTotal = 24u << 20;
    auto byte_at = [](size_t i) { return char((i * 131) ^ (i >> 13)); };
    testenv::Child writer([&] {
        std::vector<char> block(70000);
        size_t sent = 0;
        for (size_t k = 0; sent < kTotal; ++k) {
            // Block sizes step through 1 + k * 7919 mod 70000: 1, 7920, 15839, and so on, with the
            // last block cut to what remains.
            const size_t n = std::min<size_t>(1 + (k * 7919) % block.size(), kTotal - sent);
            for (size_t i = 0; i < n; ++i)
                block[i] = byte_at(sent + i);
            size_t done = 0;
            // A full queue takes only part of a block, or none of it, so the writer keeps retrying
            // until the whole block is in.
            while (done < n)
                done += sigpost_queue_write(SIGPOST_QUEUE_COM_IN, block.data() + done, n - done);
            sent += n;
        }
        return 0;
    });
    std::vector<char> buf(65536);
    size_t got = 0;
    bool in_order = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got < kTotal && std::chrono::steady_clock::now() < deadline) {
        const size_t n = sigpost_queue_read(SIGPOST_QUEUE_COM_IN, buf.data(), buf.size());
        for (size_t i = 0; i < n; ++i)
            in_order &= buf[i] == byte_at(got + i);
        got += n;
    }
    // The deadline stops a stalled stream, and waiting for the writer first means its exit status
    // is checked even then.
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(got, kTotal);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_COM_IN), 0);
}
