// A C# host on Zavo.cs: shows a display on keypad 1 of COM3 and reports the
// first call, as a Windows host would from its WndProc.
using System;

public static class CSharpHost
{
    static int calls;

    static int OnMessage(int window, uint message, int wParam, int lParam, IntPtr context)
    {
        if (message != Zavo.WM_CALLER_EVENT || wParam != 1 || lParam != 1) return 0;
        int caller, kind, value3, value4;
        if (Zavo.ReturnParan(out caller, out kind, out value3, out value4) != 1) return 0;
        Console.WriteLine("call: {0} {1} {2} {3}", caller, kind, value3, value4);
        ++calls;
        return 0;
    }

    public static int Main()
    {
        Zavo.WindowProc proc = OnMessage;
        int window = Zavo.ZavoCreateWindow(proc, IntPtr.Zero);
        if (Zavo.openCom(11, window) != 0 || Zavo.GetComErrorCode() != Zavo.ERROR_RANGE)
        {
            Console.WriteLine("COM11: code {0}", Zavo.GetComErrorCode());
            return 1;
        }
        if (Zavo.openCom(3, window) != 1 || Zavo.GetComErrorCode() != Zavo.ERROR_NONE)
        {
            Console.WriteLine("COM3: {0} | {1}", Zavo.ComErrorText(), Zavo.ComErrorDetailText());
            return 1;
        }
        if (Zavo.SendToWindows(1, 5, 123, 0) != 1)
        {
            Console.WriteLine("the display was not sent");
            return 1;
        }
        var deadline = DateTime.UtcNow.AddSeconds(45);
        while (calls == 0 && DateTime.UtcNow < deadline) Zavo.ZavoDispatch(100);
        Zavo.CloseCom();
        Zavo.ZavoDestroyWindow(window);
        GC.KeepAlive(proc);
        if (calls == 0) Console.WriteLine("no call within 45 s");
        return calls == 1 ? 0 : 1;
    }
}
