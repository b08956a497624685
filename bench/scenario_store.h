/* The scenario benchmark's C side: the echo controller and the floor. */
#ifndef BENCH_SCENARIO_STORE_H
#define BENCH_SCENARIO_STORE_H

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The controller echoes input 51 to output 33, and sets 49 once it listens. */
#define BENCH_ECHO_INPUT 51
#define BENCH_ECHO_OUTPUT 33
#define BENCH_ECHO_READY 49

/* Runs the echo controller until *stop; waits for the digital family first. */
int echo_controller_run(const volatile sig_atomic_t *stop);

/* Sets the input and waits for the echo, `pairs` times, toggling; the
 * seconds it took, or -1 when an echo did not come within timeout_ms. */
double store_pairs_seconds(int pairs, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
