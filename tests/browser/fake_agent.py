#!/usr/bin/env python3
"""A stand-in for orveld: serves the built dashboard, its icon and manifest
and answers the agent API with bodies of the report's shapes (built from the
golden full report), for this agent and for its peers behind /peer/<n>/, so
that the dashboard's flows can be driven in a browser with full control of
what each agent says. A peer marked offline answers 502 "peer offline", as
the real proxy does.

Standalone (port 0 picks a free one):
  fake_agent.py --page build/generated/dashboard_page.html --web agent/web \
      --golden tests/agent/golden/report_full.json --port 8000
"""
import argparse
import copy
import json
import math
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fake_tester as ft  # noqa: E402

CSP = ft.CSP
HOSTILE = '<img src=x onerror="window.__x=1">"\'&'

DEFAULT_CFG = {"guard": "on", "throttle": "auto", "throttle_temp": "auto", "throttle_release": "auto",
               "pause_cpu_on": "on", "pause_cpu_temp": "auto", "pause_gpu_on": "on", "pause_gpu_temp": "88",
               "pause_disk_on": "on", "pause_disk_temp": "80", "pause_after_s": "30", "resume_after_s": "60",
               "stop": "on", "stop_action": "slow", "stop_cpu_on": "on", "stop_cpu_temp": "auto", "stop_gpu_on": "on",
               "stop_gpu_temp": "91", "stop_disk_on": "on", "stop_disk_temp": "83", "stop_after_s": "10",
               "slow_pct": "50", "ram_alert_pct": "5", "disk_full_pct": "97", "notify": "on"}
AUTO = {"pause_cpu_temp", "throttle_temp", "throttle_release", "stop_cpu_temp"}
BOOL = {"guard", "pause_cpu_on", "pause_gpu_on", "pause_disk_on", "stop", "stop_cpu_on", "stop_gpu_on",
        "stop_disk_on", "notify"}


def units_of(incidents, reset=0, resets=None):
    """The "units" summary of /api/gpucores as the agent builds it from the
    whole incident file: one entry per unit with a record since its device's
    reset, ordered by its first record."""
    resets = resets or {}
    by = {}
    for r in incidents:
        dev = r.get("dev") or "gpu"
        since = reset if dev == "gpu" else resets.get(dev, 0)
        if not r.get("t", 0) >= since:
            continue
        if dev == "gpu":
            key = (("sm", r["sm"]) if r.get("sm", -1) >= 0 else ("loc", r["loc"]) if r.get("loc") else ("test", r.get("test", "")))
        elif dev == "cpu":
            key = ("cpu", r["cpu"]) if r.get("cpu", -1) >= 0 else ("test", r.get("test", ""))
        else:
            key = ("path", r["path"]) if r.get("path") else ("test", r.get("test", ""))
        u = by.get((dev,) + key)
        if u is None:
            u = by[(dev,) + key] = {"dev": dev, key[0]: key[1], "first": r["t"], "last": r["t"], "records": 0, "n": 0,
                                    "mismatch": 0, "crash": 0, "runs": set(), "partial_runs": []}
        u["last"] = max(u["last"], r["t"])
        u["records"] += 1
        u["n"] += r.get("n", 0)
        u["mismatch"] += r.get("n", 0) if r.get("kind") == "mismatch" else 0
        u["crash"] += 1 if r.get("kind") == "crash" else 0
        u["runs"].add(str(r.get("run", "")))
    out = sorted(by.values(), key=lambda u: u["first"])
    for u in out:
        u["runs"] = len(u["runs"])
    return out


