{ A Free Pascal host on Zavo.pas: shows a display on keypad 1 of COM3 and
  reports the first call, as a Delphi form would from its message handler. }
program pascal_host;

{$MODE DELPHI}

uses
  SysUtils, Zavo;

var
  Calls: Integer = 0;

function OnMessage(Window: TZavoWindow; Msg: Cardinal; WParam, LParam: Integer; Context: Pointer): Integer; cdecl;
var
  CallerNo, Kind, Value3, Value4: Integer;
begin
  Result := 0;
  if (Msg <> ZAVO_WM_CALLER_EVENT) or (WParam <> 1) or (LParam <> 1) then Exit;
  if ReturnParan(CallerNo, Kind, Value3, Value4) <> 1 then Exit;
  WriteLn(Format('call: %d %d %d %d', [CallerNo, Kind, Value3, Value4]));
  Flush(Output);
  Inc(Calls);
end;

var
  Window: TZavoWindow;
  Deadline: TDateTime;
begin
  Window := ZavoCreateWindow(OnMessage, nil);
  if (openCom(11, Window) <> 0) or (GetComErrorCode <> ZAVO_ERROR_RANGE) then
  begin
    WriteLn('COM11: code ', GetComErrorCode);
    Halt(1);
  end;
  if (openCom(3, Window) <> 1) or (GetComErrorCode <> ZAVO_ERROR_NONE) then
  begin
    WriteLn('COM3: ', ZavoComErrorText, ' | ', ZavoComErrorDetailText);
    Halt(1);
  end;
  if SendToWindows(1, 5, 123, 0) <> 1 then
  begin
    WriteLn('the display was not sent');
    Halt(1);
  end;
  Deadline := Now + 45 / SecsPerDay;
  while (Calls = 0) and (Now < Deadline) do
    ZavoDispatch(100);
  CloseCom;
  ZavoDestroyWindow(Window);
  if Calls = 0 then WriteLn('no call within 45 s');
  if Calls = 1 then Halt(0) else Halt(1);
end.
