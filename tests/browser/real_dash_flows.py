#!/usr/bin/python3
"""The dashboard's flows in headless Chromium against the real orveld.

Each flow starts its own agent (--port 0 on the loopback, a temporary
configuration, state folder and tester data folder) with the simulated NVML
first on LD_LIBRARY_PATH, so the report lists an NVIDIA GPU. The lobby flow
adds a second orveld as an online peer and a closed port as an offline one;
the tester flow lets the agent start the real orvel-gpu (next to orveld in
the build) with the simulated CUDA driver on 127.0.0.1:7880. Screenshots of
the main screens go to --artifacts (real-dash-*.png).

Exit codes: 0 all passed, 1 a flow failed, 77 no browser (skipped).
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from dash_flows import Skip, check_console, run_flows, shot, texts, type_into  # noqa: E402
from page_flows import Fail, check  # noqa: E402

SIM_GPU = "name=Orvel Sim;cc=6.1;sms=2"
SIM_NVML = "name=Orvel Sim RTX;temp_c=47;util_gpu=3"
HOSTILE = "<img src=x>"  # a process name: at most 15 bytes, no '/'


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Agent:
    """One orveld with its own folders."""

    def __init__(self, opts, name, peers=(), extra=""):
        self.dir = tempfile.mkdtemp(prefix="orvel-dash-")
        self.state = os.path.join(self.dir, "state")
        self.data = os.path.join(self.dir, "xdg-data")
        self.tester_dir = os.path.join(self.data, "OrvelGPU")
        os.makedirs(self.state)
        os.makedirs(self.tester_dir)
        cfg = ["name = " + name, "state_dir = " + self.state, "pause_after_s = 1", "pause_cpu_temp = 90",
               "resume_after_s = 5"]
        cfg += ["peer = %s|%s" % p for p in peers]
        self.cfg = os.path.join(self.dir, "orvel.conf")
        open(self.cfg, "w").write("\n".join(cfg) + "\n" + extra)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_SIM")}
        env["LD_LIBRARY_PATH"] = opts.sim_nvml + ":" + opts.sim_cuda
        env["ORVEL_SIM_NVML"] = SIM_NVML
        env["ORVEL_SIM_CUDA"] = SIM_GPU
        env["HOME"] = self.dir
        env["XDG_DATA_HOME"] = self.data
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "xdg-config")
        env["TMPDIR"] = self.dir
        self.p = subprocess.Popen([opts.exe, "--config", self.cfg, "--port", "0"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        end = time.time() + 20
        seen = []
        while time.time() < end:
            line = self.p.stderr.readline()
            if not line:
                break
            seen.append(line)
            m = re.search(r"listening on [^:\s]+:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                self.url = "http://127.0.0.1:%d" % self.port
                threading.Thread(target=lambda: [None for _ in self.p.stderr], daemon=True).start()
                return
        self.close()
        raise Fail("orveld did not report its port: %r" % "".join(seen))

    def get(self, path):
        return json.loads(urllib.request.urlopen(self.url + path, timeout=5).read())

    def close(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


FLOWS = []


def flow(fn):
    FLOWS.append((fn.__name__, fn, None))
    return fn


def status(a, path):
    try:
        return urllib.request.urlopen(a.url + path, timeout=5).status
    except urllib.error.HTTPError as e:
        return e.code


def wait_report(b, a):
    b.wait(lambda: a.get("/api/metrics").get("ts"), "the agent's first report")
    # An agent built without the tester bridge answers its routes 404; the
    # page then logs them, and the flows that need the bridge are skipped.
    if status(a, "/api/gpucores") == 404:
        b.expected_errors += ["/api/gpucores", "/api/gputest/"]


def badge(b):
    """The count of unacknowledged alerts in the header, 0 when hidden."""
    return int(b.text("#alertBadge")) if b.shown("#alertBadge") else 0


def needs(cond, what):
    if not cond:
        raise Skip(what)


# ---- flows -------------------------------------------------------------------

@flow
def lobby_with_peers(b, opts):
    peer = Agent(opts, "sufragerie")
    a = Agent(opts, "birou", peers=[("sufragerie", peer.url), ("laptop", "http://127.0.0.1:%d" % free_port())])
    try:
        wait_report(b, a)
        needs(status(a, "/peer/1/api/metrics") != 404, "this orveld has no peer proxy")
        b.open(a.url + "/")
        b.wait_text("#lobbySum", "2/3 online")
        cards = texts(b, "#lobbyCards .lcard")
        check(len(cards) == 3, "three cards")
        check("sufragerie" in cards[1] and "online" in cards[1], "the second orveld online: %r" % cards[1])
        check("Agentul nu răspunde" in cards[2], "the closed port offline")
        check("Orvel Sim RTX" in cards[0], "the simulated GPU in the card")
        shot(b, "lobby", prefix="real-dash-")
        b.js("document.querySelector(\"#lobbyCards .lcard[data-agent='1']\").click()")
        b.wait_text("#dName", "sufragerie")
        b.wait_text("#dSub", "pornit de")
        # birou, which serves the page, stops: sufragerie still runs, but the
        # page reaches it only through birou and cannot tell.
        a.p.terminate()
        a.p.wait(timeout=15)
        b.wait_text("#dSub", "stare necunoscută – nu se poate citi acum: pagina ajunge la el doar prin „birou”")
        b.js("location.hash = '#/'")
        b.wait_text("#lobbySum", "0/3 online · 2 în stare necunoscută")
        cards = texts(b, "#lobbyCards .lcard")
        check("Agentul nu răspunde" in cards[0], "birou does not answer: %r" % cards[0])
        check(all("stare necunoscută" in c and "offline" not in c for c in cards[1:]), "the peers: %r" % cards[1:])
        shot(b, "serving-down", prefix="real-dash-")
    finally:
        a.close()
        peer.close()


@flow
def machine_view_and_history(b, opts):
    a = Agent(opts, "birou")
    try:
        wait_report(b, a)
        b.open(a.url + "/#/m/0")
        b.wait_text("#dSub", "pornit de")
        check("Orvel Sim RTX" in b.text("#dSub"), "the simulated GPU in the subtitle")
        clock = b.text("#dFoot")
        b.wait(lambda: b.el("canvas[data-chart='use']").get_attribute("width"), "charts drawn")
        # Values and the client history move with every report.
        t1 = b.text(".gauges") + b.text("#dFoot")
        b.wait(lambda: b.text(".gauges") + b.text("#dFoot") != t1, "live values change")
        check(clock.startswith("Agentul Orvel pe "), "footer %r" % clock)
        b.wait(lambda: len(a.get("/api/history")["t"]) >= 2, "the agent keeps history")
        for sec in ("cpu", "gpu", "ram", "disk", "net", "sys", "proc"):
            b.click(".chip[data-sec='%s']" % sec)
            b.wait(lambda: b.js("return location.hash") == "#/m/0/" + sec, sec)
            b.wait(lambda: b.text("#secBody").strip(), sec + " shown")
        b.click(".chip[data-sec='gpu']")
        b.wait_text("#secBody", "Orvel Sim RTX")
        shot(b, "gpu", prefix="real-dash-")
        b.click(".chip[data-sec='rez']")
        b.wait_text("#secBody", "Asistent")
        shot(b, "rez", prefix="real-dash-")
    finally:
        a.close()


@flow
def hot_alert_acked_and_journal(b, opts):
    a = Agent(opts, "birou")
    try:
        wait_report(b, a)
        needs(a.get("/api/metrics")["cpu"]["list"], "this orveld reports no processor package")
        open(os.path.join(a.state, "simulate_cpu_temp"), "w").write("97\n")
        b.open(a.url + "/#/m/0")
        # The machine that runs the flow may raise alerts of its own meanwhile
        # (its memory, its file systems): the flow follows its hot alert, and
        # the badge counts the others alone once it is acknowledged.
        hot = b.wait(lambda: [x for x in a.get("/api/alerts")["alerts"] if x["kind"] == "hot:cpu"], "the hot alert")[0]
        b.wait(lambda: badge(b) >= 1, "the hot alert in the badge")
        b.click("#alertBtn")
        b.wait_text("#drawerBody", "97°C")
        shot(b, "drawer", prefix="real-dash-")
        b.click("#drawerBody input[data-act='ack'][data-id='%d']" % hot["id"])
        b.wait(lambda: b.els("#drawerBody .arow.acked[data-key='0:%d']" % hot["id"]), "the alert drawn as seen")
        b.wait(lambda: badge(b) == a.get("/api/alerts")["unacked"], "the badge drops after the ack")
        check([x["acked"] for x in a.get("/api/alerts")["alerts"] if x["id"] == hot["id"]] == [True],
              "acknowledged on the agent")
        b.click("#drawerClose")
        os.remove(os.path.join(a.state, "simulate_cpu_temp"))
        b.click(".chip[data-sec='log']")
        b.wait_text("#secBody", "Jurnal probleme · ultimele 48 h")
        shot(b, "log", prefix="real-dash-")
    finally:
        a.close()


@flow
def limits_changed_and_reset(b, opts):
    a = Agent(opts, "birou")
    try:
        wait_report(b, a)
        b.open(a.url + "/#/m/0/lim")
        b.wait_text("#secBody", "doar te anunță")
        b.click("button[data-act='edit']")
        b.wait_text("#editor", "Limite · birou")
        # This agent only raises alerts: the editor offers nothing else.
        check("Încetinire" not in b.text("#editor") and "Limită de oprire" not in b.text("#editor"), b.text("#editor"))
        # A refused value is told in the form's words, with its range and unit.
        type_into(b, "#editor input[data-key='pause_after_s']", "0")
        b.click("#editor button[data-act='save']")
        b.wait_text("#edMsg", "✗ „Ținut cel puțin”: „0” nu e o valoare permisă – alege între 1 și 3600 s.")
        check(b.el("#editor input[data-key='pause_after_s']").get_attribute("aria-invalid") == "true", "the field marked")
        type_into(b, "#editor input[data-key='pause_after_s']", "1")
        type_into(b, "#editor input[data-key='pause_gpu_temp']", "85")
        b.click("#editor button[data-act='save']")
        b.wait_text("#edMsg", "✓ Salvat pe birou")
        conf = open(os.path.join(a.state, "limits.conf"), encoding="utf-8").read()
        check("pause_gpu_temp = 85" in conf, "limits.conf: %r" % conf)
        shot(b, "editor", prefix="real-dash-")
        b.click("#editor button[data-act='defaults']")
        b.wait_text("#edMsg", "↺ Valori din orvel.conf")
        check(not os.path.exists(os.path.join(a.state, "limits.conf")), "limits.conf removed")
        check(b.el("#editor input[data-key='pause_gpu_temp']").get_attribute("value") == "88", "the form reloaded")
    finally:
        a.close()


@flow
def hostile_process_name(b, opts):
    a = Agent(opts, "birou")
    d = tempfile.mkdtemp(prefix="orvel-hostile-")
    exe = os.path.join(d, HOSTILE)
    shutil.copy("/usr/bin/yes", exe)
    p = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        wait_report(b, a)
        # The list needs a second sample. On Linux the agent always lists
        # processes (this flow's own among them): none in time is a fault.
        b.wait(lambda: a.get("/api/metrics")["procs"], "the agent's process list", timeout=60)
        b.open(a.url + "/#/m/0/proc")
        b.wait_text("#secBody", HOSTILE)
        check(b.js("return document.querySelectorAll('main img').length") == 0, "the name stays text")
    finally:
        p.kill()
        p.wait()
        shutil.rmtree(d, ignore_errors=True)
        a.close()


@flow
def tester_and_core_map(b, opts):
    # Other tests on this machine may hold the tester's port for a while.
    end = time.time() + 90
    while not port_free(7880) and time.time() < end:
        time.sleep(1)
    needs(port_free(7880), "127.0.0.1:7880 is taken")
    a = Agent(opts, "birou")
    now = time.time()
    incidents = [{"t": now - 600, "src": "run", "run": "2024-01-01-10-00-00", "sm": 1, "kind": "mismatch", "n": 3,
                  "test": "og_alu", "clk": 1500, "temp": 60, "power": 100}]
    open(os.path.join(a.tester_dir, "cores.jsonl"), "w").write("".join(json.dumps(i) + "\n" for i in incidents))
    open(os.path.join(a.tester_dir, "smmap.txt"), "w").write("0 GPC0 GPCCLIENT_T1_0\n1 GPC0 GPCCLIENT_T1_1\n")
    try:
        wait_report(b, a)
        needs(status(a, "/api/gpucores") != 404, "this orveld has no tester bridge")
        b.open(a.url + "/#/m/0/gpu")
        b.wait_text("#secBody", "nucleul 1 cu erori")
        b.click(".smgrid .sm.bad")
        b.wait_text("#secBody", "Nucleul 1 (GPC0 / TPC0 / SM1)")
        shot(b, "cores", prefix="real-dash-")
        b.click("button[data-act='reset'][data-dev='gpu']")
        b.accept_confirm("Ștergi toate erorile memorate")
        # Cleared: no red SM, and none green until a run after the reset.
        b.wait(lambda: not b.els(".smgrid .sm.bad") and "netestat încă" in b.text("#secBody"), "the errors cleared")
        check(os.path.exists(os.path.join(a.tester_dir, "cores-reset.txt")), "the reset file written")
        check(open(os.path.join(a.tester_dir, "cores.jsonl")).read().count("\n") == 1, "incidents kept in the file")
        # The tester: the agent starts orvel-gpu, the page starts a short plan and follows it.
        b.click("button[data-act='showTests']")
        b.wait(lambda: b.els("input[data-act='tick'][data-id='g_iso']"), "the catalog from the started tester", timeout=40)
        # Each tick redraws the box, so every box is looked up afresh.
        ids = b.js("return [...document.querySelectorAll(\"#secBody .tbox input[data-act='tick']\")]"
                   ".map(e => e.dataset.id)")
        for i in ids:
            b.js("const e = document.querySelector(`#secBody .tbox input[data-act='tick'][data-id='${arguments[0]}']`);"
                 "if (e && e.checked !== (arguments[0] === 'g_iso')) e.click();", i)
        b.wait_text("#secBody", "1 bifat ")
        b.click("button[data-act='startPicked']")
        b.accept_confirm("Pornesc testele bifate?")
        b.wait_text("#secBody", "Test în curs · pasul")
        shot(b, "tester", prefix="real-dash-")
        # The bar and the time left move within the step.
        b.wait(lambda: b.js("return parseFloat((document.querySelector('.trun .fill') || {style: {}}).style.width) > 0")
               or "Ultimul test" in b.text("#secBody"),
               lambda: "progress inside the step (the agent's tester state: %s)" % tester_state(a), timeout=60)
        # The verdict at the end, and both SMs of the card drawn as tested.
        b.wait(lambda: "Ultimul test: TRECUT" in b.text("#secBody"),
               lambda: "the verdict (the agent's tester state: %s)" % tester_state(a), timeout=120)
        b.wait(lambda: len(b.els(".smgrid .sm.good")) == 2, "both SMs tested")
        shot(b, "verdict", prefix="real-dash-")
        shot(b, "verdict-phone", 360, prefix="real-dash-")
        # Neither program writes smmap.txt: without it every SM of the card
        # is still drawn, with the note that the map is missing.
        os.remove(os.path.join(a.tester_dir, "smmap.txt"))
        b.wait_text("#secBody", "Harta nucleelor lipsește")
        check(len(b.els(".smgrid .sm")) == 2 and "2 nuclee" in b.text("#secBody"), b.text("#secBody")[:400])
        # The tester gone, the dashboard opened again knows no run: the
        # results the runner kept still tell that both SMs of the map were
        # tested.
        open(os.path.join(a.tester_dir, "smmap.txt"), "w").write("0 GPC0 GPCCLIENT_T1_0\n1 GPC0 GPCCLIENT_T1_1\n")
        stop_tester()
        b.wait(lambda: '"status":"off"' in tester_state(a).replace(" ", ""), "the tester ended", timeout=30)
        b.d.refresh()
        b.wait(lambda: len(b.els(".smgrid .sm.good")) == 2, "both SMs tested after the tester ended")
        check("Ultimul test" not in b.text("#secBody"), "a run known: %r" % b.text("#secBody")[-400:])
        shot(b, "cores-tester-ended", prefix="real-dash-")
    finally:
        a.close()
        stop_tester()


def tester_state(a):
    """The tester's state through the agent, without the run's events."""
    try:
        return urllib.request.urlopen(a.url + "/api/gputest/state?since=999999999", timeout=10).read().decode()[:300]
    except Exception as e:
        return repr(e)


def port_free(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def stop_tester():
    try:
        req = urllib.request.Request("http://127.0.0.1:7880/api/quit", data=b"", method="POST",
                                     headers={"X-Orvel-GPU": "1"})
        urllib.request.urlopen(req, timeout=5).read()
    except Exception:
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True, help="orveld (orvel-gpu must be next to it)")
    ap.add_argument("--sim-nvml", required=True, help="the folder of the simulated libnvidia-ml.so.1")
    ap.add_argument("--sim-cuda", required=True, help="the folder of the simulated libcuda.so.1")
    ap.add_argument("--artifacts", default="browser-artifacts")
    ap.add_argument("--only", action="append", help="run only the named flows")
    opts = ap.parse_args()
    return run_flows(FLOWS, opts.artifacts, "real-dash-", opts.only, lambda b, fn, _: fn(b, opts), check_console)


if __name__ == "__main__":
    sys.exit(main())
