"""Zavo for Python hosts: the caller keypad and evaluator line over ctypes.

The package loads libzavo.so (Linux) or Zavo.dll (Windows) and offers two
layers:

* ``zavo.lib()`` returns the loaded library with every export declared under
  its own name (``openCom``, ``SendToWindows``, ``ReturnParan``, ...), for
  hosts that want the C interface as it is.
* :class:`Link` owns the window the library reports calls to, so a Python
  host never writes a message loop: iterate over :meth:`Link.calls`, or
  ``async for`` over :meth:`Link.acalls` inside asyncio.

A host that shows a display and prints the calls::

    import zavo

    with zavo.Link() as link:
        link.open(3)                       # COM3; on Linux ZAVO_COM3=/dev/ttyUSB0
        link.send_display(1, 5, 123)       # keypad 1: waiting 05, number 0123
        for call in link.calls():
            print(call.caller, call.kind)  # 1 13 for a recall of keypad 1

Every call of the library and the reading of its events happen on the
thread that opened the link: use a :class:`Link` from one thread only.

The library is looked for in ``$ZAVO_LIBRARY`` first, then beside this
package, then where the system's loader finds it.

A port that does not open raises :class:`ZavoError`: its text is the
library's full reason with the remedy, and its ``code`` one of the
``ERROR_`` constants (None with a library too old to give one).
"""

import asyncio
import collections
import ctypes
import ctypes.util
import os
import sys
import time

__all__ = [
    "CALLER_EVENT",
    "KIND_RECALL",
    "KIND_CALL",
    "KIND_OTHER",
    "STATE_NONE",
    "STATE_CLOSED",
    "STATE_OPEN",
    "STATE_LOST",
    "TRACE_WRITE",
    "TRACE_DELIVERY",
    "TRACE_OUTCOME",
    "OUTCOME_REPORTED",
    "OUTCOME_REFUSED",
    "OUTCOME_ANSWERED",
    "OUTCOME_NO_FRAME",
    "OUTCOME_SHORT",
    "CAUSE_NONE",
    "CAUSE_COMMAND",
    "CAUSE_ACK",
    "CAUSE_CALL_CONFIRM",
    "CAUSE_NEW_CALLER",
    "CAUSE_CLEAR_ANSWER",
    "CAUSE_REFUSED",
    "CAUSE_RESEND",
    "CAUSE_ECHO",
    "ECHO_WINDOW_MS",
    "ERROR_NONE",
    "ERROR_RANGE",
    "ERROR_NOT_FOUND",
    "ERROR_PERMISSION",
    "ERROR_BUSY",
    "ERROR_NOT_SERIAL",
    "ERROR_NETWORK",
    "ERROR_SYSTEM",
    "Call",
    "Trace",
    "Link",
    "ZavoError",
    "lib",
]

CALLER_EVENT = 11023
"""The window message of an accepted keypad call (wParam 1, lParam 1)."""

KIND_RECALL = 13
KIND_CALL = 12
KIND_OTHER = 0

STATE_NONE = 0
"""No link: before the first open, after close."""
STATE_CLOSED = 1
"""The last open failed; the port is closed."""
STATE_OPEN = 2
"""The port is open."""
STATE_LOST = 3
"""The device went away; the library reopens the port by itself."""

TRACE_WRITE = 1
"""A trace record of bytes handed to the line."""
TRACE_DELIVERY = 2
"""A trace record of bytes received from the line."""
TRACE_OUTCOME = 3
"""A trace record of what the library did with a delivery (cause: an OUTCOME_ value)."""
OUTCOME_REPORTED = 1
"""The caller was taken and the host told."""
OUTCOME_REFUSED = 2
"""A repeat of the same caller within 3.5 s: answered with the cleared number, not reported."""
OUTCOME_ANSWERED = 3
"""Codes 2 to 5 and 7: answered, never reported."""
OUTCOME_NO_FRAME = 4
"""Noise: not a frame, nothing written."""
OUTCOME_SHORT = 5
"""Fewer than six bytes: the remembered displays are resent."""

