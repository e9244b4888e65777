/**
 * @file zavo.h
 * @brief The public interface of the Zavo device-link library.
 *
 * Zavo owns the serial line shared by the counter's caller keypads and
 * customer evaluators. A queue-management host opens the port with openCom(),
 * sends display data and evaluator prompts, and is told about every accepted
 * keypad call through window message #ZAVO_WM_CALLER_EVENT (11023, wParam 1,
 * lParam 1). While handling that message the host reads the event with
 * ReturnParan().
 *
 * @par Types and calling convention
 * All arguments and results are 32-bit integers, except the window argument
 * of openCom() (a real @c HWND on Windows, pointer-sized on 64-bit Windows)
 * and the buffers and callback of the last three functions. On 32-bit
 * Windows every function uses the standard calling convention (@c __stdcall,
 * Delphi @c stdcall) and Zavo.dll exports them under their plain names, with
 * no @c \@n decoration, and under fixed ordinals, so hosts that bind them
 * either way keep working. On 64-bit Windows there is only the one calling
 * convention.
 *
 * @par Ordinals
 * | Ordinal | Function |
 * |---|---|
 * | 1 | SendToWindowsCrare() |
 * | 2 | SendToSund() |
 * | 3 | Eva_SendDataYMX() |
 * | 4 | Eva_SendDataHYGL() |
 * | 5 | Eva_SendDataPingjia() |
 * | 6 | ReturnParan() |
 * | 7 | SendToWindows() |
 * | 8 | CloseCom() |
 * | 9 | openCom() |
 * | 10 | GetComError() |
 * | 11 | GetComState() |
 * | 12 | GetComErrorDetail() |
 * | 13 | ZavoSetTrace() |
 * | 14 | GetComErrorCode() |
 * | 15 | ZavoTraceOutcomes() |
 *
 * The message loop functions ZavoCreateWindow(), ZavoDestroyWindow(),
 * ZavoLoopFd() and ZavoDispatch() exist on Linux only, where there is no
 * system message loop to lean on.
 *
 * @par One thread
 * Call every function on one thread, the link's thread: the thread whose
 * openCom() set up the link, and which runs its message loop (on Windows
 * the loop of the host window's thread; on Linux the thread calling
 * ZavoDispatch()).
 * Received frames, the evaluator timer, the resend of remembered displays
 * and the 11023 notification are handled on that thread, from inside its
 * loop. A call of any other function from another thread races with that
 * handling. An openCom() from another thread after CloseCom() sets up the
 * new link there and binds its serial events to that thread's loop,
 * which the host's window thread then never sees. A host must do neither.
 *
 * The exceptions: GetComState(), GetComError(), GetComErrorDetail(),
 * GetComErrorCode() and ZavoSetTrace() may be called from any thread at any time, also while the
 * link's thread opens or closes the port, so a host may poll the
 * line's state from a timer thread.
 *
 * @par The line
 * The line runs at 9600 baud, 8 data bits, no parity, 1 stop bit: 960 bytes
 * a second, 15.6 ms for a Display frame. The library queues what it
 * writes and sends it from a thread of its own at that pace, handing
 * the device no more than about one frame ahead of the line, so nothing
 * piles up in a driver's or adapter's buffer.
 * - Replies first: the answers to a keypad (acknowledgement, call confirm,
 *   cleared-number answers) go out ahead of displays, prompts and resends
 *   still waiting; a frame already begun is never split. An acknowledgement
 *   therefore waits behind at most one frame on the line (15.6 ms), and on
 *   an idle line not at all. Among replies the order is kept, and among the
 *   other frames too.
 * - The queue's bound is 3 s of line time (2880 bytes): a frame that would
 *   wait longer is refused, and refused frames are dropped. A reply waits
 *   only behind other replies, so displays filling the queue never refuse
 *   an answer to a keypad.
 * - One display per keypad waits at most: a SendToWindows() for a keypad
 *   whose earlier display is still waiting puts each of its four copies in
 *   the place of the same copy of the older one (copies already on their
 *   way to the line go out as they are), so the keypad ends on the newest
 *   numbers and a correction never waits behind, or is refused behind, the
 *   number it corrects. Evaluator prompts are each their own request and
 *   are never replaced.
 * - Displays the line owes: the library remembers each keypad's last
 *   display. Copies the write queue refused, and displays a lost line
 *   dropped (traced as #ZAVO_CAUSE_DROPPED), are sent from the table once
 *   the write queue takes them, newest numbers only, on the link's thread from
 *   the library's own timer (steps as for a resend below; while the line is lost it
 *   looks every 500 ms): one copy to each such keypad in turn, those owed
 *   the most first, then the further copies, so that every keypad shows
 *   its number soonest. They are traced as #ZAVO_CAUSE_COMMAND. Replies
 *   still go first. A host that shows all 256 keypads at once (3.3 s of its
 *   own thread) has every keypad showing its number about 7 s after its
 *   first call; one copy each is 4 s of line, four copies 16 s. openCom()
 *   and CloseCom() forget what is owed; displays written while no port is
 *   open are not owed.
 * - A delivery of fewer than 6 bytes (a keypad powering up, noise) resends
 *   every remembered display three times, in steps on the link's
 *   thread: each step writes at most 8 frames (24 ms of pauses) and keeps
 *   no more than 50 ms of line waiting, the next comes 20 ms later. While
 *   the frames of one resend have not all gone out, further short
 *   deliveries add nothing. 256 remembered displays take 12 s of line.
 * - A recall is answered 100 ms after its last byte, when the silence that
 *   ends the keypad's burst is over.
 * - Echo: many two-wire RS-485 adapters hear their own transmitter, so what
 *   the library writes comes back on the receive side; the acknowledgement
 *   to keypad 1 is byte for byte a recall from keypad 1. Received bytes
 *   that repeat, in order, a block the library handed to the line, arriving
 *   while it goes out or no later than #ZAVO_ECHO_WINDOW_MS after its last
 *   byte left, are the line's echo: they are never parsed, answered,
 *   reported, resent for or counted as a short delivery. The trace shows
 *   each as a #ZAVO_TRACE_DELIVERY with cause #ZAVO_CAUSE_ECHO and accepted
 *   0. Bytes that only begin like the library's own are delivered whole, in
 *   order, at most that window late; noise ahead of an echo is delivered
 *   and does not hide it. A keypad cannot talk while the library talks on a
 *   shared two-wire line, so no frame is lost; a line without echo carries
 *   the same bytes at the same times as before.
 *
 * @par Re-entrancy
 * The notification is sent synchronously, from inside the handling of the
 * received frame. Inside the 11023 handler the host may call any function,
 * CloseCom() and openCom() included.
 *
 * @par Frames that arrive during a call
 * The pauses of SendToWindows(), SendToWindowsCrare(), SendToSund() and
 * the three evaluator prompts do not only sleep: they wait for the pause's
 * end or for a received frame, and answer that frame at once, on the
 * calling thread, with what the frame alone decides: the acknowledgement,
 * a recall's acknowledgement again and call confirm, the cleared number
 * for a frame that is never reported. Everything else waits until the call
 * has done its own work and is about to return: the values ReturnParan()
 * gives, the callers the library remembers (a new caller's greeting, the
 * refusal of a repeat) and
 * #ZAVO_WM_CALLER_EVENT, so the 11023 handler runs inside that call, just
 * before it returns, one event after another in the order the frames came.
 * ReturnParan() keeps the values of the earlier frame until then. Each
 * frame's bytes are the same, in the same order, as when the loop handles
 * it; only sooner, and the keypad's answers may go between the copies of a
 * display. A short delivery's resend of the displays also waits for the
 * return, and so resends the display the call has just remembered.
 * Only the library's own pauses do this: a host busy in its own code, or
 * in a modal box without a message loop, is answered for by nobody until
 * its loop runs again, so no keypad is told its call was taken before its
 * host could be told. Inside the 11023 handler the calls' pauses answer
 * new frames too, but their events wait until the handler has returned.
 *
 * @par What the calls block for
 * The library paces its frames by sleeping on the calling thread, so a
 * sender returns only after its pauses: SendToWindows() about 12 ms (15 ms
 * with sound), SendToWindowsCrare() 9 ms, SendToSund() 3 ms, an evaluator
 * prompt 50 ms. The handling of received data, on the loop's thread, also
 * pauses: about 12 ms for a new keypad's recall, up to 100 ms more for the
 * call confirm of a recall when the line refuses it, and at most 24 ms per
 * step of a resend or of the displays the line owes.
 * A sender's pause that answers a frame (see "Frames that
 * arrive during a call") runs that long past its own end, and the call
 * returns after the events the frames bring have been handled.
 * CloseCom() waits up to 250 ms for frames already
 * queued. Returning means queued: the library writes the frames to the
 * line from a thread of its own.
 *
 * @par Repeats within 3.5 seconds
 * A keypad that presses again soon after an accepted call is refused: when
 * the same caller's last accepted event is less than 3.5 seconds old (the
 * seconds since it, rounded to the nearest whole number with halves to the
 * even one, are below 4), the library still acknowledges the frame but
 * sends the keypad a cleared-number display (#ZAVO_CAUSE_REFUSED) instead
 * of #ZAVO_WM_CALLER_EVENT, and the accepted time is left as it was.
 * ReturnParan() then still holds the refused frame's caller and kind. The
 * first call of a caller is always accepted. The seconds count from when
 * each frame came off the line (the end of its burst, as the library's
 * receiving thread saw it), not from when the host's thread got round to it: two
 * presses 4 s apart are two calls however late the first was handled.
 *
 * @par The tap
 * When the host's environment holds ZAVO_TAP=1, the library also publishes
 * the line trace of its open port, read-only, for a technician to watch
 * (zavo monitor --attach COMn): on Linux on the Unix socket COMn.tap in
 * $XDG_RUNTIME_DIR/zavo/ (or /tmp/zavo-UID/, UID the user's number, when that
 * is unset), a folder of mode 0700 that must be the host's user's own, the
 * socket mode 0600 and open to that user and root only; on Windows on the named pipe
 * \\\\.\\pipe\\zavo-COMn-tap, open to that user and the administrators (the
 * clients, zavo and Pelmo, attach only to a pipe whose server runs as their
 * own user, since any program may make a pipe of that name first). A
 * folder that is not so (a link, another user's, open to others) is left
 * as it is and the tap stays off; GetComErrorDetail() says why after the
 * openCom(). It follows the port through reconnects and goes with
 * CloseCom(). A client only reads: one that sends anything is dropped, as
 * is one that falls behind, and the library never waits for one. A
 * client beyond the eighth is sent a refusal that says so. Besides the
 * trace records, each client is told the port's line state, the value
 * GetComState() returns (#ZAVO_STATE_OPEN, #ZAVO_STATE_LOST, ...), right
 * after it attaches and within 200 ms of each change, in a record of its
 * own that a client from before it reads as an empty delivery. The tap runs
 * on a thread of its own, which looks at the state five times a second while
 * it has clients; without clients it costs a frame one atomic read.
 * Without the variable nothing is opened.
 *
 * @par Errors
 * No function throws, prints or logs; every failure is a result. Before the
 * first openCom() and after CloseCom() the senders, ReturnParan() and
 * CloseCom() do nothing, and their results say so.
 */
