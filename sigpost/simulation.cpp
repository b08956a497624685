// The simulation's control block: which program is the simulator, what it
// published, and the requests others left for it.  Requests merge while
// they wait (steps add up, the latest run state and speed win), so a
// simulator that looks only now and then still carries out what was asked,
// in order.
#include <unistd.h>

#include "errors.h"
#include "store.h"

using namespace sigpost;

namespace
{

// Holds the simulation's control block in the store, and reads and writes it only under the store
// mutex. A program claims the simulator role by recording its slot + 1 and that slot's generation,
// so a reaped or reused slot stops counting as the owner. Other programs queue requests through
// sigpost_sim_request, and each request takes the next serial. The simulator drains the merged
// orders with sigpost_sim_take and reports its state and the last serial it handled with
// sigpost_sim_publish.
SimControl &C()
{
    return S().h.sim;
}

// The simulator's slot + 1 while that program is still attached, else 0
// (mutex held).
uint32_t live_owner()
{
    // A slot whose generation no longer matches owner_gen now belongs to another program, e.g.
    // owner 3 with owner_gen 7 against procs[2].gen 8 gives 0.
    const uint32_t o = C().owner;
    if (!o || o > kMaxProcs) return 0;
    const ProcSlot &p = S().procs[o - 1];
    return p.state && p.gen == C().owner_gen ? o : 0;
}

bool is_mine()
{
    // g_slot is -1 without a slot, and live_owner returns only 0 or slot + 1, so that case never
    // matches.
    return g_slot >= 0 && live_owner() == uint32_t(g_slot + 1);
}

[[gnu::cold]] void not_simulator(const char *fn)
{
    if (const uint32_t o = live_owner())
        fail(SIGPOST_EBUSY, fn, "this program is not the simulator: program %d is", int(S().procs[o - 1].pid));
    else
        fail(SIGPOST_EBUSY, fn, "this program is not the simulator: none is attached");
}

} // namespace