CAUSE_NONE = 0
"""A delivery: the library received it."""
CAUSE_COMMAND = 1
"""A host's command."""
CAUSE_ACK = 2
"""The acknowledgement of a received frame, to its address."""
CAUSE_CALL_CONFIRM = 3
"""The call confirm of a recall, to its address."""
CAUSE_NEW_CALLER = 4
"""Acknowledgement and call confirm for a caller seen for the first time."""
CAUSE_CLEAR_ANSWER = 5
"""The cleared number that answers a frame which is not reported."""
CAUSE_REFUSED = 6
"""The cleared number that answers a repeat refused within 3.5 s."""
CAUSE_RESEND = 7
"""A remembered display resent after a short delivery."""
CAUSE_ECHO = 8
"""A delivery that is the line's echo of bytes the library wrote: not handled
(accepted False)."""
ECHO_WINDOW_MS = 100
"""How long after a block's last byte its echo may still come back."""

ERROR_NONE = 0
"""The last open succeeded."""
ERROR_RANGE = 1
"""The port is outside COM1 to COM10."""
ERROR_NOT_FOUND = 2
"""No such device."""
ERROR_PERMISSION = 3
"""The device may not be opened by this user."""
ERROR_BUSY = 4
"""Another program holds the port."""
ERROR_NOT_SERIAL = 5
"""The device is not a serial line."""
ERROR_NETWORK = 6
"""A network line failed."""
ERROR_SYSTEM = 7
"""Any other failure of the system."""

_WINDOWS = sys.platform == "win32"


class ZavoError(OSError):
    """A port that did not open.

    ``message`` is the library's short text (GetComError), ``detail`` its
    full reason with the remedy (GetComErrorDetail), and ``code`` one of the
    ``ERROR_`` constants (GetComErrorCode), or None when the loaded library
    does not give codes. ``str()`` gives the detail, or the short text when
    there is none.
    """

    def __init__(self, message, detail="", code=None):
        super().__init__(message)
        self.message = message
        self.detail = detail
        self.code = code

    def __str__(self):
        if not self.detail:
            return self.message
        if self.detail.startswith(self.message):
            return self.detail
        return "%s: %s" % (self.message, self.detail)


Call = collections.namedtuple("Call", "caller kind value3 value4")
Call.__doc__ = """One reported keypad call, as ReturnParan gives it: the caller
number, the kind (13 recall, 12 call, 0 other) and values 3 and 4."""

Trace = collections.namedtuple("Trace", "kind accepted data monotonic_ns local_time cause")
Trace.__doc__ = """One record of the line trace: TRACE_WRITE or TRACE_DELIVERY, whether
a write was queued (deliveries: True, the line's echo: False), the bytes, a
monotonic clock in nanoseconds, the local time in days since 1899-12-30, and
why the library wrote it (a CAUSE_ value; CAUSE_NONE for deliveries,
CAUSE_ECHO for the line's echo of the library's own bytes)."""


class _TraceRecord(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("accepted", ctypes.c_int32),
        ("bytes", ctypes.POINTER(ctypes.c_uint8)),
        ("length", ctypes.c_int32),
        ("cause", ctypes.c_int32),
        ("monotonicNs", ctypes.c_int64),
        ("localTime", ctypes.c_double),
    ]


if _WINDOWS:
    _Window = ctypes.c_void_p
    # 32-bit Zavo.dll uses the standard calling convention; on 64-bit
    # Windows WinDLL and CDLL are the same.
    _Loader = ctypes.WinDLL
    _Callback = ctypes.WINFUNCTYPE
    _NAMES = ["Zavo.dll"]
else:
    _Window = ctypes.c_int32
    _Loader = ctypes.CDLL
    _Callback = ctypes.CFUNCTYPE
    _NAMES = ["libzavo.so.1", "libzavo.so"]

TraceProc = _Callback(None, ctypes.POINTER(_TraceRecord), ctypes.c_void_p)
if not _WINDOWS:
    WindowProc = ctypes.CFUNCTYPE(
        ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p
    )