#ifndef ZAVO_H
#define ZAVO_H

#include <stdint.h>

/**
 * @def ZAVO_API
 * The one macro on every function: the standard calling convention on
 * 32-bit Windows, symbol visibility while the library itself is built on
 * ELF platforms, nothing otherwise.
 *
 * @def ZAVO_CALLBACK
 * The calling convention of callbacks the host hands in (ZavoTraceProc):
 * the same as the functions'.
 */
#if defined(_WIN32)
#if defined(_M_IX86) || defined(__i386__)
#define ZAVO_API __stdcall
#define ZAVO_CALLBACK __stdcall
#else
#define ZAVO_API
#endif
#elif defined(ZAVO_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZAVO_API __attribute__((visibility("default")))
#else
#define ZAVO_API
#endif
#ifndef ZAVO_CALLBACK
#define ZAVO_CALLBACK
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** The message sent to the host window after each accepted keypad call
 * (0x2B0F), with wParam 1 and lParam 1; it carries nothing else. */
#define ZAVO_WM_CALLER_EVENT 11023

/** @name Event kinds that ReturnParan() reports */
/** @{ */
#define ZAVO_KIND_OTHER 0   /**< any other frame */
#define ZAVO_KIND_CALL 12   /**< a call */
#define ZAVO_KIND_RECALL 13 /**< a recall */
/** @} */

