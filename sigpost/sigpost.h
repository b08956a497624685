/* SIGPOST: the signal store shared by every program of one user.
 *
 * Valid C11, usable from C++.  Every export takes the store's lock, never
 * throws, never aborts and never prints.  An export that cannot do its work
 * (bad index, family not created, empty queue, ...) changes nothing, sends
 * nothing, returns the neutral value given below and sets the calling
 * thread's last error; an export that did its work sets the last error to 0.
 *
 * Errors common to every family export:
 *   SIGPOST_ENOSTORE    the store could not be attached (see $SIGPOST_STORE)
 *   SIGPOST_ENOTCREATED the family was never created, or was destroyed
 *   SIGPOST_EBADINDEX   the index is outside 0 .. size - 1
 *   SIGPOST_EINVAL      a null pointer where a text or buffer is required
 * Queue exports add:
 *   SIGPOST_EEMPTY      GET on an empty queue (returns 0)
 *   SIGPOST_EFULL       SET on a full ring (the byte is refused)
 *
 * Delivery: values are posted (handled later in the receiver's loop, via
 * sigpost_dispatch); UM_NAME_SET, UM_ULTR_SET and the UM_LCD_SET of
 * LCDMSGSETVALUE are sent (the receiver's handler runs before the export
 * returns).  A failed delivery is counted, never reported to the writer.
 */
#ifndef SIGPOST_H
#define SIGPOST_H

#include <stddef.h>
#include <stdint.h>

#include "mesdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SIGPOST_API __attribute__((visibility("default")))
#else
#define SIGPOST_API
#endif

/* ---- Error codes (above a base, like errno-style libraries) ---- */
#define SIGPOST_ERRBASE     0x5150
#define SIGPOST_ENOSTORE    (SIGPOST_ERRBASE + 1)
#define SIGPOST_ENOTCREATED (SIGPOST_ERRBASE + 2)
#define SIGPOST_EBADINDEX   (SIGPOST_ERRBASE + 3)
#define SIGPOST_EEMPTY      (SIGPOST_ERRBASE + 4)
#define SIGPOST_EFULL       (SIGPOST_ERRBASE + 5)
#define SIGPOST_EINVAL      (SIGPOST_ERRBASE + 6)
#define SIGPOST_EBADWINDOW  (SIGPOST_ERRBASE + 7) /* handle 0, unknown or not this process's */
#define SIGPOST_ENOWINDOWS  (SIGPOST_ERRBASE + 8) /* the window registry is full */
#define SIGPOST_ETIMEDOUT   (SIGPOST_ERRBASE + 9) /* sigpost_wait: nothing arrived */
#define SIGPOST_EBUSY       (SIGPOST_ERRBASE + 10) /* another program is the store's simulator */
#define SIGPOST_ENOSIM      (SIGPOST_ERRBASE + 11) /* no simulator is attached to the store */

/* ---- DIG family: digital bits with names ---- */
SIGPOST_API void    DIGMSGCREATE(TObjInx MaxObjInx);                 /* 1 */
SIGPOST_API int16_t DIGMSGRETURNNEXTINX(void);                       /* 2: -1 = not created */
SIGPOST_API void    DIGMSGSETNEXTINX(TObjInx ObjInx);                /* 3 */
SIGPOST_API void    DIGMSGSETVALUE(TObjInx ObjInx, TDigVal Dval);    /* 4: posts on change */
SIGPOST_API void    DIGMSGQUERYVALUE(TObjInx ObjInx);                /* 5: posts always */
SIGPOST_API void    DIGMSGADDITEM(TObjInx ObjInx, TWinHand WinHand); /* 6: NextIndex + 1 */
SIGPOST_API void    DIGMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand); /* 7 */
SIGPOST_API void    DIGMSGDESTROY(void);                             /* 8 */
SIGPOST_API TDigVal DIGMSGGETVALUE(TObjInx ObjInx);                  /* 9: dvFalse on error */
SIGPOST_API void    DIGMSGSETNAME(TObjInx ObjInx, const char *Nval); /* 50: sends, cut to 255 */
SIGPOST_API void    DIGMSGGETNAME(TObjInx ObjInx, char **NameStr);   /* 51: *NameStr holds 256 bytes */