_I32 = ctypes.c_int32
_P32 = ctypes.POINTER(ctypes.c_int32)
_SIGNATURES = {
    "openCom": (_I32, [_I32, _Window]),
    "CloseCom": (None, []),
    "ReturnParan": (_I32, [_P32, _P32, _P32, _P32]),
    "SendToWindows": (_I32, [_I32, _I32, _I32, _I32]),
    "SendToWindowsCrare": (None, [_I32, _I32]),
    "SendToSund": (None, [_I32]),
    "Eva_SendDataPingjia": (_I32, [_I32]),
    "Eva_SendDataHYGL": (_I32, [_I32]),
    "Eva_SendDataYMX": (_I32, [_I32]),
    "GetComError": (_I32, [ctypes.c_char_p, _I32]),
    "GetComState": (_I32, []),
    "GetComErrorDetail": (_I32, [ctypes.c_char_p, _I32]),
    "ZavoSetTrace": (None, [TraceProc, ctypes.c_void_p]),
}
# Exports that a library of an older version lacks; they are bound when
# present and the package does without them otherwise.
_OPTIONAL_SIGNATURES = {
    "GetComErrorCode": (_I32, []),
    "ZavoTraceOutcomes": (None, [_I32]),
}
if not _WINDOWS:
    _SIGNATURES.update(
        {
            "ZavoCreateWindow": (_I32, [WindowProc, ctypes.c_void_p]),
            "ZavoDestroyWindow": (None, [_I32]),
            "ZavoLoopFd": (ctypes.c_int, []),
            "ZavoDispatch": (_I32, [_I32]),
        }
    )

_library = None


def _candidates():
    override = os.environ.get("ZAVO_LIBRARY")
    if override:
        # Named by the user: that file or nothing, so a wrong path is not
        # hidden by another copy found elsewhere.
        yield override
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        yield os.path.join(here, name)
    yield from _NAMES
    found = ctypes.util.find_library("zavo")
    if found:
        yield found


def lib():
    """Loads the library once and returns it with every export declared.

    Raises OSError when no library is found. ``$ZAVO_LIBRARY`` names the
    file to load when it is set; otherwise the library beside this package
    or the system's is loaded.
    """
    global _library
    if _library is not None:
        return _library
    errors = []
    for candidate in _candidates():
        try:
            loaded = _Loader(candidate)
        except OSError as error:
            errors.append(str(error))
            continue
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(loaded, name)
            function.restype = restype
            function.argtypes = argtypes
        for name, (restype, argtypes) in _OPTIONAL_SIGNATURES.items():
            function = getattr(loaded, name, None)
            if function is not None:
                function.restype = restype
                function.argtypes = argtypes
        _library = loaded
        return loaded
    if os.environ.get("ZAVO_LIBRARY"):
        hint = "the file ZAVO_LIBRARY names did not load"
    else:
        hint = "install it, or set ZAVO_LIBRARY to the path of %s" % _NAMES[0]
    raise OSError("the Zavo library was not found (%s): %s" % (hint, "; ".join(errors)))


def _error_code(library):
    function = getattr(library, "GetComErrorCode", None)
    return None if function is None else function()


def _text(function):
    length = function(None, 0)
    buffer = ctypes.create_string_buffer(length + 1)
    function(buffer, length + 1)
    return buffer.value.decode("utf-8", "replace")


class _PosixWindow:
    """A window of the library's own message loop, fed through ZavoLoopFd."""

    def __init__(self, library, on_call):
        self._library = library
        self._on_call = on_call
        # Kept alive here: the library holds only the raw pointer.
        self._proc = WindowProc(self._window_proc)
        self.handle = library.ZavoCreateWindow(self._proc, None)
        if self.handle <= 0:
            raise OSError("ZavoCreateWindow gave no window")

    def _window_proc(self, window, message, wparam, lparam, context):
        if message == CALLER_EVENT and wparam == 1 and lparam == 1:
            self._on_call()
        return 0

    def fileno(self):
        return self._library.ZavoLoopFd()

    def pump(self, timeout_ms):
        return self._library.ZavoDispatch(int(timeout_ms))

    def destroy(self):
        if self.handle:
            self._library.ZavoDestroyWindow(self.handle)
            self.handle = 0


