#!/usr/bin/python3
"""The page's flows in headless Chromium against the real orvel-gpu.

Each flow starts its own tester (--no-browser --port 0, a temporary data
folder) with the simulated CUDA driver and NVML in front on LD_LIBRARY_PATH,
or without them for a machine with no GPU, and reads the address from the
listening line. Screenshots of the main screens go to --artifacts.

Exit codes: 0 all passed, 1 a flow failed, 77 no browser (skipped).
"""
import argparse
import json
import os
import re
import resource
import shutil
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fake_tester as ft  # noqa: E402
from page_flows import Skip, SkipAll, check, check_console, run_flows, start_server, stop_server  # noqa: E402

# A small GPU without tensor cores keeps the per-SM steps to a few seconds;
# SM 1 corrupts its results when asked to.
SIM_GPU = "name=Orvel Sim;cc=6.1;sms=2"
FAULTY_GPU = SIM_GPU + ";fault_sm=1;fault=corrupt"
SIM_NVML = "name=Orvel Sim;temp_c=47;util_gpu=3"

# g_iso: every SM alone, three short steps (about 7 s on the simulator).
# g_cuda: all SMs at once for about a minute and a half, long enough to stop.
SHORT_TEST = "g_iso"
LONG_TEST = "g_cuda"


class Tester:
    """One orvel-gpu web app with its own data folder and simulator settings."""

    def __init__(self, opts, gpu=True, cuda=SIM_GPU, nvml=SIM_NVML, address_space=0, data_files=None):
        self.dir = tempfile.mkdtemp(prefix="orvel-real-")
        # Files the data folder holds before the tester starts: name -> text.
        if data_files:
            os.makedirs(os.path.join(self.dir, "data"))
            for name, text in data_files().items():
                with open(os.path.join(self.dir, "data", name), "w") as f:
                    f.write(text)
        self.state_file = os.path.join(self.dir, "nvml-state")
        open(self.state_file, "w").close()
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORVEL_SIM")}
        paths = [opts.sim_cuda, opts.sim_nvml] if gpu else []
        env["LD_LIBRARY_PATH"] = ":".join(paths)
        if gpu:
            env["ORVEL_SIM_CUDA"] = cuda
            env["ORVEL_SIM_NVML"] = nvml
            env["ORVEL_SIM_NVML_STATE"] = self.state_file
        env["HOME"] = self.dir
        env["XDG_DATA_HOME"] = os.path.join(self.dir, "xdg-data")
        env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "xdg-config")
        env["TMPDIR"] = self.dir
        self.limits = None
        if address_space:
            # The tester and its workers within `address_space` bytes; small
            # thread stacks and few malloc arenas keep the tester's own
            # threads well inside it.
            env["MALLOC_ARENA_MAX"] = "2"
            self.limits = lambda: (resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space)),
                                   resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, 1 << 20)))
        self.header = opts.header_value
        self.exe, self.env = opts.exe, env
        try:
            self.proc, self.base = self._start("0")
        except BaseException:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise
        self.rc = None

    def _start(self, port):
        return start_server([self.exe, "--no-browser", "--port", port, "--data", os.path.join(self.dir, "data")], env=self.env,
                            preexec_fn=self.limits)

    def end(self, sig):
        """Ends the tester with a signal, as a crash or the system would."""
        self.proc.send_signal(sig)
        self.proc.wait(timeout=20)

    def restart(self):
        """A new tester on the same port and data folder."""
        port = self.base.rsplit(":", 1)[1]
        self.proc, base = self._start(port)
        check(base == self.base, "restarted on %r, not %r" % (base, self.base))

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=10) as r:
            return json.loads(r.read().decode("utf-8"))

    def set_nvml(self, text):
        # The simulated NVML reads the file again on every call.
        tmp = self.state_file + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, self.state_file)

    def close(self):
        if self.proc.poll() is None:
            self.rc = stop_server(self.proc, self.base, self.header)
        else:
            self.rc = self.proc.returncode
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.rc


FLOWS = []


def flow(**tester_args):
    def deco(fn):
        FLOWS.append((fn.__name__, fn, tester_args))
        return fn
    return deco


