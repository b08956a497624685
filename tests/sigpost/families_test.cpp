// The families' semantics in one process: creation guard, counters, change-
// only notification, names, LCD lines, queues and the errors of bad calls.
#include <gtest/gtest.h>

#include <string>

#include "store_helpers.h"

using namespace sptest;

namespace
{

// The buffer starts as "untouched", so a call that writes nothing leaves that text; DIGMSGGETNAME
// takes a pointer to the buffer pointer.
std::string dig_name(TObjInx i)
{
    char buf[256] = "untouched";
    char *p = buf;
    DIGMSGGETNAME(i, &p);
    return buf;
}

class Families : public ::testing::Test
{
  protected:
    void SetUp() override { fresh_store(); }
};

} // namespace

// After a first CREATE of 250, a second CREATE of 120 leaves the size at 250 and the counter at
// the 7 set between the two calls. Index 249 therefore still reads and writes without error.
TEST_F(Families, CreateKeepsTheFirstSizeAndTheCounter)
{
    DIGMSGSETNEXTINX(0xFFFF);
    DIGMSGCREATE(250);
    DIGMSGSETNEXTINX(7);
    DIGMSGCREATE(120);
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), 7);
    sigpost_family_info info{};
    ASSERT_EQ(sigpost_family_get_info(SIGPOST_FAMILY_DIG, &info), 0);
    EXPECT_EQ(info.size, 250);
    DIGMSGSETVALUE(249, dvTrue);
    EXPECT_EQ(DIGMSGGETVALUE(249), dvTrue);
    EXPECT_EQ(sigpost_last_error(), 0);
}

TEST_F(Families, FreshEntriesAndDecimalNames)
{
    EXPECT_EQ(DIGMSGGETVALUE(0), dvFalse);
    // A name never set reads as the index in decimal.
    EXPECT_EQ(dig_name(0), "0");
    EXPECT_EQ(dig_name(17), "17");
    EXPECT_EQ(POSMSGGETVALUE(23), 0);
    EXPECT_EQ(ANAMSGGETVALUE(23), 0);
    EXPECT_EQ(ULTRAMSGGETVALUE(9), 0);
    EXPECT_EQ(ULTRAMSGGETSTROBE(9), dvFalse);
    char buf[256];
    char *p = buf;
    POSMSGGETNAME(5, &p);
    EXPECT_STREQ(buf, "5");
    ULTRAMSGGETNAME(9, &p);
    EXPECT_STREQ(buf, "9");
}

TEST_F(Families, ValuesArePostedOnChangeOnlyOncePerSubscription)
{
    Win a, b;
    DIGMSGADDITEM(4, a.h);
    // Each ADDITEM adds a subscription, even a repeat: a holds two, so each change posts it two
    // messages.
    DIGMSGADDITEM(4, a.h); // twice: two messages per change
    DIGMSGADDITEM(4, b.h);
    // The value is already dvFalse, so nothing is posted.
    DIGMSGSETVALUE(4, dvFalse); // unchanged
    EXPECT_EQ(drain(), 0);
    // Values are stored as given, not limited to dvFalse and dvTrue.
    DIGMSGSETVALUE(4, 2); // any byte is kept as given
    EXPECT_TRUE(a.got.empty()) << "posted messages arrive after the call";
    drain();
    EXPECT_EQ(a.got, (std::vector<Got>{{UM_DIGITAL_SET, 4, 2, {}}, {UM_DIGITAL_SET, 4, 2, {}}}));
    EXPECT_EQ(b.got, (std::vector<Got>{{UM_DIGITAL_SET, 4, 2, {}}}));
    EXPECT_EQ(DIGMSGGETVALUE(4), 2);

    // REMOVEITEM takes away one subscription. a keeps one of its two, which together with b's
    // makes the two counted below.
    DIGMSGREMOVEITEM(4, a.h);
    DIGMSGREMOVEITEM(4, 0x7777); // not subscribed: nothing changes
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 4), 2);
    a.got.clear();
    DIGMSGSETVALUE(4, dvTrue);
    drain();
    EXPECT_EQ(a.got.size(), 1u);
}

