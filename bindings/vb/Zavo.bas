Attribute VB_Name = "Zavo"
' Zavo.bas - Zavo.dll for VB6 and VBA hosts.
'
' Add this module to the project; Zavo.dll goes next to the executable (or
' on the PATH for Office). 32-bit VB6 and VBA load the 32-bit Zavo.dll,
' 64-bit Office (VBA7, Win64) the 64-bit one. Declare uses the standard
' calling convention, which is the one Zavo.dll exports.
'
' Rules the host keeps (zavo.h says more):
' - Call every function on the thread of the window passed to openCom (VB
'   and VBA have only that one).
' - After each accepted keypad call the window receives message 11023
'   (ZAVO_WM_CALLER_EVENT, wParam 1, lParam 1). VB6 sees it by subclassing
'   the form (SetWindowLong with GWL_WNDPROC and AddressOf a procedure in a
'   module); read the call with ReturnParan there:
'
'     Public Function HostWndProc(ByVal hWnd As Long, ByVal uMsg As Long, _
'                                 ByVal wParam As Long, ByVal lParam As Long) As Long
'         Dim callerNo As Long, kind As Long, value3 As Long, value4 As Long
'         If uMsg = ZAVO_WM_CALLER_EVENT And wParam = 1 And lParam = 1 Then
'             ReturnParan callerNo, kind, value3, value4
'             ' ZAVO_KIND_RECALL: keypad callerNo recalls; ZAVO_KIND_CALL: it calls the next customer
'             Exit Function
'         End If
'         HostWndProc = CallWindowProc(g_oldProc, hWnd, uMsg, wParam, lParam)
'     End Function
'
' - SendToWindows returns 1 when sent; the Eva_ prompts return 0 when sent.
' - Call CloseCom before the form unloads (and before removing the subclass).
' - Error texts: Dim s As String: s = String$(256, 0)
'   n = GetComError(s, 256): s = Left$(s, n)
'
' Ordinals, for hosts that bind by number: the comment above each Declare.

Option Explicit

Public Const ZAVO_WM_CALLER_EVENT As Long = 11023

Public Const ZAVO_KIND_RECALL As Long = 13
Public Const ZAVO_KIND_CALL As Long = 12
Public Const ZAVO_KIND_OTHER As Long = 0

Public Const ZAVO_STATE_NONE As Long = 0
Public Const ZAVO_STATE_CLOSED As Long = 1
Public Const ZAVO_STATE_OPEN As Long = 2
Public Const ZAVO_STATE_LOST As Long = 3

' GetComErrorCode: why the last openCom failed.
Public Const ZAVO_ERROR_NONE As Long = 0
Public Const ZAVO_ERROR_RANGE As Long = 1
Public Const ZAVO_ERROR_NOT_FOUND As Long = 2
Public Const ZAVO_ERROR_PERMISSION As Long = 3
Public Const ZAVO_ERROR_BUSY As Long = 4
Public Const ZAVO_ERROR_NOT_SERIAL As Long = 5
Public Const ZAVO_ERROR_NETWORK As Long = 6
Public Const ZAVO_ERROR_SYSTEM As Long = 7

