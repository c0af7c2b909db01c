"""Timing commands turn about, for the whole-run scripts of bench/: each
command runs once untimed (it must succeed), then the commands take turns,
the order reversed every other round, so that the machine's drift from
minute to minute falls on all alike."""
import statistics
import subprocess
import time


def turn_about(commands, runs):
    """commands: {name: (argv, env or None)}. Gives {name: [ms, ...]}."""
    for argv, env in commands.values():
        subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, check=True)
    names = list(commands)
    times = {name: [] for name in names}
    for i in range(runs):
        for name in (names if i % 2 == 0 else reversed(names)):
            argv, env = commands[name]
            start = time.perf_counter()
            subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, check=True)
            times[name].append((time.perf_counter() - start) * 1000)
    return times


def median(values):
    return statistics.median(values)


def mean(values):
    return statistics.mean(values)
