#!/usr/bin/env python3
"""A stand-in for the tester's web app: serves the built page and the icon and
answers the API with canned bodies of the same shapes, so that the page's
flows can be driven in a browser. Runs can be scripted: their events are
released over time, as a real run would produce them.

Standalone (port 0 picks a free one; POST /api/quit ends it):
  fake_tester.py --page build/generated/tester_page.html --icon tester/web/icon.svg --port 8000
"""
import argparse
import json
import re
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CSP = ("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' data:; connect-src 'self'")

GPU = {"index": 0, "name": "Orvel Sim RTX 4090", "bus": "01:00.0", "cc": "8.9", "sms": 16,
       "vram_mb": 24564, "max_clock": 2520, "nvml": 0}

DISK_DESC = ("Scrie un fișier temporar de 4 GB, îl citește direct de pe disc, verifică fiecare octet, "
             "măsoară viteza și citirile mici; fișierul e șters la final. Nu atinge datele tale.")


def catalog(with_gpu, disk_label="Disc /home"):
    g = []
    if with_gpu:
        g += [
            ("g_perf", "gpu", "Viteza plăcii video", 8),
            ("g_cuda", "gpu", "Nuclee CUDA: toate odată (găsește nucleele care greșesc)", 94),
            ("g_cache", "gpu", "Nuclee CUDA: memoria internă (L1/cache)", 64),
            ("g_tensor", "gpu", "Tensor cores (unitățile pentru AI)", 124),
            ("g_vram", "gpu", "Memoria plăcii video (VRAM), 40 de treceri", 77),
            ("g_pcie", "gpu", "Conexiunea PCIe (slot / riser)", 12),
            ("g_artefacte", "gpu", "Artefacte în imagine (unitățile de texturi)", 64),
            ("g_iso", "gpu", "Fiecare nucleu CUDA separat (spune exact care e stricat)", 90),
            ("ai_cublas", "ai", "Antrenare AI pe placă: matrici FP16 ca PyTorch/cuBLAS", 244),
            ("ai_fp16", "ai", "Antrenare AI pe placă: matrici FP16 (tensor)", 184),
            ("ai_fp32", "ai", "Antrenare AI pe placă: matrici FP32", 184),
            ("ai_hunt", "ai", "Până la eroare: antrenare AI în buclă (max ~2 h)", 7400),
        ]
    g += [
        ("ai_cpu", "cpu", "Antrenare AI pe procesor: matrici (AVX)", 125),
        ("c_stress", "cpu", "Procesor: stres pe toate nucleele (găsește nucleele care greșesc)", 185),
        ("c_single", "cpu", "Procesor: fiecare nucleu singur, la boost maxim", 83),
        ("r_quick", "ram", "RAM: 2 treceri", 65),
        ("r_full", "ram", "RAM: 10 treceri (mai sigur)", 305),
        ("d_0", "disk", disk_label, 20),
    ]
    return [{"id": i, "cat": c, "name": n, "desc": DISK_DESC if c == "disk" else "Descrierea testului " + i,
             "est_s": e, "gpu": c in ("gpu", "ai"), "steps": 1} for i, c, n, e in g]


def info_body(with_gpu, disk_label="Disc /home", clock_lock=""):
    return {
        "app": "orvel-gpu", "version": "1.2.1-beta", "os": "linux", "cuda": with_gpu,
        "cuda_version": "12.4" if with_gpu else "", "error": "" if with_gpu else "no NVIDIA GPU with CUDA found",
        "driver": "550.54" if with_gpu else "", "clock_lock": clock_lock, "admin": False,
        "gpus": [GPU] if with_gpu else [],
        "presets": [{"id": "rapid", "est_s": 161.5, "steps": 8}, {"id": "complet", "est_s": 1320, "steps": 17},
                    {"id": "maxim", "est_s": 6120, "steps": 30}, {"id": "eroare", "est_s": 7450, "steps": 29}]
        if with_gpu else [],
        "catalog": catalog(with_gpu, disk_label),
        "data_dir": "/home/ana/.local/share/OrvelGPU",
    }


