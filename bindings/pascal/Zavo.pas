{ Zavo.pas - Zavo.dll for Delphi and Free Pascal hosts.

  Add this unit to the host's uses clause; Zavo.dll goes next to the
  executable. Every export is declared under its own name with stdcall, the
  convention of the 32-bit Zavo.dll (64-bit Windows and Linux have only one
  convention, so the same declarations serve there). Free Pascal on Linux
  links libzavo.so instead, and the window is then a window of the
  library's own loop (ZavoCreateWindow) instead of an HWND.

  Using it from a form of the host:

    procedure TMainForm.FormCreate(Sender: TObject);
    begin
      if openCom(3, Handle) <> 1 then
        ShowMessage('COM3: ' + ZavoComErrorText);
      SendToWindows(1, 5, 123, 0);            // keypad 1: waiting 05, number 0123
    end;

    // in the form's declaration:
    //   procedure WMCallerEvent(var Msg: TMessage); message ZAVO_WM_CALLER_EVENT;
    procedure TMainForm.WMCallerEvent(var Msg: TMessage);
    var
      CallerNo, Kind, Value3, Value4: Integer;
    begin
      if (Msg.WParam = 1) and (Msg.LParam = 1) then
      begin
        ReturnParan(CallerNo, Kind, Value3, Value4);
        // ZAVO_KIND_RECALL: keypad CallerNo recalls; ZAVO_KIND_CALL: it calls the next customer
      end;
    end;

    procedure TMainForm.FormClose(Sender: TObject; var Action: TCloseAction);
    begin
      CloseCom;
    end;

  Rules the host keeps (zavo.h says more):
  - Call every function on the thread that runs the window's message loop
    (the main thread of a Delphi or Lazarus host); calls from other threads race
    with the library's handling of received frames.
  - Message 11023 arrives while the library handles a received frame; read
    the call with ReturnParan there. Any call of the library is allowed in
    the handler, CloseCom and openCom included.
  - SendToWindows returns 1 when sent; the Eva_ prompts return 0 when sent.
  - The senders block briefly: a display about 12 ms (15 ms with sound), a
    prompt 50 ms; CloseCom lets queued frames go out for up to 250 ms. }
