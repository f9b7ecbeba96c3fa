"""Creates (setup) or stops (cleanup) the throwaway Wine prefix of a test run.

setup removes any prefix left by an earlier run, boots a fresh 64-bit one
with `wineboot -i` and selects Wine's null graphics driver (top-level windows
then exist without a display); cleanup stops that prefix's wineserver with
`wineserver -k`.
"""

import argparse
import shutil
import sys
import time

from wine import Wine, add_wine_options


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("action", choices=["setup", "cleanup"])
    add_wine_options(parser)
    options = parser.parse_args()
    wine = Wine(options.prefix, options.wine)
    logs = wine.prefix.parent / "prefix-logs"
    logs.mkdir(parents=True, exist_ok=True)

    if options.action == "cleanup":
        if not wine.prefix.exists():
            return 0
        status = wine.tool("wineserver", "-k", log_stem=logs / "wineserver-kill")
        # 1 means no wineserver was running for the prefix.
        return 0 if status in (0, 1) else status

    if wine.prefix.exists():
        wine.tool("wineserver", "-k", log_stem=logs / "wineserver-kill-old")
        shutil.rmtree(wine.prefix)
    started = time.monotonic()
    status = wine.tool("wineboot", "-i", log_stem=logs / "wineboot", seconds=240)
    if status != 0 or not (wine.prefix / "drive_c").is_dir():
        print(f"wineboot -i failed with status {status}; see {logs}/wineboot.err")
        return 1
    status = wine.run("reg", ["add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null",
                              "/f"], cwd=wine.prefix, log_stem=logs / "graphics-driver")
    if status != 0:
        print(f"setting the null graphics driver failed with status {status}")
        return 1
    # Let the first boot wind down completely: services started while it is
    # still shutting down its first session (COM's among them) die with it.
    # The graphics driver is chosen when the next session's desktop starts.
    status = wine.tool("wineserver", "-w", log_stem=logs / "wineserver-wait", seconds=120)
    if status != 0:
        print(f"wineserver -w after the first boot failed with status {status}")
        return 1
    print(f"prefix {wine.prefix} booted in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
