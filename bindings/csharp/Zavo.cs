// Zavo.cs - Zavo.dll for C# hosts (.NET Framework, .NET and Mono).
//
// Drop this file into the host's project. Every export of the library is a
// static method of class Zavo under its own name, with the standard calling
// convention of 32-bit Zavo.dll (on 64-bit Windows and on Linux there is only
// one convention, so the same declarations serve there).
//
// Build the host for the DLL it loads: x86 for the 32-bit Zavo.dll, x64 for
// the 64-bit one ("Any CPU" picks by the machine and fails on the other).
// On Linux compile with -define:ZAVO_POSIX: the library is libzavo.so.1, the
// name the runtime package (libzavo1) installs, so hosts need no development
// package; and the window is a window of the library's own loop, an int from
// ZavoCreateWindow, instead of an HWND.
//
// Rules the host keeps (zavo.h says more):
// - Call every function on the thread that runs the window's message loop
//   (the UI thread of a Windows Forms or WPF host); calls from other threads
//   race with the library's handling of received frames.
// - After each accepted keypad call the window receives message 11023
//   (WM_CALLER_EVENT, wParam 1, lParam 1). Read the call with ReturnParan
//   while handling it; any call of the library is allowed there.
// - SendToWindows returns 1 when sent; the Eva_ prompts return 0 when sent.
//
// A Windows Forms host:
//
//   public class CounterForm : Form
//   {
//       protected override void OnHandleCreated(EventArgs e)
//       {
//           base.OnHandleCreated(e);
//           if (Zavo.openCom(3, Handle) != 1)
//               MessageBox.Show(Zavo.GetComErrorCode() == Zavo.ERROR_BUSY
//                                   ? "COM3 is in use: close the other program."
//                                   : Zavo.ComErrorDetailText());
//           Zavo.SendToWindows(1, 5, 123, 0);   // keypad 1: waiting 05, number 0123
//       }
//
//       protected override void WndProc(ref Message m)
//       {
//           if (m.Msg == Zavo.WM_CALLER_EVENT && m.WParam == (IntPtr)1 && m.LParam == (IntPtr)1)
//           {
//               int caller, kind, value3, value4;
//               Zavo.ReturnParan(out caller, out kind, out value3, out value4);
//               // KIND_RECALL: keypad 'caller' recalls; KIND_CALL: it calls the next customer
//               return;
//           }
//           base.WndProc(ref m);
//       }
//
//       protected override void OnFormClosed(FormClosedEventArgs e)
//       {
//           Zavo.CloseCom();
//           base.OnFormClosed(e);
//       }
//   }

#if ZAVO_POSIX
using ZavoWindow = System.Int32;
#else
using ZavoWindow = System.IntPtr;
#endif

using System;
using System.Runtime.InteropServices;
using System.Text;

public static class Zavo
{
#if ZAVO_POSIX
    // The runtime's own name: plain "zavo" would look for libzavo.so, which
    // only the development package ships. The 1 stays through every 1.x.
    public const string Library = "libzavo.so.1";
#else
    public const string Library = "Zavo.dll";
#endif

    /// <summary>The message of an accepted keypad call (0x2B0F, wParam 1, lParam 1).</summary>
    public const int WM_CALLER_EVENT = 11023;

    public const int KIND_RECALL = 13;
    public const int KIND_CALL = 12;
    public const int KIND_OTHER = 0;

    public const int STATE_NONE = 0;   // no link: before the first openCom, after CloseCom
    public const int STATE_CLOSED = 1; // the last openCom failed
    public const int STATE_OPEN = 2;   // port open
    public const int STATE_LOST = 3;   // the device went away; the port is reopened by itself

    // GetComErrorCode: why the last openCom failed.
    public const int ERROR_NONE = 0;       // it succeeded, or none was made
    public const int ERROR_RANGE = 1;      // the port is outside COM1 to COM10
    public const int ERROR_NOT_FOUND = 2;  // no such device
    public const int ERROR_PERMISSION = 3; // this user may not open the device
    public const int ERROR_BUSY = 4;       // another program holds the port
    public const int ERROR_NOT_SERIAL = 5; // the device is no serial port
    public const int ERROR_NETWORK = 6;    // a device server refused, did not answer or has no such name
    public const int ERROR_SYSTEM = 7;     // the system refused it for another reason

    public const int TRACE_WRITE = 1;
    public const int TRACE_DELIVERY = 2;
    public const int TRACE_OUTCOME = 3;     // what the library did with a delivery; Cause is an OUTCOME_ value
    public const int OUTCOME_REPORTED = 1;  // the caller was taken and the host told
    public const int OUTCOME_REFUSED = 2;   // a repeat within 3.5 s: answered with the cleared number, not reported
    public const int OUTCOME_ANSWERED = 3;  // codes 2 to 5 and 7: answered, never reported
    public const int OUTCOME_NO_FRAME = 4;  // noise: not a frame, nothing written
    public const int OUTCOME_SHORT = 5;     // fewer than six bytes: the displays are resent