unit Zavo;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{ Records laid out as the C compilers lay out zavo.h's (Int64 on 8 bytes). }
{$ALIGN 8}

interface

{$IFDEF MSWINDOWS}
uses
  Windows;
{$ENDIF}

const
{$IFDEF MSWINDOWS}
  ZavoLibrary = 'Zavo.dll';
{$ELSE}
  ZavoLibrary = 'zavo';
{$ENDIF}

  { The message of an accepted keypad call (0x2B0F, wParam 1, lParam 1). }
  ZAVO_WM_CALLER_EVENT = 11023;

  ZAVO_KIND_RECALL = 13;
  ZAVO_KIND_CALL = 12;
  ZAVO_KIND_OTHER = 0;

  ZAVO_STATE_NONE = 0;   { no link: before the first openCom, after CloseCom }
  ZAVO_STATE_CLOSED = 1; { the last openCom failed }
  ZAVO_STATE_OPEN = 2;   { port open }
  ZAVO_STATE_LOST = 3;   { the device went away; the port is reopened by itself }

  { GetComErrorCode: why the last openCom failed. }
  ZAVO_ERROR_NONE = 0;       { it succeeded, or none was made }
  ZAVO_ERROR_RANGE = 1;      { the port is outside COM1 to COM10 }
  ZAVO_ERROR_NOT_FOUND = 2;  { no such device }
  ZAVO_ERROR_PERMISSION = 3; { this user may not open the device }
  ZAVO_ERROR_BUSY = 4;       { another program holds the port }
  ZAVO_ERROR_NOT_SERIAL = 5; { the device is no serial port }
  ZAVO_ERROR_NETWORK = 6;    { a device server refused, did not answer or has no such name }
  ZAVO_ERROR_SYSTEM = 7;     { the system refused it for another reason }

  ZAVO_TRACE_WRITE = 1;
  ZAVO_TRACE_DELIVERY = 2;
  ZAVO_TRACE_OUTCOME = 3;       { what the library did with a delivery; Cause is a ZAVO_OUTCOME_ value }

  { What the library did with a delivery (cause of a ZAVO_TRACE_OUTCOME record). }
  ZAVO_OUTCOME_REPORTED = 1;    { the caller was taken and the host told }
  ZAVO_OUTCOME_REFUSED = 2;     { a repeat within 3.5 s: answered with the cleared number, not reported }
  ZAVO_OUTCOME_ANSWERED = 3;    { codes 2 to 5 and 7: answered, never reported }
  ZAVO_OUTCOME_NO_FRAME = 4;    { noise: not a frame, nothing written }
  ZAVO_OUTCOME_SHORT = 5;       { fewer than six bytes: the displays are resent }

  { Why the library wrote a frame (TZavoTraceRecord.Cause). }
  ZAVO_CAUSE_NONE = 0;          { deliveries }
  ZAVO_CAUSE_COMMAND = 1;       { a host's command }
  ZAVO_CAUSE_ACK = 2;           { the acknowledgement of a received frame }
  ZAVO_CAUSE_CALL_CONFIRM = 3;  { the call confirm of a recall }
  ZAVO_CAUSE_NEW_CALLER = 4;    { acknowledgement and call confirm for a caller seen for the first time }
  ZAVO_CAUSE_CLEAR_ANSWER = 5;  { the cleared number that answers a frame which is not reported }
  ZAVO_CAUSE_REFUSED = 6;       { the cleared number that answers a repeat refused within 3.5 s }
  ZAVO_CAUSE_RESEND = 7;        { a remembered display resent after a short delivery }
  ZAVO_CAUSE_ECHO = 8;          { a delivery: the line's echo of the library's own bytes, not handled }
  ZAVO_ECHO_WINDOW_MS = 100;    { how long after a block's last byte its echo may come back }

type
{$IFDEF MSWINDOWS}
  TZavoWindow = HWND;
{$ELSE}
  TZavoWindow = Integer;
{$ENDIF}

  { One record of the line trace; valid only while the callback runs. }
  PZavoTraceRecord = ^TZavoTraceRecord;
  TZavoTraceRecord = record
    Kind: Integer;       { ZAVO_TRACE_WRITE or ZAVO_TRACE_DELIVERY }
    Accepted: Integer;   { writes: 1 queued, 0 refused; deliveries: 1 }
    Bytes: PByte;
    Length: Integer;
    Cause: Integer;      { a ZAVO_CAUSE_ value; ZAVO_CAUSE_NONE for deliveries, ZAVO_CAUSE_ECHO for the line's echo }
    MonotonicNs: Int64;
    LocalTime: Double;   { a TDateTime }
  end;

  TZavoTraceProc = procedure(Rec: PZavoTraceRecord; Context: Pointer); stdcall;

{ Opens COM1..COM10 for Window; 1 opened, 0 not (see GetComError). Ordinal 9. }
function openCom(Port: Integer; Window: TZavoWindow): Integer; stdcall; external ZavoLibrary name 'openCom';
{ Closes the port; queued frames get up to 250 ms. Ordinal 8. }
procedure CloseCom; stdcall; external ZavoLibrary name 'CloseCom';
{ The last event: caller, kind (13 recall, 12 call, 0 other), values 3 and 4.
  1, or 0 with no link. Ordinal 6. }
function ReturnParan(var CallerNo, Kind, Value3, Value4: Integer): Integer; stdcall;
  external ZavoLibrary name 'ReturnParan';
{ Shows waiting count and number on a keypad (PromptCode 10 sounds first);
  1 sent. Ordinal 7. }
function SendToWindows(CallerNo, TwoDigit, FourDigit, PromptCode: Integer): Integer; stdcall;
  external ZavoLibrary name 'SendToWindows';
{ Shows the two-digit value with a cleared number. Ordinal 1. }
procedure SendToWindowsCrare(CallerNo, TwoDigit: Integer); stdcall; external ZavoLibrary name 'SendToWindowsCrare';
{ Makes a keypad sound. Ordinal 2. }
procedure SendToSund(CallerNo: Integer); stdcall; external ZavoLibrary name 'SendToSund';
{ "Please rate"; 0 sent, 1 not. Starts a six-second evaluation. Ordinal 5. }
function Eva_SendDataPingjia(EvaluatorNo: Integer): Integer; stdcall; external ZavoLibrary name 'Eva_SendDataPingjia';
{ "Welcome"; 0 sent, 1 not (also during an evaluation). Ordinal 4. }
function Eva_SendDataHYGL(EvaluatorNo: Integer): Integer; stdcall; external ZavoLibrary name 'Eva_SendDataHYGL';
{ "Wait behind the one-metre line"; 0 sent, 1 not. Ordinal 3. }
function Eva_SendDataYMX(EvaluatorNo: Integer): Integer; stdcall; external ZavoLibrary name 'Eva_SendDataYMX';
{ The last failed openCom's message, NUL-terminated and cut to Size; returns
  its full length. Ordinal 10. }
function GetComError(Buffer: PAnsiChar; Size: Integer): Integer; stdcall; external ZavoLibrary name 'GetComError';
{ ZAVO_STATE_NONE, _CLOSED, _OPEN or _LOST. Ordinal 11. }
function GetComState: Integer; stdcall; external ZavoLibrary name 'GetComState';
{ The last failed openCom in full: port, device, reason, remedy. Ordinal 12. }
function GetComErrorDetail(Buffer: PAnsiChar; Size: Integer): Integer; stdcall;
  external ZavoLibrary name 'GetComErrorDetail';
{ Why the last openCom failed: ZAVO_ERROR_NONE after a success. Ordinal 14. }
function GetComErrorCode: Integer; stdcall; external ZavoLibrary name 'GetComErrorCode';
{ Sets or clears (nil) the trace callback. Ordinal 13. }
procedure ZavoSetTrace(Proc: TZavoTraceProc; Context: Pointer); stdcall; external ZavoLibrary name 'ZavoSetTrace';
procedure ZavoTraceOutcomes(On: Integer); stdcall; external ZavoLibrary name 'ZavoTraceOutcomes';

{$IFNDEF MSWINDOWS}
{ The library's own message loop, which Linux hosts run instead of a
  Windows one. }
type
  TZavoWindowProc = function(Window: TZavoWindow; Msg: Cardinal; WParam, LParam: Integer;
    Context: Pointer): Integer; cdecl;

function ZavoCreateWindow(Proc: TZavoWindowProc; Context: Pointer): TZavoWindow; cdecl;
  external ZavoLibrary name 'ZavoCreateWindow';
procedure ZavoDestroyWindow(Window: TZavoWindow); cdecl; external ZavoLibrary name 'ZavoDestroyWindow';
{ Readable while work waits; then call ZavoDispatch(0). }
function ZavoLoopFd: Integer; cdecl; external ZavoLibrary name 'ZavoLoopFd';
{ Runs what is due, waiting up to TimeoutMs (0 none, -1 forever). }
function ZavoDispatch(TimeoutMs: Integer): Integer; cdecl; external ZavoLibrary name 'ZavoDispatch';
{$ENDIF}

{ GetComError and GetComErrorDetail as strings. }
function ZavoComErrorText: AnsiString;
function ZavoComErrorDetailText: AnsiString;

implementation

function ZavoComErrorText: AnsiString;
begin
  SetLength(Result, GetComError(nil, 0));
  if Length(Result) > 0 then
    GetComError(PAnsiChar(Result), Length(Result) + 1);
end;

function ZavoComErrorDetailText: AnsiString;
begin
  SetLength(Result, GetComErrorDetail(nil, 0));
  if Length(Result) > 0 then
    GetComErrorDetail(PAnsiChar(Result), Length(Result) + 1);
end;

end.