#if defined(_WIN32)
#if defined(STRICT) || !defined(NO_STRICT)
/** The host's real window: the same type as @c HWND from <windows.h>,
 * pointer-sized (64 bits on 64-bit Windows). */
typedef struct HWND__* ZavoWindow;
#else
/* Without STRICT, <windows.h> makes HWND a plain HANDLE; match it so that
 * hosts built with NO_STRICT pass their windows unchanged. */
typedef void* ZavoWindow;
#endif
#else
/** The window told about calls. On Windows it is the host's real @c HWND,
 * pointer-sized (64 bits on 64-bit Windows), and matches <windows.h> with
 * and without NO_STRICT. On Linux it is a window of the library's own
 * message loop (ZavoCreateWindow()); valid handles are above 0. */
typedef int32_t ZavoWindow;
#endif

/**
 * @brief Opens serial port COM<port> and registers the window told about
 * caller events.
 *
 * Sets up the link on first use, on the calling thread (see "One
 * thread"). A second call reuses it: it closes the old port and opens the
 * new one; remembered displays, callers, the evaluator state and the last
 * event stay. On failure the link stays, with its port closed and the
 * new window stored.
 *
 * On Linux an open port is held in two ways, neither absolute: an
 * exclusive flock() on the device, which keeps out every program that
 * locks too (another host, Pelmo, the zavo tool), root's included; and
 * TIOCEXCL, with which the kernel refuses every other open of the tty
 * except by a privileged process. The device's own settings come back when
 * the port closes.
 *
 * Programs that lock a port with a UUCP lock file instead (minicom and
 * older tools) are honoured too: openCom() fails with #ZAVO_ERROR_BUSY,
 * the detail naming the pid and program, while the folder /run/lock holds
 * a file LCK..NAME for the device whose pid (the HDB form, "%10d\n") is a
 * live process, another user's included; a file of a dead process is
 * stale and ignored (and left in place), as is one whose pid now belongs
 * to a process started after the file was written that does not have the
 * device open (pids come round again). NAME is the last part of the
 * path the port maps to (/dev/ttyUSB0: LCK..ttyUSB0), for a path in a
 * folder below /dev also that path from /dev on with '_' for '/'
 * (/dev/serial/by-id/usb-x: LCK..serial_by-id_usb-x), and for a symbolic
 * link also the same for the device it resolves to. A file under a link's
 * own last part counts only while its process has the device open (links
 * of one name in different folders lead to different ports) or when the
 * system does not tell. A held port is refused to root as well. Root
 * passes another program's TIOCEXCL, as the kernel lets it: a host that
 * was killed leaves the tty in exclusive mode while the far end keeps it
 * open, and must get its port back when it starts again. While the port is open, the library keeps such
 * files of its own (mode 0644, its pid, created exclusively, never
 * through a symbolic link) where the folder lets it write, so those
 * programs see the port taken; it removes them, each only while it still
 * holds the library's pid, when the port closes and when the device goes
 * away, and writes them again when it comes back. The environment
 * variable ZAVO_LOCK_DIR, when set and not empty, names another folder
 * (for systems that keep the files in /var/lock apart, and for tests); it
 * is read by openCom().
 *
 * A port may also be a serial line behind a device server on the network
 * (set ZAVO_COMn, or the port's line of a port map, to tcp://HOST:PORT
 * for raw TCP, or rfc2217://HOST:PORT for Telnet with the
 * COM-PORT-OPTION, which sets the server's line to 9600 baud, 8N1, no flow
 * control, DTR and RTS on; HOST is a name, an IPv4
 * address or an IPv6 address in brackets). Such a line behaves as a local
 * one: the same bursts, queue, pace and close. openCom() then blocks for
 * at most 2 s, the name lookup included, and fails with
 * #ZAVO_ERROR_NETWORK when the server refuses, does not answer or the
 * name is unknown; the detail names host, port and the system's reason.
 * When an rfc2217 server does not set the line, openCom() still succeeds
 * and GetComErrorDetail() says so. A connection that drops, or a server
 * that dies silently (TCP keepalive notices within about 15 s), makes the
 * line #ZAVO_STATE_LOST until a connection every 500 ms succeeds again.
 * The library connects to nothing but what ZAVO_COMn or a port map names.
 *
 * What a server sends is bounded by what the line carries (960 bytes a
 * second), so no server decides how much memory or time the host spends:
 * - While openCom() waits for an rfc2217 server's answer (at most 0.5 s),
 *   at most one burst of line data (2048 bytes) is kept for the host; the
 *   rest is dropped, as a line whose receiver overran drops it.
 * - The Telnet answers owed to a server are at most 4096 bytes, during the
 *   opening as after it: a server that keeps asking and never reads them
 *   fails the opening, or is let go.
 * - The connection is read at most 16 times the line's rate (15360 bytes
 *   a second, Telnet commands included), up to 64 kB at once after a
 *   stall; beyond that the server's bytes wait in the network. A server
 *   that keeps this up for 10 s (over eight times the line's rate every
 *   second) is let go: the line becomes #ZAVO_STATE_LOST and is tried
 *   again every 500 ms as after any loss, and GetComErrorDetail() names
 *   the server and the reason.
 *
 * @param port   1 to 10 for COM1 to COM10; any other number fails. COMn is,
 *               the first that names it:
 *               1. the environment variable ZAVO_COMn, when set and not
 *                  empty, on Linux and on Windows alike: a device or a
 *                  device server;
 *               2. the user's port map: on Linux
 *                  $XDG_CONFIG_HOME/zavo/ports.conf (~/.config/zavo/ when
 *                  XDG_CONFIG_HOME is unset), on Windows
 *                  %APPDATA%\\Zavo\\ports.conf;
 *               3. on Linux the machine's port map /etc/zavo/ports.conf;
 *               4. /dev/ttyS(n-1) on Linux and COMn in the device
 *                  namespace on Windows.
 *               A port map is a text file with one line per port,
 *               "COM3 = /dev/serial/by-id/usb-..." or
 *               "COM4 = tcp://10.1.2.3:4001", '#' starting a comment, the
 *               last line of a port counting. On Windows a COMn name is
 *               its own device, so there only tcp:// and rfc2217:// lines
 *               apply. A line the library cannot use is ignored; when
 *               that port then fails to open, GetComErrorDetail() ends
 *               with a note naming the file, the line and why. Without a
 *               file the port is what it always was. The variable and the
 *               files are read here, on the calling thread (a few small
 *               reads; never on the line's own thread), and the same
 *               device or server is opened again after it goes away (a
 *               /dev/serial/by-id/ link then leads to the adapter's new
 *               node).
 * @param window the window that receives #ZAVO_WM_CALLER_EVENT.
 * @return 1 when the port opened, 0 when it did not; the reason is then
 *         available from GetComError(), GetComErrorDetail() and, as a
 *         code a host can act on, GetComErrorCode().
 * @par Ordinal 9.
 */