RAPID_PLAN = [
    {"id": "perf", "label": "Performanță", "group": "perf", "est_s": 8, "clock": 0},
    {"id": "alu", "label": "Nuclee: calcule mixte", "group": "cores", "est_s": 24, "clock": 0},
    {"id": "vram", "label": "VRAM (5 treceri)", "group": "vram", "est_s": 12, "clock": 0},
    {"id": "pcie", "label": "PCIe", "group": "pcie", "est_s": 8, "clock": 0},
]


def run_header(rid, preset, plan, started, stop_temp=87, host="bench-01"):
    return {"ev": "run", "id": rid, "preset": preset, "version": "1.2.1-beta", "os": "linux", "driver": "550.54",
            "cuda_version": "12.4", "started": started, "stop_temp": stop_temp, "clock_lock": "", "host": host,
            "disk_read_tick": True, "gpu": dict(GPU), "plan": plan}


# The plan groups of the processor, the RAM and the disks, by device; every
# other group is the card's.
PLAN_DEVICES = {"cpu": "cpu", "cpu_iso": "cpu", "ram": "ram", "disk": "disk"}


def summary(verdict, reason, duration, bad_sms=None, crash_list=None, **extra):
    s = {"ev": "summary", "verdict": verdict, "reason": reason, "duration": int(duration), "crashes": 0,
         "skipped": 0, "vram_errors": 0, "pcie_errors": 0, "bad_sms": bad_sms or {}, "isolated": 0,
         "crash_list": crash_list or [], "xid": [], "bad_cpus": {}, "ram_errors": 0, "disk_errors": 0,
         "sys": [], "errors": []}
    s.update(extra)
    return s


def faulty_rapid_script(step=0.35):
    """A rapid run in which SM 3 gives two wrong results. (delay, s, event)"""
    perf = {"ev": "result", "kind": "perf", "fp32_tflops": 82.6, "fp64_tflops": 1.29, "int32_tiops": 41.3,
            "tensor_fp16_tflops": 330.1, "vram_gbps": 912.4}
    vram = {"ev": "result", "kind": "vram", "tested_mb": 20480, "passes": 5, "errors": 0, "write_gbps": 800.5,
            "verify_gbps": 850.1, "seconds": 9.5, "bad": {}}
    pcie = {"ev": "result", "kind": "pcie", "h2d_gbps": 24.6, "d2h_gbps": 26.1, "errors": 0}
    ev = [
        (0, {"ev": "step", "id": "perf", "label": "Performanță", "est_s": 8, "clock": 0}),
        (0, {"ev": "perf", "name": "og_perf_fp32", "value": 82.6, "unit": "TFLOPS"}),
        (0, perf), (0, {"ev": "step_end", "id": "perf", "status": "ok"}),
        (-1, {"ev": "sensor", "temp": 61, "clk": 2505, "mem_clk": 10501, "power": 310, "util": 99, "fan": 40, "throttle": 0}),
        (1, {"ev": "step", "id": "alu", "label": "Nuclee: calcule mixte", "est_s": 24, "clock": 0}),
        (1, {"ev": "sms", "ids": list(range(16))}),
        (1, {"ev": "tick", "kind": "alu", "t": 1, "launches": 10, "items": 100, "mismatch": 0, "ms": 90, "bad": {}}),
        (-1, {"ev": "sensor", "temp": 68, "clk": 2490, "mem_clk": 10501, "power": 402, "util": 100, "fan": 55, "throttle": 0}),
        (1, {"ev": "tick", "kind": "alu", "t": 2, "launches": 20, "items": 200, "mismatch": 2, "ms": 90, "bad": {"3": 2}}),
        (-1, {"ev": "sensor", "temp": 72, "clk": 2475, "mem_clk": 10501, "power": 415, "util": 100, "fan": 62, "throttle": 0}),
        (1, {"ev": "result", "kind": "alu", "seconds": 20, "launches": 200, "items": 2000, "mismatch": 2,
             "sms_seen": 16, "iters": 64, "bad": {"3": 2}}),
        (1, {"ev": "step_end", "id": "alu", "status": "ok"}),
        (2, {"ev": "step", "id": "vram", "label": "VRAM (5 treceri)", "est_s": 12, "clock": 0}),
        (2, {"ev": "tick", "kind": "vram", "pass": 0, "pattern": "ones", "errors": 0, "t": 1.2}),
        (2, vram), (2, {"ev": "step_end", "id": "vram", "status": "ok"}),
        (-1, {"ev": "sensor", "temp": 70, "clk": 2480, "mem_clk": 10501, "power": 380, "util": 97, "fan": 60, "throttle": 0}),
        (3, {"ev": "step", "id": "pcie", "label": "PCIe", "est_s": 8, "clock": 0}),
        (3, pcie), (3, {"ev": "step_end", "id": "pcie", "status": "ok"}),
    ]
    bad = {"3": {"mismatch": 2, "crash": 0, "events": 1, "first_t": 1.7, "last_t": 1.7, "first_step": "Nuclee: calcule mixte",
                 "first_temp": 68, "first_clk": 2490, "first_power": 402}}
    fin = summary("fail", "", len(ev) * step, bad_sms=bad, perf=perf, vram=vram, pcie=pcie)
    return [(i * step, s, d) for i, (s, d) in enumerate(ev)] + [((len(ev) + 1) * step, -1, fin)]


