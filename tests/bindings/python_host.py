"""A Python host on the zavo package: shows a display on keypad 1 of COM3
and reports the first call, read by the package's iterator or, with
"asyncio", by its asyncio reader."""
import asyncio
import sys

import zavo


def main(mode):
    with zavo.Link() as link:
        try:
            link.open(3)
        except zavo.ZavoError as error:
            print("COM3:", error, "|", error.detail)
            return 1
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
    if link.state != zavo.STATE_NONE:
        print("state after close:", link.state)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "iterator"))