int32_t ZAVO_API openCom(int32_t port, ZavoWindow window);

/**
 * @brief Closes the port and ends the link.
 *
 * Frames already queued go out for up to 250 ms (the time they need at
 * 9600 baud); what is left then is dropped. Every remembered display and
 * caller is forgotten, and the other functions do nothing until the next
 * openCom(). Harmless when nothing is open; allowed inside the 11023
 * handler. Call it before unloading the library: with a port still open the
 * library keeps itself loaded until the process ends.
 * @par Ordinal 8.
 */
void ZAVO_API CloseCom(void);

/**
 * @brief Copies the last received event.
 *
 * Inside the 11023 handler these are the values of the call being
 * reported; at any other time those of the last frame received.
 *
 * @param callerNo receives the caller number (the device address - 100).
 * @param kind     receives the event kind: #ZAVO_KIND_RECALL (13),
 *                 #ZAVO_KIND_CALL (12) or #ZAVO_KIND_OTHER (0).
 * @param value3   receives value 3 (0 in this version).
 * @param value4   receives value 4 (0 in this version).
 * @return 1, or 0 (targets untouched) before the first openCom() and after
 *         CloseCom().
 * @par Ordinal 6.
 */
int32_t ZAVO_API ReturnParan(int32_t* callerNo, int32_t* kind, int32_t* value3, int32_t* value4);

