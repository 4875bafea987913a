#!/usr/bin/python3
"""End-to-end scenarios: the built relayprober binary on a private virtual desktop,
driven only with X input, against tinyproxy, a recording origin server and PHP's
SOAP server on 127.0.0.1.

  e2e.py --program BUILD/relayprober --version 1.0.0 --out BUILD/e2e SCENARIO...
  e2e.py --list

Each scenario gets a fresh desktop and a fresh temporary working folder; every
step leaves a numbered screenshot under OUT/SCENARIO/. With --docs DIR the
pictures shown in the README are written there as well.

Runs with Debian's /usr/bin/python3 (python3-pyatspi is installed for it).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing lands in the source tree

from desktop import Desktop, StepFailed  # noqa: E402
import scenarios  # noqa: E402

SCENARIO_DEADLINE = 150


class Context:
    def __init__(self, desktop, program, version, workdir, docs):
        self.desktop = desktop
        self.binary = program
        self.version = version
        self.workdir = workdir
        self.docs = docs
        self.log_lines = []

    def log(self, text):
        line = f"[{time.strftime('%H:%M:%S')}] {text}"
        self.log_lines.append(line)
        print(line, flush=True)


def run_one(name, args):
    artifacts = os.path.join(args.out, name)
    os.makedirs(artifacts, exist_ok=True)
    for old in os.listdir(artifacts):
        if old.endswith((".png", ".log")):
            os.remove(os.path.join(artifacts, old))
    desktop = Desktop(artifacts)
    workdir = tempfile.mkdtemp(prefix=f"relayprober-{name}-")
    context = None

    def out_of_time(signum, frame):
        raise StepFailed(f"the scenario took longer than {SCENARIO_DEADLINE} s")

    def stopped(signum, frame):
        raise StepFailed("stopped from outside (SIGTERM)")

    def last_resort():
        # A call into the accessibility library can block in C, where no signal
        # handler runs: stop everything this scenario started and leave.
        print(f"FAILED {name}: no progress for {SCENARIO_DEADLINE + 30} s; stopping", flush=True)
        desktop.stop()
        os._exit(1)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, stopped)
    signal.alarm(SCENARIO_DEADLINE)
    watchdog = threading.Timer(SCENARIO_DEADLINE + 30, last_resort)
    watchdog.daemon = True
    watchdog.start()
    try:
        desktop.start()
        context = Context(desktop, args.program, args.version, workdir, args.docs)
        context.log(f"{name}: desktop {desktop.display}, working folder {workdir}")
        scenarios.SCENARIOS[name](context)
        # Whatever a scenario does, the program asks nothing of the toolkit it cannot do.
        warnings = desktop.toolkit_warnings("relayprober")
        if warnings:
            raise StepFailed("the program printed toolkit warnings:\n  " + "\n  ".join(warnings))
        context.log(f"{name}: passed")
        return True
    except Exception as error:
        print(f"FAILED {name}: {error}", flush=True)
        traceback.print_exc()
        try:
            desktop.shot("failure")
        except Exception:
            pass
        print(f"screenshots and logs: {artifacts}", flush=True)
        return False
    finally:
        signal.alarm(0)
        watchdog.cancel()
        desktop.stop()
        # The working folder goes with the screenshots: the files the program wrote.
        keep = os.path.join(artifacts, "workdir")
        shutil.rmtree(keep, ignore_errors=True)
        shutil.move(workdir, keep)


def main():
    parser = argparse.ArgumentParser(description="relayprober end-to-end scenarios")
    parser.add_argument("--program")
    parser.add_argument("--version", default="")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "relayprober-e2e"))
    parser.add_argument("--docs")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--single", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(scenarios.SCENARIOS))
        return 0
    if not args.program or not os.access(args.program, os.X_OK):
        parser.error("--program must name the built relayprober binary")
    args.program = os.path.abspath(args.program)
    names = args.names or list(scenarios.SCENARIOS)
    unknown = [n for n in names if n not in scenarios.SCENARIOS]
    if unknown:
        parser.error(f"unknown scenario(s): {', '.join(unknown)}")
    if args.single:
        return 0 if run_one(names[0], args) else 1
    passed = failed = 0
    for round_number in range(args.repeat):
        for name in names:
            # One process per scenario: the accessibility library stays bound to
            # the bus of the first desktop it met.
            command = [sys.executable, os.path.abspath(__file__), "--single", "--program", args.program,
                       "--version", args.version, "--out", args.out, name]
            if args.docs:
                command += ["--docs", args.docs]
            if subprocess.run(command).returncode == 0:
                passed += 1
            else:
                failed += 1
        if args.repeat > 1:
            print(f"round {round_number + 1}: {passed} passed, {failed} failed so far", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