TEST_F(Families, QueryPostsTheCurrentValueOfEveryFamily)
{
    Win w;
    DIGMSGADDITEM(1, w.h);
    POSMSGADDITEM(2, w.h);
    ANAMSGADDITEM(3, w.h);
    POSMSGSETVALUE(2, 65535);
    // -1 reads back as -1, but the message below carries it in lparam as 65535, its 16-bit
    // pattern.
    ANAMSGSETVALUE(3, -1);
    drain();
    EXPECT_EQ(POSMSGGETVALUE(2), 65535);
    EXPECT_EQ(ANAMSGGETVALUE(3), -1);
    w.got.clear();
    // A query posts the current value to every subscriber even though nothing changed.
    DIGMSGQUERYVALUE(1);
    POSMSGQUERYVALUE(2);
    ANAMSGQUERYVALUE(3);
    DIGMSGQUERYVALUE(9); // no subscribers: nothing
    drain();
    EXPECT_EQ(w.got, (std::vector<Got>{{UM_DIGITAL_SET, 1, 0, {}},
                                       {UM_POSITION_SET, 2, 65535, {}},
                                       {UM_ANALOG_SET, 3, 65535, {}}}));
}

TEST_F(Families, AddItemCounters)
{
    Win w;
    struct Case {
        void (*set_next)(TObjInx);
        void (*add)(TObjInx, TWinHand);
        int16_t (*next)();
        TObjInx index;
        int16_t before, after;
    };
    // Most families count subscriptions, so the counter goes up by one per ADDITEM. LCD instead
    // sets it to index + 1: from 0 with index 5 it becomes 6, and from 7 with index 2 it becomes
    // 3.
    const Case cases[] = {
        {DIGMSGSETNEXTINX, DIGMSGADDITEM, DIGMSGRETURNNEXTINX, 5, 0, 1},
        {POSMSGSETNEXTINX, POSMSGADDITEM, POSMSGRETURNNEXTINX, 20, 3, 4},
        {ANAMSGSETNEXTINX, ANAMSGADDITEM, ANAMSGRETURNNEXTINX, 0, 9, 10},
        {ULTRAMSGSETNEXTINX, ULTRAMSGADDITEM, ULTRAMSGRETURNNEXTINX, 1, 1, 2},
        {LCDMSGSETNEXTINX, LCDMSGADDITEM, LCDMSGRETURNNEXTINX, 5, 0, 6}, // index + 1
        {LCDMSGSETNEXTINX, LCDMSGADDITEM, LCDMSGRETURNNEXTINX, 2, 7, 3},
    };
    for (const auto &c : cases) {
        // The setters take TObjInx, so the int16_t start value goes through uint16_t.
        c.set_next(uint16_t(c.before));
        c.add(c.index, w.h);
        EXPECT_EQ(c.next(), c.after) << "index " << c.index;
    }
    EXPECT_EQ(LCDMSGTESTITEM(5), 1);
    // A subscription at a bad index fails before the counter moves.
    DIGMSGSETNEXTINX(250);
    // 250 lies outside 0..249, so the add fails and the counter set just before stays at 250.
    DIGMSGADDITEM(250, w.h);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADINDEX);
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), 250);
}

TEST_F(Families, NamesAreSentDuringTheCallEvenWhenUnchanged)
{
    Win w;
    POSMSGADDITEM(3, w.h);
    // "3" equals the default name of index 3, yet the name is still sent.
    POSMSGSETNAME(3, "3");
    ASSERT_EQ(w.got.size(), 1u) << "sent: handled before the call returns";
    EXPECT_EQ(w.got[0], (Got{UM_NAME_SET, 3, 0, "3"}));
    const std::string longer(300, 'x');
    std::string seen;
    // Runs inside the name's send; a read of the name from the handler already returns the new
    // text.
    w.on = [&](const TMessageMessage &) {
        char buf[256];
        char *p = buf;
        POSMSGGETNAME(3, &p); // a nested call sees the new name
        seen = buf;
    };
    POSMSGSETNAME(3, longer.c_str());
    // A 300-character name is cut to 255 characters, with no error.
    EXPECT_EQ(w.got.back().payload, std::string(255, 'x'));
    EXPECT_EQ(seen, std::string(255, 'x'));
    EXPECT_EQ(sigpost_last_error(), 0);
}