/**
 * @brief Shows a waiting count and a number on a caller keypad.
 *
 * Writes the display four times, 3 ms apart (blocks about 12 ms; 15 ms with
 * the sound first), and remembers it, so that it is resent when the keypad
 * asks for its display again.
 *
 * @param callerNo   the keypad (its device address is the low byte of
 *                   callerNo + 100).
 * @param twoDigit   the two-digit field, 0 to 99 (larger values show their
 *                   last two digits; above 1000 shows 00).
 * @param fourDigit  the four-digit field, 0 to 9999 (10000 and values
 *                   outside 0 to 10000 show 0000).
 * @param promptCode 10 makes the keypad sound first; any other value does
 *                   not.
 * @return 1 whenever the link exists, as hosts expect: the display is
 *         remembered, and whatever copies the line could not take now (the
 *         queue's 3 s of line full, or the line lost) go out once it can
 *         (see The line above); a frame written while the port is not open
 *         is dropped. 0 before the first openCom() and after CloseCom().
 * @par Ordinal 7.
 */
int32_t ZAVO_API SendToWindows(int32_t callerNo, int32_t twoDigit, int32_t fourDigit, int32_t promptCode);

/**
 * @brief Shows the two-digit value with a cleared number field on a keypad.
 *
 * Writes it three times, 3 ms apart (blocks about 9 ms); not remembered.
 * @param callerNo the keypad.
 * @param twoDigit the two-digit field, used unchanged.
 * @par Ordinal 1.
 */
void ZAVO_API SendToWindowsCrare(int32_t callerNo, int32_t twoDigit);

/**
 * @brief Makes a keypad sound (blocks about 3 ms).
 * @param callerNo the keypad.
 * @par Ordinal 2.
 */
void ZAVO_API SendToSund(int32_t callerNo);

/**
 * @brief Asks the customer at an evaluator to rate the service.
 *
 * Blocks 50 ms before the write. An accepted prompt starts a six-second
 * evaluation during which Eva_SendDataHYGL() and Eva_SendDataYMX() are
 * refused; a second rating prompt within it does not extend it.
 *
 * @param evaluatorNo the evaluator (its device address is the low byte).
 * @return 0 when the prompt was queued for the line, 1 when it was not (no
 *         port, or a refused write). Note the polarity: 0 means sent.
 * @par Ordinal 5.
 */