class Agent:
    """What one agent says."""

    def __init__(self, golden, name, online=True, nvidia=True, cores=None):
        self.golden = golden
        self.name = name
        self.online = online
        self.nvidia = nvidia
        self.t0 = time.time()
        self.cfg = dict(DEFAULT_CFG)
        self.alerts = []       # newest first, as the store lists them
        self.events = []
        self.tester_on = False
        self.tester_state = {"status": "idle"}
        self.cores = cores if cores is not None else {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0},
                                                      "results": [], "incidents": [], "xid": []}
        self.cpucores = {"present": [0, 1, 2, 3], "offline": [], "core": {"0": 0, "1": 0, "2": 2, "3": 2},
                         "ctl": False, "os": "linux"}
        self.proc_name = None  # a process name to report instead of the golden one
        self.fs_df = None  # df's "avail" and "used_pct" for the first filesystem
        self.measured_w = None  # the measured power to report instead of the golden one
        self.gate = threading.Event()  # a slow link: reports wait for it while `slow` is set
        self.slow = False
        self.history_n = 120
        self.reset_refusal = ""  # the refusal of a core-map reset, "" to accept it
        self.ack_busy = False  # acknowledgements answered 503 without taking them

    def report(self, lite):
        r = copy.deepcopy(self.golden)
        now = time.time()
        k = now - self.t0
        r["ts"] = round(now, 2)
        r["name"] = self.name
        r["cpu"]["pct"] = round(30 + 20 * math.sin(k / 3), 2)
        r["cpu"]["cores"] = [round(50 + 45 * math.sin(k / 2 + c), 1) for c in range(4)]
        for n, p in enumerate(r["cpu"]["list"]):
            p["pct"] = round(30 + 20 * math.sin(k / 3 + n), 2)
            p["temp"] = round(60 + 8 * math.sin(k / 4 + n))
        r["cpu"]["temp"] = max(p["temp"] for p in r["cpu"]["list"])
        r["power"]["wall_w"] = round(230 + 30 * math.sin(k / 5), 2)
        if not self.nvidia:
            r["gpus"] = [g for g in r["gpus"] if g["vendor"] != "nvidia"]
        if self.proc_name is not None:
            r["procs"][0]["name"] = self.proc_name
            r["disks"][0]["fs"][1]["mount"] = self.proc_name
        if self.measured_w is not None:
            r["power"]["measured_w"] = self.measured_w
        if self.fs_df:
            r["disks"][0]["fs"][0].update(self.fs_df)
        if lite:
            r["procs"] = []
            r["procs_mem"] = []
        r["agent"]["detailed"] = not lite
        return r

    def history(self, last):
        now = time.time()
        n = self.history_n if not last or last >= self.history_n else last
        t = [round(now - (n - i), 1) for i in range(n)]
        h = {"t": t}
        for key, base in (("cpu", 30), ("cpu_temp", 60), ("gpu", 40), ("gpu_temp", 55), ("ram", 37), ("cpu_w", 80),
                          ("gpu_w", 100), ("wall_w", 230), ("net_rx", 200000), ("net_tx", 50000)):
            h[key] = [round(base * (1 + 0.3 * math.sin(x / 20)), 1) for x in t]
        return h

    def guard(self):
        c = self.cfg
        cpu = float(c["pause_cpu_temp"]) if c["pause_cpu_temp"] != "auto" else 95
        return {"enabled": c["guard"] == "on", "alerts_only": True, "os": "linux", "cpu_temp": cpu,
                "gpu_temp": float(c["pause_gpu_temp"]), "disk_temp": float(c["pause_disk_temp"]),
                "after_s": int(float(c["pause_after_s"])), "resume_s": int(float(c["resume_after_s"])), "cool": 8,
                "tripped": False, "reason": "", "slices": [],
                "throttle": {"mode": "off", "writable": False, "level": 0, "levels": 5, "cap_mhz": None, "max_mhz": None,
                             "temp": None, "release": None, "pause": cpu, "crit": 95, "cpu_model": ""},
                "pause_on": {"cpu": c["pause_cpu_on"] == "on", "gpu": c["pause_gpu_on"] == "on",
                             "disk": c["pause_disk_on"] == "on"},
                "stop": {"on": False, "action": c["stop_action"], "cpu": 97, "gpu": 91, "disk": 83, "cpu_on": False,
                         "gpu_on": False, "disk_on": False, "after_s": 10, "slow_pct": 50, "slowed": []},
                "cfg": dict(c), "base": dict(DEFAULT_CFG), "ram_pct": float(c["ram_alert_pct"]),
                "disk_full_pct": float(c["disk_full_pct"]), "notify": c["notify"] == "on", "paused": []}

    def alerts_obj(self):
        return {"alerts": self.alerts, "unacked": sum(1 for a in self.alerts if not a["acked"]), "guard": self.guard(),
                "keep_days": 4, "save_error": ""}

    def add_alert(self, lvl, kind, text):
        aid = int(time.time() * 1000) + len(self.alerts)
        self.alerts.insert(0, {"id": aid, "t": time.time(), "lvl": lvl, "kind": kind, "text": text, "paused": "",
                               "acked": False, "ack_t": 0, "resolved_t": 0, "resolved_text": ""})
        return aid

    def apply_limits(self, raw):
        if raw == "reset":
            self.cfg = dict(DEFAULT_CFG)
            self.note("Limitele au revenit la valorile din orvel.conf.")
            return ""
        new = dict(self.cfg)
        for piece in raw.split("&"):
            if "=" not in piece:
                continue
            k, v = piece.split("=", 1)
            k = urllib.parse.unquote_plus(k)
            v = urllib.parse.unquote_plus(v).strip()
            if k not in DEFAULT_CFG:
                return "cheie necunoscută: " + k
            ok = True
            if k in BOOL:
                ok = v in ("on", "off")
            elif k == "throttle":
                ok = v in ("auto", "on", "off")
            elif k == "stop_action":
                ok = v in ("slow", "kill")
            elif k in AUTO and v in ("auto", ""):
                v = "auto"
            else:
                ok = re.fullmatch(r"\d+(\.\d+)?", v) is not None
            if not ok:
                return "valoare greșită pentru %s: %s" % (k, v)
            new[k] = v
        self.cfg = new
        self.note("Limitele au fost schimbate din aplicație.")
        return ""

    # The user's own changes are notes in the journal, not alerts.
    def note(self, text):
        self.events.append({"t": time.time(), "lvl": "info", "key": "limits", "ev": "start", "text": text})


