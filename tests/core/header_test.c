/* A plain C host: the public header must compile as C, and every function
 * must link with C names from the shared library. */
#include <stdio.h>
#include <string.h>

#include "zavo.h"

/* The checks share one library state and run in order: before any open, after a failed open, after
   closing. Failures are counted, so one run reports them all. */
int main(void) {
  int32_t caller = 42, kind = 42, v3 = 42, v4 = 42;
  char why[64];
  int failures = 0;

  /* The 42s are sentinels: a call that returns 0 must leave caller untouched. */
  if (ReturnParan(&caller, &kind, &v3, &v4) != 0 || caller != 42) {
    fputs("ReturnParan answered before any openCom\n", stderr);
    ++failures;
  }
  /* Refusal reads differently by function: SendToWindows returns 0, the Eva_ senders return 1. */
  if (SendToWindows(1, 5, 123, 0) != 0 || Eva_SendDataPingjia(1) != 1 || Eva_SendDataHYGL(1) != 1 ||
      Eva_SendDataYMX(1) != 1) {
    fputs("a sender acted without a port\n", stderr);
    ++failures;
  }
  SendToWindowsCrare(1, 0);
  SendToSund(1);
  CloseCom();

  /* Port names exist only for 1 to 10, so 11 fails on any machine, whatever ports it has. */
  if (openCom(11, 0) != 0) {
    fputs("COM11 opened\n", stderr);
    ++failures;
  }
  if (GetComError(why, (int32_t)sizeof why) != (int32_t)strlen("Error opening serial port") ||
      strcmp(why, "Error opening serial port") != 0) {
    fprintf(stderr, "unexpected error text '%s'\n", why);
    ++failures;
  }
  /* The failed open still counts as link state, so the sentinels are now overwritten with 0. */
  if (ReturnParan(&caller, &kind, &v3, &v4) != 1 || caller != 0 || kind != 0) {
    fputs("a failed open left no link state\n", stderr);
    ++failures;
  }
  /* The second call checks that closing twice is harmless. */
  CloseCom();
  CloseCom();
  if (ReturnParan(&caller, &kind, &v3, &v4) != 0) {
    fputs("CloseCom left link state\n", stderr);
    ++failures;
  }
  {
    /* Naming these without calling them checks their declarations in C and needs no window. */
    ZavoWindowProc proc = 0;
    (void)proc;
    (void)ZavoLoopFd;
    (void)ZavoDispatch;
    (void)ZavoCreateWindow;
    (void)ZavoDestroyWindow;
  }
  if (failures == 0) puts("C host: ok");
  return failures == 0 ? 0 : 1;
}
