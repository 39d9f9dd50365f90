#!/usr/bin/env python3
"""orveld next to prometheus-node-exporter on this machine, both asked once a
second: CPU % of one core (utime + stime of each process tree over the window)
and RSS (summed over the tree; first, last and largest sample).

Window 1: orveld's full report (/api/metrics, detailed passes) and node_exporter.
Window 2: orveld's light report (/api/metrics?lite=1) and node_exporter.
When the orveld binary has no serving mode (no --port), a loop of
`orveld --once` once a second stands in for it and the figures say so.

Usage: agent_side_by_side.py ORVELD NODE_EXPORTER [seconds per window] [warm-up seconds]
Every server binds 127.0.0.1 on a free port; nothing outside a temporary
folder is written; every process started here is ended here.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tree_pids(root):
    """root and its descendants, from the ppid field of every /proc/<pid>/stat."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                rest = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        children.setdefault(int(rest[1]), []).append(int(name))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def tree_usage(root):
    """(CPU seconds incl. waited-for children, RSS bytes) of the process tree."""
    cpu, rss = 0.0, 0
    for pid in tree_pids(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                rest = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # Fields from 3 on: utime 14, stime 15, cutime 16, cstime 17, rss 24.
        cpu += sum(int(rest[i]) for i in (11, 12, 13, 14)) / TICKS
        rss += int(rest[21]) * PAGE
    return cpu, rss


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status == 200 and len(r.read()) > 0
    except OSError:
        return False


class Poller(threading.Thread):
    """Asks each URL once a second at a fixed rate; counts the answers."""

    def __init__(self, urls):
        super().__init__(daemon=True)
        self.urls, self.ok, self.failed = urls, 0, 0
        self.stop = threading.Event()

    def run(self):
        next_t = time.monotonic()
        while not self.stop.is_set():
            for u in self.urls:
                if get(u):
                    self.ok += 1
                else:
                    self.failed += 1
            next_t += 1.0
            self.stop.wait(max(0.0, next_t - time.monotonic()))


class OnceLoop(threading.Thread):
    """Runs `orveld --once` once a second in a shell whose children's times count."""

    def __init__(self, orveld, env):
        super().__init__(daemon=True)
        script = f'while :; do "{orveld}" --once >/dev/null; sleep 0.5; done'
        self.proc = subprocess.Popen(["bash", "-c", script], env=env, start_new_session=True)

    def end(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait()


def wait_for(url, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if get(url):
            return True
        time.sleep(0.2)
    return False


def measure(procs, seconds):
    """{name: (cpu %, rss first, rss last, rss max)} over one window."""
    start = {n: tree_usage(p.pid) for n, p in procs.items()}
    t0 = time.monotonic()
    peak = {n: s[1] for n, s in start.items()}
    while time.monotonic() - t0 < seconds:
        time.sleep(1)
        for n, p in procs.items():
            peak[n] = max(peak[n], tree_usage(p.pid)[1])
    elapsed = time.monotonic() - t0
    out = {}
    for n, p in procs.items():
        cpu, rss = tree_usage(p.pid)
        out[n] = ((cpu - start[n][0]) * 100 / elapsed, start[n][1], rss, max(peak[n], rss))
    return out, elapsed


def mib(b):
    return b / (1 << 20)


def report(title, figures, elapsed, note=""):
    print(f"== {title} ({elapsed:.0f} s{note})")
    for name, (cpu, first, last, peak) in figures.items():
        print(f"  {name:<28} CPU {cpu:6.3f} % of one core   RSS {mib(last):6.1f} MiB"
              f" (start {mib(first):.1f}, max {mib(peak):.1f})")


def end_process(p):
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    orveld, node_exporter = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    warm = float(sys.argv[4]) if len(sys.argv) > 4 else 8
    home = tempfile.mkdtemp(prefix="orvel-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config")
    started = []
    try:
        ne_port = free_port()
        ne = subprocess.Popen([node_exporter, f"--web.listen-address=127.0.0.1:{ne_port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        started.append(ne)
        ne_url = f"http://127.0.0.1:{ne_port}/metrics"
        if not wait_for(ne_url, 15):
            print("node_exporter does not answer", file=sys.stderr)
            return 1

        port = free_port()
        od = subprocess.Popen([orveld, "--port", str(port)], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
        started.append(od)
        full_url = f"http://127.0.0.1:{port}/api/metrics"
        serving = wait_for(full_url, 10)
        names = {"node_exporter (1 s scrape)": ne}
        if serving:
            for title, url in (("orveld, full report (detailed)", full_url),
                               ("orveld, light report", full_url + "?lite=1")):
                poller = Poller([ne_url, url])
                poller.start()
                time.sleep(warm)
                # A light window starts once the detailed window (14 s after
                # the last full request) is over.
                if url.endswith("lite=1"):
                    time.sleep(15)
                figures, elapsed = measure({title: od, **names}, seconds)
                poller.stop.set()
                poller.join()
                report(title, figures, elapsed, f", {poller.failed} failed requests")
        else:
            end_process(od)
            started.remove(od)
            loop = OnceLoop(orveld, env)
            started.append(loop.proc)
            poller = Poller([ne_url])
            poller.start()
            time.sleep(warm)
            title = "orveld --once loop (1 s)"
            figures, elapsed = measure({title: loop.proc, **names}, seconds)
            poller.stop.set()
            poller.join()
            report(title, figures, elapsed,
                   "; this orveld has no serving mode: each --once is a new process with two detailed"
                   " passes and a 0.5 s pause, so its CPU is an upper bound and its RSS that of one run")
    finally:
        for p in reversed(started):
            end_process(p)
    return 0


if __name__ == "__main__":
    sys.exit(main())