    // Why the library wrote a frame (TraceRecord.Cause).
    public const int CAUSE_NONE = 0;          // deliveries
    public const int CAUSE_COMMAND = 1;       // a host's command
    public const int CAUSE_ACK = 2;           // the acknowledgement of a received frame
    public const int CAUSE_CALL_CONFIRM = 3;  // the call confirm of a recall
    public const int CAUSE_NEW_CALLER = 4;    // acknowledgement and call confirm for a caller seen for the first time
    public const int CAUSE_CLEAR_ANSWER = 5;  // the cleared number that answers a frame which is not reported
    public const int CAUSE_REFUSED = 6;       // the cleared number that answers a repeat refused within 3.5 s
    public const int CAUSE_RESEND = 7;        // a remembered display resent after a short delivery
    public const int CAUSE_ECHO = 8;          // a delivery: the line's echo of the library's own bytes, not handled
    public const int ECHO_WINDOW_MS = 100;    // how long after a block's last byte its echo may come back

    /// <summary>One record of the line trace; valid only while the callback runs.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct TraceRecord
    {
        public int Kind;          // TRACE_WRITE or TRACE_DELIVERY
        public int Accepted;      // writes: 1 queued, 0 refused; deliveries: 1
        public IntPtr Bytes;
        public int Length;
        public int Cause;         // a CAUSE_ value; CAUSE_NONE for deliveries, CAUSE_ECHO for the line's echo
        public long MonotonicNs;
        public double LocalTime;  // days since 1899-12-30 (DateTime.FromOADate)
    }

    /// <summary>The trace callback; read the record with Marshal.PtrToStructure.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate void TraceProc(IntPtr record, IntPtr context);

    /// <summary>Opens COM1..COM10 for the window; 1 opened, 0 not (see GetComError). Ordinal 9.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int openCom(int port, ZavoWindow window);

    /// <summary>Closes the port; queued frames get up to 250 ms. Ordinal 8.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern void CloseCom();

    /// <summary>The last event: caller, kind (13 recall, 12 call, 0 other), values 3 and 4. 1, or 0 with no link. Ordinal 6.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int ReturnParan(out int callerNo, out int kind, out int value3, out int value4);

    /// <summary>Shows waiting count and number on a keypad (promptCode 10 sounds first); 1 sent. About 12 ms. Ordinal 7.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int SendToWindows(int callerNo, int twoDigit, int fourDigit, int promptCode);

    /// <summary>Shows the two-digit value with a cleared number. Ordinal 1.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern void SendToWindowsCrare(int callerNo, int twoDigit);

    /// <summary>Makes a keypad sound. Ordinal 2.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern void SendToSund(int callerNo);

    /// <summary>"Please rate"; 0 sent, 1 not. Starts a six-second evaluation. 50 ms. Ordinal 5.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int Eva_SendDataPingjia(int evaluatorNo);

    /// <summary>"Welcome"; 0 sent, 1 not (also during an evaluation). 50 ms. Ordinal 4.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int Eva_SendDataHYGL(int evaluatorNo);

    /// <summary>"Wait behind the one-metre line"; 0 sent, 1 not (also during an evaluation). 50 ms. Ordinal 3.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int Eva_SendDataYMX(int evaluatorNo);

    /// <summary>The last failed openCom's message, NUL-terminated and cut to size; returns its full length. Ordinal 10.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int GetComError(byte[] buffer, int size);

    /// <summary>STATE_NONE, STATE_CLOSED, STATE_OPEN or STATE_LOST. Ordinal 11.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int GetComState();

    /// <summary>The last failed openCom in full: port, device, reason, remedy. Ordinal 12.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int GetComErrorDetail(byte[] buffer, int size);

    /// <summary>Why the last openCom failed: ERROR_NONE after a success, else ERROR_RANGE .. ERROR_SYSTEM. Ordinal 14.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern int GetComErrorCode();

    /// <summary>Sets or clears (null) the trace callback. Keep the delegate alive while it is set. Ordinal 13.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern void ZavoSetTrace(TraceProc proc, IntPtr context);

    /// <summary>Asks (nonzero) for TRACE_OUTCOME records in the trace callback, or stops them (0). Ordinal 15.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    public static extern void ZavoTraceOutcomes(int on);

    /// <summary>GetComError as a string.</summary>
    public static string ComErrorText() { return Text(GetComError); }

    /// <summary>GetComErrorDetail as a string.</summary>
    public static string ComErrorDetailText() { return Text(GetComErrorDetail); }

    private static string Text(Func<byte[], int, int> get)
    {
        int length = get(null, 0);
        var buffer = new byte[length + 1];
        get(buffer, buffer.Length);
        return Encoding.UTF8.GetString(buffer, 0, length);
    }

#if ZAVO_POSIX
    // The library's own message loop, which Linux hosts run instead of a
    // Windows one. Keep the delegate alive as long as the window exists.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int WindowProc(ZavoWindow window, uint message, int wParam, int lParam, IntPtr context);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    public static extern ZavoWindow ZavoCreateWindow(WindowProc proc, IntPtr context);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    public static extern void ZavoDestroyWindow(ZavoWindow window);

    /// <summary>Readable while work waits; then call ZavoDispatch(0).</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    public static extern int ZavoLoopFd();

    /// <summary>Runs what is due, waiting up to timeoutMs (0 none, -1 forever); returns how many messages ran.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
    public static extern int ZavoDispatch(int timeoutMs);
#endif
}
