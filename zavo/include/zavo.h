/*
 * zavo.h - the public interface of the Zavo device-link library.
 *
 * Zavo owns the serial line shared by the counter's caller keypads and
 * customer evaluators. A queue-management host opens the port with openCom,
 * sends display data and evaluator prompts, and is told about every accepted
 * keypad call through window message ZAVO_WM_CALLER_EVENT (11023, wParam 1,
 * lParam 1). While handling that message the host reads the event with
 * ReturnParan.
 *
 * All arguments and results are 32-bit integers. On 32-bit Windows every
 * function uses the standard calling convention, and Zavo.dll exports them
 * under their plain names and fixed ordinals, so hosts that bind them either
 * way keep working.
 */
#ifndef ZAVO_H
#define ZAVO_H

#include <stdint.h>

/* The one macro: calling convention on Windows, symbol visibility while the
 * library itself is built on ELF platforms. Callbacks the host hands in use
 * the same calling convention (ZAVO_CALLBACK). */
#if defined(_WIN32)
#  if defined(_M_IX86) || defined(__i386__)
#    define ZAVO_API __stdcall
#    define ZAVO_CALLBACK __stdcall
#  else
#    define ZAVO_API
#  endif
#elif defined(ZAVO_BUILDING_LIBRARY) && defined(__GNUC__)
#  define ZAVO_API __attribute__((visibility("default")))
#else
#  define ZAVO_API
#endif
#ifndef ZAVO_CALLBACK
#  define ZAVO_CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The message sent to the host window after each accepted keypad call. */
#define ZAVO_WM_CALLER_EVENT 11023

#if defined(_WIN32)
/* The host's real window; the same type as HWND from <windows.h>. */
typedef struct HWND__* ZavoWindow;
#else
/* A window of the library's own message loop; valid handles are above 0. */
typedef int32_t ZavoWindow;
#endif

/* Opens serial port COM<port> (1 to 10) and registers the window that is told
 * about caller events. Returns 1 when the port opened, 0 when it did not; the
 * reason is then available from GetComError. */
int32_t ZAVO_API openCom(int32_t port, ZavoWindow window);

/* Closes the port and forgets every remembered display and caller. Frames
 * already accepted get their time on the line, at most 250 ms. */
void ZAVO_API CloseCom(void);

/* Copies the last received event: caller number, event kind (13 recall,
 * 12 call, 0 other), value 3 and value 4. Returns 1, or 0 (targets untouched)
 * before the first openCom and after CloseCom. */
int32_t ZAVO_API ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4);

/* Shows a two-digit value (0 to 99; above 1000 shows 00) and a four-digit
 * value (0 to 10000; outside shows 0000) on keypad callerNo, after the sound
 * command when promptCode is 10. The display is remembered and resent when a
 * keypad asks for it. Returns 1 after sending, 0 before the first openCom and
 * after CloseCom. */
int32_t ZAVO_API SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode);

/* Shows the two-digit value with a cleared number field on keypad callerNo. */
void ZAVO_API SendToWindowsCrare(int32_t callerNo, int32_t twoDigit);

/* Makes keypad callerNo sound. */
void ZAVO_API SendToSund(int32_t callerNo);

/* Evaluator prompts: please rate, welcome, and keep behind the one-metre
 * line. Each returns 0 when the prompt was queued for the line and 1 when it
 * was not (no port, a refused write, or, for the last two, an evaluation
 * still under way: a rating prompt blocks them for six seconds). */
int32_t ZAVO_API Eva_SendDataPingjia(int32_t evaluatorNo);
int32_t ZAVO_API Eva_SendDataHYGL(int32_t evaluatorNo);
int32_t ZAVO_API Eva_SendDataYMX(int32_t evaluatorNo);

/* Copies the message of the last failed openCom, NUL-terminated and cut to
 * size bytes, and returns its full length. Empty after a successful openCom. */
int32_t ZAVO_API GetComError(char* buffer, int32_t size);

/* The state of the link, as GetComState reports it. */
#define ZAVO_STATE_NONE 0   /* no link form: before the first openCom, after CloseCom */
#define ZAVO_STATE_CLOSED 1 /* link form, port closed (the last openCom failed) */
#define ZAVO_STATE_OPEN 2   /* port open */
#define ZAVO_STATE_LOST 3   /* the device went away; the port is reopened by itself */

/* The link's state, one of ZAVO_STATE_*. */
int32_t ZAVO_API GetComState(void);

/* Why the last openCom failed, in full: the port, the device it maps to, the
 * system's reason and the remedy where there is one. NUL-terminated and cut
 * to size bytes; returns the full length. Empty after a successful openCom. */
int32_t ZAVO_API GetComErrorDetail(char* buffer, int32_t size);

/* One record of the line trace. */
#define ZAVO_TRACE_WRITE 1    /* bytes the link form handed to the serial component */
#define ZAVO_TRACE_DELIVERY 2 /* a burst of received bytes the link form handled */

typedef struct ZavoTraceRecord {
  int32_t kind;        /* ZAVO_TRACE_WRITE or ZAVO_TRACE_DELIVERY */
  int32_t accepted;    /* writes: 1 queued for the line, 0 refused; deliveries: 1 */
  const uint8_t* bytes;
  int32_t length;
  int32_t reserved;    /* 0 */
  int64_t monotonicNs; /* a clock that never steps, from an arbitrary origin */
  double localTime;    /* local date and time: days since 1899-12-30 */
} ZavoTraceRecord;

typedef void(ZAVO_CALLBACK* ZavoTraceProc)(const ZavoTraceRecord* record, void* context);

/* Sets the one trace callback (proc null clears it). It is called on the
 * thread that runs the link form (the one that called openCom) for every
 * write the link form makes, accepted or refused, and for every delivery of
 * received bytes before the library handles it, so the records come in line
 * order. A record and its bytes are valid only during the call. The callback
 * may call ReturnParan and GetComError, and nothing else of the library;
 * whatever it throws is caught and dropped. The setting belongs to the
 * library and survives openCom and CloseCom. Set it on that same thread. */
void ZAVO_API ZavoSetTrace(ZavoTraceProc proc, void* context);

#if !defined(_WIN32)
/* The library's message loop, the POSIX stand-in for a Windows message loop.
 * Received data, timer expiry and notifications to the host run inside
 * ZavoDispatch on the thread that calls it. */
typedef int32_t (*ZavoWindowProc)(ZavoWindow window, uint32_t message, int32_t wParam, int32_t lParam,
                                  void* context);

/* Creates a window whose procedure receives the messages sent or posted to
 * it. Returns a handle above 0, or 0 when proc is null. */
ZavoWindow ZAVO_API ZavoCreateWindow(ZavoWindowProc proc, void* context);

/* Destroys a window; messages still queued for it are dropped. */
void ZAVO_API ZavoDestroyWindow(ZavoWindow window);

/* One file descriptor that polls readable while messages or expired timers
 * wait. Add it to poll, Qt, GLib or libuv and call ZavoDispatch(0) when it
 * fires. */
int ZAVO_API ZavoLoopFd(void);

/* Waits up to timeoutMs (0: no wait, -1: forever) for work and runs what is
 * due on the calling thread. Returns the number of messages run. It returns
 * after about 50 ms of work even when more waits; ZavoLoopFd then stays
 * readable, so the host's loop calls again after its own events. */
int32_t ZAVO_API ZavoDispatch(int32_t timeoutMs);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_H */