int32_t ZAVO_API Eva_SendDataPingjia(int32_t evaluatorNo);

/**
 * @brief Shows the welcome prompt on an evaluator (blocks 50 ms).
 * @param evaluatorNo the evaluator.
 * @return 0 when queued for the line (0 means sent), 1 when not: no port, a
 *         refused write, or an evaluation still under way.
 * @par Ordinal 4.
 */
int32_t ZAVO_API Eva_SendDataHYGL(int32_t evaluatorNo);

/**
 * @brief Asks the next customer to wait behind the one-metre line (blocks
 * 50 ms).
 * @param evaluatorNo the evaluator.
 * @return 0 when queued for the line (0 means sent), 1 when not: no port, a
 *         refused write, or an evaluation still under way.
 * @par Ordinal 3.
 */
int32_t ZAVO_API Eva_SendDataYMX(int32_t evaluatorNo);

/**
 * @brief The message of the last failed openCom().
 *
 * One of "Error opening serial port", "This serial port already opened",
 * "Cannot setup comm buffer", "Unable to create event", "Unable to create
 * read thread", "Unable to create write thread". Empty after a successful
 * openCom().
 *
 * @param buffer receives the message, NUL-terminated and cut to size bytes;
 *               may be null when size is 0.
 * @param size   the buffer's size in bytes.
 * @return the message's full length without the NUL, so a host can size
 *         its buffer with a first call.
 * @par Ordinal 10.
 */
int32_t ZAVO_API GetComError(char* buffer, int32_t size);

/** @name Link states, as GetComState() reports them */
/** @{ */
#define ZAVO_STATE_NONE 0   /**< no link: before the first openCom, after CloseCom */
#define ZAVO_STATE_CLOSED 1 /**< a link, its port closed (the last openCom failed) */
#define ZAVO_STATE_OPEN 2   /**< port open */
#define ZAVO_STATE_LOST 3   /**< the device went away; the port is reopened by itself */
/** @} */

/**
 * @brief The link's state.
 *
 * While the state is #ZAVO_STATE_LOST the library tries to reopen
 * the same port every 500 ms and returns to #ZAVO_STATE_OPEN by itself.
 * @return one of ZAVO_STATE_NONE (0), ZAVO_STATE_CLOSED (1),
 *         ZAVO_STATE_OPEN (2), ZAVO_STATE_LOST (3).
 * @par Ordinal 11.
 */
int32_t ZAVO_API GetComState(void);

/**
 * @brief Why the last openCom() failed, in full.
 *
 * The port, the device it maps to, the system's reason and the remedy where
 * there is one. After a successful openCom() it is empty, or a note on what
 * the opening found amiss: a device server that did not set the line, or a
 * tap that ZAVO_TAP=1 asked for and that was not published (with why, e.g.
 * a tap folder that another user made); once the library let go of a
 * device server's connection for what the server did (it flooded the
 * line, or never read the answers owed), it names the server and that
 * reason, until the next openCom(). Control characters, which may come
 * with a device name or a server's reason, are written as \\xNN; so they
 * are in GetComError().
 *
 * @param buffer receives the text, NUL-terminated and cut to size bytes.
 * @param size   the buffer's size in bytes.
 * @return the text's full length without the NUL.
 * @par Ordinal 12.
 */
int32_t ZAVO_API GetComErrorDetail(char* buffer, int32_t size);

/** @name Why the last openCom() failed, as GetComErrorCode() reports it */
/** @{ */
#define ZAVO_ERROR_NONE 0       /**< the last openCom() succeeded, or none was made */
#define ZAVO_ERROR_RANGE 1      /**< the port is outside COM1 to COM10 */
#define ZAVO_ERROR_NOT_FOUND 2  /**< no such device: not plugged in, or the port maps to nothing */
#define ZAVO_ERROR_PERMISSION 3 /**< this user may not open the device */
#define ZAVO_ERROR_BUSY 4       /**< another program holds the port */
#define ZAVO_ERROR_NOT_SERIAL 5 /**< the device exists but is no serial port */
#define ZAVO_ERROR_NETWORK 6    /**< a device server (tcp://, rfc2217://) refused, did not answer or has no such name */
#define ZAVO_ERROR_SYSTEM 7     /**< the system refused the port for another reason */
/** @} */

/**
 * @brief Why the last openCom() failed, as a code.
 *
 * Lets a host act on a failure (offer another port, ask the user to close
 * a program) without reading the texts, which GetComError() and
 * GetComErrorDetail() keep giving as before.
 *
 * @return one of the ZAVO_ERROR_ values: #ZAVO_ERROR_NONE (0) after a
 *         successful openCom() and before the first one.
 * @par Ordinal 14.
 */