/* ---- POS family: 16-bit positions with names ---- */
SIGPOST_API void    POSMSGCREATE(TObjInx MaxObjInx);                 /* 10 */
SIGPOST_API void    POSMSGDESTROY(void);                             /* 11 */
SIGPOST_API int16_t POSMSGRETURNNEXTINX(void);                       /* 12 */
SIGPOST_API void    POSMSGSETNEXTINX(TObjInx ObjInx);                /* 13 */
SIGPOST_API void    POSMSGSETVALUE(TObjInx ObjInx, TPosVal Pval);    /* 14 */
SIGPOST_API void    POSMSGQUERYVALUE(TObjInx ObjInx);                /* 15 */
SIGPOST_API void    POSMSGADDITEM(TObjInx ObjInx, TWinHand WinHand); /* 16 */
SIGPOST_API void    POSMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand); /* 17 */
SIGPOST_API TPosVal POSMSGGETVALUE(TObjInx ObjInx);                  /* 18: 0 on error */
SIGPOST_API void    POSMSGSETNAME(TObjInx ObjInx, const char *Nval); /* 52 */
SIGPOST_API void    POSMSGGETNAME(TObjInx ObjInx, char **NameStr);   /* 53 */

/* ---- LCD family: lines of 21 positions ---- */
SIGPOST_API void     LCDMSGCREATE(TObjInx MaxObjInx);                /* 20 */
SIGPOST_API void     LCDMSGDESTROY(void);                            /* 21 */
SIGPOST_API void     LCDMSGSETNEXTINX(TObjInx ObjInx);               /* 22 */
SIGPOST_API int16_t  LCDMSGRETURNNEXTINX(void);                      /* 23 */
SIGPOST_API void     LCDMSGSETVALUE(TObjInx ObjInx, TLCDCol Col, TLCDData Cval); /* 24: sends */
SIGPOST_API void     LCDMSGSETSTRING(TObjInx ObjInx, TLCDCol Col, uint8_t sizeCh,
                                     const TLCDData *pCh);           /* 25: posts once */
SIGPOST_API void     LCDMSGQUERYVALUE(TObjInx ObjInx);               /* 26 */
SIGPOST_API void     LCDMSGADDITEM(TObjInx ObjInx, TWinHand WinHand); /* 27: NextIndex = ObjInx + 1 */
SIGPOST_API void     LCDMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand); /* 28 */
SIGPOST_API TLCDData LCDMSGGETVALUE(TObjInx ObjInx, TLCDCol Col);    /* 29: 0 on error or Col > 20 */
SIGPOST_API int16_t  LCDMSGTESTITEM(TObjInx ObjInx);                 /* 30: subscriptions, 0 on error */

/* ---- KBD family: the keyboard queue ---- */
SIGPOST_API void     KBDMSGCREATE(void);           /* 31: new empty queue */
SIGPOST_API void     KBDMSGDESTROY(void);          /* 32 */
SIGPOST_API void     KBDMSGSETVALUE(TLCDData ch);  /* 33 */
SIGPOST_API TLCDData KBDMSGGETVALUE(void);         /* 34: 0 + SIGPOST_EEMPTY when empty */
SIGPOST_API uint8_t  KBDMSGTESTGETVALUE(void);     /* 35: 1 = empty (also when not created) */