class _Win32Window:
    """A hidden message-only window of this thread, and its message pump."""

    _CLASS_NAME = "ZavoPythonHost"
    _registered = None

    def __init__(self, library, on_call):
        from ctypes import wintypes

        self._wintypes = wintypes
        self._library = library
        self._on_call = on_call
        self._user32 = ctypes.WinDLL("user32", use_last_error=True)
        self._kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        lresult = ctypes.c_ssize_t
        self._WNDPROC = ctypes.WINFUNCTYPE(lresult, wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM)
        u = self._user32
        u.DefWindowProcW.restype = lresult
        u.DefWindowProcW.argtypes = [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM]
        u.CreateWindowExW.restype = wintypes.HWND
        u.CreateWindowExW.argtypes = [wintypes.DWORD, wintypes.LPCWSTR, wintypes.LPCWSTR, wintypes.DWORD,
                                      ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int, wintypes.HWND,
                                      wintypes.HMENU, wintypes.HINSTANCE, wintypes.LPVOID]
        u.PeekMessageW.argtypes = [ctypes.POINTER(wintypes.MSG), wintypes.HWND, wintypes.UINT, wintypes.UINT,
                                   wintypes.UINT]
        u.TranslateMessage.argtypes = [ctypes.POINTER(wintypes.MSG)]
        u.DispatchMessageW.restype = lresult
        u.DispatchMessageW.argtypes = [ctypes.POINTER(wintypes.MSG)]
        u.MsgWaitForMultipleObjects.restype = wintypes.DWORD
        u.MsgWaitForMultipleObjects.argtypes = [wintypes.DWORD, ctypes.c_void_p, wintypes.BOOL, wintypes.DWORD,
                                                wintypes.DWORD]
        u.DestroyWindow.argtypes = [wintypes.HWND]
        self._proc = self._WNDPROC(self._window_proc)

        class WNDCLASSW(ctypes.Structure):
            _fields_ = [("style", wintypes.UINT), ("lpfnWndProc", self._WNDPROC), ("cbClsExtra", ctypes.c_int),
                        ("cbWndExtra", ctypes.c_int), ("hInstance", wintypes.HINSTANCE), ("hIcon", wintypes.HICON),
                        ("hCursor", wintypes.HANDLE), ("hbrBackground", wintypes.HBRUSH),
                        ("lpszMenuName", wintypes.LPCWSTR), ("lpszClassName", wintypes.LPCWSTR)]

        self._kernel32.GetModuleHandleW.restype = wintypes.HMODULE
        instance = self._kernel32.GetModuleHandleW(None)
        # One class per window, each with its own procedure, so two links
        # in one process do not share a callback.
        self._class_name = "%s%x" % (self._CLASS_NAME, id(self))
        window_class = WNDCLASSW(lpfnWndProc=self._proc, hInstance=instance, lpszClassName=self._class_name)
        u.RegisterClassW.argtypes = [ctypes.POINTER(WNDCLASSW)]
        if not u.RegisterClassW(ctypes.byref(window_class)):
            raise ctypes.WinError(ctypes.get_last_error())
        hwnd_message = wintypes.HWND(-3)
        self.handle = u.CreateWindowExW(0, self._class_name, "", 0, 0, 0, 0, 0, hwnd_message, None, instance, None)
        if not self.handle:
            raise ctypes.WinError(ctypes.get_last_error())

    def _window_proc(self, hwnd, message, wparam, lparam):
        if message == CALLER_EVENT and wparam == 1 and lparam == 1:
            self._on_call()
            return 0
        return self._user32.DefWindowProcW(hwnd, message, wparam, lparam)

    def fileno(self):
        raise OSError("Windows has no descriptor for the message queue")

    def pump(self, timeout_ms):
        wintypes = self._wintypes
        qs_allinput = 0x04FF
        wait = 0xFFFFFFFF if timeout_ms < 0 else int(timeout_ms)
        self._user32.MsgWaitForMultipleObjects(0, None, False, wait, qs_allinput)
        msg = wintypes.MSG()
        count = 0
        while self._user32.PeekMessageW(ctypes.byref(msg), None, 0, 0, 1):  # PM_REMOVE
            self._user32.TranslateMessage(ctypes.byref(msg))
            self._user32.DispatchMessageW(ctypes.byref(msg))
            count += 1
        return count

    def destroy(self):
        if self.handle:
            self._user32.DestroyWindow(self.handle)
            self.handle = None