extern "C" {

SIGPOST_API int sigpost_sim_get(sigpost_sim_status *out)
{
    if (!out) {
        fail(SIGPOST_EINVAL, __func__, "no result record");
        return -1;
    }
    // reap_dead takes the mutex itself, so it runs before the Guard; a simulator that has ended
    // then reads as absent.
    reap_dead();
    Guard g(__func__);
    if (!g) return -1;
    const SimControl &c = C();
    *out = sigpost_sim_status{};
    // requested and done are reported even with no simulator, so a requester can still compare its
    // serial with done.
    out->requested = c.requested;
    out->done = c.done;
    if (live_owner()) {
        out->pid = c.pid;
        out->running = uint8_t(c.running ? 1 : 0);
        out->speed = c.speed;
        out->ticks = c.ticks;
    }
    return 0;
}

SIGPOST_API uint32_t sigpost_sim_request(sigpost_sim_command command, uint32_t arg)
{
    switch (command) {
    case SIGPOST_SIM_PAUSE:
    case SIGPOST_SIM_RUN:
        break;
    case SIGPOST_SIM_STEP:
        if (arg < 1 || arg > SIGPOST_SIM_STEP_MAX) {
            fail(SIGPOST_EINVAL, __func__, "%u steps: 1..%u may be asked for at once", arg, SIGPOST_SIM_STEP_MAX);
            return 0;
        }
        break;
    case SIGPOST_SIM_SPEED:
        if (arg < SIGPOST_SIM_SPEED_MIN || arg > SIGPOST_SIM_SPEED_MAX) {
            fail(SIGPOST_EINVAL, __func__, "speed %u thousandths outside %u..%u", arg, SIGPOST_SIM_SPEED_MIN,
                 SIGPOST_SIM_SPEED_MAX);
            return 0;
        }
        break;
    default:
        fail(SIGPOST_EINVAL, __func__, "no such command %d", int(command));
        return 0;
    }
    reap_dead();
    Guard g(__func__);
    if (!g) return 0;
    if (!live_owner()) {
        fail(SIGPOST_ENOSIM, __func__, "no simulator is attached to store %s", store_name_str());
        return 0;
    }
    SimControl &c = C();
    switch (command) {
    case SIGPOST_SIM_PAUSE:
        c.want_state = SIGPOST_SIM_PAUSE;
        break;
    case SIGPOST_SIM_RUN:
        c.want_state = SIGPOST_SIM_RUN;
        break;
    case SIGPOST_SIM_STEP:
        // Stepping pauses first; a later RUN still applies after the steps.
        c.want_state = SIGPOST_SIM_PAUSE;
        // Steps saturate instead of wrapping, e.g. 4294967290 waiting plus 10 leaves UINT32_MAX.
        c.want_steps = c.want_steps > UINT32_MAX - arg ? UINT32_MAX : c.want_steps + arg;
        break;
    default:
        // Only SPEED reaches here, because the first switch returned for unknown commands.
        c.want_speed = arg;
        break;
    }
    // The serial skips 0 when it wraps, which keeps 0 as the failure return: after 0xFFFFFFFF
    // comes 1.
    uint32_t serial = c.requested + 1;
    if (serial == 0) serial = 1;
    commit(c.requested, serial);
    return serial;
}

SIGPOST_API int sigpost_sim_claim(int take_over)
{
    reap_dead();
    Guard g(__func__);
    if (!g) return -1;
    if (g_slot < 0) {
        fail(SIGPOST_ENOSTORE, __func__, "this program has no place in the store");
        return -1;
    }
    if (is_mine()) return 0;
    // With take_over a live simulator is displaced, and its next take or publish then fails
    // is_mine.
    if (const uint32_t o = live_owner(); o && !take_over) {
        fail(SIGPOST_EBUSY, __func__, "store %s already has a simulator: program %d", store_name_str(),
             int(S().procs[o - 1].pid));
        return -1;
    }
    SimControl &c = C();
    c.pid = getpid();
    c.running = 0;
    c.speed = 1000;
    c.ticks = 0;
    c.want_state = c.want_steps = c.want_speed = 0;
    c.done = c.requested; // requests to the one before are not this one's to answer
    c.owner_gen = S().procs[g_slot].gen;
    // owner is committed last, so the claim shows only once the reset fields are in place.
    commit(c.owner, uint32_t(g_slot + 1));
    return 0;
}

SIGPOST_API int sigpost_sim_release(void)
{
    Guard g(__func__);
    if (!g) return -1;
    // Releasing when not the owner does nothing and still returns 0.
    if (is_mine()) commit(C().owner, 0u);
    return 0;
}

SIGPOST_API int sigpost_sim_take(sigpost_sim_orders *out)
{
    if (!out) {
        fail(SIGPOST_EINVAL, __func__, "no result record");
        return -1;
    }
    Guard g(__func__);
    if (!g) return -1;
    if (!is_mine()) {
        not_simulator(__func__);
        return -1;
    }
    SimControl &c = C();
    *out = sigpost_sim_orders{};
    // All three wanted fields at zero means nothing waits; otherwise the orders go out with the
    // latest serial and are cleared, so each request is handed out once.
    if (!c.want_state && !c.want_steps && !c.want_speed) return 0;
    out->state = uint8_t(c.want_state);
    out->steps = c.want_steps;
    out->speed = c.want_speed;
    out->serial = c.requested;
    c.want_state = c.want_steps = c.want_speed = 0;
    return 1;
}

SIGPOST_API int sigpost_sim_publish(int running, uint32_t speed, uint64_t ticks, uint32_t done)
{
    Guard g(__func__);
    if (!g) return -1;
    if (!is_mine()) {
        not_simulator(__func__);
        return -1;
    }
    SimControl &c = C();
    c.running = running ? 1 : 0;
    c.speed = speed;
    c.ticks = ticks;
    c.done = done;
    return 0;
}

} // extern "C"