TEST_F(Families, AnalogHasNoNames)
{
    Win w;
    ANAMSGADDITEM(0, w.h);
    DIGMSGADDITEM(0, w.h);
    DIGMSGSETNAME(0, "Start");
    ANAMSGSETVALUE(0, 5);
    drain();
    // Only the digital name gives a name message; the analog change arrives as a plain
    // UM_ANALOG_SET.
    EXPECT_EQ(w.count(UM_NAME_SET), 1u);
    EXPECT_EQ(w.got.back(), (Got{UM_ANALOG_SET, 0, 5, {}}));
    EXPECT_EQ(dig_name(0), "Start");
}

TEST_F(Families, LcdLines)
{
    // LCD lines start with preset characters rather than zeros; the checks below rely on these two
    // positions.
    EXPECT_EQ(LCDMSGGETVALUE(0, 0), ' ');
    EXPECT_EQ(LCDMSGGETVALUE(7, 19), ':');
    Win w;
    LCDMSGADDITEM(2, w.h);
    // Writing the character already at that position sends nothing.
    LCDMSGSETVALUE(2, 0, LCDMSGGETVALUE(2, 0)); // already there: nothing
    EXPECT_TRUE(w.got.empty());
    LCDMSGSETVALUE(2, 0, 'H');
    ASSERT_EQ(w.got.size(), 1u) << "a character is sent";
    EXPECT_EQ(w.got[0].payload[0], 'H');
    w.got.clear();

    LCDMSGSETSTRING(2, 15, 10, "ABCDEFGHIJ"); // positions 15..20 only
    EXPECT_TRUE(w.got.empty()) << "a string is posted";
    drain();
    ASSERT_EQ(w.got.size(), 1u);
    // The payload holds the whole line, so the string starts at offset 15.
    EXPECT_EQ(w.got[0].payload.substr(15), "ABCDEF");
    EXPECT_EQ(LCDMSGGETVALUE(2, 20), 'F');
    LCDMSGSETSTRING(2, 15, 6, "ABCDEF"); // unchanged
    LCDMSGSETSTRING(2, 3, 0, nullptr);   // nothing
    // A start past position 20 writes nothing, so none of these three calls changes the line or
    // posts.
    LCDMSGSETSTRING(2, 30, 5, "abcde");  // every position beyond the line
    EXPECT_EQ(drain(), 0);
    EXPECT_EQ(LCDMSGGETVALUE(3, 0), '#'); // the next line is untouched

    // 21 is the first position past the line and is refused; a read there returns 0 with the same
    // error.
    LCDMSGSETVALUE(2, 21, 'x');
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADINDEX);
    EXPECT_EQ(LCDMSGGETVALUE(2, 200), 0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADINDEX);
    EXPECT_EQ(LCDMSGGETVALUE(3, 0), '#');
    LCDMSGQUERYVALUE(2);
    drain();
    // A query posts the line even though it did not change.
    EXPECT_EQ(w.got.back().msg, UM_LCD_SET);
}

TEST_F(Families, LcdPostedLineIsLive)
{
    Win w;
    LCDMSGADDITEM(1, w.h);
    LCDMSGSETSTRING(1, 0, 2, "ab");
    // Both writes post, and each message reads the line as it is at dispatch time.
    LCDMSGSETSTRING(1, 0, 2, "cd");
    drain();
    ASSERT_EQ(w.got.size(), 2u);
    // The first message was posted while the line held "ab", yet it shows "cd".
    EXPECT_EQ(w.got[0].payload.substr(0, 2), "cd") << "the receiver reads the line as it is now";
}

TEST_F(Families, UltrasonicSendsValueAndStrobe)
{
    Win w;
    ULTRAMSGADDITEM(1, w.h);
    // The strobe is already dvFalse, so nothing is sent.
    ULTRAMSGSETSTROBE(1, dvFalse);
    EXPECT_TRUE(w.got.empty());
    TDigVal strobe_seen = 9;
    w.on = [&](const TMessageMessage &) { strobe_seen = ULTRAMSGGETSTROBE(1); };
    // A strobe change is sent: the handler runs before the call returns and already reads dvTrue.
    ULTRAMSGSETSTROBE(1, dvTrue);
    ASSERT_EQ(w.got.size(), 1u);
    // The payload is three bytes: the strobe, then the value's low and high bytes.
    EXPECT_EQ(w.got[0].payload, std::string("\x01\x00\x00", 3));
    EXPECT_EQ(strobe_seen, dvTrue);
    ULTRAMSGSETVALUE(1, 65000);
    // 65000 + 1000 = 66000, which wraps in uint16_t to 66000 - 65536 = 464 = 0x01D0, sent as bytes
    // d0 then 01.
    ULTRAMSGSETVALUE(1, uint16_t(ULTRAMSGGETVALUE(1) + 1000)); // wraps to 464
    EXPECT_EQ(ULTRAMSGGETVALUE(1), 464);
    ASSERT_EQ(w.got.size(), 3u);
    EXPECT_EQ(w.got[2].payload, std::string("\x01\xd0\x01", 3));
    ULTRAMSGQUERYVALUE(1);
    // A query is sent too, so the count rises without a drain.
    EXPECT_EQ(w.got.size(), 4u);
}

