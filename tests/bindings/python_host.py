"""A Python host on the zavo package: shows a display on keypad 1 of COM3
and reports the first call, read by the package's iterator or, with
"asyncio", by its asyncio reader."""
import asyncio
import sys
import time

import zavo


def main(mode):
    with zavo.Link() as link:
        # The failure's code, where the package gives it.
        try:
            link.open(11)
            print("COM11 opened")
            return 1
        except zavo.ZavoError as error:
            code = getattr(error, "code", None)
            if code is not None and code != getattr(zavo, "ERROR_RANGE", 1):
                print("COM11: code", code)
                return 1
        try:
            link.open(3)
        except zavo.ZavoError as error:
            print("COM3:", error, "|", error.detail)
            return 1
        records = []
        link.set_trace(records.append)
        if link.state != zavo.STATE_OPEN:
            print("state after open:", link.state)
            return 1
        if not link.send_display(1, 5, 123):
            print("the display was not sent")
            return 1
        if mode == "asyncio":

            async def first_call():
                async for call in link.acalls():
                    return call

            call = asyncio.run(asyncio.wait_for(first_call(), 45))
        else:
            call = next(link.calls(timeout=45), None)
        if call is None:
            print("no call within 45 s")
            return 1
        print("call: %d %d %d %d" % call)
        sys.stdout.flush()
        link.set_trace(None)
        # The trace record crosses ctypes intact: the display as written and
        # the recall as delivered.
        display = bytes.fromhex("FF 68 08 08 68 65 02 00 05 00 01 02 03 72 16")
        recall = bytes.fromhex("FF 68 02 02 68 65 01 66 16")
        if [r[:3] for r in records].count((zavo.TRACE_WRITE, True, display)) != 4:
            print("trace: the display was not traced four times:", records[:6])
            return 1
        if not any(r.kind == zavo.TRACE_DELIVERY and recall in r.data for r in records):
            print("trace: no delivery of the recall:", records)
            return 1
        # Each record says why it was written: the display is the host's
        # command, the first reply to the recall its acknowledgement.
        causes = [(r.data, r.cause) for r in records]
        if (display, zavo.CAUSE_COMMAND) not in causes or (recall, zavo.CAUSE_ACK) not in causes:
            print("trace: causes did not cross intact:", causes)
            return 1
        if any(r.kind == zavo.TRACE_DELIVERY and r.cause != zavo.CAUSE_NONE for r in records):
            print("trace: a delivery with a cause:", records)
            return 1
        # Local time as days since 1899-12-30, within a day of the clock here
        # whatever the time zone; the monotonic clock never goes back.
        today = time.time() / 86400 + 25569
        if not all(abs(r.local_time - today) < 1 for r in records):
            print("trace: local times are off:", [r.local_time for r in records])
            return 1
        stamps = [r.monotonic_ns for r in records]
        if stamps != sorted(stamps):
            print("trace: monotonic times go back:", stamps)
            return 1
    if link.state != zavo.STATE_NONE:
        print("state after close:", link.state)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "iterator"))