/* ---- ANA family: 16-bit signed analog values ---- */
SIGPOST_API void    ANAMSGCREATE(TObjInx MaxObjInx);                 /* 40 */
SIGPOST_API void    ANAMSGDESTROY(void);                             /* 41 */
SIGPOST_API void    ANAMSGSETNEXTINX(TObjInx ObjInx);                /* 42 */
SIGPOST_API int16_t ANAMSGRETURNNEXTINX(void);                       /* 43 */
SIGPOST_API void    ANAMSGSETVALUE(TObjInx ObjInx, TAnaVal Aval);    /* 44 */
SIGPOST_API void    ANAMSGQUERYVALUE(TObjInx ObjInx);                /* 45 */
SIGPOST_API void    ANAMSGADDITEM(TObjInx ObjInx, TWinHand WinHand); /* 46 */
SIGPOST_API void    ANAMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand); /* 47 */
SIGPOST_API TAnaVal ANAMSGGETVALUE(TObjInx ObjInx);                  /* 48: 0 on error */

/* ---- COM family: serial in- and out-queues ---- */
SIGPOST_API void     COMMSGCREATE(void);                 /* 61: both queues new and empty */
SIGPOST_API void     COMMSGDESTROY(void);                /* 62 */
SIGPOST_API void     COMMSGSETINVALUE(TLCDData ch);      /* 63 */
SIGPOST_API TLCDData COMMSGGETINVALUE(void);             /* 64 */
SIGPOST_API uint8_t  COMMSGTESTGETINVALUE(void);         /* 65: 1 = empty */
SIGPOST_API void     COMMSGSETOUTVALUE(TLCDData ch);     /* 66 */
SIGPOST_API TLCDData COMMSGGETOUTVALUE(void);            /* 67 */
SIGPOST_API uint8_t  COMMSGTESTGETOUTVALUE(void);        /* 68: 1 = empty */

/* ---- ULTRA family: ultrasonic value, strobe and name ---- */
SIGPOST_API void      ULTRAMSGCREATE(TObjInx MaxObjInx);                 /* 70 */
SIGPOST_API void      ULTRAMSGDESTROY(void);                             /* 71 */
SIGPOST_API int16_t   ULTRAMSGRETURNNEXTINX(void);                       /* 72 */
SIGPOST_API void      ULTRAMSGSETNEXTINX(TObjInx ObjInx);                /* 73 */
SIGPOST_API void      ULTRAMSGSETVALUE(TObjInx ObjInx, TUltraVal Pval);  /* 74: sends on change */
SIGPOST_API void      ULTRAMSGQUERYVALUE(TObjInx ObjInx);                /* 75: sends always */
SIGPOST_API void      ULTRAMSGADDITEM(TObjInx ObjInx, TWinHand WinHand); /* 76 */
SIGPOST_API void      ULTRAMSGREMOVEITEM(TObjInx ObjInx, TWinHand WinHand); /* 77 */
SIGPOST_API TUltraVal ULTRAMSGGETVALUE(TObjInx ObjInx);                  /* 78 */
SIGPOST_API void      ULTRAMSGSETNAME(TObjInx ObjInx, const char *Nval); /* 79 */
SIGPOST_API void      ULTRAMSGGETNAME(TObjInx ObjInx, char **NameStr);   /* 80 */
SIGPOST_API TDigVal   ULTRAMSGGETSTROBE(TObjInx ObjInx);                 /* 81 */
SIGPOST_API void      ULTRAMSGSETSTROBE(TObjInx ObjInx, TDigVal Strobe); /* 82: sends on change */

SIGPOST_API void WEP(int16_t nParameter);                                /* 83: does nothing */

/* ---- Windows and messages ---- */

/* Handles one message of a window; the result goes into msg->Result. */
typedef intptr_t (*sigpost_wndproc)(TWinHand hwnd, TMessageMessage *msg, void *ctx);

/* A new window owned by the calling process.  Returns 0 and sets
 * SIGPOST_EINVAL (proc null), SIGPOST_ENOWINDOWS or SIGPOST_ENOSTORE. */
SIGPOST_API TWinHand sigpost_window_create(sigpost_wndproc proc, void *ctx);
/* Ends a window of this process and withdraws every subscription of it;
 * messages still waiting for it are dropped.  SIGPOST_EBADWINDOW otherwise. */
SIGPOST_API void sigpost_window_destroy(TWinHand hwnd);