int32_t ZAVO_API GetComErrorCode(void);

/** @name Kinds of trace record */
/** @{ */
#define ZAVO_TRACE_WRITE 1 /**< bytes the library handed to the line's queue */
#define ZAVO_TRACE_DELIVERY \
  2 /**< a burst of received bytes the library handled, or the line's echo of its own (#ZAVO_CAUSE_ECHO) */
/**
 * What the library did with a delivery, once it has handled it: cause is a
 * ZAVO_OUTCOME_ value, accepted 1 only for #ZAVO_OUTCOME_REPORTED, bytes and
 * length repeat the delivery's, and monotonicNs and localTime are the
 * delivery record's own, which name the delivery it tells of. It follows
 * the writes the delivery caused and comes before #ZAVO_WM_CALLER_EVENT
 * (what the host writes in its handler follows it); a delivery taken during a pause of a
 * host's call (see GetComErrorCode()) is told of when that call returns, so
 * later deliveries may come between. Every delivery but the line's echo has
 * exactly one. Hosts built before it skip kinds they do not know.
 */
#define ZAVO_TRACE_OUTCOME 3
/** @} */

/** @name What the library did with a delivery (ZavoTraceRecord::cause of #ZAVO_TRACE_OUTCOME) */
/** @{ */
#define ZAVO_OUTCOME_REPORTED                                                                                        \
  1 /**< a recall, call or code 100: the caller was taken and #ZAVO_WM_CALLER_EVENT sent (to a host window, if any); \
       ReturnParan() gave its caller and kind */
#define ZAVO_OUTCOME_REFUSED                                                                                    \
  2 /**< a recall or call refused as a repeat of the same caller within 3.5 s: answered with the cleared number \
       (#ZAVO_CAUSE_REFUSED), not reported */
#define ZAVO_OUTCOME_ANSWERED \
  3 /**< codes 2 to 5 and 7: acknowledged and answered with the cleared number, never reported */
#define ZAVO_OUTCOME_NO_FRAME 4 /**< six bytes or more that are not a frame (noise): nothing written, not reported */
#define ZAVO_OUTCOME_SHORT \
  5 /**< fewer than six bytes: the remembered displays are resent (#ZAVO_CAUSE_RESEND), not reported */
/** @} */

/** @name Why the library wrote a frame (ZavoTraceRecord::cause) */
/** @{ */
#define ZAVO_CAUSE_NONE 0 /**< deliveries */
#define ZAVO_CAUSE_COMMAND \
  1                      /**< a host's command: SendToWindows(), SendToWindowsCrare(), SendToSund(), the Eva_ prompts */
#define ZAVO_CAUSE_ACK 2 /**< the acknowledgement of a received frame, to its address */
#define ZAVO_CAUSE_CALL_CONFIRM 3 /**< the call confirm of a recall, to its address */
#define ZAVO_CAUSE_NEW_CALLER                                                                                    \
  4 /**< acknowledgement and call confirm for a caller seen for the first time, addressed with the caller number \
       itself */
#define ZAVO_CAUSE_CLEAR_ANSWER 5 /**< the cleared-number display that answers a frame which is not reported */
#define ZAVO_CAUSE_REFUSED 6      /**< the cleared-number display that answers a repeat refused within 3.5 s */
#define ZAVO_CAUSE_RESEND 7       /**< a remembered display resent after a short delivery */
#define ZAVO_CAUSE_ECHO 8 /**< on a delivery: the line's echo of bytes the library wrote, not handled (accepted 0) */
#define ZAVO_CAUSE_DROPPED                                                                                         \
  9 /**< with accepted 0: a frame queued for the line (traced as accepted then) that a lost line dropped before it \
       went out */
/** @} */

/**
 * How long after a block's last byte left for the line its echo may still
 * come back, in milliseconds: a USB adapter's 16 ms latency timer, a device
 * server's network and the receiving thread's wake-up, with room for a
 * loaded counter PC. See "The line" above.
 */
#define ZAVO_ECHO_WINDOW_MS 100

/** One record of the line trace: the bytes written or received, with their
 * times. Valid, with its bytes, only while the callback runs. */