def choose_and_start(b, t, test_id):
    """Ticks one catalogue group alone (as a stored selection) and starts the list."""
    b.open(t.base + "/")
    b.js("localStorage.setItem('og-sel', JSON.stringify([arguments[0]])); localStorage.setItem('og-tab', 'all')", test_id)
    b.open(t.base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.wait(lambda: b.text("#selCount").startswith("1 test bifat "), "one group chosen (now %r)" % b.text("#selCount"))
    b.click("#runSelBtn")
    b.wait_text("#runTitle", "Test în curs")


def done_steps(b):
    """Steps over, clean (✓) or with errors found (✕)."""
    t = b.text("#stepList")
    return t.count("✓") + t.count("✕")


# ---- flows -------------------------------------------------------------------

@flow()
def gpu_load(b, t):
    info = t.get("/api/info")
    b.open(t.base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    tiles = b.text("#gpuTiles")
    for want in ("Nuclee (SM)\n2", "Arhitectură CUDA\n6.1", "Slot PCIe\n2b:00.0", "CUDA\n12.4"):
        check(want in tiles, "tile %r in %r" % (want, tiles))
    cards = b.els("#presetCards .card")
    check([c.get_attribute("data-preset") for c in cards] == ["rapid", "complet", "maxim", "eroare"],
          "preset cards %r" % [c.get_attribute("data-preset") for c in cards])
    for c in cards:
        check(re.search(r"~\d+ (min|h|s)", c.text), "a duration on the card %r" % c.text)
    # Tab counts are the catalogue's, whatever this machine offers.
    cats = [g["cat"] for g in info["catalog"]]
    tabs = b.js("return [...document.querySelectorAll('#tabs .tab')].map(t => [t.dataset.tab, t.querySelector('.cnt').textContent])")
    want = [["all", str(len(cats))]] + [[c, str(cats.count(c))] for c in ("gpu", "ai", "cpu", "ram", "disk") if c in cats]
    check(tabs == want, "tabs %r, catalogue %r" % (tabs, want))
    b.wait_text("#chips .chip.temp", "47°C")
    b.screenshot("real-gpu-load")
    # The chip follows the sensors.
    t.set_nvml("temp_c=52")
    b.wait_text("#chips .chip.temp", "52°C")


@flow(cuda=FAULTY_GPU)
def run_to_verdict_and_report(b, t):
    b.open(t.base + "/")
    b.wait_text("#histBody", "Niciun test încă.")
    choose_and_start(b, t, SHORT_TEST)
    # The run's steps take a few seconds each, whatever the load: a page slowed
    # down may see the run next only at its end, with every step over.
    b.wait(lambda: "●" in b.text("#stepList") or b.shown("#resultPanel"), "a running step")
    total = len(b.els("#stepList > *"))
    check(total >= 2, "the plan's steps listed: %r" % b.text("#stepList"))
    b.wait(lambda: done_steps(b) >= 1 and ("●" in b.text("#stepList") or b.shown("#resultPanel")), "the steps advancing", timeout=60)
    b.wait(lambda: "bad" in b.el('#smGrid .sm[data-sm="1"]').get_attribute("class"), "SM 1 red", timeout=60)
    b.wait_text("#verdict", "✕ Placa are probleme", timeout=90)
    v = b.text("#verdict")
    check("Nucleul (SM) 1" in v, "the bad SM in the verdict: %r" % v)
    check("Nucleul (SM) 0" not in v, "only the bad SM in the verdict: %r" % v)
    check(done_steps(b) == total, "every step over: %r" % b.text("#stepList"))
    check("bad" not in b.el('#smGrid .sm[data-sm="0"]').get_attribute("class"), "SM 0 not red")
    check(b.js("return document.getElementById('progBar').style.width") == "100%", "progress at 100 %")
    b.wait(lambda: len(b.els("#histBody .hrow")) == 1, "a new history row")
    row = b.els("#histBody .hrow")[0]
    check("PROBLEME" in row.text and "Orvel Sim" in row.text, "history row %r" % row.text)
    rid = row.get_attribute("data-id")
    check(b.el("#dlLink").get_attribute("href") == t.base + "/api/report?dl=1&id=" + rid, "download link")
    # The run's faulty SM is remembered in the core map and announced once.
    b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 1")
    b.screenshot("real-run-verdict")
    # The stored report, opened from the history and closed again.
    b.open(t.base + "/")
    b.wait(lambda: b.els("#histBody .hrow"), "history row after a reload")
    check(not b.shown("#runPanel"), "no run shown after a reload")
    b.click('#histBody .hrow[data-id="%s"]' % rid)
    b.wait_text("#runTitle", "Raport: Teste alese · Orvel Sim")
    b.wait_text("#verdict", "✕ Placa are probleme")
    check("Nucleul (SM) 1" in b.text("#verdict"), "the bad SM in the report")
    check(not b.shown("#stopBtn"), "no stop button on a report")
    b.screenshot("real-report")
    b.click("#closeReport")
    b.wait(lambda: not b.shown("#runPanel") and not b.shown("#resultPanel"), "report closed")
    # Forgetting the remembered errors clears the SM's tile for good.
    b.click("#toastOk")
    b.click('#coreGrid .core[data-sm="1"]')
    b.wait_text("#modalBox", "Nucleul (SM) 1")
    b.click("#coreWinReset")
    b.accept_confirm("Ștergi toate erorile memorate pentru nuclee?")
    b.wait(lambda: not b.shown("#modal"), "core window closed")
    b.wait(lambda: "bad" not in b.el('#coreGrid .core[data-sm="1"]').get_attribute("class"), "SM 1 tile cleared")
    cores = t.get("/api/cores")
    check(not cores.get("map") and cores["resets"]["gpu"] > 0, "the tester's core map after the reset: %r" % cores)
    b.open(t.base + "/")
    b.wait(lambda: b.els('#coreGrid .core[data-sm="1"]'), "core map after a reload")
    check("bad" not in b.el('#coreGrid .core[data-sm="1"]').get_attribute("class"), "SM 1 stays cleared")
    check(not b.shown("#toast"), "no toast after the reset")


@flow(cuda=FAULTY_GPU)
def run_started_elsewhere_is_followed(b, t):
    b.open(t.base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    body = ("preset=lista&tests=%s&device=0&stop_temp=87" % SHORT_TEST).encode()
    req = urllib.request.Request(t.base + "/api/start", data=body, method="POST", headers={"X-Orvel-GPU": t.header})
    with urllib.request.urlopen(req, timeout=10) as r:
        check(json.loads(r.read().decode()).get("ok"), "start accepted")
    b.wait_text("#runTitle", "Test în curs")
    check(not b.shown("#presetPanel"), "presets hidden while the other client's run goes on")
    b.wait_text("#verdict", "✕ Placa are probleme", timeout=90)
    b.wait_text("#histBody", "PROBLEME")


@flow()
def stop_run(b, t):
    choose_and_start(b, t, LONG_TEST)
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    b.click("#stopBtn")
    b.wait_text("#verdict", "■ Test oprit")
    check("■" in b.text("#stepList"), "stopped step icon: %r" % b.text("#stepList"))
    b.wait_text("#histBody", "OPRIT")
    check(not b.shown("#stopBtn"), "no stop button after the run")
    b.screenshot("real-stopped")


@flow()
def processor_run_names_no_card(b, t):
    # A run of the processor alone: its title, its history row and its report
    # do not name the card, which it did not test.
    choose_and_start(b, t, "c_stress")
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    check(b.text("#runTitle") == "Test în curs: Teste alese", "title %r" % b.text("#runTitle"))
    b.click("#stopBtn")
    b.wait_text("#verdict", "■ Test oprit")
    b.wait_text("#histBody", "OPRIT")
    cells = b.js("return [...document.querySelector('#histBody .hrow').cells].map(c => c.textContent)")
    check(cells[1] == "procesor" and cells[2] == "Teste alese", "history row %r" % cells)
    rid = b.els("#histBody .hrow")[0].get_attribute("data-id")
    b.open(t.base + "/")
    b.click('#histBody .hrow[data-id="%s"]' % rid)
    b.wait_text("#runTitle", "Raport: Teste alese · ")
    check("Orvel Sim" not in b.text("#runTitle"), "report title %r" % b.text("#runTitle"))


def sm_records():
    """cores.jsonl: ten records of SM 1, then 5 100 of SM 0, more than the
    newest lines the core answer holds."""
    now = time.time()
    rec = lambda t, sm: json.dumps({"t": round(t, 6), "src": "run", "run": "20261201-100000", "sm": sm, "kind": "mismatch",
                                    "n": 1, "test": "Nuclee: calcule mixte", "clk": 1800, "temp": 60, "power": 150},
                                   separators=(",", ":"))
    lines = [rec(now - 2 * 86400 + k, 1) for k in range(10)] + [rec(now - 86400 + k * 0.01, 0) for k in range(5100)]
    return {"cores.jsonl": "\n".join(lines) + "\n"}


# The card's reset clears SM 1's errors, all older than the newest lines of
# the incident file: its window and its tile say that they were cleared and
# when, never that none were ever found.
@flow(data_files=sm_records)
def reset_clears_a_core_beyond_the_newest_lines(b, t):
    b.open(t.base + "/")
    b.wait(lambda: "bad" in b.el('#coreGrid .core[data-sm="1"]').get_attribute("class"), "SM 1 red")
    if b.shown("#toast"):
        b.click("#toastOk")
    b.click('#coreGrid .core[data-sm="1"]')
    b.wait_text("#modalBox", "Acest nucleu a dat erori: 10 rezultate greșite.")
    b.click("#coreWinReset")
    b.accept_confirm("Ștergi toate erorile memorate pentru nuclee?")
    b.wait(lambda: not b.shown("#modal"), "core window closed")
    b.wait(lambda: not b.els("#coreGrid .core.bad"), "both cores cleared")
    cores = t.get("/api/cores")
    check(not any(i.get("sm") == 1 for i in cores["incidents"]), "the answer holds none of SM 1's records")
    check([c.get("records") for c in cores.get("cleared", []) if c.get("sm") == 1] == [10], "SM 1 cleared: %r" % cores.get("cleared"))
    b.open(t.base + "/")
    b.wait(lambda: "erorile memorate au fost șterse pe " in (b.el('#coreGrid .core[data-sm="1"]').get_attribute("title") or ""),
           lambda: "the tile's title: %r" % b.el('#coreGrid .core[data-sm="1"]').get_attribute("title"))
    b.click('#coreGrid .core[data-sm="1"]')
    b.wait_text("#modalBox", "Erorile memorate pe acest nucleu au fost șterse pe ")
    check("niciodată" not in b.text("#modalBox"), "cleared errors are not denied: %r" % b.text("#modalBox"))
    b.screenshot("real-core-cleared-beyond-the-newest-lines")


# A RAM test that cannot start (the tester's address space leaves no room for
# one block of it) ends with an error, which no one stopped: the title, the
# verdict, the step's row and the history say that it could not run and why,
# never that it was stopped or that tests ran.
@flow(gpu=False, address_space=200 << 20)
def ram_test_that_cannot_run(b, t):
    b.open(t.base + "/")
    b.js("localStorage.setItem('og-sel', JSON.stringify(['r_quick'])); localStorage.setItem('og-tab', 'all')")
    b.open(t.base + "/")
    b.wait(lambda: b.text("#selCount").startswith("1 test bifat "), "the RAM test chosen (now %r)" % b.text("#selCount"))
    b.click("#runSelBtn")
    b.wait_text("#verdict", "! Testul nu a putut rula", timeout=60)
    v, row, title = b.text("#verdict"), b.text("#stepList .res"), b.text("#runTitle")
    check(row.startswith("nu a putut rula: ") and len(row) > len("nu a putut rula: "), "the step's row %r" % row)
    reason = row[len("nu a putut rula: "):]
    check("Testul „RAM: 2 treceri” nu a putut rula: " + reason + "." in v, "the reason in the verdict: %r" % v)
    check("oprit" not in v.lower() and "au rulat" not in v, "no stop, no tests that ran: %r" % v)
    check(title == "Test incomplet: Teste alese", "title %r" % title)
    check(b.text("#runChip") == "! Testul nu a putut rula", "chip %r" % b.text("#runChip"))
    check("!" in b.text("#stepList .icon"), "the step's icon: %r" % b.text("#stepList"))
    b.wait_text("#histBody", "INCOMPLET")
    cells = b.js("return [...document.querySelector('#histBody .hrow').cells].map(c => c.textContent)")
    check(cells[1:3] == ["memoria RAM", "Teste alese"] and cells[4] == "INCOMPLET", "history row %r" % cells)
    b.screenshot("real-ram-cannot-run")


@flow()
def temperature_stop(b, t):
    choose_and_start(b, t, LONG_TEST)
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    t.set_nvml("temp_c=95")
    b.wait_text("#verdict", "■ Oprit: temperatură prea mare")
    check("87 °C" in b.text("#verdict"), "the limit in the text: %r" % b.text("#verdict"))
    b.wait_text("#histBody", "OPRIT")
    b.screenshot("real-temperature-stop")


@flow(gpu=False)
def no_gpu(b, t):
    b.open(t.base + "/")
    b.wait_text("#noGpu", "Nu am găsit o placă video compatibilă")
    check(not b.shown("#presetPanel") and not b.shown("#gpuPanel"), "no GPU and preset panels")
    check(not b.els("#presetCards .card"), "no preset cards")
    tabs = [x.get_attribute("data-tab") for x in b.els("#tabs .tab")]
    check(tabs == ["all", "cpu", "ram", "disk"], "tabs %r" % tabs)
    b.screenshot("real-no-gpu")
    b.click("#reprobeBtn")
    b.wait(lambda: b.el("#reprobeBtn").is_enabled(), "the re-probe over", timeout=45)
    check(b.shown("#noGpu") and not b.els("#presetCards .card"), "still no GPU after the re-probe")


@flow()
def performance_only_pass(b, t):
    choose_and_start(b, t, "g_perf")
    b.wait_text("#verdict", "✓ Nicio eroare găsită", timeout=90)
    v = b.text("#verdict")
    check("Testul de viteză s-a terminat fără erori" in v and "memoria video și PCIe fără erori" not in v, "perf-only pass %r" % v)
    check("Memorie și PCIe" not in b.text("#resultTables"), "no memory table for a run that did not test it")
    check(b.text("#runTitle").startswith("Test terminat: "), "title %r" % b.text("#runTitle"))


@flow()
def tester_killed_and_restarted(b, t):
    import signal
    choose_and_start(b, t, LONG_TEST)
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    # Some seconds in, so that how long it ran is a figure to compare.
    b.wait(lambda: int(re.match(r"(\d+) s /", b.text("#runTime")).group(1)) >= 3, "three seconds of the run")
    # A tick has come: the run has checked something before it ends.
    b.wait(lambda: "greșel" in b.text("#stepList"), "a tick of the running step")
    t.end(signal.SIGKILL)
    # The page says the tester is gone and offers nothing that needs it.
    b.wait(lambda: b.shown("#connChip"), "the not-answering chip")
    check("nu răspunde" in b.text("#connChip"), "chip text %r" % b.text("#connChip"))
    b.wait_text("#runTitle", "Fără legătură cu Orvel GPU")
    for css in ("#stopBtn", "#quitBtn", "#runSelBtn", "#runAllBtn"):
        check(not b.el(css).is_enabled(), css + " disabled while the tester is gone")
    check(b.js("return document.body.classList.contains('offline')"), "chips greyed")
    b.screenshot("real-tester-gone")
    # A new tester on the same port: the page takes up its state and shows
    # the dead run as interrupted.
    t.restart()
    b.wait_text("#verdict", "■ Test întrerupt")
    check(not b.shown("#connChip"), "the chip gone once the tester answers")
    check(b.text("#runTitle").startswith("Test întrerupt: "), "title %r" % b.text("#runTitle"))
    check("Până acolo nu am găsit erori." in b.text("#verdict"), "no errors in that run: %r" % b.text("#verdict"))
    check("●" not in b.text("#stepList") and "■" in b.text("#stepList"), "the cut step is not running: %r" % b.text("#stepList"))
    b.wait_text("#histBody", "NETERMINAT")
    # Its history row has the duration its report states.
    row_dur = b.js("return document.querySelector('#histBody .hrow').cells[3].textContent")
    check(row_dur != "–" and "Durată: " + row_dur in b.text("#verdict"),
          "history row %r, report %r" % (row_dur, b.text("#verdict")))
    check(b.el("#runSelBtn").is_enabled() and b.el("#quitBtn").is_enabled(), "controls back")
    b.screenshot("real-tester-restarted")
    # A clean end (SIGTERM) writes the run's summary: after a restart the page
    # shows that verdict.
    b.click("#closeReport")
    b.click("#runSelBtn")
    b.wait_text("#runTitle", "Test în curs")
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    t.end(signal.SIGTERM)
    check(t.proc.returncode == 0, "exit code %r after SIGTERM" % t.proc.returncode)
    b.wait(lambda: b.shown("#connChip") or b.shown("#resultPanel"), "the closed state or the verdict")
    t.restart()
    b.wait_text("#verdict", "■ Test oprit")
    check(b.text("#runTitle").startswith("Test oprit: "), "title %r" % b.text("#runTitle"))
    b.wait_text("#histBody", "OPRIT")


@flow()
def cores_stay_tested_after_a_restart(b, t):
    # A clean run of every SM alone, then a new tester on the same data
    # folder, which knows no run: the page reloaded still draws both cores
    # as tested, from the results the runner kept.
    import signal
    choose_and_start(b, t, SHORT_TEST)
    b.wait_text("#verdict", "✓ Nicio eroare găsită", timeout=90)
    b.wait(lambda: len(b.els("#coreGrid .core.ok")) == 2, "both cores tested")
    t.end(signal.SIGTERM)
    t.restart()
    check(not t.get("/api/state?since=0").get("id"), "the new tester knows no run")
    b.open(t.base + "/")
    b.wait(lambda: len(b.els("#coreGrid .core")) == 2, "the core map")
    b.wait(lambda: len(b.els("#coreGrid .core.ok")) == 2, "both cores tested after the restart")
    b.js("document.getElementById('corePanel').scrollIntoView()")
    b.screenshot("real-cores-after-restart")


@flow()
def quit_app(b, t):
    b.open(t.base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.click("#quitBtn")
    b.wait_text("#modalBox", "Închid aplicația Orvel GPU?")
    b.click("#quitYes")
    b.wait(lambda: "Orvel GPU s-a închis" in b.text("body"), "closed page")
    t.proc.wait(timeout=15)
    check(t.proc.returncode == 0, "exit code %r after quitting" % t.proc.returncode)
    b.screenshot("real-closed")


# ---- runner --------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True, help="orvel-gpu")
    ap.add_argument("--sim-cuda", required=True, help="the folder of the simulated libcuda.so.1")
    ap.add_argument("--sim-nvml", required=True, help="the folder of the simulated libnvidia-ml.so.1")
    ap.add_argument("--header-file", required=True, help="common/api_header.h, for the POST header value")
    ap.add_argument("--artifacts", default="browser-artifacts")
    ap.add_argument("--only", action="append", help="run only the named flows")
    a = ap.parse_args()
    a.header_value = ft.header_value_from(a.header_file)

    def run_one(b, fn, targs):
        t = None
        try:
            try:
                t = Tester(a, **targs)
            except SystemExit as e:
                if "web app is not available in this build" in str(e):
                    raise SkipAll("this orvel-gpu has no web app")
                # A sanitizer's shadow memory cannot start within a small
                # address space.
                if targs.get("address_space") and "Sanitizer" in str(e):
                    raise Skip("a sanitizer build cannot run within the address-space limit")
                raise
            fn(b, t)
            check_console(b)
            rc = t.close()
            check(rc == 0, "the tester ended with exit code %r" % rc)
        finally:
            if t is not None and t.rc is None:
                t.close()

    return run_flows(FLOWS, a.artifacts, "real-", a.only, run_one, check_console)


if __name__ == "__main__":
    sys.exit(main())