#If VBA7 Then
' 1: Shows the two-digit value with a cleared number field.
Public Declare PtrSafe Sub SendToWindowsCrare Lib "Zavo.dll" (ByVal callerNo As Long, ByVal twoDigit As Long)
' 2: Makes a keypad sound.
Public Declare PtrSafe Sub SendToSund Lib "Zavo.dll" (ByVal callerNo As Long)
' 3: "Wait behind the one-metre line": 0 sent, 1 not (also during an evaluation).
Public Declare PtrSafe Function Eva_SendDataYMX Lib "Zavo.dll" (ByVal evaluatorNo As Long) As Long
' 4: "Welcome": 0 sent, 1 not (also during an evaluation).
Public Declare PtrSafe Function Eva_SendDataHYGL Lib "Zavo.dll" (ByVal evaluatorNo As Long) As Long
' 5: "Please rate": 0 sent, 1 not. Starts a six-second evaluation.
Public Declare PtrSafe Function Eva_SendDataPingjia Lib "Zavo.dll" (ByVal evaluatorNo As Long) As Long
' 6: The last event (kind 13 recall, 12 call, 0 other); 1, or 0 with no link.
Public Declare PtrSafe Function ReturnParan Lib "Zavo.dll" (callerNo As Long, kind As Long, value3 As Long, value4 As Long) As Long
' 7: Waiting count and number on a keypad (promptCode 10 sounds first); 1 sent.
Public Declare PtrSafe Function SendToWindows Lib "Zavo.dll" (ByVal callerNo As Long, ByVal twoDigit As Long, ByVal fourDigit As Long, ByVal promptCode As Long) As Long
' 8: Closes the port; queued frames get up to 250 ms.
Public Declare PtrSafe Sub CloseCom Lib "Zavo.dll" ()
' 9: Opens COM1..COM10 for the window; 1 opened, 0 not (see GetComError).
Public Declare PtrSafe Function openCom Lib "Zavo.dll" (ByVal port As Long, ByVal hWnd As LongPtr) As Long
' 10: The last failed openCom's message; returns its full length.
Public Declare PtrSafe Function GetComError Lib "Zavo.dll" (ByVal buffer As String, ByVal size As Long) As Long
' 11: ZAVO_STATE_NONE, _CLOSED, _OPEN or _LOST.
Public Declare PtrSafe Function GetComState Lib "Zavo.dll" () As Long
' 12: The last failed openCom in full: port, device, reason, remedy.
Public Declare PtrSafe Function GetComErrorDetail Lib "Zavo.dll" (ByVal buffer As String, ByVal size As Long) As Long
' 13: Sets (AddressOf a Sub in a module) or clears (0) the trace callback.
Public Declare PtrSafe Sub ZavoSetTrace Lib "Zavo.dll" (ByVal proc As LongPtr, ByVal context As LongPtr)
' 14: Why the last openCom failed: ZAVO_ERROR_NONE after a success.
Public Declare PtrSafe Function GetComErrorCode Lib "Zavo.dll" () As Long
' 15: 1 asks for what the library did with each delivery in the trace (ZAVO_TRACE_OUTCOME records), 0 stops.
Public Declare PtrSafe Sub ZavoTraceOutcomes Lib "Zavo.dll" (ByVal onOff As Long)
#Else
' 1: Shows the two-digit value with a cleared number field.
Public Declare Sub SendToWindowsCrare Lib "Zavo.dll" (ByVal callerNo As Long, ByVal twoDigit As Long)
' 2: Makes a keypad sound.
Public Declare Sub SendToSund Lib "Zavo.dll" (ByVal callerNo As Long)
' 3: "Wait behind the one-metre line": 0 sent, 1 not (also during an evaluation).
Public Declare Function Eva_SendDataYMX Lib "Zavo.dll" (ByVal evaluatorNo As Long) As Long
' 4: "Welcome": 0 sent, 1 not (also during an evaluation).
Public Declare Function Eva_SendDataHYGL Lib "Zavo.dll" (ByVal evaluatorNo As Long) As Long
' 5: "Please rate": 0 sent, 1 not. Starts a six-second evaluation.
Public Declare Function Eva_SendDataPingjia Lib "Zavo.dll" (ByVal evaluatorNo As Long) As Long
' 6: The last event (kind 13 recall, 12 call, 0 other); 1, or 0 with no link.
Public Declare Function ReturnParan Lib "Zavo.dll" (callerNo As Long, kind As Long, value3 As Long, value4 As Long) As Long
' 7: Waiting count and number on a keypad (promptCode 10 sounds first); 1 sent.
Public Declare Function SendToWindows Lib "Zavo.dll" (ByVal callerNo As Long, ByVal twoDigit As Long, ByVal fourDigit As Long, ByVal promptCode As Long) As Long
' 8: Closes the port; queued frames get up to 250 ms.
Public Declare Sub CloseCom Lib "Zavo.dll" ()
' 9: Opens COM1..COM10 for the window; 1 opened, 0 not (see GetComError).
Public Declare Function openCom Lib "Zavo.dll" (ByVal port As Long, ByVal hWnd As Long) As Long
' 10: The last failed openCom's message; returns its full length.
Public Declare Function GetComError Lib "Zavo.dll" (ByVal buffer As String, ByVal size As Long) As Long
' 11: ZAVO_STATE_NONE, _CLOSED, _OPEN or _LOST.
Public Declare Function GetComState Lib "Zavo.dll" () As Long
' 12: The last failed openCom in full: port, device, reason, remedy.
Public Declare Function GetComErrorDetail Lib "Zavo.dll" (ByVal buffer As String, ByVal size As Long) As Long
' 13: Sets (AddressOf a Sub in a module) or clears (0) the trace callback.
Public Declare Sub ZavoSetTrace Lib "Zavo.dll" (ByVal proc As Long, ByVal context As Long)
' 14: Why the last openCom failed: ZAVO_ERROR_NONE after a success.
Public Declare Function GetComErrorCode Lib "Zavo.dll" () As Long
' 15: 1 asks for what the library did with each delivery in the trace (ZAVO_TRACE_OUTCOME records), 0 stops.
Public Declare Sub ZavoTraceOutcomes Lib "Zavo.dll" (ByVal onOff As Long)
#End If