TEST_F(Families, Queues)
{
    for (char c : std::string("XYZ"))
        KBDMSGSETVALUE(c);
    std::string out;
    // TESTGETVALUE returns nonzero once the queue is empty, so the loop reads the keys in the
    // order they were put.
    while (!KBDMSGTESTGETVALUE())
        out += KBDMSGGETVALUE();
    EXPECT_EQ(out, "XYZ");
    EXPECT_EQ(KBDMSGGETVALUE(), 0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EEMPTY);

    COMMSGSETINVALUE('a');
    COMMSGSETINVALUE('b');
    // For the out direction TEST returns 1 because nothing has gone out yet.
    EXPECT_EQ(COMMSGTESTGETOUTVALUE(), 1);
    EXPECT_EQ(COMMSGGETINVALUE(), 'a');
    COMMSGSETOUTVALUE('z');
    KBDMSGSETVALUE('k');
    COMMSGCREATE(); // empties both directions, the keyboard keeps its key
    EXPECT_EQ(COMMSGTESTGETINVALUE(), 1);
    EXPECT_EQ(COMMSGTESTGETOUTVALUE(), 1);
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_KBD), 1);
    KBDMSGCREATE();
    EXPECT_EQ(KBDMSGTESTGETVALUE(), 1);

    // Once the keyboard queue is destroyed, writes fail, its test reports empty, its read returns
    // 0 and its length is -1.
    KBDMSGDESTROY();
    KBDMSGSETVALUE('q');
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOTCREATED);
    EXPECT_EQ(KBDMSGTESTGETVALUE(), 1);
    EXPECT_EQ(KBDMSGGETVALUE(), 0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOTCREATED);
    EXPECT_EQ(sigpost_queue_length(SIGPOST_QUEUE_KBD), -1);
}

TEST_F(Families, BadCallsChangeNothingAndSayWhy)
{
    Win w;
    DIGMSGADDITEM(0, w.h);
    const int16_t next = DIGMSGRETURNNEXTINX();
    DIGMSGSETVALUE(300, dvTrue);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADINDEX);
    // The message names the call, the bad index and the valid range.
    EXPECT_STREQ(sigpost_last_error_message(), "DIGMSGSETVALUE: index 300 outside 0..249");
    // A read at a bad index returns dvFalse, and GETNAME leaves the buffer as it was.
    EXPECT_EQ(DIGMSGGETVALUE(250), dvFalse);
    EXPECT_EQ(dig_name(250), "untouched");
    DIGMSGSETNAME(0, nullptr);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EINVAL);
    // None of the failed calls moved the counter or the value at 0.
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), next);
    EXPECT_EQ(DIGMSGGETVALUE(0), dvFalse);
    // A successful call clears both the error code and its message.
    EXPECT_EQ(sigpost_last_error(), 0);
    EXPECT_STREQ(sigpost_last_error_message(), "");

    // Family created with no entries: every index is bad.
    POSMSGDESTROY();
    // A size of 0 makes a live family with no valid index, so even index 0 fails with EBADINDEX
    // rather than ENOTCREATED.
    POSMSGCREATE(0);
    EXPECT_EQ(POSMSGGETVALUE(0), 0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EBADINDEX);

    // Destroyed: calls fail harmlessly, the counter stays.
    ANAMSGSETNEXTINX(4);
    ANAMSGDESTROY();
    // The counter survives DESTROY.
    EXPECT_EQ(ANAMSGRETURNNEXTINX(), 4);
    ANAMSGSETVALUE(0, 3);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOTCREATED);
    EXPECT_EQ(ANAMSGGETVALUE(0), 0);
    // The error message names the function that failed.
    EXPECT_NE(std::string(sigpost_last_error_message()).find("ANAMSGGETVALUE"), std::string::npos);
    ANAMSGDESTROY();
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOTCREATED);

    ULTRAMSGDESTROY();
    // 20000 is refused, so the family stays destroyed and later calls fail with ENOTCREATED.
    ULTRAMSGCREATE(20000); // beyond the largest family
    EXPECT_EQ(sigpost_last_error(), SIGPOST_EINVAL);
    EXPECT_EQ(ULTRAMSGGETVALUE(0), 0);
    EXPECT_EQ(sigpost_last_error(), SIGPOST_ENOTCREATED);
    // None of the failing calls posted anything.
    EXPECT_EQ(drain(), 0);
}

