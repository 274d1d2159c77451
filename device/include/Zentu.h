/*
 * Zentu.h — the device library's whole interface: seventeen plain C functions.
 *
 * Ownership: every out-buffer is lent by the caller for the length of one call
 * and is ZENTU_TEXT_SIZE bytes (ZENTU_EVENT_SIZE for getEvent), NUL included.
 * The library writes one NUL-terminated text into it, never more than
 * ZENTU_TEXT_MAX (ZENTU_EVENT_MAX) characters and the NUL, whatever the device
 * sends. The caller reads it only when the result says so.
 *
 * Text in and out is 8-bit Windows-1252.
 * Truth results are one byte, 0 for false. Integers are signed 32-bit.
 * The queries that answer with a text (getVersionInfo, getRXLevel, getRXMode,
 * getId, testCom, getEvent) return the number of characters written (> 0) on
 * success and 0 on failure, and always leave a NUL-terminated text, empty on
 * failure, in the buffer. A NULL buffer or text argument is refused: nothing
 * is read or written through it.
 *
 * Threads: call from one thread at a time. A call made while another one is
 * in progress (from a second thread, or a signal handler) is refused: it
 * fails at once with its failure result (0, false, an empty text; openCom
 * "Falha"), without waiting and without touching the library's state.
 * openSetupDialog is the exception: other calls go on while its dialog is open.
 * Any call may come at any time and in any order; finalize comes last, and a
 * call after it fails harmlessly. No call blocks for longer than the answer
 * deadline documented in docs/protocol.md (getEvent: its own wait argument).
 */
#ifndef ZENTU_H
#define ZENTU_H

#include <stdint.h>

/* ZENTU_API marks the seventeen functions as the library's exports; a Windows
 * host imports them from the DLL. ZENTU_CALL is their calling convention: on
 * Windows the DLL's (__stdcall unless the build says otherwise, see
 * docs/windows.md), empty elsewhere. Both are empty for a Linux host. */
#if defined(_WIN32)
#if defined(ZENTU_BUILDING_LIBRARY)
#define ZENTU_API __declspec(dllexport)
#else
#define ZENTU_API __declspec(dllimport)
#endif
#if !defined(ZENTU_CALL)
#define ZENTU_CALL __stdcall
#endif
#elif defined(ZENTU_BUILDING_LIBRARY)
#define ZENTU_API __attribute__((visibility("default")))
#else
#define ZENTU_API
#endif
#if !defined(ZENTU_CALL)
#define ZENTU_CALL
#endif

#define ZENTU_TEXT_SIZE 10
#define ZENTU_TEXT_MAX (ZENTU_TEXT_SIZE - 1)
#define ZENTU_EVENT_SIZE 47
#define ZENTU_EVENT_MAX (ZENTU_EVENT_SIZE - 1)

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char zentu_bool;

/* Shows the library's port set-up dialog, modal over the host's active window.
 * OK: writes the chosen port name into buffer and returns a positive number.
 * Cancel (or no GUI in the host): returns 0 and writes nothing. */
ZENTU_API int32_t ZENTU_CALL openSetupDialog(char *buffer);

/* Opens the named port (NUL-terminated; see "Port names" in docs/protocol.md)
 * exclusively, at the baud last chosen in the set-up dialog (115200 until
 * then). Returns 0 with an empty buffer when the port is open; otherwise the
 * length (> 0) of a short error text in buffer, one of the table in
 * docs/protocol.md. A line already open must be closed first. Opened or not,
 * the events still pending are dropped. With a NULL buffer nothing is done
 * and the result is still > 0. */
ZENTU_API int32_t ZENTU_CALL openCom(char *buffer, const char *port);

/* Closes the line. True when a line was open and is now closed. In a child
 * forked without exec, only the child's own descriptor is closed: the lock,
 * the exclusive hold and the settings stay the parent's (so for finalize and
 * the library's exit handler too). */
ZENTU_API zentu_bool ZENTU_CALL closeCom(void);

/* True while the library holds a live line. Reads what the line holds, so a
 * dead line (cable pulled, simulator gone) is noticed here and closed. */
ZENTU_API zentu_bool ZENTU_CALL isConnected(void);

/* True when the device answers a ping. */
ZENTU_API zentu_bool ZENTU_CALL checkConnectionStatus(void);

/* > 0: buffer holds the firmware version. */
ZENTU_API int32_t ZENTU_CALL getVersionInfo(char *buffer);

/* True: the line is on hook. */
ZENTU_API zentu_bool ZENTU_CALL getOnHook(void);

/* > 0: buffer holds the receive level. */
ZENTU_API int32_t ZENTU_CALL getRXLevel(char *buffer);

/* Sets the receive level, 1 to 8. True when the device took it. */
ZENTU_API zentu_bool ZENTU_CALL setRXLevel(int32_t level);

/* > 0: buffer holds the receive mode. */
ZENTU_API int32_t ZENTU_CALL getRXMode(char *buffer);

/* Sets the receive mode, 1 to 8. True when the device took it. */
ZENTU_API zentu_bool ZENTU_CALL setRXMode(int32_t mode);

/* Non-zero: buffer holds the device's id. */
ZENTU_API int32_t ZENTU_CALL getId(char *buffer);

/* Stores a three-character id (the device takes 001 to 999). An empty id
 * or one holding a control byte is refused without being sent. */
ZENTU_API zentu_bool ZENTU_CALL setId(const char *id);

/* Dials digits with P or p for a 500 ms pause, 19 characters at most (the
 * device checks). Returns once the device has accepted the number, before the
 * pauses run; the device reports the end of dialling as an event. */
ZENTU_API zentu_bool ZENTU_CALL dialNumber(const char *number);

/* Sends a raw command line ending in CR LF. Non-zero: buffer holds the
 * device's answer, cut to ZENTU_TEXT_MAX characters. A control byte before
 * the final CR LF is refused without sending anything. */
ZENTU_API int32_t ZENTU_CALL testCom(char *buffer, const char *command);

/* > 0: buffer (ZENTU_EVENT_SIZE bytes) holds the oldest pending event, cut
 * to ZENTU_EVENT_MAX characters. An event already queued is handed out at
 * once. Otherwise the line is read (no longer than the answer deadline), and
 * wait is the longest wait in milliseconds, only for an event whose line has
 * begun to arrive; with nothing pending it returns at once. */
ZENTU_API int32_t ZENTU_CALL getEvent(char *buffer, int32_t wait);

/* Closes the line and frees everything. Every later call fails harmlessly;
 * openCom then answers "Falha". */
ZENTU_API void ZENTU_CALL finalize(void);

#ifdef __cplusplus
}
#endif

#endif
