/* The two C programs of the scenario benchmark, on the public store API:
 * a controller that echoes digital inputs to outputs at once, and the floor
 * a scenario runner is measured against, the same set-and-wait sequence
 * done directly through the store. */
#include "scenario_store.h"

#include <signal.h>
#include <time.h>

#include "sigpost.h"

static TObjInx g_echo_input;
static TObjInx g_echo_output;

static intptr_t echo_proc(TWinHand hwnd, TMessageMessage *msg, void *ctx)
{
    (void)hwnd;
    (void)ctx;
    if (msg->Msg == UM_DIGITAL_SET && msg->WParam == g_echo_input)
        DIGMSGSETVALUE(g_echo_output, mes_dig_value(msg));
    return 0;
}

/* Subscribes without moving the allocation counter, which belongs to the
 * simulator's controls. */
static void subscribe(TObjInx index, TWinHand window)
{
    const int16_t next = DIGMSGRETURNNEXTINX();
    DIGMSGADDITEM(index, window);
    DIGMSGSETNEXTINX((TObjInx)next);
}

int echo_controller_run(const volatile sig_atomic_t *stop)
{
    sigpost_family_info dig = {0};
    while (!*stop && (sigpost_family_get_info(SIGPOST_FAMILY_DIG, &dig) != 0 || !dig.created))
        sigpost_wait(50);
    if (*stop)
        return 0;
    g_echo_input = BENCH_ECHO_INPUT;
    g_echo_output = BENCH_ECHO_OUTPUT;
    const TWinHand window = sigpost_window_create(echo_proc, 0);
    if (window == 0)
        return 1;
    subscribe(BENCH_ECHO_INPUT, window);
    DIGMSGSETVALUE(BENCH_ECHO_OUTPUT, DIGMSGGETVALUE(BENCH_ECHO_INPUT));
    DIGMSGSETVALUE(BENCH_ECHO_READY, dvTrue);
    while (!*stop)
        if (sigpost_wait(200) == 1)
            sigpost_dispatch();
    DIGMSGSETVALUE(BENCH_ECHO_READY, dvFalse);
    sigpost_window_destroy(window);
    return 0;
}

static TDigVal g_seen;

static intptr_t floor_proc(TWinHand hwnd, TMessageMessage *msg, void *ctx)
{
    (void)hwnd;
    (void)ctx;
    if (msg->Msg == UM_DIGITAL_SET && msg->WParam == BENCH_ECHO_OUTPUT)
        g_seen = mes_dig_value(msg);
    return 0;
}

static double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double store_pairs_seconds(int pairs, int timeout_ms)
{
    const TWinHand window = sigpost_window_create(floor_proc, 0);
    if (window == 0)
        return -1;
    subscribe(BENCH_ECHO_OUTPUT, window);
    g_seen = DIGMSGGETVALUE(BENCH_ECHO_OUTPUT);
    const double start = now_seconds();
    double result = -1;
    int i;
    for (i = 0; i < pairs; ++i) {
        const TDigVal want = (TDigVal)((g_seen + 1) & 1);
        DIGMSGSETVALUE(BENCH_ECHO_INPUT, want);
        const double deadline = now_seconds() + timeout_ms / 1000.0;
        while (g_seen != want && now_seconds() < deadline)
            if (sigpost_wait(timeout_ms) == 1)
                sigpost_dispatch();
        if (g_seen != want)
            break;
    }
    if (i == pairs)
        result = now_seconds() - start;
    sigpost_window_destroy(window);
    return result;
}