// CREATE goes by whether the family lives, not by its counter: a counter
// set to -1 (0xFFFF) does not let a CREATE wipe a live family, and a
// destroyed family can be made again.
TEST_F(Families, CreateGoesByTheFamilysLifeNotItsCounter)
{
    Win w;
    DIGMSGADDITEM(7, w.h);
    DIGMSGSETVALUE(7, dvTrue);
    DIGMSGSETNAME(7, "Pump");
    drain();
    DIGMSGSETNEXTINX(0xFFFF);
    // RETURNNEXTINX returns int16_t, so 0xFFFF reads back as -1.
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), -1);
    DIGMSGCREATE(120); // what the LCD window calls
    sigpost_family_info info{};
    ASSERT_EQ(sigpost_family_get_info(SIGPOST_FAMILY_DIG, &info), 0);
    EXPECT_EQ(info.size, 250) << "the live family keeps its size";
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), -1) << "and the counter as it was set";
    EXPECT_EQ(DIGMSGGETVALUE(7), dvTrue);
    EXPECT_EQ(dig_name(7), "Pump");
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 7), 1);

    DIGMSGDESTROY();
    DIGMSGSETNEXTINX(5);
    // After a DESTROY, CREATE builds a new family. It takes the size 40, sets the counter to 0
    // whatever was set before, and starts values, names and subscriptions over.
    DIGMSGCREATE(40);
    EXPECT_EQ(sigpost_last_error(), 0);
    ASSERT_EQ(sigpost_family_get_info(SIGPOST_FAMILY_DIG, &info), 0);
    EXPECT_EQ(info.created, 1);
    EXPECT_EQ(info.size, 40) << "a destroyed family is made anew";
    EXPECT_EQ(DIGMSGRETURNNEXTINX(), 0) << "with the counter of a new family";
    EXPECT_EQ(DIGMSGGETVALUE(7), dvFalse);
    EXPECT_EQ(dig_name(7), "7");
    EXPECT_EQ(sigpost_family_subscribers(SIGPOST_FAMILY_DIG, 7), 0);
}

TEST(Exports, OrdinalsMapToTheirExports)
{
    // Each export has a fixed ordinal; these five are checked by address.
    EXPECT_EQ(sigpost_export(1), reinterpret_cast<void *>(&DIGMSGCREATE));
    EXPECT_EQ(sigpost_export(35), reinterpret_cast<void *>(&KBDMSGTESTGETVALUE));
    EXPECT_EQ(sigpost_export(51), reinterpret_cast<void *>(&DIGMSGGETNAME));
    EXPECT_EQ(sigpost_export(82), reinterpret_cast<void *>(&ULTRAMSGSETSTROBE));
    EXPECT_EQ(sigpost_export(83), reinterpret_cast<void *>(&WEP));
    int assigned = 0;
    for (int n = -1; n <= 90; ++n)
        assigned += sigpost_export(n) != nullptr;
    // Ordinals -1..90 hold 69 exports; the numbers listed below are gaps.
    EXPECT_EQ(assigned, 69);
    for (int n : {0, 19, 36, 39, 49, 54, 60, 69, 84})
        EXPECT_EQ(sigpost_export(n), nullptr) << n;
    // Ordinal 4 is called through a pointer of DIGMSGSETVALUE's type and changes digital 2 as that
    // call would.
    auto set = reinterpret_cast<void (*)(TObjInx, TDigVal)>(sigpost_export(4));
    // This test has no fixture, so it calls fresh_store itself before writing.
    fresh_store();
    set(2, dvTrue);
    EXPECT_EQ(DIGMSGGETVALUE(2), dvTrue);
}
