"""The service route's wait on a thread that owns windows, under Wine.

hidden_window_waiter.exe owns a hidden top-level window, enters a
single-threaded COM apartment and waits through one of the launcher's own
wait routines for broadcasting_installer.exe, which sends WM_SETTINGCHANGE to
every top-level window and waits until each has handled it. A wait that
dispatches the thread's messages must return with the installer's exit code;
the plain wait is the control, and must still be waiting when the waiter's
watchdog gives up. (The launcher itself owns no window: under Wine its COM
apartment window is message-only, which broadcasts skip, so the launcher
alone cannot show the deadlock.)
"""

import argparse
import re
import shutil
import sys
import time
from pathlib import Path

from wine import Failure, add_wine_options, windows_path, wine_from_options

# (mode, watchdog seconds, installer exit code, expected outcome, the API rules
# the verifier must find: the control waits without dispatching in its
# apartment, and its watchdog ends the process with COM still initialised)
CASES = [
    ("dispatching", 120, 0xC0DE0002, "returned", ()),
    ("plain", 15, 0xC0DE0001, "hung", ("WAIT-STA-BLOCKING", "COM-UNBALANCED")),
]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_wine_options(parser)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--waiter", required=True, type=Path, help="hidden_window_waiter.exe")
    parser.add_argument("--installer", required=True, type=Path,
                        help="broadcasting_installer.exe")
    options = parser.parse_args()
    wine = wine_from_options(options)
    work = options.work.resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    waiter = work / "hidden_window_waiter.exe"
    installer = work / "broadcasting_installer.exe"
    shutil.copyfile(options.waiter, waiter)
    shutil.copyfile(options.installer, installer)

    failed = 0
    for mode, seconds, code, expected, rules in CASES:
        log = work / mode
        started = time.monotonic()
        try:
            status = wine.run(waiter, [mode, str(seconds), windows_path(installer), f"{code:#x}"],
                              cwd=work, log_stem=log, seconds=seconds + 60, verify=0,
                              expect_rules=rules)
        except Failure as failure:
            failed += 1
            print(f"FAIL {mode} wait: {failure}")
            continue
        elapsed = time.monotonic() - started
        text = Path(f"{log}.out").read_text("utf-8", "replace")
        if re.search(rf"^exit_code={code}$", text, re.M) and status == 0:
            outcome = "returned"
        elif re.search(r"^wait_hung ", text, re.M) and status == 2:
            outcome = "hung"
        else:
            outcome = f"status {status}, output {text.strip()!r}"
        if outcome == expected:
            print(f"PASS {mode} wait: {outcome} ({elapsed:.1f} s)")
        else:
            failed += 1
            print(f"FAIL {mode} wait: {outcome}, expected {expected}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
