"""Running Windows programs under Wine from the test drivers.

Every call runs under `timeout`, with the prefix's own environment and
WINEDEBUG=-all, and sends Wine's output to files (never pipes: Wine's
background processes keep inherited pipes open).

With --verifier, the program under test in a run (the launcher, kvinspect, a
fixture standing in for the launcher) runs under the API rules verifier, and
the run fails unless the verifier's log holds no broken rule (advisories
aside) besides those the caller expects.
"""

import argparse
import os
import subprocess
from pathlib import Path


class Failure(Exception):
    """A check of a run under Wine failed."""


def add_wine_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--prefix", required=True, type=Path, help="throwaway WINEPREFIX")
    parser.add_argument("--wine", default="wine", help="wine executable")
    parser.add_argument("--verifier", type=Path,
                        help="api_verifier.exe: the programs under test run under it")


def wine_from_options(options: argparse.Namespace) -> "Wine":
    return Wine(options.prefix, options.wine, getattr(options, "verifier", None))


def read_rules_log(log: Path):
    """The verifier's log as (broken rule lines, advisory lines)."""
    lines = [line for line in Path(log).read_text("utf-8", "replace").splitlines() if line.strip()]
    advisories = [line for line in lines if line.startswith("ADVISORY ")]
    return [line for line in lines if not line.startswith("ADVISORY ")], advisories


def check_rules_log(log: Path, expected=()) -> None:
    """Fails unless the rules broken in LOG are exactly the rule ids EXPECTED
    (none by default); advisories never fail."""
    if not Path(log).exists():
        raise Failure(f"no API rules log {log}: the program did not run under the verifier")
    broken, _ = read_rules_log(log)
    found = {line.split(" ", 1)[0] for line in broken}
    if found != set(expected):
        wanted = f"exactly {sorted(expected)}" if expected else "none"
        raise Failure(f"API rules broken (expected {wanted}), see {log}:\n  " + "\n  ".join(broken))


def parse_path_options(parser: argparse.ArgumentParser, names) -> argparse.Namespace:
    """Adds a required path option --NAME for each name, parses the command
    line, and returns the options with those paths made absolute."""
    for name in names:
        parser.add_argument(f"--{name}", required=True, type=Path)
    options = parser.parse_args()
    for name in names:
        setattr(options, name, getattr(options, name).resolve())
    return options


