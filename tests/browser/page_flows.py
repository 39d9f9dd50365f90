#!/usr/bin/python3
"""The tester page's flows in headless Chromium, driven by Selenium.

By default each flow gets its own fake tester (fake_tester.py) serving the
built page with canned API answers, on a free loopback port. With --base-url
(a tester already running) or --server-cmd (a command that starts one, such as
"orvel-gpu --no-browser --port 0 --data DIR", whose listening line gives the
address; it is asked to quit at the end) the flows that need no scripted
server run against that server instead. Screenshots of the main screens go to
--artifacts.

Exit codes: 0 all passed, 1 a flow failed, 77 no browser (skipped).
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fake_tester as ft  # noqa: E402

SKIP = 77


def find_browser():
    chrome = shutil.which("chromium") or ("/usr/bin/chromium" if os.path.exists("/usr/bin/chromium") else None)
    driver = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    return chrome, driver


class Fail(Exception):
    pass


class Browser:
    def __init__(self, chrome, driver_path, artifacts):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="orvel-browser-")
        o = webdriver.ChromeOptions()
        o.binary_location = chrome
        for a in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + self.profile, "--window-size=1280,900", "--lang=ro-RO"):
            o.add_argument(a)
        o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.d = webdriver.Chrome(service=Service(driver_path), options=o)
        self.artifacts = artifacts
        self.expected_errors = []   # console messages a flow provokes on purpose

    def close(self):
        try:
            self.d.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    # ---- helpers ----
    def open(self, url):
        self.d.get(url)
        self.wait(lambda: self.js("return document.readyState") == "complete", "page load")

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    # The bound only catches a hang: a loaded machine with two cores is slow.
    def wait(self, cond, what, timeout=30.0):
        end = time.time() + timeout
        last = None
        while time.time() < end:
            try:
                v = cond()
                if v:
                    return v
            except Exception as e:  # element not there yet
                last = e
            time.sleep(0.1)
        # what: the text, or a function that tells it (with what is seen now).
        raise Fail("timed out waiting for " + (what() if callable(what) else what) + (": %r" % last if last else ""))

    def el(self, css):
        return Found(self, css)

    def els(self, css):
        from selenium.webdriver.common.by import By
        return self.d.find_elements(By.CSS_SELECTOR, css)

    # The pages redraw parts of themselves every second: an element found
    # may be replaced before it is read, so a read that finds it stale looks
    # the element up again.
    def text(self, css):
        return self._fresh(lambda: self.el(css).text)

    def shown(self, css):
        def look():
            e = self.els(css)
            return bool(e) and e[0].is_displayed()
        return self._fresh(look)

    def _fresh(self, read):
        from selenium.common.exceptions import StaleElementReferenceException
        for _ in range(4):
            try:
                return read()
            except StaleElementReferenceException:
                time.sleep(0.05)
        return read()

    def wait_text(self, css, needle, timeout=30.0):
        return self.wait(lambda: needle in self.text(css), "%r in %s (now %r)" % (needle, css, self._safe_text(css)), timeout)

    def _safe_text(self, css):
        try:
            return self.text(css)[:300]
        except Exception:
            return None

    def click(self, css):
        self.wait(lambda: self.shown(css) and self.el(css).is_enabled(), "clickable " + css)

        # In the middle of the window: the sticky header covers the top edge.
        # A redraw between finding the element and clicking it finds it again.
        def go():
            from selenium.webdriver.common.by import By
            e = self.d.find_element(By.CSS_SELECTOR, css)
            self.js("arguments[0].scrollIntoView({block: 'center'})", e)
            e.click()
        self._fresh(go)

    def accept_confirm(self, expect=None):
        a = self.wait(lambda: self._alert(), "a confirmation")
        if expect and expect not in a.text:
            raise Fail("confirmation text %r" % a.text)
        a.accept()

    def _alert(self):
        from selenium.common.exceptions import NoAlertPresentException
        try:
            return self.d.switch_to.alert
        except NoAlertPresentException:
            return None

    def screenshot(self, name):
        h = min(int(self.js("return Math.max(document.documentElement.scrollHeight, 900)")) + 40, 5000)
        self.d.set_window_size(1280, h)
        self.settle(1280, h)
        self.d.save_screenshot(os.path.join(self.artifacts, name + ".png"))
        self.d.set_window_size(1280, 900)
        self.settle(1280, 900)

    def shot_at(self, name, width, height):
        """A screenshot of the viewport at one window size (the window stays so)."""
        self.resize(width, height)
        self.d.save_screenshot(os.path.join(self.artifacts, name + ".png"))

    def resize(self, width, height):
        """Sets the window's size and waits for the page laid out for it."""
        self.d.set_window_size(width, height)
        self.settle(width, height)

    def settle(self, width, height):
        """Waits for the window's new size and for the page laid out for it:
        the charts shown drawn at their new width (the pages redraw them on
        a resize) and the document's size the same over two frames."""
        self.wait(lambda: self.js("""const dpr = window.devicePixelRatio || 1;
            return Math.abs(window.innerWidth - arguments[0]) <= 16 && window.outerHeight === arguments[1]
                && [...document.querySelectorAll('canvas')].every(c => !c.getClientRects().length
                    || c.width === Math.round(Math.max(50, c.clientWidth) * dpr))""", width, height),
                  "the page laid out at %dx%d" % (width, height))
        self.wait(lambda: self.d.execute_async_script("""const done = arguments[arguments.length - 1];
            const size = () => document.documentElement.scrollWidth + 'x' + document.documentElement.scrollHeight;
            const before = size();
            requestAnimationFrame(() => requestAnimationFrame(() => done(size() === before)));"""),
                  "a steady layout at %dx%d" % (width, height))

    def no_sideways_scroll(self, what):
        # The width the page has without its vertical scroll bar.
        w = self.js("return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        if w[0] > w[1]:
            wide = self.js("""const cw = document.documentElement.clientWidth;
                return [...document.querySelectorAll('body *')].filter(e => e.getBoundingClientRect().right > cw + 1 && !e.closest('.tbl, .scroll'))
                .slice(0, 5).map(e => e.tagName + '#' + e.id + '.' + e.className)""")
            raise Fail("%s: the page scrolls sideways (%d > %d): %r" % (what, w[0], w[1], wide))

    def in_view(self, css):
        return self.js("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
            const head = document.querySelector('header.top').getBoundingClientRect().bottom;
            return r.top >= head - 1 && r.top < window.innerHeight - 40""", css)

    def focused(self):
        return self.js("const a = document.activeElement; return a ? (a.id || a.className || a.tagName) : ''")

    def keys(self, *k):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.d).send_keys(*k).perform()

    def console_errors(self):
        return [e for e in self.d.get_log("browser") if e.get("level") == "SEVERE"]


class Found:
    """The element a selector finds, looked up again at each use: the pages
    redraw parts of themselves every second, and an element found before a
    redraw is stale after it."""

    def __init__(self, b, css):
        self._b, self._css = b, css

    def _find(self):
        from selenium.webdriver.common.by import By
        return self._b.d.find_element(By.CSS_SELECTOR, self._css)

    def __getattr__(self, name):
        from selenium.webdriver.remote.webelement import WebElement
        if isinstance(getattr(WebElement, name, None), property):
            return self._b._fresh(lambda: getattr(self._find(), name))
        return lambda *a, **k: self._b._fresh(lambda: getattr(self._find(), name)(*a, **k))


def check(cond, msg):
    if not cond:
        raise Fail(msg)


FLOWS = []


def flow(needs_fake=True, **fake_args):
    def deco(fn):
        FLOWS.append((fn.__name__, fn, {"needs_fake": needs_fake, "fake_args": fake_args}))
        return fn
    return deco


def form(body):
    return dict(urllib.parse.parse_qsl(body, keep_blank_values=True))


def quick_pass_script():
    return [(0.2, 0, {"ev": "step", "id": "perf", "label": "Performanță", "est_s": 8, "clock": 0}),
            (0.4, 0, {"ev": "step_end", "id": "perf", "status": "ok"}),
            (0.6, -1, ft.summary("pass", "", 1))]


# ---- flows -------------------------------------------------------------------

@flow(needs_fake=False)
def page_loads(b, base, fake):
    # Holds for any tester, with or without a GPU.
    b.open(base + "/")
    check(b.d.title == "Orvel GPU", "title %r" % b.d.title)
    check(b.js("return document.documentElement.lang") == "ro", "lang")
    b.wait(lambda: b.shown("#gpuPanel") or b.shown("#noGpu"), "GPU or no-GPU panel")
    b.wait_text("#histPanel", "Rapoarte anterioare")
    check("Orvel GPU 1.2.1-beta" in b.text("footer"), "footer")
    tabs = [t.get_attribute("data-tab") for t in b.els("#tabs .tab")]
    if b.shown("#gpuPanel"):
        check(len(b.els("#presetCards .card")) == 4, "four preset cards")
        check(b.text("#gpuTiles"), "GPU tiles")
    else:
        check(not b.els("#presetCards .card") and not b.shown("#presetPanel"), "no preset cards without a GPU")
        check(set(tabs) <= {"all", "cpu", "ram", "disk"}, "only processor, RAM and disk tabs: %r" % tabs)
        b.click("#reprobeBtn")
        b.wait(lambda: b.el("#reprobeBtn").is_enabled(), "re-probe done", timeout=45)
        check(b.shown("#noGpu") or b.shown("#gpuPanel"), "a panel after the re-probe")
    check(tabs[:1] == ["all"], "the all tab first: %r" % tabs)
    b.screenshot("page-loads")


@flow()
def gpu_load(b, base, fake):
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim RTX 4090")
    tiles = b.text("#gpuTiles")
    for want in ("Nuclee (SM)\n16", "Memorie video\n24.0 GB", "Arhitectură CUDA\n8.9", "Frecvență maximă\n2520 MHz",
                 "Driver\n550.54", "CUDA\n12.4", "Slot PCIe\n01:00.0"):
        check(want in tiles, "tile %r in %r" % (want, tiles))
    check(not b.shown("#devSel"), "one GPU: no device selector")
    check("sudo orvel-gpu" in b.text("#clockNote"), "clock-lock note with the Linux how-to")
    cards = b.els("#presetCards .card")
    check([c.get_attribute("data-preset") for c in cards] == ["rapid", "complet", "maxim", "eroare"], "preset cards")
    check("~2 min 42 s" in cards[0].text and "Rapid" in cards[0].text, "rapid card %r" % cards[0].text)
    check("~1 h 42 min" in cards[2].text, "maxim card %r" % cards[2].text)
    check(b.el("#stopTemp").get_attribute("value") == "87", "stop temperature default")
    tabs = b.js("return [...document.querySelectorAll('#tabs .tab')].map(t => t.firstChild.textContent + ' ' + t.querySelector('.cnt').textContent)")
    check(tabs == ["Toate 18", "Placă video 8", "Antrenare AI și calcule grele 4", "Procesor 3", "Memorie RAM 2",
                   "Discuri (SSD / HDD / USB) 1"], "tabs %r" % tabs)
    check(b.text("#selCount").startswith("17 teste bifate · durată estimată ~"), "count %r" % b.text("#selCount"))
    check(not b.el('input[data-id="ai_hunt"]').is_selected(), "ai_hunt not chosen by default")
    b.wait_text("#chips .chip.temp", "47°C")
    check(b.els("#chips .chip.temp svg"), "the page's own thermometer icon")
    check("Încărcare 3%" in b.text("#chips"), "load chip")
    b.wait_text("#histBody", "Niciun test încă.")
    b.click('#presetCards .card[data-preset="complet"]')
    check("on" in b.el('#presetCards .card[data-preset="complet"]').get_attribute("class"), "card selection")
    b.screenshot("gpu-load")


@flow()
def run_to_verdict(b, base, fake):
    fake.hold = 1  # the run stays in its first step until the live page is checked
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.click("#startBtn")
    b.wait(lambda: fake.posts("/api/start"), "the start request")
    method, path, headers, body = fake.posts("/api/start")[0]
    check(headers.get("x-orvel-gpu") == fake.header_value, "POST header")
    check(headers.get("content-type", "").startswith("application/x-www-form-urlencoded"), "content type")
    check(form(body) == {"preset": "rapid", "device": "0", "stop_temp": "87"}, "start body %r" % body)
    b.wait_text("#runTitle", "Test în curs: Rapid · Orvel Sim RTX 4090")
    check(not b.shown("#presetPanel"), "presets hidden while running")
    # The run comes into view where the user looks, with the focus on its stop button.
    b.wait(lambda: b.in_view("#runPanel"), "the run panel in view")
    b.wait(lambda: b.focused() == "stopBtn", lambda: "focus on the stop button, not %r" % b.focused())
    check(b.text("#runChip").startswith("● Test în curs"), "header run chip %r" % b.text("#runChip"))
    check(not b.el("#runSelBtn").is_enabled() and not b.el("#runAllBtn").is_enabled(), "list starts disabled during a run")
    check("Un test rulează" in b.text("#listBusy"), "why they are disabled")
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    fake.release()
    b.wait(lambda: "bad" in b.el('#smGrid .sm[data-sm="3"]').get_attribute("class"), "SM 3 red")
    b.wait_text("#verdict", "✕ Placa are probleme")
    v = b.text("#verdict")
    check("Nucleul (SM) 3" in v and "2 rezultate greșite în tot testul" in v, "bad SM in the verdict: %r" % v)
    b.wait(lambda: b.in_view("#resultPanel"), "the verdict in view")
    check(b.text("#runTitle").startswith("Test terminat: Rapid"), "title after the end %r" % b.text("#runTitle"))
    check(b.text("#runChip") == "✕ Placa are probleme", "header chip with the verdict %r" % b.text("#runChip"))
    b.js("window.scrollTo(0, 0)")
    b.click("#runChip")
    b.wait(lambda: b.in_view("#resultPanel"), "the verdict reached from the header")
    rid = fake.run.id
    href = b.el("#dlLink").get_attribute("href")
    check(href == base + "/api/report?dl=1&id=" + rid, "download link %r" % href)
    check(b.js("return document.getElementById('progBar').style.width") == "100%", "progress at 100 %")
    steps = b.text("#stepList")
    for want in ("82.6 TFLOPS FP32", "2 rezultate greșite", "20.0 GB fără erori", "24.6 / 26.1 GB/s"):
        check(want in steps, "step text %r in %r" % (want, steps))
    # The step that found the wrong results is not marked clean.
    check(steps.count("✓") == 3 and steps.count("✕") == 1, "three clean steps and one with errors: %r" % steps)
    b.wait_text("#histBody", "PROBLEME")
    check(b.shown("#presetPanel"), "presets back after the run")
    check(b.shown("#sensorPanel") and "70°C (max 72)" in b.text("#sensorPanel"), "sensor captions %r" % b.text("#sensorPanel"))
    tables = b.text("#resultTables")
    for want in ("Performanță măsurată", "82.6 TFLOPS", "912 GB/s", "VRAM testată", "20.0 GB × 5",
                 "Când au apărut erorile", "SM 3"):
        check(want in tables, "table text %r" % want)
    check("1 cu probleme" in b.text("#smSub"), "SM subtitle %r" % b.text("#smSub"))
    b.screenshot("run-verdict")


@flow()
def stop_run(b, base, fake):
    fake.scripts["*"] = ft.slow_script
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.click("#startBtn")
    b.wait_text("#runTitle", "Test în curs")
    b.wait(lambda: "●" in b.text("#stepList"), "a running step")
    b.click("#stopBtn")
    b.wait_text("#verdict", "■ Test oprit")
    # Its steps never reported a check.
    check("înainte să apuce să verifice ceva" in b.text("#verdict"), "stopped text %r" % b.text("#verdict"))
    # It says what happened: stopped, with the bar where the run was.
    check(b.text("#runTitle").startswith("Test oprit: Rapid"), "title %r" % b.text("#runTitle"))
    width = float(b.js("return parseFloat(document.getElementById('progBar').style.width)"))
    check(width < 50, "progress of a run stopped early: %r %%" % width)
    check("■" in b.text("#stepList"), "stopped step icon")
    check(fake.posts("/api/stop")[0][2].get("x-orvel-gpu") == fake.header_value, "stop header")
    b.wait_text("#histBody", "OPRIT")
    check(not b.shown("#stopBtn"), "no stop button after the run")


@flow()
def error_hunt_estimate_drops_the_skipped_rounds(b, base, fake):
    hunt = "Antrenare AI: matrici FP32 · runda "
    plan = ([{"id": "perf", "label": "Performanță", "group": "perf", "est_s": 8, "clock": 0}] +
            [{"id": "hunt_sgemm_%d" % r, "label": hunt + str(r), "group": "hunt", "est_s": 304, "clock": 0} for r in (1, 2, 3)] +
            [{"id": "isolate_sgemm", "label": "Fiecare nucleu: matrici FP32", "group": "isolate", "est_s": 60, "clock": 0}])
    skip = "error found - going to per-core tests"
    script = [(0, 0, {"ev": "step", "id": "perf", "label": "Performanță", "est_s": 8, "clock": 0}),
              (0, 0, {"ev": "step_end", "id": "perf", "status": "ok"}),
              (0, 1, {"ev": "step", "id": "hunt_sgemm_1", "label": hunt + "1", "est_s": 304, "clock": 0}),
              (0, 1, {"ev": "tick", "kind": "sgemm", "t": 1, "mismatch": 2, "bad": {"3": 2}}),
              (0, 1, {"ev": "step_end", "id": "hunt_sgemm_1", "status": "ok"})]
    for r in (2, 3):
        script += [(0, r, {"ev": "step", "id": "hunt_sgemm_%d" % r, "label": hunt + str(r), "est_s": 0, "clock": 0}),
                   (0, r, {"ev": "skip", "why": skip}),
                   (0, r, {"ev": "step_end", "id": "hunt_sgemm_%d" % r, "status": "skipped"})]
    script += [(0, 4, {"ev": "step", "id": "isolate_sgemm", "label": "Fiecare nucleu: matrici FP32", "est_s": 60, "clock": 0}),
               (0, 4, {"ev": "step_end", "id": "isolate_sgemm", "status": "ok"}),
               (0, -1, ft.summary("fail", "", 372, bad_sms={"3": {"mismatch": 2, "crash": 0}}))]
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    fake.start_run("eroare", script, plan=plan, hold=4)  # round 1 has found the error and runs on
    b.wait_text("#stepList", "va fi sărit: eroarea a fost găsită")
    # The total is the round's rest and the per-core step, not the 3 rounds.
    check(b.text("#runTime").endswith("/ ~6 min 12 s"), "time %r" % b.text("#runTime"))
    check(b.text("#stepList").count("va fi sărit: eroarea a fost găsită") == 2, "steps %r" % b.text("#stepList"))
    b.screenshot("run-error-hunt")
    b.d.set_window_size(360, 740)
    b.settle(360, 740)
    b.no_sideways_scroll("360 px")
    b.js("document.getElementById('runPanel').scrollIntoView()")
    b.shot_at("narrow-360-error-hunt", 360, 740)
    b.d.set_window_size(1280, 900)
    b.settle(1280, 900)
    # The rounds skipped, the per-core step runs: the bar is where the run is.
    with fake.lock:
        fake.run.hold = 12
    b.wait(lambda: b.text("#stepList").count("sărit: eroarea a fost găsită") == 2 and "va fi" not in b.text("#stepList")
           and "●" in b.text("#stepList"), "the rounds skipped and the per-core step running")
    check(b.text("#runTime").endswith("/ ~6 min 12 s"), "time %r" % b.text("#runTime"))
    width = float(b.js("return parseFloat(document.getElementById('progBar').style.width)"))
    check(80 < width < 90, "progress with the per-core step to run: %r %%" % width)
    check("· %d %%" % int(width) in b.text("#runChip"), "chip %r beside the bar at %r %%" % (b.text("#runChip"), width))
    fake.release()
    b.wait_text("#verdict", "✕ Placa are probleme")


@flow()
def temperature_stop_followed_from_another_client(b, base, fake):
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    script = [(0.5, 0, {"ev": "step", "id": "perf", "label": "Performanță", "est_s": 8, "clock": 0}),
              (1.0, -1, {"ev": "sensor", "temp": 88, "clk": 2400, "mem_clk": 1, "power": 400, "util": 99, "fan": 90, "throttle": 0}),
              (4.0, 0, {"ev": "step_end", "id": "perf", "status": "stopped"}),
              (4.2, -1, ft.summary("stopped", "temperature", 4))]
    fake.start_run("rapid", script, hold=2)  # as the agent would; held until the page follows it
    b.wait_text("#runTitle", "Test în curs: Rapid")
    fake.release()
    b.wait_text("#verdict", "■ Oprit: temperatură prea mare")
    check("87 °C" in b.text("#verdict"), "limit in the text")
    check(not fake.posts("/api/start"), "the page did not start it")


@flow(with_gpu=False)
def no_gpu(b, base, fake):
    b.open(base + "/")
    b.wait_text("#noGpu", "Nu am găsit o placă video compatibilă")
    check("Detaliu: no NVIDIA GPU with CUDA found" in b.text("#noGpu"), "detail line")
    check(not b.shown("#presetPanel") and not b.shown("#gpuPanel"), "no GPU and preset panels")
    check(not b.els("#presetCards .card"), "no preset cards")
    tabs = [t.get_attribute("data-tab") for t in b.els("#tabs .tab")]
    check(tabs == ["all", "cpu", "ram", "disk"], "tabs %r" % tabs)
    check(not b.shown("#corePanel"), "no core panel without a GPU")
    b.screenshot("no-gpu")
    b.click("#reprobeBtn")
    b.wait(lambda: fake.gets("/api/info?refresh=1"), "a re-probe request")
    b.wait_text("#reprobeNote", "tot nu am găsit o placă video compatibilă")


@flow(second_gpu=True)
def two_gpus(b, base, fake):
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim RTX 4090")
    check(b.shown("#devSel"), "device selector with two GPUs")
    opts = [o.text for o in b.els("#devSel option")]
    check(opts == ["0: Orvel Sim RTX 4090", "1: Orvel Sim RTX 3060"], "selector entries %r" % opts)
    from selenium.webdriver.support.ui import Select
    Select(b.el("#devSel")).select_by_value("1")
    b.wait_text("#gpuTiles", "Orvel Sim RTX 3060")
    check("Nuclee (SM)\n28" in b.text("#gpuTiles") and "Frecvență maximă\n–" in b.text("#gpuTiles"), "second GPU's tiles")
    b.el("#stopTemp").clear()
    b.el("#stopTemp").send_keys("120")
    b.wait_text("#stopTempNote", "testul se oprește la 95 °C")
    b.el("#stopTemp").clear()
    b.el("#stopTemp").send_keys("75")
    b.wait(lambda: not b.shown("#stopTempNote"), "no note for a value in range")
    b.click("#startBtn")
    b.wait(lambda: fake.posts("/api/start"), "the start request")
    check(form(fake.posts("/api/start")[0][3]) == {"preset": "rapid", "device": "1", "stop_temp": "75"}, "device and limit")


@flow(info_error="test worker did not start")
def info_failure(b, base, fake):
    b.expected_errors.append("/api/info - Failed to load resource: the server responded with a status of 500")
    b.open(base + "/")
    b.wait_text("#noGpu", "Detaliu: test worker did not start")
    check(not b.shown("#presetPanel") and not b.shown("#listPanel"), "nothing else to offer")
    b.wait_text("#histBody", "Niciun test încă.")


@flow()
def selection_and_list_starts(b, base, fake):
    fake.scripts["*"] = quick_pass_script
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.js("localStorage.setItem('og-sel', JSON.stringify(['g_cuda', 'gone_1', 'gone_2'])); localStorage.setItem('og-tab', 'nope')")
    b.open(base + "/")
    b.wait(lambda: b.text("#selCount").startswith("1 test bifat · durată estimată ~1 min 34 s"), "count of present groups")
    check("on" in b.el('#tabs .tab[data-tab="all"]').get_attribute("class"), "unknown tab falls back to all")
    b.click('#tabs .tab[data-tab="cpu"]')
    b.wait(lambda: b.text("#selCount").startswith("0 teste bifate (Procesor)"), "cpu tab count")
    check(not b.el("#runSelBtn").is_enabled(), "nothing visible chosen: start disabled")
    check(b.text("#runAllBtn").startswith("▶ Toate (Procesor) (~6 min"), "run-all text %r" % b.text("#runAllBtn"))
    check(b.js("return localStorage.getItem('og-tab')") == "cpu", "tab stored")
    b.click("#runAllBtn")
    b.wait(lambda: fake.posts("/api/start"), "start from the cpu tab")
    check(form(fake.posts("/api/start")[0][3]) == {"preset": "lista", "tests": "ai_cpu,c_stress,c_single",
                                                   "device": "0", "stop_temp": "87"}, "lista body")
    b.wait_text("#verdict", "✓ Nicio eroare găsită")
    b.click('#tabs .tab[data-tab="all"]')
    b.click("#runAllBtn")
    b.wait(lambda: len(fake.posts("/api/start")) == 2, "start from the all tab")
    check(form(fake.posts("/api/start")[1][3]).get("preset") == "tot", "tot on the all tab")
    check("tests" not in form(fake.posts("/api/start")[1][3]), "tot sends no ids")
    b.wait(lambda: fake.run.done and not b.shown("#stopBtn"), "second run over")
    b.click("#selNone")
    b.wait(lambda: json.loads(b.js("return localStorage.getItem('og-sel')") or "null") == ["gone_1", "gone_2"],
           "cleared visible groups only")
    b.click('input[data-id="c_stress"]')
    check(b.text("#selCount").startswith("1 test bifat"), "tick counted")
    fake.start_refusal = "no test selected"
    b.click("#runSelBtn")
    b.wait_text("#modalBox", "Nu am putut porni: nu ai ales niciun test.")
    b.click("#modalBox .btn")
    check(not b.shown("#modal"), "message box closed")


# The page's requests in the order it makes them.
FETCHES = """(() => {
  window.__fetches = [];
  const f0 = window.fetch.bind(window);
  window.fetch = (u, o) => { window.__fetches.push(String(u)); return f0(u, o); };
})();"""


def fetched(b, prefix):
    return [u for u in b.js("return window.__fetches || []") if u.startswith(prefix)]


def report_lines(events):
    return "".join(json.dumps({"n": i, "s": s, "t": t, "d": d}, ensure_ascii=False) + "\n" for i, (s, t, d) in enumerate(events))


@flow()
def history_reports(b, base, fake):
    plan = ft.RAPID_PLAN[:2]
    good = report_lines([(-1, 0, ft.run_header("20261201-100000", "rapid", plan, 1764583200)),
                         (0, 1, {"ev": "step", "id": "perf"}), (0, 2, {"ev": "step_end", "id": "perf", "status": "ok"}),
                         (1, 3, {"ev": "step", "id": "alu"}), (1, 9, {"ev": "step_end", "id": "alu", "status": "ok"}),
                         (-1, 9.5, ft.summary("pass", "", 9))])
    cut = report_lines([(-1, 0, ft.run_header("20261202-100000", "complet", plan, 1764669600)),
                        (0, 1, {"ev": "step", "id": "perf"}), (0, 2, {"ev": "step_end", "id": "perf", "status": "ok"}),
                        (1, 3, {"ev": "step", "id": "alu"}),
                        (1, 5.2, {"ev": "tick", "kind": "alu", "mismatch": 3, "bad": {"5": 3}})]) + '{"n":5,"s":1,"t":6.0,"d":{"ev":"ti'
    fake.add_report("20261201-100000", good, verdict="pass", started=1764583200, duration=9)
    # Its last whole event came at 5.2 s: the tester's history says 5.
    fake.add_report("20261202-100000", cut, preset="complet", verdict="incomplete", started=1764669600, duration=5)
    b.open(base + "/")
    b.wait(lambda: len(b.els("#histBody .hrow")) == 2, "two history rows")
    rows = [r.text for r in b.els("#histBody .hrow")]
    check("NETERMINAT" in rows[0] and "Complet" in rows[0] and "5 s" in rows[0], "incomplete row %r" % rows[0])
    check("TRECUT" in rows[1] and "9 s" in rows[1], "pass row %r" % rows[1])
    b.click('#histBody .hrow[data-id="20261202-100000"]')
    b.wait_text("#runTitle", "Raport: Complet · Orvel Sim RTX 4090 · ")
    # A file cut short is an interrupted run whose errors are stated.
    b.wait_text("#verdict", "■ Test întrerupt")
    v = b.text("#verdict")
    check("Nucleul (SM) 5" in v and "3 rezultate greșite" in v, "SM from the cut report")
    check("nu am găsit erori" not in v and "Până acolo am găsit erorile de mai jos." in v, "errors not denied: %r" % v)
    check("MHz" not in v, "no empty clock figure: %r" % v)
    # The same duration as its history row.
    check("Durată: 5 s" in v and b.text("#runTime") == "5 s", "the row's duration: %r" % v)
    check(not b.shown("#stopBtn"), "no stop button on a report")
    b.screenshot("report")
    b.click("#closeReport")
    b.wait(lambda: not b.shown("#runPanel") and not b.shown("#resultPanel") and not b.shown("#smPanel"), "report closed")
    # Opened from the address, as the agent's dashboard links it.
    b.d.get("about:blank")
    b.open(base + "/#report=20261201-100000")
    b.wait_text("#verdict", "✓ Nicio eroare găsită")
    b.d.get("about:blank")
    # The page reads the fragment in the task that starts its timers and
    # opens a report 600 ms later, before the state timer's first tick (1 s):
    # once the state was asked for twice, a report would have been too.
    rec = b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FETCHES})
    try:
        b.open(base + "/#report=..%2F..%2Fetc")
        b.wait(lambda: len(fetched(b, "/api/state")) >= 2, "two state requests")
    finally:
        b.d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": rec["identifier"]})
    check(not fetched(b, "/api/report"), "a bad fragment is not requested: %r" % fetched(b, "/api/report"))
    check(not b.shown("#runPanel"), "nothing opened")
    # A well-formed id that names no run says so.
    b.d.get("about:blank")
    b.expected_errors.append("/api/report?id=20990101-000000 - Failed to load resource: the server responded with a status of 404")
    b.open(base + "/#report=20990101-000000")
    b.wait_text("#modalBox", "Nu am găsit raportul „20990101-000000”")


@flow(disk_label='Disc <img src=x onerror="window.__xss=1"> (USB)')
def markup_is_text(b, base, fake):
    fake.cores["incidents"] = [{"t": time.time() - 50, "src": "run", "run": "r", "sm": 1, "kind": "crash", "n": 0,
                                "test": "<b id=inj2>t</b>", "clk": -1, "temp": -1, "power": -1,
                                "msg": '<img src=x onerror="window.__xss=2">'}]
    fake.add_report("20261201-100000", report_lines([(-1, 0, ft.run_header("20261201-100000", "rapid", [], 1))]),
                    gpu='<b id="inj">GPU</b>')
    b.open(base + "/")
    b.wait(lambda: 'Disc <img src=x onerror="window.__xss=1"> (USB)' in b.text("#groups"), "label shown as text")
    b.wait_text("#histBody", '<b id="inj">GPU</b>')
    b.click('#coreGrid .core[data-sm="1"]')
    b.wait_text("#modalBox", '<img src=x onerror="window.__xss=2">')
    check("<b id=inj2>t</b>" in b.text("#modalBox"), "test name as text")
    check(b.js("return document.querySelectorAll('img[src=\"x\"], #inj, #inj2').length") == 0, "no injected element")
    check(b.js("return window.__xss === undefined"), "no injected script ran")


@flow()
def core_memory(b, base, fake):
    now = time.time()
    inc = lambda t, sm, kind="mismatch", n=2, msg="": {"t": t, "src": "run", "run": "20261201-100000", "sm": sm,
                                                      "kind": kind, "n": n, "test": "Nuclee: calcule mixte",
                                                      "clk": 2490, "temp": 71, "power": 400, "msg": msg}
    fake.cores["incidents"] = [inc(now - 900, 12), inc(now - 800, 12), inc(now - 700, 12, "crash", 0)]
    b.open(base + "/")
    b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 12")
    check("Memorate acum: 4 rezultate greșite și 1 blocare." in b.text("#toast"), "toast count %r" % b.text("#toast"))
    b.click("#toastOk")
    check(b.js("return localStorage.getItem('og-seen')") == "3", "seen stored")
    check(b.text("#coreChip") == "⚠ Nucleul 12 cu erori", "alert chip %r" % b.text("#coreChip"))
    tile = b.el('#coreGrid .core[data-sm="12"]')
    check("bad" in tile.get_attribute("class") and "!" in tile.text, "red tile with a badge")
    check(tile.get_attribute("title") == "Nucleul 12 · 4 rezultate greșite și a blocat placa o dată",
          "the tile counts as its window does: %r" % tile.get_attribute("title"))
    check(b.text("#coreSub").startswith("16 nuclee · 1 cu erori"), "core subtitle %r" % b.text("#coreSub"))
    b.screenshot("cores")
    b.click('#coreGrid .core[data-sm="12"]')
    b.wait_text("#modalBox", "Nucleul (SM) 12")
    check("Acest nucleu a dat erori: 4 rezultate greșite și a blocat placa o dată." in b.text("#modalBox"),
          "one sentence, each count once: %r" % b.text("#modalBox"))
    check(len(b.els("#modalBox tbody tr")) == 2, "incidents grouped by kind")
    rows = [r.text for r in b.els("#modalBox tbody tr")]
    check(any("4 rezultate greșite" in r for r in rows) and any("a blocat placa o dată" in r for r in rows),
          "each count says what it counts: %r" % rows)
    check("×" not in b.text("#modalBox"), "no bare multiplier")
    b.screenshot("core-window")
    b.click("#coreWinReset")
    b.accept_confirm("Ștergi toate erorile memorate pentru nuclee?")
    b.wait(lambda: fake.posts("/api/cores/reset"), "the reset request")
    check(form(fake.posts("/api/cores/reset")[0][3]) == {"dev": "gpu"}, "reset body")
    b.wait(lambda: not b.shown("#modal"), "window closed")
    b.wait(lambda: "bad" not in b.el('#coreGrid .core[data-sm="12"]').get_attribute("class"), "tile no longer red")
    check(not b.shown("#coreChip"), "chip gone")
    b.wait(lambda: b.js("return localStorage.getItem('og-seen')") == "0", "seen lowered to what is visible")
    check(not b.shown("#toast"), "no toast after the reset")
    # A later incident is announced once, alone.
    with fake.lock:
        fake.cores["incidents"].append(inc(time.time() + 1, 5, n=1))
    b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 5")
    check("Memorate acum: 1 rezultat greșit." in b.text("#toast") and "12" not in b.text("#toast"), "toast %r" % b.text("#toast"))
    b.screenshot("core-toast")
    b.click("#toastSee")
    b.wait_text("#modalBox", "Nucleul (SM) 5")
    check(b.js("return localStorage.getItem('og-seen')") == "1", "seen after Vezi")


@flow()
def core_memory_units(b, base, fake):
    # The tester answers as it reads its incident file: the newest lines and
    # the first of each unit, with every unit's summary since the reset. SM 9
    # gave one record three days ago, then two runs gave 6 000 on SM 3, the
    # second more than a run keeps; then a disk's test crashed twice. SM 9
    # stays red with its own date, each tile counts as its window does, only
    # SM 3's window says its count is part of a run's and its table part of
    # its records, and the toast names the disk by its label.
    now = time.time()
    runs = ("20261201-100000", "20261213-100000", "20261215-100000")
    rec = lambda t, run, sm, n, test, **f: dict({"t": round(t, 6), "src": "run", "run": run, "sm": sm, "kind": "mismatch",
                                                 "n": n, "test": test, "clk": 2490, "temp": 71, "power": 400}, **f)
    disk = lambda t: {"t": round(t, 6), "src": "run", "run": runs[2], "dev": "disk", "kind": "crash", "n": 0,
                      "test": "Disc: / (vda, 275 GB)", "msg": "test process ended unexpectedly (code 9)"}
    first9, first3 = now - 3 * 86400, now - 2 * 86400
    core_file = [rec(first9, runs[0], 9, 152, "Nuclee: calcule mixte")]
    core_file += [rec(first3 + k * 0.01, runs[1], 3, 3, "Nuclee: calcule mixte") for k in range(3000)]
    core_file += [rec(now - 900 + k * 0.01, runs[2], 3, 2, "Antrenare AI: matrici FP16", **({"capped": True} if k == 2999 else {}))
                  for k in range(3000)]
    core_file += [disk(now - 300), disk(now - 200)]
    with fake.lock:
        fake.core_file = core_file
    b.resize(1280, 900)
    b.open(base + "/")
    b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleele 3 și 9 · disc / (vda, 275 GB): 2 teste s-au oprit brusc")
    check("Memorate acum: placa video – 15 152 de rezultate greșite · disc / (vda, 275 GB) – 2 teste oprite brusc."
          in b.text("#toast"), "the toast adds up every record: %r" % b.text("#toast"))
    b.screenshot("core-units-toast")
    b.click("#toastOk")
    check(b.js("return localStorage.getItem('og-seen')") == "6003", "every record on file seen")
    tips = b.js("return [3, 9].map(sm => document.querySelector('#coreGrid .core[data-sm=\"' + sm + '\"]'))"
                ".map(e => [e.className, e.title])")
    check(tips == [["core bad", "Nucleul 3 · 15\u00a0000 de rezultate greșite"], ["core bad", "Nucleul 9 · 152 de rezultate greșite"]],
          "both red, each with its count: %r" % tips)
    date = lambda t: b.js("return new Date(arguments[0] * 1000).toLocaleString('ro-RO', "
                          "{ day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' })", t)
    b.click('#coreGrid .core[data-sm="9"]')
    b.wait_text("#modalBox", "Nucleul (SM) 9")
    box = b.text("#modalBox")
    check("Acest nucleu a dat erori: 152 de rezultate greșite." in box and "Când: %s." % date(first9) in box,
          "SM 9's count and its own date: %r" % box)
    check(not b.els("#coreWinCapped") and not b.els("#coreWinPart"), "SM 9 kept all of its one record: %r" % box)
    b.click("#coreWinClose")
    b.wait(lambda: not b.shown("#modal"), "the window closed")
    b.click('#coreGrid .core[data-sm="3"]')
    b.wait_text("#modalBox", "Nucleul (SM) 3")
    box = b.text("#modalBox")
    check("Acest nucleu a dat erori: 15 000 de rezultate greșite." in box and "Prima dată: %s" % date(first3) in box,
          "SM 3's totals and first date: %r" % box)
    check(b.text("#coreWinCapped") == CAPPED_ONE, "the run that dropped SM 3's records: %r" % box)
    check(b.text("#coreWinPart") == "Tabelul cuprinde doar 4 999 de semnalări din cele 6 000 memorate; "
          "numerele de mai sus le cuprind pe toate.", "the table says it holds part: %r" % b.text("#coreWinPart"))
    rows = [r.text for r in b.els("#modalBox tbody tr")]
    check(len(rows) == 2 and rows[0].startswith("3 000 ") and rows[1].startswith("1 999 "), "the rows: %r" % rows)
    b.no_sideways_scroll("the core window at 1280 px")
    b.screenshot("core-units-window")
    # More new records than the answer holds: the first records it keeps
    # before them, which the user has seen (the disk's, SM 9's), are no news.
    b.click("#coreWinClose")
    b.wait(lambda: not b.shown("#modal"), "the window closed")
    with fake.lock:
        fake.core_file = core_file + [rec(now - 100 + k * 0.01, runs[2], 3, 1, "Nuclee: calcule mixte") for k in range(5001)]
    b.open(base + "/")
    b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 3")
    check("disc" not in b.text("#toast") and "cel puțin: 5 000 de rezultate greșite." in b.text("#toast"),
          "only the new records: %r" % b.text("#toast"))


@flow()
def core_reset_refused(b, base, fake):
    # A reset the tester could not write is not shown as done: the reason is
    # shown and the errors stay.
    now = time.time()
    fake.cores["incidents"] = [{"t": now - 900, "src": "run", "run": "20261201-100000", "sm": 12, "kind": "mismatch",
                                "n": 2, "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400, "msg": ""}]
    fake.reset_refusal = "cannot write the reset time: open /d/cores-reset.txt.tmp: Read-only file system"
    b.open(base + "/")
    b.wait(lambda: "bad" in b.el('#coreGrid .core[data-sm="12"]').get_attribute("class"), "a red tile")
    b.click('#coreGrid .core[data-sm="12"]')
    b.wait_text("#modalBox", "Nucleul (SM) 12")
    b.click("#coreWinReset")
    b.accept_confirm("Ștergi toate erorile memorate pentru nuclee?")
    b.wait_text("#modalBox", "Nu am putut șterge: nu pot scrie în dosarul de date al Orvel GPU (discul e doar pentru citire)")
    check("/d/" not in b.text("#modalBox") and "Read-only" not in b.text("#modalBox"), "no path, no English")
    b.keys("\ue00c")  # Escape
    b.wait(lambda: not b.shown("#modal"), "message closed")
    check("bad" in b.el('#coreGrid .core[data-sm="12"]').get_attribute("class"), "the tile stays red")


@flow()
def quit_during_run(b, base, fake):
    fake.scripts["*"] = ft.slow_script
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.click("#startBtn")
    b.wait_text("#runTitle", "Test în curs")
    b.click("#quitBtn")
    b.wait_text("#modalBox", "Un test rulează. Îl opresc și închid aplicația?")
    b.click("#quitYes")
    b.wait(lambda: "Orvel GPU s-a închis" in b.text("body"), "closed page")
    check("Poți închide această filă." in b.text("body"), "closed text")
    check(fake.quit and fake.posts("/api/quit")[0][2].get("x-orvel-gpu") == fake.header_value, "quit request")
    b.screenshot("closed")


@flow()
def quit_asks_first(b, base, fake):
    # Închide is the first control in the header: reached by Tab or clicked by
    # mistake with no run, it asks before the program is ended.
    from selenium.webdriver.common.keys import Keys
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.js("document.activeElement && document.activeElement.blur()")
    for _ in range(30):
        if b.focused() == "quitBtn":
            break
        b.keys(Keys.TAB)
    check(b.focused() == "quitBtn", "Închide reached by Tab: %r" % b.focused())
    b.keys(Keys.ENTER)
    b.wait_text("#modalBox", "Închid aplicația Orvel GPU?")
    check(b.js("return document.getElementById('modal').open && document.getElementById('modal').matches(':modal')"),
          "a modal dialog")
    check(b.js("return document.getElementById('modal').contains(document.activeElement) && document.activeElement.textContent") == "Renunță",
          "the safe choice has the focus")
    b.keys(Keys.ENTER)  # Renunță
    b.wait(lambda: not b.shown("#modal"), "dialog closed")
    b.wait(lambda: b.focused() == "quitBtn", lambda: "focus back on Închide: %r" % b.focused())
    b.click("#quitBtn")
    b.wait_text("#modalBox", "Închid aplicația Orvel GPU?")
    b.keys(Keys.ESCAPE)
    b.wait(lambda: not b.shown("#modal"), "dialog closed with Escape")
    check(not fake.posts("/api/quit") and "Orvel GPU s-a închis" not in b.text("body"), "nothing quit yet")
    b.click("#quitBtn")
    b.click("#quitYes")
    b.wait(lambda: "Orvel GPU s-a închis" in b.text("body"), "closed page")
    check(fake.quit, "quit request")


CPU_PLAN = [{"id": "cpu_mix", "label": "Procesor: stres toate nucleele", "group": "cpu", "est_s": 185, "clock": 0},
            {"id": "cpu_single_mix", "label": "Fiecare nucleu: calcule mixte", "group": "cpu_iso", "est_s": 42, "clock": 0}]


def cpu_pass_script():
    mix = {"ev": "result", "kind": "cpu_mix", "seconds": 180, "rounds": 900, "cpus": 8, "mismatch": 0, "badcpu": {}}
    single = {"ev": "result", "kind": "cpu_single_mix", "cpus": 8}
    ev = [(0, {"ev": "step", "id": "cpu_mix", "label": CPU_PLAN[0]["label"], "est_s": 185, "clock": 0}),
          (0, {"ev": "cpu_tick", "kind": "mix", "t": 1, "rounds": 5, "mismatch": 0, "badcpu": {}}),
          (0, mix), (0, {"ev": "step_end", "id": "cpu_mix", "status": "ok"}),
          (1, {"ev": "step", "id": "cpu_single_mix", "label": CPU_PLAN[1]["label"], "est_s": 42, "clock": 0})]
    for i in range(8):
        ev += [(1, {"ev": "cpu_iso_start", "kind": "mix", "cpu": i}),
               (1, {"ev": "cpu_iso", "kind": "mix", "cpu": i, "runs": 50, "mismatch": 0, "seconds": 4})]
    ev += [(1, single), (1, {"ev": "step_end", "id": "cpu_single_mix", "status": "ok"})]
    out = [(0.1 * (i + 1), s, d) for i, (s, d) in enumerate(ev)]
    return out + [(0.1 * (len(ev) + 1), -1, ft.summary("pass", "", 227, sys=[mix, single]))]


@flow(with_gpu=False)
def cpu_only_pass(b, base, fake):
    fake.scripts["*"] = cpu_pass_script
    fake.plans["*"] = CPU_PLAN
    b.open(base + "/")
    b.wait_text("#noGpu", "Nu am găsit")
    b.click('#tabs .tab[data-tab="cpu"]')
    b.click("#runAllBtn")
    b.wait_text("#verdict", "✓ Nicio eroare găsită")
    v = b.text("#verdict")
    check("Calculatorul a trecut toate testele din acest plan: procesorul a dat rezultate corecte." in v, "pass text %r" % v)
    check("memoria video" not in v and "PCIe" not in v and "nucleele au dat" not in v, "nothing untested claimed: %r" % v)
    tables = b.text("#resultTables")
    for gone in ("Erori VRAM", "Erori transfer", "Memorie și PCIe", "cpu_single_mix", "cpu_mix"):
        check(gone not in tables, "%r not in the tables: %r" % (gone, tables))
    check("Procesor: stres toate nucleele" in tables and "Fiecare nucleu: calcule mixte" in tables, "rows by label %r" % tables)
    steps = b.text("#stepList")
    check("corect" in steps and "8 fire testate separat" in steps and steps.count("✓") == 2, "processor step results %r" % steps)
    b.screenshot("cpu-only-pass")


@flow()
def cores_tested_since_the_reset(b, base, fake):
    # The last run tested the processor alone; the card was tested whole by
    # an earlier run that the page does not know. The tester's results file
    # tells: a result of an all-SM test from before the reset does not make
    # a core green, one from after it makes every core green.
    now = time.time()

    def record(t, kind):
        return {"t": t, "run": "20261204-100000", "step": "Nuclee: calcule mixte",
                "r": {"ev": "result", "kind": kind, "mismatch": 0, "sms_seen": 16}}

    fake.cores["reset"] = fake.cores["resets"]["gpu"] = now - 1000
    fake.cores["results"] = [record(now - 1500, "alu")]
    fake.scripts["*"] = cpu_pass_script
    fake.plans["*"] = CPU_PLAN
    tiles = "return [...document.querySelectorAll('#coreGrid .core')].map(e => e.className.replace('core ', ''))"
    b.open(base + "/")
    b.wait(lambda: len(b.js(tiles)) == 16, "the core map")
    b.click('#tabs .tab[data-tab="cpu"]')
    b.click("#runAllBtn")
    b.wait_text("#verdict", "✓ Nicio eroare găsită")
    check(b.js(tiles) == ["none"] * 16, "a test before the reset: %r" % b.js(tiles))
    fake.cores["results"] += [record(now - 600, "isolate_alu"),
                              {"t": now - 60, "run": "r", "step": CPU_PLAN[0]["label"], "r": {"ev": "result", "kind": "cpu_mix"}}]
    b.open(base + "/")
    b.wait(lambda: b.js(tiles) == ["ok"] * 16, "every core green")
    b.js("document.getElementById('corePanel').scrollIntoView()")
    b.screenshot("cores-tested-since-reset")


def faulty_with_toast(fake):
    now = time.time()
    fake.cores["incidents"] = [{"t": now - 60 + i, "src": "run", "run": "r", "sm": 3, "kind": "mismatch", "n": 2,
                                "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400, "msg": ""}
                               for i in range(3)]


@flow()
def narrow_windows(b, base, fake):
    faulty_with_toast(fake)
    b.open(base + "/")
    b.wait_text("#gpuTiles", "Orvel Sim")
    b.click("#startBtn")
    b.wait_text("#verdict", "✕ Placa are probleme")
    b.wait(lambda: b.shown("#toast") and b.shown("#coreChip"), "toast and core chip")
    try:
        for w, hgt in ((360, 740), (390, 844), (500, 900)):
            b.d.set_window_size(w, hgt)
            b.wait(lambda: abs(b.js("return window.innerWidth") - w) <= 16, "width %d" % w)
            # The page places the toast and redraws a moment after a resize.
            b.wait(lambda: b.js("""const d = document.documentElement, w = window.innerWidth,
                q = document.getElementById('quitBtn').getBoundingClientRect(),
                t = document.getElementById('toast').getBoundingClientRect();
                return d.scrollWidth <= d.clientWidth && q.left >= 0 && q.right <= w && t.left >= 0 && t.right <= w"""),
                   "the page laid out for %d px" % w)
            b.no_sideways_scroll("%d px" % w)
            r = b.js("const q = document.getElementById('quitBtn').getBoundingClientRect(); return [q.left, q.right, window.innerWidth]")
            check(r[0] >= 0 and r[1] <= r[2], "the quit button fully shown at %d px: %r" % (w, r))
            t = b.js("const q = document.getElementById('toast').getBoundingClientRect(); return [q.left, q.right, window.innerWidth]")
            check(t[0] >= 0 and t[1] <= t[2], "the toast fully shown at %d px: %r" % (w, t))
            if w != 360:
                b.js("window.scrollTo(0, 0)")
                b.shot_at("narrow-%d-top" % w, w, hgt)
                b.js("document.getElementById('resultPanel').scrollIntoView()")
                b.shot_at("narrow-%d-verdict" % w, w, hgt)
            # A control with the focus at the bottom of the window stays uncovered.
            b.js("const s = document.getElementById('selNone'); s.scrollIntoView({block: 'end'}); s.focus()")
            b.wait(lambda: not b.js("""const a = document.activeElement.getBoundingClientRect(), q = document.getElementById('toast').getBoundingClientRect();
                return a.right > q.left && a.left < q.right && a.bottom > q.top && a.top < q.bottom"""),
                   "the toast leaves the focused control uncovered at %d px" % w)
        # The core window lies above the toast; its close button is reachable.
        b.js("window.scrollTo(0, 0)")
        b.click("#coreChip")
        b.click('#coreGrid .core[data-sm="3"]')
        b.wait_text("#modalBox", "Nucleul (SM) 3")
        top = b.js("""const c = document.getElementById('coreWinClose'), r = c.getBoundingClientRect();
            return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === c""")
        check(top, "the core window's close button is on top")
        b.shot_at("narrow-500-core-window", 500, 900)
        b.keys("\ue00c")  # Escape
        b.wait(lambda: not b.shown("#modal"), "closed with Escape")
    finally:
        b.d.set_window_size(1280, 900)


@flow()
def wide_error_table_scrolls_in_its_box(b, base, fake):
    # A report with errors under long step names, read on a phone: the wide
    # table scrolls inside its own box, the page never sideways.
    plan = [{"id": "tex", "label": "Artefacte: unități de texturi", "group": "cores", "est_s": 60, "clock": 0},
            {"id": "gemma", "label": "Antrenare AI: FP16 asincron (ca cuBLAS)", "group": "cores", "est_s": 240, "clock": 0}]
    ev = [(-1, 0, ft.run_header("20261203-100000", "lista", plan, 1764756000)),
          (0, 1, {"ev": "step", "id": "tex"})]
    for i in range(6):
        ev.append((-1, 1.5 + i, {"ev": "sensor", "temp": 71, "clk": 2490, "mem_clk": 10501, "power": 402, "util": 100,
                                 "fan": 55, "throttle": 0}))
        ev.append((i // 3, 2 + i, {"ev": "tick", "kind": "tex", "mismatch": 1234567, "bad": {str(100 + i): 1234567}}))
        if i == 2:
            ev += [(0, 5.5, {"ev": "step_end", "id": "tex", "status": "ok"}), (1, 5.6, {"ev": "step", "id": "gemma"})]
    ev += [(1, 9, {"ev": "step_end", "id": "gemma", "status": "ok"}), (-1, 9.5, ft.summary("fail", "", 9))]
    fake.add_report("20261203-100000", report_lines(ev), preset="lista", verdict="fail", started=1764756000, duration=9)
    try:
        b.resize(360, 740)
        b.open(base + "/#report=20261203-100000")
        b.wait_text("#resultTables", "Când au apărut erorile")
        b.no_sideways_scroll("a report with errors at 360 px")
        box = b.js("""const t = [...document.querySelectorAll('#resultTables .tbl')].find(e => e.textContent.includes('Când au apărut'));
            const r = t.getBoundingClientRect(), c = t.querySelector('td:nth-child(3)').getBoundingClientRect();
            return [r.left, r.right, window.innerWidth, t.scrollWidth > t.clientWidth, c.height,
                    parseFloat(getComputedStyle(t.querySelector('td')).lineHeight) || 20]""")
        check(box[0] >= 0 and box[1] <= box[2] + 1, "the table's box inside the window: %r" % box)
        check(box[3], "the wide table scrolls inside its box: %r" % box)
        check(box[4] < 2.5 * box[5], "a step name is not broken one word per line: %r" % box)
        b.shot_at("narrow-360-error-table", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


@flow()
def keyboard_only(b, base, fake):
    from selenium.webdriver.common.keys import Keys
    plan = ft.RAPID_PLAN[:2]
    good = report_lines([(-1, 0, ft.run_header("20261201-100000", "rapid", plan, 1764583200)),
                         (0, 1, {"ev": "step", "id": "perf"}), (0, 2, {"ev": "step_end", "id": "perf", "status": "ok"}),
                         (-1, 2.5, ft.summary("pass", "", 2))])
    fake.add_report("20261201-100000", good, verdict="pass", started=1764583200, duration=2)
    faulty_with_toast(fake)
    b.open(base + "/")
    b.wait(lambda: b.els("#histBody .hrow"), "a history row")
    b.wait(lambda: b.shown("#toast"), "the toast")
    b.click("#toastOk")
    # Tab reaches the history row; Enter opens its report and the focus lands on the verdict.
    b.js("document.activeElement && document.activeElement.blur(); document.getElementById('histPanel').scrollIntoView()")
    for _ in range(300):
        if b.js("return document.activeElement.classList.contains('hrow')"):
            break
        b.keys(Keys.TAB)
    check(b.js("return document.activeElement.getAttribute('data-id')") == "20261201-100000", "a history row by Tab")
    b.keys(Keys.ENTER)
    b.wait_text("#verdict", "✓ Nicio eroare găsită")
    b.wait(lambda: b.js("return document.activeElement.classList.contains('verdict')"), "focus on the verdict")
    # The page scrolls smoothly: the report's title ends below the sticky header.
    b.wait(lambda: b.in_view("#runPanel") and b.js("return document.getElementById('runPanel').getBoundingClientRect().top >= document.querySelector('header.top').getBoundingClientRect().bottom - 1"),
           "the report's title in view, below the sticky header")
    b.keys(Keys.TAB)
    b.keys(Keys.TAB)
    check(b.focused() == "closeReport", "Tab reaches Închide raportul: %r" % b.focused())
    b.keys(Keys.ENTER)
    b.wait(lambda: not b.shown("#runPanel"), "report closed")
    check(b.js("return document.activeElement.getAttribute('data-id')") == "20261201-100000", "focus back on the row")
    # A preset card chosen with Enter keeps the focus.
    b.el('#presetCards .card[data-preset="complet"]').send_keys(Keys.ENTER)
    check(b.js("return document.activeElement.getAttribute('data-preset')") == "complet", "focus stays on the card")
    check("on" in b.el('#presetCards .card[data-preset="complet"]').get_attribute("class"), "card chosen")
    # The core window: focus inside, Tab stays inside, Escape closes, focus returns.
    b.el('#coreGrid .core[data-sm="3"]').send_keys(Keys.ENTER)
    b.wait_text("#modalBox", "Nucleul (SM) 3")
    check(b.focused() == "coreWinClose", "focus on Închide in the window: %r" % b.focused())
    for _ in range(5):
        b.keys(Keys.TAB)
        check(b.js("return document.getElementById('modal').contains(document.activeElement) || document.activeElement === document.body"),
              "Tab stays in the window (%r)" % b.focused())
    # The grid is redrawn from the tester every few seconds, the window open or not.
    b.js("window.oldTile = document.querySelector('#coreGrid .core[data-sm=\"3\"]')")
    b.wait(lambda: b.js("return !window.oldTile.isConnected"), "the core grid redrawn")
    b.keys(Keys.ESCAPE)
    b.wait(lambda: not b.shown("#modal"), "core window closed with Escape")
    # The dialog's close event, a task after it closed, puts the focus back.
    b.wait(lambda: b.js("return document.activeElement.getAttribute('data-sm')") == "3", "focus back on the core tile")
    # The message box: a refused start, in Romanian, closed with Escape.
    fake.start_refusal = "a test is already running"
    b.el("#startBtn").send_keys(Keys.ENTER)
    b.wait_text("#modalBox", "Nu am putut porni testul: un test rulează deja.")
    check(b.focused() and b.js("return document.getElementById('modal').contains(document.activeElement)"), "focus in the message box")
    b.keys(Keys.ESCAPE)
    b.wait(lambda: not b.shown("#modal"), "message box closed with Escape")
    b.wait(lambda: b.focused() == "startBtn", lambda: "focus back on the start button: %r" % b.focused())
    # A start from the keyboard moves the focus to the run's stop button.
    fake.start_refusal = ""
    fake.scripts["*"] = ft.slow_script
    b.el("#startBtn").send_keys(Keys.ENTER)
    b.wait(lambda: b.focused() == "stopBtn", "focus on the stop button after the start")
    b.keys(Keys.ENTER)
    b.wait_text("#verdict", "■ Test oprit")
    b.wait(lambda: b.js("return document.activeElement.classList.contains('verdict')"), "focus on the verdict after the stop")


KILLED_PLAN = [{"id": "alu", "label": "Nuclee: calcule mixte", "group": "cores", "est_s": 24, "clock": 0},
               {"id": "cpu_mix", "label": "Procesor: stres toate nucleele", "group": "cpu", "est_s": 185, "clock": 0}]


@flow()
def killed_processor_test_report(b, base, fake):
    # A processor test ended by the kernel (code 137): the processor's test
    # crashed, not the card, and its row carries none of the card's readings.
    killed = {"step": "cpu_mix", "sm": -1, "msg": "test process ended unexpectedly (code 137)"}
    sensor = {"ev": "sensor", "temp": 44, "clk": 210, "mem_clk": 405, "power": 31, "util": 2, "fan": 30, "throttle": 0}
    ev = [(-1, 0, ft.run_header("20261204-100000", "lista", KILLED_PLAN, 1764842400)),
          (0, 1, {"ev": "step", "id": "alu"}), (-1, 2, dict(sensor, temp=70, clk=2490, power=400)),
          (0, 25, {"ev": "result", "kind": "alu", "mismatch": 0, "bad": {}}), (0, 25, {"ev": "step_end", "id": "alu", "status": "ok"}),
          (1, 26, {"ev": "step", "id": "cpu_mix"}), (-1, 40, sensor),
          (1, 95, {"ev": "crash", "kind": "cpu_mix", "target": -1, "msg": killed["msg"]}),
          (1, 95, {"ev": "step_end", "id": "cpu_mix", "status": "crash"}),
          (-1, 96, ft.summary("fail", "", 96, crash_list=[killed], crashes=1))]
    fake.add_report("20261204-100000", report_lines(ev), preset="lista", verdict="fail", started=1764842400, duration=96)
    try:
        b.open(base + "/#report=20261204-100000")
        b.wait_text("#verdict", "✕ Calculatorul are probleme")
        v = b.text("#verdict")
        check("Testul „Procesor: stres toate nucleele” s-a oprit brusc: procesul testului s-a încheiat cu codul 137." in v, v)
        check("Placa s-a blocat" not in v and "Complet sau Maxim" not in v, "no advice about the card's cores: %r" % v)
        check(b.shown("#sensorPanel"), "the card's readings in a run that tested the card")
        rows = b.js("""return [...document.querySelectorAll('#resultTables .tbl')].filter(t => t.textContent.includes('Când au apărut'))
            .flatMap(t => [...t.querySelectorAll('tbody tr')].map(r => r.innerText))""")
        check(len(rows) == 1 and "procesor" in rows[0] and "MHz" not in rows[0] and "°C" not in rows[0] and " W" not in rows[0],
              "the error row names the processor, without the card's readings: %r" % rows)
        # A processor's test stops abruptly; only the card blocks.
        check("s-a oprit brusc" in rows[0] and "blocare" not in rows[0], "the error row's words: %r" % rows)
        check(b.text("#stepList").count("s-a oprit brusc") == 1 and "blocare" not in b.text("#stepList"),
              "the step's row: %r" % b.text("#stepList"))
        b.screenshot("killed-cpu-test-report")
        b.resize(360, 740)
        b.js("document.getElementById('resultPanel').scrollIntoView()")
        b.shot_at("killed-cpu-test-report-phone", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


DISK_PLAN = [{"id": "disk0", "label": "Disc /", "group": "disk", "est_s": 20, "clock": 0}]


@flow()
def disk_test_stopped_while_writing(b, base, fake):
    # A disk-only run stopped while it wrote its file: nothing was read back,
    # so nothing was checked; the card's readings taken meanwhile are not
    # the run's.
    sensor = {"ev": "sensor", "temp": 45, "clk": 1500, "mem_clk": 405, "power": 30, "util": 0, "fan": 30, "throttle": 0}
    ev = [(-1, 0, ft.run_header("20261204-120000", "lista", DISK_PLAN, 1764849600)),
          (0, 1, {"ev": "step", "id": "disk0"}), (0, 1, {"ev": "disk_tick", "phase": "write", "mb": 0}),
          (-1, 2, sensor), (-1, 3, dict(sensor, temp=46)),
          (0, 4, {"ev": "step_end", "id": "disk0", "status": "stopped"}),
          (-1, 4, ft.summary("stopped", "user", 4))]
    fake.add_report("20261204-120000", report_lines(ev), preset="lista", verdict="stopped", started=1764849600, duration=4)
    try:
        b.open(base + "/#report=20261204-120000")
        b.wait_text("#verdict", "■ Test oprit")
        v = b.text("#verdict")
        check("Testul a fost oprit înainte să apuce să verifice ceva, deci nu are un rezultat." in v
              and "nu am găsit erori" not in v, "nothing was checked: %r" % v)
        check(b.shown("#runPanel") and not b.shown("#sensorPanel") and not b.shown("#smPanel"),
              "no card readings in a run that tested no card")
        b.screenshot("disk-stopped-while-writing")
        b.resize(360, 740)
        b.js("document.getElementById('resultPanel').scrollIntoView()")
        b.shot_at("disk-stopped-while-writing-phone", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


CAPPED_ONE = ("Numărul de aici e doar o parte din cel al testului: testul a dat mai multe erori decât se memorează "
              "pentru un test. Raportul lui le numără pe toate.")


@flow()
def capped_run_errors(b, base, fake):
    # A run whose SM 3 gave more errors than a run stores: the records it
    # kept past its limit are marked, so SM 3's window, and that of SM 9,
    # which only erred after the limit, say that the stored count is part of
    # the run's; its report says so from the run's notice.
    now = time.time()
    rid = "20261204-130000"
    rec = {"src": "run", "run": rid, "kind": "mismatch", "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400}
    fake.cores["incidents"] = [dict(rec, t=now - 400, sm=3, n=18000), dict(rec, t=now - 300, sm=3, n=6, capped=True),
                               dict(rec, t=now - 200, sm=9, n=2, capped=True)]
    plan = ft.RAPID_PLAN[:2]
    notice = {"ev": "log", "text": "incident records dropped: more than 3000 in this run; each unit keeps its first, "
                                   "and the summary still counts every incident"}
    ev = [(-1, 0, ft.run_header(rid, "rapid", plan, now - 600)),
          (1, 3, {"ev": "step", "id": "alu"}), (1, 20, {"ev": "tick", "kind": "alu", "mismatch": 18934, "bad": {"3": 18932, "9": 2}}),
          (1, 20, notice), (1, 25, {"ev": "step_end", "id": "alu", "status": "ok"}),
          (-1, 26, ft.summary("fail", "", 26, bad_sms={"3": {"mismatch": 18932, "crash": 0}, "9": {"mismatch": 2, "crash": 0}}))]
    fake.add_report(rid, report_lines(ev), verdict="fail", started=now - 600, duration=26)
    try:
        b.open(base + "/#report=" + rid)
        b.wait_text("#verdict", "rezultate greșite în tot testul")
        check(b.text("#reportCapped").startswith("Numerele de aici sunt ale întregului test; în memoria erorilor e păstrată doar o parte"),
              "the report: %r" % b.text("#verdict"))
        b.screenshot("capped-report")
        b.resize(360, 740)
        b.js("document.getElementById('reportCapped').scrollIntoView()")
        b.shot_at("capped-report-phone", 360, 740)
        b.d.set_window_size(1280, 900)
        b.wait(lambda: b.els('#coreGrid .core.bad[data-sm="9"]'), "SM 9 red")
        if b.shown("#toast"):
            b.click("#toastOk")
        for sm in ("9", "3"):
            b.click('#coreGrid .core[data-sm="%s"]' % sm)
            b.wait_text("#modalBox", "Nucleul (SM) " + sm)
            check(b.text("#coreWinCapped") == CAPPED_ONE, "SM %s: %r" % (sm, b.text("#modalBox")))
            if sm == "3":
                b.screenshot("capped-core-window")
                b.resize(360, 740)
                b.shot_at("capped-core-window-phone", 360, 740)
                b.d.set_window_size(1280, 900)
            b.click("#coreWinClose")
            b.wait(lambda: not b.shown("#modal"), "window closed")
    finally:
        b.d.set_window_size(1280, 900)


CAPPED_NOTE = ("Numerele de aici sunt ale întregului test; în memoria erorilor e păstrată doar o parte, fiindcă testul "
               "a dat mai multe erori decât se memorează pentru un test")


@flow()
def capped_note_by_tester(b, base, fake):
    # The report says that each core, thread, RAM and disk kept its first
    # error only when the run's notice says so: an older tester wrote the
    # same notice's start and kept none past the limit.
    plan = ft.RAPID_PLAN[:2]
    start = "incident records dropped: more than 3000 in this run; "
    cases = [("20261204-140000", start + "each unit keeps its first, and the summary still counts every incident",
              CAPPED_NOTE + " (prima eroare a fiecărui nucleu, fir, memorie RAM și disc e păstrată, pentru până la "
              "1 024 de nuclee ale plăcii și 1 024 de fire, memorii RAM și discuri într-un test)."),
             ("20261204-150000", start + "the summary still counts every incident", CAPPED_NOTE + ".")]
    for rid, text, want in cases:
        ev = [(-1, 0, ft.run_header(rid, "rapid", plan, 1764856800)),
              (1, 3, {"ev": "step", "id": "alu"}), (1, 20, {"ev": "tick", "kind": "alu", "mismatch": 9000, "bad": {"3": 9000}}),
              (1, 20, {"ev": "log", "text": text}), (1, 25, {"ev": "step_end", "id": "alu", "status": "ok"}),
              (-1, 26, ft.summary("fail", "", 26, bad_sms={"3": {"mismatch": 9000, "crash": 0}}))]
        fake.add_report(rid, report_lines(ev), verdict="fail", started=1764856800, duration=26)
    for rid, text, want in cases:
        # Only a new hash would not load the page again.
        b.open(base + "/#report=" + rid)
        b.d.refresh()
        b.wait(lambda: b.els("#reportCapped") and b.text("#reportCapped") == want, lambda: "the note of %s: %r" % (rid, b.text("#resultPanel")))


@flow()
def core_map_after_reset(b, base, fake):
    # A run found errors on SM 3; the user resets the map. That run tested
    # the cores before the reset: after it no core is green, and SM 3's
    # window says its errors were cleared, not that none were ever found.
    now = time.time()
    rid = "20261204-110000"
    fake.start_run("rapid", ft.faulty_rapid_script(0), rid=rid)
    fake.cores["incidents"] = [{"t": now - 500, "src": "run", "run": rid, "sm": 3, "kind": "mismatch", "n": 4930,
                                "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400, "msg": ""}]
    try:
        b.open(base + "/")
        b.wait(lambda: "ok" in b.el('#coreGrid .core[data-sm="0"]').get_attribute("class"), "the tested cores green")
        # The all-SM test tested every SM: the others green, SM 3 red.
        classes = b.js("return [...document.querySelectorAll('#coreGrid .core')].map(e => e.className.replace('core ', ''))")
        check(classes == ["ok"] * 3 + ["bad"] + ["ok"] * 12, "after the all-SM test: %r" % classes)
        labels = ("return [...document.querySelectorAll('#coreGrid .core')]"
                  ".map(e => [e.title, e.getAttribute('aria-label')])")
        tips = b.js(labels)
        check(tips[0] == ["Nucleul 0 · fără erori"] * 2 and tips[3] == ["Nucleul 3 · 4\u00a0930 de rezultate greșite"] * 2,
              "a green and a red tile's title: %r" % tips[:4])
        if b.shown("#toast"):
            b.click("#toastOk")
        b.click("#coreReset")
        b.accept_confirm("Ștergi toate erorile memorate pentru nuclee?")
        b.wait(lambda: "bad" not in b.el('#coreGrid .core[data-sm="3"]').get_attribute("class"), "SM 3 cleared")
        classes = b.js("return [...document.querySelectorAll('#coreGrid .core')].map(e => e.className)")
        check(all("none" in c for c in classes), "no core green after the reset: %r" % classes)
        # A grey tile says it is untested, never "fără erori"; SM 3's says
        # that its errors were cleared.
        tips = b.js(labels)
        check(all(t == ["Nucleul %d · netestat" % i] * 2 for i, t in enumerate(tips) if i != 3), "grey tiles' titles: %r" % tips)
        check(tips[3][0] == tips[3][1] and tips[3][0].startswith("Nucleul 3 · netestat · erorile memorate au fost șterse pe "),
              "the cleared tile's title: %r" % tips[3])
        b.screenshot("cores-after-reset")
        b.resize(360, 740)
        b.js("document.getElementById('corePanel').scrollIntoView()")
        b.shot_at("cores-after-reset-phone", 360, 740)
        b.click('#coreGrid .core[data-sm="3"]')
        b.wait_text("#modalBox", "Erorile memorate pe acest nucleu au fost șterse pe")
        check("nu s-a găsit niciodată" not in b.text("#modalBox"), "cleared errors are not denied: %r" % b.text("#modalBox"))
        b.shot_at("cores-after-reset-window-phone", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


NOTIFICATION_STUB = """window.__notes = []; window.Notification = function (t, o) { window.__notes.push(t); };
window.Notification.permission = 'granted'; window.Notification.requestPermission = () => Promise.resolve('granted');"""


@flow()
def card_crash_without_sm(b, base, fake):
    # A crash of the card that named no SM is kept among the places without
    # a number, with its date and its reason in Romanian; no tile for it.
    now = time.time()
    fake.cores["incidents"] = [{"t": now - 300, "src": "run", "run": "20261204-120000", "kind": "crash", "n": 0,
                                "test": "Viteza plăcii video", "clk": 2490, "temp": 71, "power": 400,
                                "msg": "test process ended unexpectedly (code 137)"}]
    try:
        b.open(base + "/")
        b.wait_text("#coreSub", "1 loc fără număr")
        if b.shown("#toast"):
            check("Erori noi pe placa video: o blocare fără nucleu anume" in b.text("#toast"), "toast %r" % b.text("#toast"))
            b.click("#toastOk")
        check(not b.els("#coreGrid .core.bad"), "no core blamed")
        b.click("#locLink")
        b.wait_text("#modalBox", "Placa, fără nucleu anume")
        t = b.text("#modalBox")
        check("Erori fără un nucleu anume: a blocat placa o dată." in t, "the counts: %r" % t)
        check("procesul testului s-a încheiat cu codul 137" in t and "test process" not in t, "the reason: %r" % t)
        check("Viteza plăcii video" in t, "the test: %r" % t)
        b.screenshot("card-crash-without-sm")
        b.resize(360, 740)
        b.shot_at("card-crash-without-sm-phone", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


def processor_crash_record(fake, t):
    """A processor test killed by the kernel: its run's report, and its record
    in cores.jsonl, which names no thread."""
    rid, msg = "20261204-130000", "test process ended unexpectedly (code 137)"
    ev = [(-1, 0, ft.run_header(rid, "lista", KILLED_PLAN[1:], 1764853200)), (0, 1, {"ev": "step", "id": "cpu_mix"}),
          (0, 60, {"ev": "crash", "kind": "cpu_mix", "target": -1, "msg": msg}),
          (0, 60, {"ev": "step_end", "id": "cpu_mix", "status": "crash"}),
          (-1, 61, ft.summary("fail", "", 61, crash_list=[{"step": "cpu_mix", "sm": -1, "msg": msg}], crashes=1))]
    fake.add_report(rid, report_lines(ev), preset="lista", verdict="fail", started=1764853200, duration=61)
    return {"t": t, "src": "run", "run": rid, "dev": "cpu", "kind": "crash", "n": 0, "test": KILLED_PLAN[1]["label"], "msg": msg}


# The element with the focus is shown (not the page's body, not inside a
# hidden part) and lies in the window.
FOCUS_SHOWN = """const a = document.activeElement;
if (!a || a === document.body || a.closest('[hidden]')) return false;
const r = a.getBoundingClientRect();
return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < window.innerHeight;"""


def see_leads_to_the_report(b):
    """ "Vezi" on a toast about a processor record opens the report of its
    run, whose verdict lists the crash, with the focus on it."""
    b.click("#toastSee")
    b.wait_text("#verdict", "„Procesor: stres toate nucleele” s-a oprit brusc")
    check(not b.shown("#modal"), "no core window for a processor record")
    b.wait(lambda: b.js(FOCUS_SHOWN), lambda: "the focus on a shown control: %r" % b.focused())
    check(b.js("return document.getElementById('verdict').contains(document.activeElement)"),
          "the focus on the verdict: %r" % b.focused())


@flow()
def toast_names_each_device(b, base, fake):
    # Wrong results on SM 3 and a crashed processor test: each place with
    # its device, each count with its place; "Vezi" opens the first place.
    stub = b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NOTIFICATION_STUB})
    now = time.time()
    fake.cores["incidents"] = [{"t": now - 300, "src": "run", "run": "r", "sm": 3, "kind": "mismatch", "n": 1950,
                                "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400, "msg": ""},
                               processor_crash_record(fake, now - 200)]
    try:
        b.open(base + "/")
        b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 3 · procesor: un test s-a oprit brusc")
        t = b.text("#toast")
        check("Memorate acum: placa video – 1 950 de rezultate greșite · procesor – 1 test oprit brusc." in t, "toast %r" % t)
        b.wait(lambda: b.js("return window.__notes.length") == 1, "the desktop notification")
        check(b.js("return window.__notes[0]") == "Orvel GPU: erori pe placa video: nucleul 3 · procesor: un test s-a oprit brusc",
              "notification %r" % b.js("return window.__notes"))
        b.screenshot("toast-two-devices")
        b.resize(360, 740)
        b.shot_at("toast-two-devices-phone", 360, 740)
        b.d.set_window_size(1280, 900)
        b.click("#toastSee")
        b.wait_text("#modalBox", "Nucleul (SM) 3")
        b.click("#coreWinClose")
        b.wait(lambda: not b.shown("#modal"), "the core window closed")
        # The processor's test crashes again: its toast leads to the report,
        # not to the card's core map.
        with fake.lock:
            fake.cores["incidents"].append(dict(fake.cores["incidents"][1], t=time.time()))
        b.wait_text("#toast", "⚠ Erori noi pe procesor: un test s-a oprit brusc")
        check("Noi de când le-ai văzut ultima dată: 1 test oprit brusc." in b.text("#toast"), "toast %r" % b.text("#toast"))
        see_leads_to_the_report(b)
    finally:
        b.d.set_window_size(1280, 900)
        b.d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": stub["identifier"]})


@flow(with_gpu=False)
def processor_toast_without_gpu(b, base, fake):
    # No card: a crashed processor test's toast leads to its report, and the
    # focus with it.
    fake.cores["incidents"] = [processor_crash_record(fake, time.time() - 200)]
    try:
        b.open(base + "/")
        b.wait_text("#toast", "⚠ Erori noi pe procesor: un test s-a oprit brusc")
        b.resize(360, 740)
        b.shot_at("processor-toast-no-gpu-phone", 360, 740)
        see_leads_to_the_report(b)
        b.shot_at("processor-toast-no-gpu-seen-phone", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


@flow(with_gpu=False)
def processor_toast_during_run(b, base, fake):
    # The followed run's processor test crashed and the run goes on: "Vezi"
    # leads to the run, with the focus on its title.
    msg = "test process ended unexpectedly (code 137)"
    plan = KILLED_PLAN[1:] + [{"id": "ram2", "label": "RAM: 2 treceri", "group": "ram", "est_s": 65, "clock": 0}]
    script = [(0.1, 0, {"ev": "step", "id": "cpu_mix"}), (0.2, 0, {"ev": "crash", "kind": "cpu_mix", "target": -1, "msg": msg}),
              (0.3, 0, {"ev": "step_end", "id": "cpu_mix", "status": "crash"}), (0.4, 1, {"ev": "step", "id": "ram2"})]
    rid = fake.start_run("lista", script, plan=plan, hold=len(script))
    fake.cores["incidents"] = [{"t": time.time(), "src": "run", "run": rid, "dev": "cpu", "kind": "crash", "n": 0,
                                "test": plan[0]["label"], "msg": msg}]
    try:
        b.resize(360, 740)
        b.open(base + "/")
        b.wait_text("#toast", "⚠ Erori noi pe procesor: un test s-a oprit brusc")
        b.wait_text("#stepList", "s-a oprit brusc")
        b.click("#toastSee")
        b.wait(lambda: b.focused() == "runTitle" and b.js(FOCUS_SHOWN), lambda: "the focus on the run: %r" % b.focused())
        b.shot_at("processor-toast-during-run-phone", 360, 740)
    finally:
        fake.release()
        b.d.set_window_size(1280, 900)


@flow()
def news_after_a_reset_while_away(b, base, fake):
    # The user saw SM 12's errors; then, between two looks of the page, the
    # card was reset elsewhere and SM 5 erred: fewer records than seen are on
    # file, all newer than the last look. They are news, with a notification.
    stub = b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NOTIFICATION_STUB})
    now = time.time()
    rec = lambda t, sm: {"t": t, "src": "run", "run": "r", "sm": sm, "kind": "mismatch", "n": 2,
                         "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400, "msg": ""}
    fake.cores["incidents"] = [rec(now - 300 + k, 12) for k in range(3)]
    try:
        b.open(base + "/")
        b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 12")
        b.wait(lambda: b.js("return window.__notes.length") == 1, "the first notification")
        b.click("#toastOk")
        with fake.lock:
            fake.cores["reset"] = fake.cores["resets"]["gpu"] = now - 100
            fake.cores["incidents"] = fake.cores["incidents"] + [rec(now - 50, 5)]
        b.wait_text("#toast", "⚠ Erori noi pe placa video: nucleul 5", timeout=30)
        check("Memorate acum: 2 rezultate greșite." in b.text("#toast"), "toast %r" % b.text("#toast"))
        b.wait(lambda: b.js("return window.__notes.length") == 2, "a notification of the errors after the reset")
        b.click("#toastOk")
        check(b.js("return localStorage.getItem('og-seen')") == "1", "seen: the one record since the reset")
    finally:
        b.d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": stub["identifier"]})


@flow()
def one_notification_for_new_errors(b, base, fake):
    stub = b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NOTIFICATION_STUB})

    def errors(n):
        with fake.lock:
            fake.cores["incidents"] = [{"t": time.time() - 100 + k * 0.01, "src": "run", "run": "r", "sm": 3, "kind": "mismatch",
                                        "n": 2, "test": "Nuclee: calcule mixte", "clk": 2490, "temp": 71, "power": 400, "msg": ""}
                                       for k in range(n)]
    try:
        errors(3)
        b.open(base + "/")
        b.wait_text("#toast", "Memorate acum: 6 rezultate greșite")
        # The errors grow from one core-map load to the next: the toast
        # counts them, the desktop is told once.
        for n in (10, 30):
            errors(n)
            b.wait_text("#toast", "Memorate acum: %d " % (2 * n), timeout=30)
        check(b.js("return window.__notes.length") == 1, "notifications: %r" % b.js("return window.__notes"))
        # Once the user has looked, new errors are told again.
        b.click("#toastOk")
        errors(31)
        b.wait_text("#toast", "Noi de când le-ai văzut ultima dată: 2 rezultate greșite", timeout=30)
        b.wait(lambda: b.js("return window.__notes.length") == 2, "a notification after the look")
    finally:
        b.d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": stub["identifier"]})


@flow()
def history_at_360(b, base, fake):
    # A phone: each past run on one line with its whole result, and the last
    # rows can be scrolled clear of the error toast.
    for k, verdict in enumerate(["fail", "pass", "stopped", "incomplete", "fail", "pass"]):
        rid = "2026120%d-100000" % (k + 1)
        fake.add_report(rid, report_lines([(-1, 0, ft.run_header(rid, "complet", ft.RAPID_PLAN, 1764583200 + k * 86400))]),
                        preset="complet", verdict=verdict, started=1764583200 + k * 86400, duration=1320)
    faulty_with_toast(fake)
    try:
        b.resize(360, 740)
        b.open(base + "/")
        b.wait(lambda: len(b.els("#histBody .hrow")) == 6, "six history rows")
        b.wait(lambda: b.shown("#toast"), "the toast")
        b.no_sideways_scroll("the history at 360 px")
        b.js("document.getElementById('histPanel').scrollIntoView()")
        b.shot_at("narrow-360-history", 360, 740)
        rows = b.js("""return [...document.querySelectorAll('#histBody .hrow')].map(r => {
            const lines = [...r.querySelectorAll('td')].map(e => {
              const tops = new Set(), w = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
              for (let n = w.nextNode(); n; n = w.nextNode()) {
                const g = document.createRange(); g.selectNodeContents(n);
                for (const x of g.getClientRects()) tops.add(Math.round(x.top));
              }
              return tops.size; });
            const tag = r.querySelector('.tag'), box = r.closest('.scroll').getBoundingClientRect(), t = tag.getBoundingClientRect();
            return [Math.max(...lines), tag.scrollWidth <= tag.clientWidth + 1 && t.right <= box.right + 1 && t.left >= box.left - 1]; })""")
        check(all(n == 1 for n, _ in rows), "cells wrapped: %r" % rows)
        check(all(whole for _, whole in rows), "a result tag cut: %r" % rows)
        b.js("window.scrollTo(0, document.documentElement.scrollHeight)")
        b.wait(lambda: b.js("""const q = document.getElementById('toast').getBoundingClientRect();
            return [...document.querySelectorAll('#histBody .hrow .tag')].every(e => { const r = e.getBoundingClientRect();
              return !(r.right > q.left && r.left < q.right && r.bottom > q.top && r.top < q.bottom); })"""),
               "the history's results clear of the toast at the end of the page")
        b.shot_at("narrow-360-history-end", 360, 740)
    finally:
        b.d.set_window_size(1280, 900)


def check_console(b):
    # Refused starts answer 409 on purpose, and a periodic request that a
    # blocking dialog or a navigation cut off is retried by its timer; every
    # other error is a fault.
    errs = [e for e in b.console_errors()
            if "status of 409" not in e.get("message", "")
            and not any(x in e.get("message", "") for x in b.expected_errors)
            and not (e.get("source") == "network" and "/api/" in e.get("message", "") and "net::ERR_" in e.get("message", ""))]
    if errs:
        raise Fail("console errors: %r" % errs)


def start_server(cmd, timeout=30.0, env=None, preexec_fn=None):
    """Starts a tester (cmd: a command line or an argument list) and returns
    (process, base URL) from its listening line. preexec_fn runs in the
    child before the tester starts (its limits)."""
    args = shlex.split(cmd) if isinstance(cmd, str) else list(cmd)
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                         text=True, env=env, preexec_fn=preexec_fn)
    end = time.time() + timeout
    seen = []
    while time.time() < end:
        line = p.stdout.readline()
        if not line:
            break
        seen.append(line)
        m = re.search(r"Orvel GPU: (http://[^/\s]+)/", line)
        if m:
            threading.Thread(target=lambda: [None for _ in p.stdout], daemon=True).start()
            return p, m.group(1)
    p.kill()
    raise SystemExit("the tester did not report its address: %r" % "".join(seen)[-2000:])


def stop_server(p, base, value):
    import urllib.request
    try:
        req = urllib.request.Request(base + "/api/quit", data=b"", method="POST", headers={"X-Orvel-GPU": value})
        urllib.request.urlopen(req, timeout=5).read()
        p.wait(timeout=10)
    except Exception:
        p.kill()
        p.wait()
    return p.returncode


# ---- runner --------------------------------------------------------------------

def browser_or_none():
    """Chromium and its driver, or (None, None) after saying what is missing."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("python3-selenium is not installed: browser flows skipped")
        return None, None
    chrome, driver = find_browser()
    if not chrome or not driver:
        print("chromium or chromium-driver is not installed: browser flows skipped")
        return None, None
    return chrome, driver


class Skip(Exception):
    """A flow that cannot run against this server says why."""


class SkipAll(Exception):
    """What every flow needs is missing (the whole run is skipped)."""


def run_flows(flows, artifacts, prefix, only, run_one, check_console, after_all=None):
    """Runs each flow (name, fn, args) through run_one(b, fn, args) in one
    browser, then check_console(b); a failure leaves a screenshot. after_all()
    runs last and returns the failures it found. Returns the exit code."""
    chrome, driver = browser_or_none()
    if not chrome:
        return SKIP
    os.makedirs(artifacts, exist_ok=True)
    b = Browser(chrome, driver, artifacts)
    passed = failed = skipped = 0
    try:
        for name, fn, args in flows:
            if only and name not in only:
                continue
            t0 = time.time()
            b.expected_errors = []
            try:
                run_one(b, fn, args)
                check_console(b)
                passed += 1
                print("PASS %s (%.1f s)" % (name, time.time() - t0), flush=True)
            except SkipAll as e:
                print("%s: browser flows skipped" % e)
                return SKIP
            except Skip as e:
                skipped += 1
                print("SKIP %s: %s" % (name, e), flush=True)
            except Exception as e:
                failed += 1
                print("FAIL %s: %s" % (name, e), flush=True)
                if not isinstance(e, Fail):
                    traceback.print_exc()
                try:
                    b.d.save_screenshot(os.path.join(artifacts, prefix + "failed-" + name + ".png"))
                    b.console_errors()  # what the failed flow left is not the next one's
                except Exception:
                    pass
            finally:
                try:
                    b.d.get("about:blank")
                except Exception:
                    pass
    finally:
        b.close()
        if after_all is not None:
            failed += after_all()
    print("screenshots in " + os.path.abspath(artifacts))
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", help="the built page (generated/tester_page.html)")
    ap.add_argument("--icon", help="the icon (tester/web/icon.svg)")
    ap.add_argument("--header-file", help="common/api_header.h, for the POST header value")
    ap.add_argument("--base-url", help="a running tester to test instead of the fake")
    ap.add_argument("--server-cmd", help="a command that starts the tester to test instead of the fake")
    ap.add_argument("--artifacts", default="browser-artifacts")
    ap.add_argument("--only", action="append", help="run only the named flows")
    a = ap.parse_args()
    if not a.base_url and not a.server_cmd and not (a.page and a.icon):
        ap.error("--page and --icon are needed without --base-url or --server-cmd")
    if not a.header_file:
        ap.error("--header-file is needed")
    if not browser_or_none()[0]:
        return SKIP
    page = open(a.page, "rb").read() if a.page else b""
    icon = open(a.icon, "rb").read() if a.icon else b""
    value = ft.header_value_from(a.header_file) if a.header_file else ""

    server = None
    if a.server_cmd:
        server, a.base_url = start_server(a.server_cmd)

    def run_one(b, fn, args):
        if a.base_url:
            if args["needs_fake"]:
                raise Skip("needs the scripted fake server")
            fn(b, a.base_url.rstrip("/"), None)
            return
        with ft.FakeTester(page, icon, value, **args["fake_args"]) as fake:
            fn(b, fake.base_url, fake)

    def stop():
        if server is None:
            return 0
        rc = stop_server(server, a.base_url, value)
        if rc == 0:
            return 0
        print("FAIL the tester ended with exit code %r after the quit request" % rc)
        return 1

    return run_flows(FLOWS, a.artifacts, "", a.only, run_one, check_console, stop)


if __name__ == "__main__":
    sys.exit(main())