/* Readable while messages wait for this process: poll it in the event loop. */
SIGPOST_API int sigpost_fd(void);
/* Handles every waiting message of this process, in order; returns how many. */
SIGPOST_API int sigpost_dispatch(void);
/* Sleeps until a message waits (1) or timeout_ms passed (0, SIGPOST_ETIMEDOUT).
 * A negative timeout waits for ever.  Does not dispatch. */
SIGPOST_API int sigpost_wait(int timeout_ms);

/* ---- Errors ---- */
SIGPOST_API int sigpost_last_error(void);
SIGPOST_API const char *sigpost_error_text(int code);
/* The calling thread's last failure in words: which export and why
 * ("DIGMSGSETVALUE: index 300 outside 0..249"); "" after success. */
SIGPOST_API const char *sigpost_last_error_message(void);

/* The export with that ordinal, NULL for an unassigned one. */
SIGPOST_API void *sigpost_export(int ordinal);

/* ---- Introspection (tools and tests) ---- */
typedef enum sigpost_family {
    SIGPOST_FAMILY_DIG = 0,
    SIGPOST_FAMILY_POS,
    SIGPOST_FAMILY_ANA,
    SIGPOST_FAMILY_LCD,
    SIGPOST_FAMILY_ULTRA,
    SIGPOST_FAMILY_COUNT
} sigpost_family;

typedef enum sigpost_queue {
    SIGPOST_QUEUE_KBD = 0,
    SIGPOST_QUEUE_COM_IN,
    SIGPOST_QUEUE_COM_OUT,
    SIGPOST_QUEUE_COUNT
} sigpost_queue;

typedef struct sigpost_family_info {
    int16_t  next_index;    /* NextIndex, -1 = never created */
    uint8_t  created;       /* 1 while the tables exist */
    uint16_t size;          /* entries, 0 when not created */
    uint32_t subscriptions; /* over all indexes */
} sigpost_family_info;

/* Limits of a store.  A program past SIGPOST_PROGRAMS_MAX may read and write
 * signals but has no mailbox: its windows, sigpost_fd, sigpost_dispatch and
 * sigpost_wait fail with SIGPOST_ENOSTORE ("too many programs attached").
 * ADDITEM past a program's share of the subscriptions fails with
 * SIGPOST_EFULL for that program only. */
#define SIGPOST_PROGRAMS_MAX              128
#define SIGPOST_PROGRAM_SUBSCRIPTIONS_MAX 32768
#define SIGPOST_SUBSCRIPTIONS_MAX         262144

typedef struct sigpost_store_info {
    uint32_t processes;      /* programs attached now */
    uint32_t windows;        /* live windows */
    uint64_t posts_failed;   /* posted messages not queued: to a handle that is no
                                window, or to a full mailbox (its window gets the
                                newest value once its program caught up) */
    uint64_t sends_failed;   /* sent messages that failed, timed out or were refused */
} sigpost_store_info;

typedef struct sigpost_program_info {
    int32_t  pid;
    uint32_t windows;        /* live windows it owns */
    uint32_t subscriptions;  /* subscriptions it added */
    uint8_t  responding;     /* 0 from a send to it that timed out until it takes its messages */
    uint64_t skipped;        /* value messages that found its mailbox full (it gets a later value) */
    uint64_t sends_refused;  /* sends that failed at once while it was not responding */
} sigpost_program_info;

/* 0 on success, -1 with SIGPOST_EINVAL / SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_family_get_info(sigpost_family family, sigpost_family_info *out);
/* Subscriptions of one index; -1 with the family export's errors. */
SIGPOST_API int sigpost_family_subscribers(sigpost_family family, TObjInx index);
/* Bytes waiting; -1 when the queue does not exist (SIGPOST_ENOTCREATED). */
SIGPOST_API int sigpost_queue_length(sigpost_queue queue);

