/* A host as MSVC builds it: compiled for the MSVC ABI against zavo.h and
 * linked with lld-link against Zavo.lib alone, no C runtime. It resolves
 * the exports through the import library's symbols and, run, checks that
 * the calls reach Zavo.dll with their arguments intact. */
#include "zavo.h"

int __cdecl HostMain(void);

int __cdecl HostMain(void) {
  char why[64];
  int32_t caller = 42, kind = 42, v3 = 42, v4 = 42;
  if (ReturnParan(&caller, &kind, &v3, &v4) != 0 || caller != 42) return 10;
  if (GetComState() != ZAVO_STATE_NONE) return 11;
  if (openCom(11, 0) != 0) return 12;
  /* "Error opening serial port": the buffer and its size arrive in order. */
  if (GetComError(why, (int32_t)sizeof why) != 25 || why[0] != 'E' || why[24] != 't' || why[25] != '\0') return 13;
  if (GetComState() != ZAVO_STATE_CLOSED) return 14;
  if (SendToWindows(1, 5, 123, 0) != 1) return 15;
  if (Eva_SendDataHYGL(1) != 1) return 16;
  if (ReturnParan(&caller, &kind, &v3, &v4) != 1 || caller != 0 || kind != 0) return 17;
  SendToWindowsCrare(1, 0);
  SendToSund(1);
  ZavoSetTrace(0, 0);
  CloseCom();
  if (ReturnParan(&caller, &kind, &v3, &v4) != 0) return 18;
  return 0;
}