# The tester's core answer holds the newest lines of the incident file.
CORE_INCIDENT_LINES = 5000


def core_unit(rec):
    """The unit of one incident record, as the tester keys its summary."""
    dev = rec.get("dev") or "gpu"
    if dev == "gpu" and isinstance(rec.get("sm"), int) and rec["sm"] >= 0:
        return dev, "sm", rec["sm"]
    if dev == "gpu" and rec.get("loc"):
        return dev, "loc", rec["loc"]
    if dev == "cpu" and isinstance(rec.get("cpu"), int) and rec["cpu"] >= 0:
        return dev, "cpu", rec["cpu"]
    if dev in ("ram", "disk") and rec.get("path"):
        return dev, "path", rec["path"]
    return dev, "test", rec.get("test", "")


def core_answer(base, records, keep=CORE_INCIDENT_LINES):
    """The core answer a tester gives for the incident file `records` (oldest
    first) under the reset times of `base`: the newest `keep` lines plus the
    first record of each unit since its device's reset, and "units", one
    summary per such unit. A run dropped records of a unit when one of the
    unit's records of that run is marked "capped"."""
    resets = base.get("resets", {})
    units, firsts = {}, set()
    for i, r in enumerate(records):
        dev, key, value = core_unit(r)
        if r["t"] < resets.get(dev, 0.0):
            continue
        u = units.get((dev, key, value))
        if u is None:
            u = units[(dev, key, value)] = {"dev": dev, key: value, "first": r["t"], "last": r["t"], "records": 0, "n": 0,
                                            "mismatch": 0, "crash": 0, "runs": set(), "partial_runs": []}
            firsts.add(i)
        n = r.get("n", 0)
        u["last"] = r["t"]
        u["records"] += 1
        u["n"] += n
        if r.get("kind") == "mismatch":
            u["mismatch"] += n
        elif r.get("kind") == "crash":
            u["crash"] += 1
        u["runs"].add(str(r.get("run")))
        if r.get("capped") and str(r.get("run")) not in u["partial_runs"]:
            u["partial_runs"].append(str(r.get("run")))
    start = max(0, len(records) - keep)
    return dict(base, incidents=[r for i, r in enumerate(records) if i >= start or i in firsts],
                units=[dict(u, runs=len(u["runs"])) for u in sorted(units.values(), key=lambda u: u["first"])])


def slow_script(n_steps=4, per_step=30.0):
    out = []
    for i in range(n_steps):
        out.append((i * per_step, i, {"ev": "step", "id": RAPID_PLAN[i]["id"], "label": RAPID_PLAN[i]["label"], "est_s": 8, "clock": 0}))
        for k in range(1, 30):
            out.append((i * per_step + k, -1, {"ev": "sensor", "temp": 60 + k % 7, "clk": 2400 + 10 * (k % 5),
                                               "mem_clk": 10501, "power": 300 + k, "util": 99, "fan": 50, "throttle": 0}))
    return sorted(out, key=lambda x: x[0])


class Server(ThreadingHTTPServer):
    # The page sends several requests at once at load; the default backlog of
    # 5 drops some with a reset.
    request_queue_size = 64
    daemon_threads = True