/* ---- Byte queues in bulk: one lock per call, the per-byte rules ---- */
/* Appends buf[0 .. n - 1] in order, as much as there is room for (a queue
 * holds 4 MiB).  Returns the bytes taken: n, or fewer with SIGPOST_EFULL
 * (the rest was refused); 0 with SIGPOST_ENOTCREATED, or SIGPOST_EINVAL (no
 * such queue, or buf NULL with n > 0). */
SIGPOST_API size_t sigpost_queue_write(sigpost_queue queue, const void *buf, size_t n);
/* Takes up to n of the oldest bytes into buf, in order.  Returns how many;
 * 0 with SIGPOST_EEMPTY when none waits (n > 0), SIGPOST_ENOTCREATED or
 * SIGPOST_EINVAL (no such queue, or buf NULL with n > 0). */
SIGPOST_API size_t sigpost_queue_read(sigpost_queue queue, void *buf, size_t n);
SIGPOST_API int sigpost_store_get_info(sigpost_store_info *out);
/* The attached programs: fills out[0 .. max - 1] (out may be NULL when max is
 * 0) and returns how many are attached; -1 with SIGPOST_EINVAL /
 * SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_store_get_programs(sigpost_program_info *out, int max);
/* The store's name ($SIGPOST_STORE, else "sigpost-<uid>"). */
SIGPOST_API const char *sigpost_store_name(void);
/* Why the store could not be attached when the library was loaded, with the
 * path, owner and mode at fault ("" when it is attached); every export's
 * SIGPOST_ENOSTORE text says the same.  Leaves the last error as it is. */
SIGPOST_API const char *sigpost_store_error(void);

/* ---- Forcing: DIG, POS, ANA and ULTRA values ----
 * A forced signal holds its forced value for every reader (the GETVALUE
 * exports, QUERYVALUE, notifications) whatever anybody writes: SETVALUE on it
 * keeps the value as the signal's written value and notifies nobody.
 * Unforcing makes the written value visible again.  A force lasts until it
 * is unforced, its family is made anew or the store ends, not just while the
 * program that set it runs.  The LCD family and the ultrasonic strobes cannot
 * be forced.
 * Errors: the family exports' (SIGPOST_ENOSTORE, SIGPOST_ENOTCREATED,
 * SIGPOST_EBADINDEX) and SIGPOST_EINVAL (no such family, the LCD family, a
 * value outside the family's type, a NULL record). */
typedef struct sigpost_force_info {
    sigpost_family family;
    TObjInx  index;
    int32_t  value;   /* what readers get: the forced value while forced */
    int32_t  written; /* the last value written (before the force, or to it since) */
} sigpost_force_info;

/* Forces the signal to value: DIG 0..255, POS and ULTRA 0..65535, ANA
 * -32768..32767.  A forced signal may be forced to another value.  What
 * readers get changes as with a write: subscribers are told when it differs.
 * 0, or -1 with the errors above. */
SIGPOST_API int sigpost_force(sigpost_family family, TObjInx index, int32_t value);
/* Ends the force: the written value becomes what readers get, with the usual
 * notification when it differs from the forced one.  1 when the signal was
 * forced, 0 when it was not, -1 with the errors above. */
SIGPOST_API int sigpost_unforce(sigpost_family family, TObjInx index);
/* Unforces every forced signal; returns how many, -1 with SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_unforce_all(void);
/* The forced signals, by family and index: fills out[0 .. max - 1] (out may
 * be NULL when max is 0) and returns how many there are; -1 with
 * SIGPOST_EINVAL / SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_force_list(sigpost_force_info *out, int max);
/* One signal: 1 when it is forced, 0 when not (value and written are then
 * both its value), -1 with the errors above. */
SIGPOST_API int sigpost_force_get(sigpost_family family, TObjInx index, sigpost_force_info *out);
/* A count that moves at every force and unforce in the store: a program that
 * shows forces reads them again when it moved.  0 with SIGPOST_ENOSTORE. */
SIGPOST_API uint32_t sigpost_force_changes(void);