typedef struct ZavoTraceRecord {
  int32_t kind; /**< ZAVO_TRACE_WRITE, ZAVO_TRACE_DELIVERY or ZAVO_TRACE_OUTCOME */
  int32_t
      accepted; /**< writes: 1 queued for the line, 0 refused, or dropped after all (#ZAVO_CAUSE_DROPPED); deliveries: 1
                   handled, the line's echo 0 (it does not say the delivery was reported: see #ZAVO_TRACE_OUTCOME) */
  const uint8_t* bytes; /**< the bytes written or received */
  int32_t length;       /**< how many bytes @c bytes points at */
  int32_t cause;        /**< why the library wrote it: a ZAVO_CAUSE_ value; #ZAVO_CAUSE_DROPPED for a frame a lost line
                           dropped; for deliveries ZAVO_CAUSE_NONE, or #ZAVO_CAUSE_ECHO for the line's echo */
  int64_t monotonicNs;  /**< a clock that never steps, from an arbitrary origin */
  double localTime;     /**< local date and time: days since 1899-12-30 */
} ZavoTraceRecord;

/** The trace callback: the record and the context given to ZavoSetTrace(). */
typedef void(ZAVO_CALLBACK* ZavoTraceProc)(const ZavoTraceRecord* record, void* context);

/**
 * @brief Sets or clears the one trace callback.
 *
 * The callback is called on the link's thread (the one that called
 * openCom()) for every write the library makes, accepted or
 * refused, and for every delivery of received bytes before the library
 * handles it, so the records come in line order, and after handling, for
 * every delivery but the echo, a #ZAVO_TRACE_OUTCOME that says what became
 * of it; the line's echo of its own
 * bytes comes as a delivery with #ZAVO_CAUSE_ECHO as soon as it is whole. A
 * record and its bytes are valid only during the call. The callback may call ReturnParan() and
 * GetComError(), and nothing else of the library; whatever it throws is
 * caught and dropped, and long work there delays the line's pacing. The
 * setting belongs to the library and survives openCom() and CloseCom(). It
 * may be set or cleared from any thread: each record reads the callback and
 * its context together, once, so a record that began before a change may
 * still reach the old callback. A host that frees the old context should
 * clear the callback on the link's thread, or wait for a record in
 * flight to finish.
 *
 * @param proc    the callback; null clears it.
 * @param context handed to every call of proc unchanged.
 * @par Ordinal 13.
 */
void ZAVO_API ZavoSetTrace(ZavoTraceProc proc, void* context);

/**
 * @brief Asks for #ZAVO_TRACE_OUTCOME records in the trace callback.
 *
 * Off until a host turns it on, so a host written before outcome records
 * existed never meets a kind it does not know; a host's tap always carries
 * them. Like ZavoSetTrace(), it may be called from any thread, belongs to
 * the library and survives openCom() and CloseCom(). Does not block.
 *
 * @param on nonzero to receive outcome records, 0 to stop.
 * @par Ordinal 15.
 */
void ZAVO_API ZavoTraceOutcomes(int32_t on);

#if !defined(_WIN32)
/**
 * @brief A window procedure of the library's message loop (Linux only), the
 * POSIX stand-in for a Windows message loop.
 *
 * Runs inside ZavoDispatch() on the thread that calls it.
 */
typedef int32_t (*ZavoWindowProc)(ZavoWindow window, uint32_t message, int32_t wParam, int32_t lParam, void* context);

/**
 * @brief Creates a window whose procedure receives the messages sent or
 * posted to it (Linux only).
 * @param proc    the window procedure.
 * @param context handed to every call of proc.
 * @return a handle above 0, or 0 when proc is null.
 */
ZavoWindow ZAVO_API ZavoCreateWindow(ZavoWindowProc proc, void* context);

/**
 * @brief Destroys a window; messages still queued for it are dropped
 * (Linux only).
 * @param window a handle from ZavoCreateWindow().
 */
void ZAVO_API ZavoDestroyWindow(ZavoWindow window);

/**
 * @brief One file descriptor that polls readable while messages or expired
 * timers wait (Linux only).
 *
 * Add it to poll, Qt, GLib, libuv or asyncio and call ZavoDispatch(0) on
 * the link's thread when it fires. The loop belongs to the calling
 * thread and is made on its first use.
 * @return the descriptor; the library owns it and keeps it while the thread
 *         lives: do not close it. -1 when the system would not give the
 *         loop its descriptors (the process is out of file descriptors or
 *         memory); the thread then has no loop, ZavoDispatch() runs nothing,
 *         and a later call tries again.
 */
int ZAVO_API ZavoLoopFd(void);

/**
 * @brief Waits for work and runs what is due on the calling thread (Linux
 * only).
 *
 * Received data, timer expiry and notifications to the host run inside it.
 * It returns after about 50 ms of work even when more waits; ZavoLoopFd()
 * then stays readable, so the host's loop calls again after its own events.
 * @param timeoutMs how long to wait: 0 no wait, -1 forever.
 * @return the number of messages run.
 */
int32_t ZAVO_API ZavoDispatch(int32_t timeoutMs);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_H */