class Run:
    def __init__(self, rid, preset, plan, script, stop_temp=87, hold=None):
        self.id, self.preset, self.plan, self.script = rid, preset, plan, script
        # The number of script events released before the run waits for
        # release(), so that a flow sees it in that state however slow the
        # machine; None: the script runs on its own.
        self.hold = hold
        self.started = time.time()
        self.stop_temp = stop_temp
        self.events = []
        self.released = 0
        self.done = False
        self.emit(-1, 0.0, run_header(rid, preset, plan, self.started, stop_temp))

    def emit(self, s, t, d):
        self.events.append({"n": len(self.events), "s": s, "t": round(t, 2), "d": d})
        if d.get("ev") == "summary":
            self.done = True

    def advance(self):
        now = time.time() - self.started
        while (self.released < len(self.script) and self.script[self.released][0] <= now and not self.done
               and (self.hold is None or self.released < self.hold)):
            delay, s, d = self.script[self.released]
            self.emit(s, delay, d)
            self.released += 1

    def stop(self, reason="user"):
        if self.done:
            return
        t = time.time() - self.started
        cur = max([e["s"] for e in self.events if e["d"].get("ev") == "step"] or [-1])
        if cur >= 0:
            self.emit(cur, t, {"ev": "step_end", "id": self.plan[cur]["id"], "status": "stopped"})
        self.emit(-1, t, summary("stopped", reason, t))

    def file_text(self):
        return "".join(json.dumps(e, ensure_ascii=False, separators=(",", ":")) + "\n" for e in self.events)