/* ---- Simulation time ----
 * One program, the simulator, runs the simulated plant in ticks of
 * SIGPOST_SIM_TICK_MS of simulated time; it can be paused, stepped by a
 * number of ticks and run at a speed from x0.1 to x10.  Other programs ask
 * through the store (sigpost_sim_request) and read what the simulator
 * publishes (sigpost_sim_get); the simulator takes the requests on its
 * real-time clock, about every 50 ms, carries them out and publishes the
 * request's serial as done. */
#define SIGPOST_SIM_TICK_MS   50
#define SIGPOST_SIM_STEP_MAX  100000 /* ticks one request may step */
#define SIGPOST_SIM_SPEED_MIN 100    /* x0.1, in thousandths of real time */
#define SIGPOST_SIM_SPEED_MAX 10000  /* x10 */

typedef enum sigpost_sim_command {
    SIGPOST_SIM_PAUSE = 1, /* arg unused */
    SIGPOST_SIM_RUN,       /* arg unused */
    SIGPOST_SIM_STEP,      /* pause, then run arg ticks (1 .. SIGPOST_SIM_STEP_MAX) */
    SIGPOST_SIM_SPEED      /* arg: thousandths of real time, SIGPOST_SIM_SPEED_MIN .. MAX */
} sigpost_sim_command;

typedef struct sigpost_sim_status {
    int32_t  pid;       /* the simulator's process; 0 when none is attached */
    uint8_t  running;   /* 1 running, 0 paused */
    uint32_t speed;     /* thousandths of real time (1000: real time) */
    uint64_t ticks;     /* ticks simulated since it started: ticks * 50 ms of plant time */
    uint32_t requested; /* serial of the latest request */
    uint32_t done;      /* serial of the latest request carried out */
} sigpost_sim_status;

/* The requests a simulator takes, merged in the order they were made: first
 * `steps` ticks paused, then the run state (if any) and the speed (if any). */
typedef struct sigpost_sim_orders {
    uint8_t  state;  /* 0 as it is, SIGPOST_SIM_PAUSE or SIGPOST_SIM_RUN */
    uint32_t steps;  /* ticks to step, paused */
    uint32_t speed;  /* 0 as it is, else thousandths of real time */
    uint32_t serial; /* publish it as done once all of it is carried out */
} sigpost_sim_orders;

/* What the simulator published; all 0 but requested and done when there is
 * none.  0, or -1 with SIGPOST_EINVAL / SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_sim_get(sigpost_sim_status *out);
/* Leaves a request for the simulator.  Returns its serial (never 0): it is
 * carried out once sigpost_sim_get reports done - serial >= 0 (as int32_t).
 * 0 with SIGPOST_ENOSIM (no simulator), SIGPOST_EINVAL (no such command, or
 * arg out of range) or SIGPOST_ENOSTORE. */
SIGPOST_API uint32_t sigpost_sim_request(sigpost_sim_command command, uint32_t arg);

/* The simulator's side. */
/* Makes the calling program the store's simulator: paused, speed x1, 0
 * ticks, no requests waiting.  Claiming again while it is the simulator
 * changes nothing.  0, or -1 with SIGPOST_EBUSY when another attached program
 * is the simulator and take_over is 0 (sigpost_sim_get names it); with
 * take_over the other one loses its place (its sigpost_sim_take fails). */
SIGPOST_API int sigpost_sim_claim(int take_over);
/* The calling program stops being the simulator (nothing when it is not).
 * A program that ends is released with its other resources.  0, or -1 with
 * SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_sim_release(void);
/* Takes the waiting requests into *out and clears them: 1 when some were
 * waiting, 0 when none; -1 with SIGPOST_EBUSY when the calling program is
 * not the simulator (any more), SIGPOST_EINVAL, SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_sim_take(sigpost_sim_orders *out);
/* Publishes the simulator's state and the serial of the latest request it
 * carried out.  0, or -1 with SIGPOST_EBUSY / SIGPOST_ENOSTORE. */
SIGPOST_API int sigpost_sim_publish(int running, uint32_t speed, uint64_t ticks, uint32_t done);

#ifdef __cplusplus
}
#endif

#endif
