// What the segment holds for forcing signals and for the simulation's control
// block.  Plain layout only: the store's header and tables embed these.
#pragma once

#include <cstdint>

namespace sigpost
{

// One index's force in one word, so that forcing, unforcing and a write while
// forced each commit with one aligned write.  While `on`, the family's table
// holds `value` (what every reader gets) and `written` keeps what writers
// asked for since.
struct ForceWord {
    uint16_t value;
    uint16_t written;
    uint8_t on;
    uint8_t pad[3];
};
static_assert(sizeof(ForceWord) == 8);

// The simulator's side of the store: which program simulates the plant, what
// it last published, and the requests other programs left for it.
struct SimControl {
    uint32_t owner;      // slot + 1 of the simulator's program, 0 = none
    uint32_t owner_gen;  // that slot's generation when it claimed
    int32_t pid;         // the simulator's process
    uint32_t running;    // published: 1 running, 0 paused
    uint32_t speed;      // published: thousandths of real time
    uint32_t requested;  // serial of the latest request (never 0 once one was made)
    uint32_t done;       // published: the latest request carried out
    uint32_t want_state; // waiting: 0 none, else SIGPOST_SIM_PAUSE or SIGPOST_SIM_RUN
    uint32_t want_steps; // waiting: ticks to step
    uint32_t want_speed; // waiting: 0 none, else thousandths
    uint64_t ticks;      // published: ticks simulated since the simulator started
};

} // namespace sigpost