def windows_path(path: Path) -> str:
    """The path as Windows programs see it, through Wine's Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def command_line_from_arguments(arguments) -> str:
    """The Windows command-line text that Wine builds from a list of Unix
    arguments (each one quoted only when it holds a blank or is empty;
    quotes inside are escaped with a backslash, backslashes before them
    doubled)."""
    parts = []
    for argument in arguments:
        has_space = argument == "" or " " in argument or "\t" in argument
        has_quote = '"' in argument
        if not (has_space or has_quote):
            parts.append(argument)
            continue
        out = '"' if has_space else ""
        backslashes = 0
        for char in argument:
            if char == "\\":
                backslashes += 1
            else:
                if char == '"':
                    out += "\\" * (backslashes + 1)
                backslashes = 0
            out += char
        if has_space:
            out += "\\" * backslashes + '"'
        parts.append(out)
    return " ".join(parts)


class Wine:
    def __init__(self, prefix: Path, wine: str = "wine", verifier: Path = None):
        self.prefix = Path(prefix).resolve()
        self.wine = wine
        self.verifier = Path(verifier).resolve() if verifier else None
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=str(self.prefix),
            WINEARCH="win64",
            WINEDEBUG="-all",
            # No Mono or Gecko: nothing here needs them, and asking for them
            # would stall the first boot.
            WINEDLLOVERRIDES="mscoree=d;mshtml=d",
            # Wine turns Unix arguments into Windows text through the locale's
            # character set: names outside ASCII need UTF-8.
            LC_ALL="C.UTF-8",
        )
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def _command(self, program, arguments, seconds):
        return ["timeout", "-k", "5", str(seconds), self.wine, str(program), *arguments]

    def _environment(self, dll_overrides, more=None):
        env = dict(self.env, **(more or {}))
        if dll_overrides:
            env["WINEDLLOVERRIDES"] = self.env["WINEDLLOVERRIDES"] + ";" + dll_overrides
        return env

    def _verified(self, program, arguments, verify, log_stem: Path):
        """PROGRAM and ARGUMENTS with the verifier put before the program under
        test: the element VERIFY of [PROGRAM, *ARGUMENTS] (0: PROGRAM itself;
        k: the Windows path that PROGRAM, a starter such as the exit-code
        runner, takes as its k-th argument). Also returns the log, or None."""
        if verify is None or self.verifier is None:
            return program, list(arguments), None
        log = Path(f"{log_stem}.rules")
        log.unlink(missing_ok=True)
        prefix = [windows_path(self.verifier), "--log", windows_path(log)]
        if verify == 0:
            under_test = program if isinstance(program, str) else windows_path(program)
            return self.verifier, [*prefix[1:], under_test, *arguments], log
        arguments = list(arguments)
        return program, [*arguments[:verify - 1], *prefix, *arguments[verify - 1:]], log

    def run(self, program, arguments, cwd: Path, log_stem: Path, seconds: int = 60,
            dll_overrides: str = "", verify=None, expect_rules=(), environment=None) -> int:
        """Runs a program to its end; its output goes to LOG_STEM.out/.err.
        Returns the Linux exit status (only the low 8 bits of a Windows exit
        code; 124 when the time ran out). DLL_OVERRIDES is added to Wine's
        WINEDLLOVERRIDES for this run. With VERIFY (see _verified) the program
        under test runs under the verifier, its log is LOG_STEM.rules, and the
        run raises Failure unless the rules broken are exactly EXPECT_RULES.
        ENVIRONMENT adds variables for this run."""
        program, arguments, rules = self._verified(program, arguments, verify, log_stem)
        with open(f"{log_stem}.out", "wb") as out, open(f"{log_stem}.err", "wb") as err:
            status = subprocess.run(
                self._command(program, arguments, seconds), cwd=cwd,
                env=self._environment(dll_overrides, environment), stdin=subprocess.DEVNULL,
                stdout=out, stderr=err,
            ).returncode
        if rules is not None:
            check_rules_log(rules, expect_rules)
        return status

    def start(self, program, arguments, cwd: Path, log_stem: Path, seconds: int = 120,
              dll_overrides: str = ""):
        """Starts a program in the background; returns the Popen object."""
        out = open(f"{log_stem}.out", "wb")
        err = open(f"{log_stem}.err", "wb")
        try:
            return subprocess.Popen(
                self._command(program, arguments, seconds), cwd=cwd,
                env=self._environment(dll_overrides), stdin=subprocess.DEVNULL, stdout=out,
                stderr=err,
            )
        finally:
            out.close()
            err.close()

    def map_drive(self, letter: str, folder: Path) -> None:
        """Makes drive LETTER of the prefix show FOLDER (dosdevices link)."""
        link = self.prefix / "dosdevices" / f"{letter.lower()}:"
        if link.is_symlink():
            link.unlink()
        link.symlink_to(Path(folder).resolve())

    def unmap_drive(self, letter: str) -> None:
        link = self.prefix / "dosdevices" / f"{letter.lower()}:"
        if link.is_symlink():
            link.unlink()

    def _tool(self, name: str) -> str:
        return str(Path(self.wine).with_name(name)) if "/" in self.wine else name

    def tool(self, name: str, *options: str, log_stem: Path, seconds: int = 60) -> int:
        """Runs one of Wine's own tools (wineboot, wineserver) for the prefix."""
        with open(f"{log_stem}.out", "wb") as out, open(f"{log_stem}.err", "wb") as err:
            return subprocess.run(
                ["timeout", "-k", "5", str(seconds), self._tool(name), *options],
                env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
            ).returncode