class FakeAgent:
    def __init__(self, page, web_dir, golden_path, agents):
        self.page = page
        self.icon = open(os.path.join(web_dir, "icon.svg"), "rb").read()
        self.manifest = open(os.path.join(web_dir, "manifest.json"), "rb").read().rstrip(b"\n")
        self.golden = json.load(open(golden_path, encoding="utf-8"))
        self.agents = [Agent(self.golden, name, **kw) for name, kw in agents]
        self.down = False      # the serving agent stopped: no answer at all to API requests
        self.log = []          # (time, method, path, headers)
        self.lock = threading.Lock()
        # The tester's fake server: a backlog deep enough for a tick's requests.
        self.httpd = ft.Server(("127.0.0.1", 0), self._handler())
        self.httpd.daemon_threads = True
        self.thread = None

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.httpd.server_address[1]

    def __enter__(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *a):
        self.httpd.shutdown()
        self.httpd.server_close()

    def requests(self, pred=None):
        with self.lock:
            return [r for r in self.log if pred is None or pred(r)]

    def clear_log(self):
        with self.lock:
            self.log.clear()

    def answer(self, agent, method, path, query):
        """(status, content type, body) of one API request to one agent."""
        a = agent
        js = lambda o: (200, "application/json", json.dumps(o, ensure_ascii=False))  # noqa: E731
        post = method == "POST"
        if path == "/api/metrics":
            return js(a.report("lite=1" in query))
        if path == "/api/history":
            m = re.search(r"last=(\d+)", query)
            return js(a.history(int(m.group(1)) if m else 0))
        if path == "/api/events":
            return js(a.events)
        if path == "/api/alerts":
            return js(a.alerts_obj())
        if path == "/api/alerts/ack" and post:
            if a.ack_busy:
                return 503, "text/plain", "busy"
            i = query.find("id=")
            ident = query[i + 3:] if i >= 0 else "all"
            for al in a.alerts:
                if ident == "all" or str(al["id"]) == ident:
                    al["acked"] = True
                    al["ack_t"] = time.time()
            return js({"ok": True})
        if path == "/api/limits" and post:
            err = a.apply_limits(query)
            return js({"ok": err == "", "error": err})
        if path == "/api/resume" and post:
            return js({"ok": True})
        if path == "/api/gpucores":
            return js(a.cores)
        if path == "/api/gpucores/reset" and post:
            if a.reset_refusal:
                return 409, "application/json", json.dumps({"error": a.reset_refusal}, ensure_ascii=False)
            dev = "gpu"
            for d in ("cpu", "ram", "disk"):
                if "dev=" + d in query:
                    dev = d
            if dev == "gpu":
                a.cores["reset"] = time.time()
            else:
                a.cores["resets"][dev] = time.time()
            # No record of the device is since its reset: the summary drops its
            # units, and "cleared" names them with what they had before it.
            if "units" in a.cores:
                gone = [u for u in a.cores["units"] if u.get("dev", "gpu") == dev]
                a.cores["units"] = [u for u in a.cores["units"] if u.get("dev", "gpu") != dev]
                key = lambda u: next(k for k in ("sm", "loc", "cpu", "path", "test") if k in u)  # noqa: E731
                a.cores["cleared"] = [c for c in a.cores.get("cleared", []) if c.get("dev", "gpu") != dev] + [
                    {"dev": dev, key(u): u[key(u)], "records": u["records"], "n": u["n"], "last": u["last"]} for u in gone]
            return js({"ok": True})
        if path == "/api/cpucores":
            return js(a.cpucores)
        if path == "/api/gputest/state":
            if not a.tester_on:
                return js({"status": "off"})
            # A run's events (when a flow set them) from the count the page has.
            st = {k: v for k, v in a.tester_state.items() if k != "all_events"}
            if "all_events" in a.tester_state:
                q = dict(urllib.parse.parse_qsl(query))
                since = int(q["since"]) if q.get("since", "").isdigit() else 999999999
                st["total"] = len(a.tester_state["all_events"])
                st["events"] = a.tester_state["all_events"][since:]
            return js(st)
        if path == "/api/gputest/info":
            if post and "start=1" in query:
                a.tester_on = True
            if not a.tester_on:
                return js({"error": "off"})
            return js(ft.info_body(True))
        if path == "/api/gputest/start" and post:
            a.tester_on = True
            q = dict(urllib.parse.parse_qsl(query))
            if a.tester_state.get("status") == "running":
                return js({"ok": False, "error": "testul nu a pornit (poate rulează deja unul)"})
            ids = q.get("tests", "").split(",")
            cat = {e["id"]: e for e in ft.catalog(True)}
            a.tester_state = {"status": "running", "step": 0,
                              "plan": [{"id": i, "label": cat.get(i, {}).get("name", i), "est_s": cat.get(i, {}).get("est_s", 10)}
                                       for i in ids]}
            return js({"ok": True, "error": ""})
        if path == "/api/gputest/stop" and post:
            if a.tester_state.get("status") == "running":
                a.tester_state = dict(a.tester_state, status="done")
            return js({"ok": True})
        if path == "/api/peers":
            out = [{"name": self.agents[0].name, "url": "", "self": True, "version": "1.2.1-beta"}]
            out += [{"name": p.name, "url": "http://10.0.0.%d:7878" % (n + 1), "self": False}
                    for n, p in enumerate(self.agents[1:], 1)]
            return js(out)
        return 404, "text/plain", "not found"

    def _handler(self):
        fake = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *a):
                pass

            def send(self, status, ctype, body, extra=None):
                data = body if isinstance(body, bytes) else body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("X-Content-Type-Options", "nosniff")
                for k, v in (extra or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(data)

            def handle_any(self, method):
                target = self.path
                path, _, query = target.partition("?")
                with fake.lock:
                    fake.log.append((time.time(), method, target, dict(self.headers)))
                if method == "POST" and not self.headers.get("X-Orvel"):
                    return self.send(403, "text/plain", "missing X-Orvel header")
                if path in ("/", "/index.html"):
                    return self.send(200, "text/html; charset=utf-8", fake.page, {"Content-Security-Policy": CSP})
                if path == "/icon.svg":
                    return self.send(200, "image/svg+xml", fake.icon)
                if path == "/manifest.json":
                    return self.send(200, "application/manifest+json", fake.manifest)
                if fake.down:
                    return  # the connection closes without an answer
                agent = fake.agents[0]
                m = re.match(r"^/peer/(\d+)(/api/.*)$", path)
                if m:
                    n = int(m.group(1))
                    if not (1 <= n < len(fake.agents)) or not fake.agents[n].online:
                        return self.send(502, "text/plain", "peer offline")
                    agent, path = fake.agents[n], m.group(2)
                elif not agent.online:
                    return self.send(502, "text/plain", "offline")
                if agent.slow and path == "/api/metrics":
                    agent.gate.wait(30)
                with fake.lock:
                    status, ctype, body = fake.answer(agent, method, path, query)
                self.send(status, ctype, body)

            def do_GET(self):
                self.handle_any("GET")

            def do_POST(self):
                self.handle_any("POST")

        return H


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--web", required=True, help="agent/web, for the icon and the manifest")
    ap.add_argument("--golden", required=True)
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    fake = FakeAgent(open(a.page, "rb").read(), a.web, a.golden,
                     [("birou", {}), ("mini-sufragerie", {}), ("laptop", {"online": False})])
    fake.httpd.server_close()
    fake.httpd = ft.Server(("127.0.0.1", a.port), fake._handler())
    print("fake agent: " + fake.base_url + "/", flush=True)
    fake.httpd.serve_forever()


if __name__ == "__main__":
    main()
