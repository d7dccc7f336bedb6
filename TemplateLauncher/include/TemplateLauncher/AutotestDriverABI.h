#pragma once
/*
 * The runtime's autotest driver: how a headless host plays the page and the
 * user of a runtime-hosted app it loaded (see TemplateLauncher/headless/).
 * Plain C, like RuntimeEntryABI.h: the host and the runtime each carry their
 * own copy of every platform type, so only C data, C functions and text
 * cross between them.
 *
 * The runtime library exports the function named
 * TOVEL_AUTOTEST_DRIVER_SYMBOL. It answers the driver only while the
 * environment variable TOVEL_AUTOTEST_DRIVER_VARIABLE is set (to anything);
 * otherwise it logs its refusal and answers null, so that no shipped app can
 * be driven from outside by accident.
 *
 * The scenario, once armed: the driver waits for each step in turn, on the
 * runtime's main actor, and reports it to the observer as it happens:
 *   "backend connected"     the backend client connected to a started backend
 *   "window created"        the backend's first window exists (detail: its id)
 *   "page loaded"           that window's web view finished loading a file
 *                           from disk (detail: the URL)
 *   "native call answered"  a call of "system.getInfo" posted from the page's
 *                           main frame to the page world's "pelmora" handler
 *                           was answered with a result (detail: the reply)
 *   "quit requested"        once the window is on screen, the user's Quit
 *                           reached the application, which waits for the
 *                           backend's approval
 *   "quit handshake"        the application terminates after the backend
 *                           acknowledged and approved the quit
 * Marks: every log record whose text holds "[COLD_START]" is passed on as it
 * is logged (name "[COLD_START]", detail: the record's line from its text on), and the moment
 * the first of the backend's windows is on screen (name "first window
 * shown", detail: its id; seen within 5 ms), with the time since arming.
 * A failure (a step not reached in time, or reached the wrong way) is
 * reported once, naming the step; the driver then stops and leaves the
 * application as it is: the host ends the process.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever the layout or meaning of the structures below changes. */
#define TOVEL_AUTOTEST_DRIVER_ABI 1u

#define TOVEL_AUTOTEST_DRIVER_SYMBOL "TovelAutotestDriverEntry"
#define TOVEL_AUTOTEST_DRIVER_VARIABLE "TOVEL_AUTOTEST_PARITY_SCENARIO"

typedef enum TovelAutotestEventKind {
  TOVEL_AUTOTEST_STEP = 0,
  TOVEL_AUTOTEST_MARK = 1,
  TOVEL_AUTOTEST_FAILURE = 2
} TovelAutotestEventKind;

/* Called on the main thread. `name` is the step or the mark;
   `detail` is never null (empty when there is nothing to add);
   `elapsedMilliseconds` counts from the arming on the monotonic clock. The
   texts live only for the call. */
typedef void (*TovelAutotestObserver)(void* context, TovelAutotestEventKind kind, const char* name,
                                      const char* detail, double elapsedMilliseconds);

typedef struct TovelAutotestDriver {
  /* TOVEL_AUTOTEST_DRIVER_ABI of the runtime that exports it. */
  uint32_t abi;
  /* Arms the scenario. Call it once, before "startWithAppBundle:", then run
     the application's event loop; the steps begin when the loop runs.
     `stepTimeoutMilliseconds` bounds the wait for each step (0: 20000).
     Answers 0, or -1 without an observer or when already armed. */
  int (*arm)(TovelAutotestObserver observer, void* context, uint32_t stepTimeoutMilliseconds);
} TovelAutotestDriver;

/* The exported function: the driver, or null (refused). */
typedef const TovelAutotestDriver* (*TovelAutotestDriverEntryFunction)(void);

#ifdef __cplusplus
}
#endif