class FakeTester:
    def __init__(self, page, icon, header_value, with_gpu=True, disk_label="Disc /home", second_gpu=False, info_error=""):
        self.page, self.icon, self.header_value = page, icon, header_value
        self.lock = threading.Lock()
        self.info = info_body(with_gpu, disk_label)
        if second_gpu:
            self.info["gpus"].append(dict(GPU, index=1, name="Orvel Sim RTX 3060", bus="02:00.0", sms=28, vram_mb=12288,
                                          max_clock=-1, nvml=-1))
        self.info_error = info_error      # answer /api/info with a 500 and this error
        self.live = [{"nvml": 0, "name": GPU["name"], "bus": GPU["bus"], "temp": 47, "clk": 210, "mem_clk": 405,
                      "power": 28.5, "limit": 450, "util": 3, "fan": 30, "vram_used_mb": 812, "throttle": 0,
                      "pstate": 8}] if with_gpu else []
        self.run = None
        self.reports = {}          # id -> run file text, for runs not held as Run objects
        self.history_rows = []     # extra rows (newest first)
        self.cores = {"map": {}, "reset": 0.0, "resets": {"gpu": 0.0, "cpu": 0.0, "ram": 0.0, "disk": 0.0},
                      "incidents": [], "results": []}
        self.core_file = None      # the incident file, when /api/cores answers as a tester reads it (core_answer)
        self.requests = []         # (method, path with query, headers dict, body)
        self.scripts = {}          # preset -> callable returning a script
        self.plans = {}            # preset -> plan of the run it starts (RAPID_PLAN otherwise)
        self.start_refusal = ""
        self.hold = None           # the hold of the runs the page starts (see Run)
        self.reset_refusal = ""    # the refusal of a core-map reset, "" to accept it
        self.quit = False
        self.server = Server(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *a):
        self.server.shutdown()
        self.server.server_close()

    # ---- scripting ----
    def start_run(self, preset, script, plan=None, rid=None, stop_temp=87, hold=None):
        with self.lock:
            rid = rid or time.strftime("%Y%m%d-%H%M%S") + "-%d" % (len(self.reports) + 1)
            self.run = Run(rid, preset, plan or RAPID_PLAN, script, stop_temp, hold)
            return rid

    def release(self):
        """Lets a held run go on with its script."""
        with self.lock:
            if self.run is not None:
                self.run.hold = None

    def add_report(self, rid, text, preset="rapid", verdict="incomplete", started=None, gpu=GPU["name"], duration=0, **newer):
        """A stored run; `newer` holds the row's members of a newer tester
        (reason, devices), absent from an older one's."""
        with self.lock:
            self.reports[rid] = text
            self.history_rows.insert(0, dict({"id": rid, "preset": preset, "gpu": gpu, "started": started or time.time() - 3600,
                                              "verdict": verdict, "duration": duration, "host": "bench-01"}, **newer))

    def posts(self, path=None):
        with self.lock:
            return [r for r in self.requests if r[0] == "POST" and (path is None or r[1] == path)]

    def gets(self, prefix):
        with self.lock:
            return [r for r in self.requests if r[0] == "GET" and r[1].startswith(prefix)]

    # ---- answers ----
    def state(self, since):
        with self.lock:
            r = self.run
            if r is None:
                return {"status": "idle", "id": "", "preset": "", "step": -1, "stop_temp": 87, "plan": [], "total": 0, "events": []}
            r.advance()
            steps = [e["s"] for e in r.events if e["d"].get("ev") == "step"]
            body = {"status": "done" if r.done else "running", "id": r.id, "preset": r.preset,
                    "step": steps[-1] if steps else -1, "stop_temp": r.stop_temp, "plan": r.plan,
                    "total": len(r.events), "events": r.events[since:]}
            # As the tester: once the card erred (an SM's wrong result, a
            # crash), the error hunt's rounds not begun will be passed over.
            erred = any(e["d"].get("ev") == "crash" or (e["d"].get("ev") in ("tick", "iso") and e["d"].get("bad"))
                        for e in r.events)
            skip = [i for i, p in enumerate(r.plan) if i > body["step"] and p.get("group") == "hunt"]
            if erred and skip and not r.done:
                body["will_skip"] = skip
            return body

    def history(self):
        with self.lock:
            rows = list(self.history_rows)
            r = self.run
            if r is not None:
                if r.done:
                    r.advance()
                summ = next((e["d"] for e in r.events if e["d"].get("ev") == "summary"), None)
                # As the tester: the devices of the plan's groups, each
                # once; the card named only when the plan tests it.
                devices = []
                for p in r.plan:
                    d = PLAN_DEVICES.get(p.get("group"), "gpu")
                    if p.get("group") and d not in devices:
                        devices.append(d)
                rows.insert(0, {"id": r.id, "preset": r.preset, "gpu": GPU["name"] if "gpu" in devices or not devices else "",
                                "started": r.started, "verdict": summ["verdict"] if summ else "incomplete",
                                # Without a summary: how far it got, as the tester says.
                                "duration": summ["duration"] if summ else int(max(e["t"] for e in r.events)),
                                "host": "bench-01", "reason": summ.get("reason", "") if summ else "", "devices": devices})
            return rows

    def report(self, rid):
        with self.lock:
            if not re.fullmatch(r"[0-9-]{1,40}", rid or ""):
                return None
            if self.run is not None and self.run.id == rid:
                return self.run.file_text()
            return self.reports.get(rid)

    def _handler(self):
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *a):
                pass

            def send(self, status, body, ctype="application/json; charset=utf-8", extra=None):
                data = body if isinstance(body, bytes) else (
                    body.encode("utf-8") if isinstance(body, str) else
                    json.dumps(body, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("X-Content-Type-Options", "nosniff")
                for k, v in (extra or {}).items():
                    self.send_header(k, v)
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            def record(self, body=""):
                with fake.lock:
                    fake.requests.append((self.command, self.path, {k.lower(): v for k, v in self.headers.items()}, body))

            def do_GET(self):
                self.record()
                u = urllib.parse.urlsplit(self.path)
                q = dict(urllib.parse.parse_qsl(u.query, keep_blank_values=True))
                if u.path in ("/", "/index.html"):
                    return self.send(200, fake.page, "text/html; charset=utf-8", {"Content-Security-Policy": CSP})
                if u.path == "/icon.svg":
                    return self.send(200, fake.icon, "image/svg+xml")
                if u.path == "/api/info":
                    with fake.lock:
                        if fake.info_error:
                            return self.send(500, {"error": fake.info_error})
                        return self.send(200, fake.info)
                if u.path == "/api/live":
                    with fake.lock:
                        return self.send(200, fake.live)
                if u.path == "/api/state":
                    since = int(q["since"]) if q.get("since", "").isdigit() else 0
                    return self.send(200, fake.state(since))
                if u.path == "/api/history":
                    return self.send(200, fake.history())
                if u.path == "/api/cores":
                    with fake.lock:
                        body = fake.cores if fake.core_file is None else core_answer(fake.cores, fake.core_file)
                        return self.send(200, body)
                if u.path == "/api/report":
                    text = fake.report(q.get("id", ""))
                    if text is None:
                        return self.send(404, {"error": "not found"})
                    extra = {}
                    if q.get("dl") == "1":
                        extra["Content-Disposition"] = 'attachment; filename="orvel-gpu-%s.jsonl"' % q["id"]
                    return self.send(200, text, "application/x-ndjson; charset=utf-8", extra)
                return self.send(404, {"error": "not found"})

            do_HEAD = do_GET

            def do_POST(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n).decode("utf-8") if n else ""
                self.record(body)
                if self.headers.get("X-Orvel-GPU") != fake.header_value:
                    return self.send(403, {"error": "missing header"})
                form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
                u = urllib.parse.urlsplit(self.path)
                if u.path == "/api/start":
                    preset = form.get("preset", "")
                    if fake.start_refusal:
                        return self.send(409, {"error": fake.start_refusal})
                    if preset not in ("rapid", "complet", "maxim", "eroare", "harta", "lista", "tot"):
                        return self.send(409, {"error": "unknown test plan"})
                    with fake.lock:
                        busy = fake.run is not None and not fake.run.done
                    if busy:
                        return self.send(409, {"error": "a test is already running"})
                    make = fake.scripts.get(preset) or fake.scripts.get("*") or faulty_rapid_script
                    st = float(form.get("stop_temp") or 87)
                    plan = fake.plans.get(preset) or fake.plans.get("*")
                    fake.start_run(preset, make(), plan=plan, stop_temp=int(min(95, max(60, st))), hold=fake.hold)
                    return self.send(200, {"ok": True})
                if u.path == "/api/stop":
                    with fake.lock:
                        if fake.run is not None:
                            fake.run.advance()
                            fake.run.stop()
                    return self.send(200, {"ok": True})
                if u.path == "/api/cores/reset":
                    if fake.reset_refusal:
                        return self.send(409, {"error": fake.reset_refusal})
                    dev = form.get("dev") or "gpu"
                    with fake.lock:
                        if dev in fake.cores["resets"]:
                            fake.cores["resets"][dev] = time.time()
                            if dev == "gpu":
                                fake.cores["reset"] = fake.cores["resets"]["gpu"]
                    return self.send(200, {"ok": True})
                if u.path == "/api/quit":
                    with fake.lock:
                        fake.quit = True
                        if fake.run is not None:
                            fake.run.stop()
                    return self.send(200, {"ok": True})
                return self.send(404, {"error": "not found"})

        return Handler


def header_value_from(path):
    with open(path, encoding="utf-8") as f:
        m = re.search(r'kApiHeaderValue\[\]\s*=\s*"([^"\\]*)"', f.read())
    if not m:
        raise SystemExit("no kApiHeaderValue in " + path)
    return m.group(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True)
    ap.add_argument("--icon", required=True)
    ap.add_argument("--header-file", default="common/api_header.h")
    ap.add_argument("--no-gpu", action="store_true")
    ap.add_argument("--port", type=int, default=8000)
    a = ap.parse_args()
    page = open(a.page, "rb").read()
    icon = open(a.icon, "rb").read()
    fake = FakeTester(page, icon, header_value_from(a.header_file), with_gpu=not a.no_gpu)
    fake.server.server_close()
    fake.server = Server(("127.0.0.1", a.port), fake._handler())
    threading.Thread(target=fake.server.serve_forever, daemon=True).start()
    # The same listening line as the tester's, so a harness reads the port alike.
    print("Orvel GPU: http://localhost:%d/  (Ctrl+C to quit)" % fake.server.server_address[1], flush=True)
    try:
        while not fake.quit:
            time.sleep(0.1)
    except KeyboardInterrupt:
        pass
    time.sleep(0.2)  # let the quit answer go out
    fake.server.shutdown()


if __name__ == "__main__":
    main()
