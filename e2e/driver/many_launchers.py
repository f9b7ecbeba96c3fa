"""Thirty-two launchers started together under Wine, half of them on each
route, against one running stand-in service.

Each launcher has its own directory and package; its installer sleeps a
little and exits with a 32-bit code of its own. Every launcher must end with
its own installer's code, every installer must run once with its exact
command line, and the service must see exactly one call from each
service-route launcher and none from the others.

The service started here stays until the run is over ("stay"): the calls need
not overlap (under load they come one by one), and a server that ended at
the last release of its objects would make the next launchers start servers
of their own, and fail those that came while it was ending over to the shell.
Each server it records must therefore have ended by the stop file alone.
"""

import argparse
import concurrent.futures
import sys
import time

from run_scenarios import Failure, Harness, add_harness_options
from scenarios import MANIFEST, TAIL, atom, default_package, manifest, tag

COUNT = 32


def scenario(index: int) -> dict:
    shell = index % 2 == 1
    files = {"setup/delay_ms.txt": f"{200 + 10 * index}\n".encode()}
    if shell:
        files.update({MANIFEST: manifest(more=[tag("atom", "user.xml")]),
                      "setup/user.xml": atom("true")})
    else:
        files.update(default_package())
    code = (0x80000001 + index * 0x01010101) & 0xFFFFFFFF
    return dict(
        name=f"many_{index:02d}",
        arguments=["/dp", f"D{index}"],
        files=files,
        installer_exit=code,
        expect=dict(exit=code, arguments=f" /dp D{index} /locale de" + TAIL,
                    service_called=not shell),
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    add_harness_options(parser)
    options = parser.parse_args()
    harness = Harness(options)
    harness.work.mkdir(parents=True, exist_ok=True)
    scenarios = [scenario(index) for index in range(COUNT)]
    roots = [harness.lay_out(s) for s in scenarios]

    def run_all():
        with concurrent.futures.ThreadPoolExecutor(max_workers=COUNT) as pool:
            return list(pool.map(lambda pair: harness.run_launcher(*pair), zip(scenarios, roots)))

    started = time.monotonic()
    harness.prepare_service()
    try:
        results, events, _ = harness.serve(dict(behaviour="launch", running=True, stay=True),
                                           harness.work, run_all)
    except Failure as failure:
        print(f"FAIL many launchers: {failure}")
        return 1
    finally:
        harness.service_command("/UnregServer")

    failed = 0
    calls = [e for e in events if e["event"] == "call"]
    servers = sum(1 for e in events if e["event"] == "start")
    if servers != 1:
        failed += 1
        print(f"FAIL service: {servers} server processes, expected only the one started here")
    reasons = sorted({e.get("reason") for e in events if e["event"] == "exit"})
    if reasons != ["stop file"]:
        failed += 1
        print(f"FAIL service: servers ended by {reasons}, expected only by the stop file")
    if len(calls) != COUNT // 2:
        failed += 1
        print(f"FAIL service: {len(calls)} calls, expected {COUNT // 2}")
    for s, root, (exit_code, _) in zip(scenarios, roots, results):
        image = f"{harness.windows_folder(s, root)}\\{harness.launcher_name(s)}"
        own = [call for call in calls if call.get("callerImage") == image]
        try:
            harness.check(s, root, exit_code, own, 0)
        except Failure as failure:
            failed += 1
            print(f"FAIL {s['name']}: {failure}")
    outcome = f"FAIL: {failed} problems" if failed else "PASS"
    print(f"{outcome}: {COUNT} launchers at once ({time.monotonic() - started:.1f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
