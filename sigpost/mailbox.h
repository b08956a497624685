// Windows and their messages: the window registry, each program's mailbox
// (a ring in the segment plus a doorbell FIFO rung only while its owner
// sleeps), posted and sent delivery.
#pragma once

#include <cstdint>
#include <vector>

#include "store.h"

namespace sigpost
{

// Lifecycle hooks called by the attach code.
void mailbox_attached();
void mailbox_detaching();
void mailbox_after_fork();
void mailbox_prepare_fork();
void mailbox_parent_fork();
void mailbox_child_fork();
int own_bell_fd();    // the doorbell's read end
int own_bell_wr_fd(); // and its write end

// Posted delivery (mutex held): one message to every subscriber of idx, first
// registered first, each appended to its owner's mailbox.  A gone window is
// counted.  A full mailbox skips the message (counted for the store and for
// its program) and owes the window the index's
// value instead: the receiver gets the then-current value once it has caught
// up, so it may miss intermediate values, never the last one.
void post_all(Fam f, uint32_t idx, uint16_t msg, intptr_t lparam);

// Marks a change of idx and its posts as under way for a scope (mutex held,
// made before the value changes): a program that dies in between leaves
// every subscriber owed the value, which the repair sees.
class Posting
{
  public:
    Posting(Fam f, uint32_t idx) { commit(S().h.posting, (uint32_t(f) + 1) << 16 | idx); }
    ~Posting() { commit(S().h.posting, 0u); }
    Posting(const Posting &) = delete;
    Posting &operator=(const Posting &) = delete;
};

// Owes every subscriber of idx a message of this kind (mutex held).
void owe_all(Fam f, uint32_t idx, uint8_t kind);
// Rings every program that may sleep with something to take (mutex held):
// after a program died inside a post or a ring.
void wake_all();

// Sent delivery.  collect() runs with the mutex held and notes the
// subscribers; deliver() runs after the mutex is released and hands the
// message to each in turn: a window of this program through its handler, a
// window of another program through its mailbox, waiting for the answer.
class Sender
{
  public:
    void collect(Fam f, uint32_t idx);
    // payload: the bytes the receiver's LParam points to (a copy valid while
    // its handler runs); UM_LCD_SET carries none, its LParam is the live line.
    void deliver(uint16_t msg, uint16_t wparam, const void *payload, uint32_t len);

  private:
    struct Target {
        uint32_t node;
        uint16_t hwnd;
        uint16_t owner;
        uint8_t gen;
    };
    void failed(const Target &t, uint8_t kind, bool remote);
    std::vector<Target> targets_;
};

} // namespace sigpost