class Link:
    """The host's side of the line: one library, one window, the calls.

    The library keeps one link per process, so one :class:`Link` is used at
    a time. Senders return what the library answers; note the polarity
    differs there, and these methods turn both into True for "sent".
    """

    def __init__(self, library=None):
        self._lib = library if library is not None else lib()
        self._pending = collections.deque()
        self._trace = None
        window_type = _Win32Window if _WINDOWS else _PosixWindow
        self._window = window_type(self._lib, self._read_call)

    # The library sends the notification while it handles the received
    # frame; the event is read right there, before anything can replace it.
    def _read_call(self):
        values = [ctypes.c_int32() for _ in range(4)]
        if self._lib.ReturnParan(*(ctypes.byref(v) for v in values)) == 1:
            self._pending.append(Call(*(v.value for v in values)))

    @property
    def window(self):
        """The window handle passed to openCom."""
        return self._window.handle

    def open(self, port):
        """Opens COM<port> (1 to 10). Raises :class:`ZavoError` when it fails."""
        if self._lib.openCom(int(port), self._window.handle) != 1:
            raise ZavoError(_text(self._lib.GetComError), _text(self._lib.GetComErrorDetail), _error_code(self._lib))

    def close(self):
        """Closes the port; frames already queued get up to 250 ms to go out."""
        self._lib.CloseCom()

    @property
    def state(self):
        """One of STATE_NONE, STATE_CLOSED, STATE_OPEN, STATE_LOST."""
        return self._lib.GetComState()

    def send_display(self, caller, two_digit, four_digit, sound=False):
        """Shows a waiting count and a number on a keypad. True when sent."""
        return self._lib.SendToWindows(caller, two_digit, four_digit, 10 if sound else 0) == 1

    def clear_number(self, caller, two_digit):
        """Shows the two-digit value with a cleared number field."""
        self._lib.SendToWindowsCrare(caller, two_digit)

    def sound(self, caller):
        """Makes a keypad sound."""
        self._lib.SendToSund(caller)

    def ask_rating(self, evaluator):
        """The rating prompt. True when queued; blocks the other two prompts for six seconds."""
        return self._lib.Eva_SendDataPingjia(evaluator) == 0

    def welcome(self, evaluator):
        """The welcome prompt. True when queued, False during an evaluation."""
        return self._lib.Eva_SendDataHYGL(evaluator) == 0

    def one_metre_line(self, evaluator):
        """The one-metre-line prompt. True when queued, False during an evaluation."""
        return self._lib.Eva_SendDataYMX(evaluator) == 0

    def set_trace(self, function):
        """Calls function(trace) with a :class:`Trace` for every write and delivery; None clears.

        It runs inside the library, on this thread: keep it short, and call
        nothing of the library from it but ReturnParan and GetComError.
        """
        if function is None:
            self._lib.ZavoSetTrace(ctypes.cast(None, TraceProc), None)
            self._trace = None
            return

        def trace(record, context):
            r = record.contents
            data = ctypes.string_at(r.bytes, r.length) if r.length > 0 else b""
            function(Trace(r.kind, bool(r.accepted), data, r.monotonicNs, r.localTime, r.cause))

        self._trace = TraceProc(trace)
        self._lib.ZavoSetTrace(self._trace, None)

    def fileno(self):
        """The library's loop descriptor (Linux): readable while work waits."""
        return self._window.fileno()

    def dispatch(self, timeout_ms=0):
        """Runs what is due: received data, the timer, the notifications."""
        return self._window.pump(timeout_ms)

    def calls(self, timeout=None):
        """Yields each reported :class:`Call`; ends after timeout seconds (None: never)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            while self._pending:
                yield self._pending.popleft()
            if deadline is None:
                wait_ms = 500
            else:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                wait_ms = max(1, min(500, int(left * 1000)))
            self._window.pump(wait_ms)

    async def acalls(self):
        """Yields each reported :class:`Call` inside a running asyncio loop.

        On Linux the loop watches the library's descriptor; on Windows it
        pumps this thread's messages every 20 ms.
        """
        loop = asyncio.get_running_loop()
        ready = asyncio.Event()
        if _WINDOWS:
            while True:
                self._window.pump(0)
                while self._pending:
                    yield self._pending.popleft()
                await asyncio.sleep(0.02)
        fd = self._window.fileno()
        loop.add_reader(fd, ready.set)
        try:
            while True:
                self._window.pump(0)
                while self._pending:
                    yield self._pending.popleft()
                ready.clear()
                await ready.wait()
        finally:
            loop.remove_reader(fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        self._window.destroy()
        return False
