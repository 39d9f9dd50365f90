#!/usr/bin/python3
"""The agent dashboard's flows in headless Chromium, driven by Selenium,
against a fake agent (fake_agent.py) that serves the built page and scripted
API answers for itself and its peers. Screenshots of the main screens go to
--artifacts (dash-*.png).

Exit codes: 0 all passed, 1 a flow failed, 77 no browser (skipped).
"""
import argparse
import copy
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import fake_agent as fa  # noqa: E402
from page_flows import Fail, Skip, check, run_flows  # noqa: E402

# A fetch recorder and a Notification stub, installed before the page runs.
RECORDER = """
if (!window.__req) {
  window.__req = [];
  const f0 = window.fetch.bind(window);
  // run: [timer, count] of the run of one of the page's repeating timers
  // that sent the request (a tick asks for all it needs in one go), or null.
  window.__run = null;
  window.__runs = {};
  const si = window.setInterval.bind(window);
  window.setInterval = (f, ms, ...args) => {
    const id = Object.keys(window.__runs).length + 1;
    window.__runs[id] = 0;
    return si(() => {
      const was = window.__run;
      window.__run = [id, ++window.__runs[id]];
      try { f(...args); } finally { window.__run = was; }
    }, ms);
  };
  window.fetch = (u, o) => { window.__req.push({u: String(u), m: (o && o.method) || 'GET', t: Date.now(), run: window.__run}); return f0(u, o); };
  window.__notes = [];
  window.Notification = function (title, o) { window.__notes.push({title, body: o && o.body}); };
  window.Notification.permission = 'granted';
  window.Notification.requestPermission = () => Promise.resolve('granted');
}
"""


def install(b):
    if not getattr(b, "recorder", False):
        b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
        b.recorder = True


def reqs(b, pred=None):
    return [r for r in (b.js("return window.__req || []") or []) if pred is None or pred(r["u"])]


def check_console(b):
    # Offline peers answer 502 through the proxy on purpose, and a periodic
    # request that a navigation cut off is sent again by the next tick.
    def expected(e):
        m = e.get("message", "")
        return (("/peer/" in m and "502" in m) or any(x in m for x in b.expected_errors)
                or (e.get("source") == "network" and "/api/" in m and "net::ERR_" in m))
    errs = [e for e in b.console_errors() if not expected(e)]
    if errs:
        raise Fail("console errors: %r" % errs)


def shot(b, name, width=1280, prefix="dash-"):
    b.d.set_window_size(width, 900)
    b.settle(width, 900)
    for _ in range(2):  # the page's height settles after the resize
        h = min(int(b.js("return Math.max(document.documentElement.scrollHeight, document.body.scrollHeight, 900)")) + 140, 6000)
        b.d.set_window_size(width, h)
        b.settle(width, h)
    b.d.save_screenshot(os.path.join(b.artifacts, prefix + name + ".png"))
    b.d.set_window_size(1280, 900)
    b.settle(1280, 900)


def click_at(b, x, y):
    """A click of the mouse at a point of the window, on whatever is there."""
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    a = ActionBuilder(b.d)
    a.pointer_action.move_to_location(x, y).click()
    a.perform()


def texts(b, css):
    # In one step: the parts are rebuilt whenever what they show changes.
    return b.js("return [...document.querySelectorAll(arguments[0])].map(e => e.innerText)", css)


def type_into(b, css, text):
    f = b.el(css)
    f.clear()
    f.send_keys(text)


def within_today(now, span):
    """`span` seconds, or fewer when `now - span` would be yesterday: the
    page says "azi" of today's times only."""
    lt = time.localtime(now)
    return min(span, now - time.mktime((lt.tm_year, lt.tm_mon, lt.tm_mday, 0, 0, 0, 0, 0, -1)))


def hostile_cores():
    now = time.time()
    inc = [
        {"t": now - 7200, "src": "run", "run": "2024-01-01-10-00-00", "sm": 3, "kind": "mismatch", "n": 5, "test": "og_alu",
         "clk": 2500, "temp": 70, "power": 200},
        {"t": now - 3600, "src": "run", "run": "2024-01-02-10-00-00", "sm": 3, "kind": "mismatch", "n": 2, "test": "og_alu",
         "clk": 2510, "temp": 71, "power": 205},
        {"t": now - 1800, "src": "run", "run": fa.HOSTILE, "sm": 7, "kind": "crash", "n": 0, "test": fa.HOSTILE,
         "clk": -1, "temp": -1, "power": -1, "msg": fa.HOSTILE},
        {"t": now - 1000, "src": "run", "run": "r1", "dev": "cpu", "cpu": 2, "kind": "mismatch", "n": 1, "test": "cpu_all"},
        {"t": now - 900, "src": "run", "run": "r1", "dev": "ram", "kind": "ram", "n": 4, "test": "ram", "path": "", "msg": ""},
    ]
    res = [
        {"t": now - 1000, "run": "r1", "step": "CPU", "r": {"ev": "result", "kind": "cpu_all", "errors": 1}},
        {"t": now - 900, "run": "r1", "step": "RAM", "r": {"ev": "result", "kind": "ram", "tested_mb": 8192, "passes": 2,
                                                         "write_gbps": 20.5, "verify_gbps": 18.25, "errors": 4}},
        {"t": now - 800, "run": "r1", "step": "Disc", "r": {"ev": "result", "kind": "disk", "path": "/home", "label": "Disc /home",
                                                          "tested_mb": 4096, "errors": 0, "write_gbps": 1.5,
                                                          "read_gbps": 2.25, "iops_4k": 45000}},
    ]
    smmap = "# sm map\n" + "".join("%d GPC%d GPCCLIENT_T1_%d\n" % (s, s // 4, s % 4) for s in range(8)) + "9 " + fa.HOSTILE + "\n"
    return {"smmap": smmap, "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": res, "incidents": inc, "xid": []}


AGENTS = [("birou", {}), ("mini-sufragerie", {}), ("laptop", {"online": False})]

FLOWS = []


def flow(**fake_args):
    def deco(fn):
        FLOWS.append((fn.__name__, fn, fake_args))
        return fn
    return deco


# ---- flows -------------------------------------------------------------------

@flow()
def lobby(b, base, fake):
    b.open(base + "/")
    check(b.d.title == "Orvel Monitor", "title %r" % b.d.title)
    check(b.js("return document.documentElement.lang") == "ro", "lang")
    b.wait_text("#lobbySum", "2/3 online")
    cards = texts(b, "#lobbyCards .lcard")
    check(len(cards) == 3, "three cards")
    check("Agentul nu răspunde" in cards[2] and "offline" in cards[2], "the dead peer: %r" % cards[2])
    check("online" in cards[1] and "mini-sufragerie" in cards[1], "peer 1 online")
    check("RTX 4070" in cards[0] and "RTX 4070 (" not in cards[0], "short GPU name")
    dots = [e.get_attribute("class") for e in b.els("#tabs .tab .dot")]
    check(dots == ["dot ok", "dot ok", "dot crit"], "tab dots %r" % dots)
    shot(b, "lobby")
    shot(b, "lobby-phone", 390)
    b.js("document.querySelector(\"#lobbyCards .lcard[data-agent='1']\").click()")
    b.wait(lambda: b.js("return location.hash") == "#/m/1", "card opens the agent")
    b.wait_text("#dName", "mini-sufragerie")


@flow()
def slow_first_paint(b, base, fake):
    # Before its first report the machine that served the page is not offline.
    fake.agents[0].slow = True
    # The card's first text, caught when it is drawn (the page gives up on
    # the held report after a while and then calls it offline).
    b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
      new MutationObserver((_, o) => {
        const c = document.querySelector("#lobbyCards .lcard[data-agent='0']");
        const d = document.querySelector("#tabs .tab[data-tab='0'] .dot");
        if (c && d && !window.__first) { window.__first = [c.innerText, d.className]; o.disconnect(); }
      }).observe(document, {childList: true, subtree: true});"""})
    b.open(base + "/")
    b.wait(lambda: b.js("return window.__first"), "the first paint")
    card, dot_cls = b.js("return window.__first")
    check("se conectează" in card and "offline" not in card, "first paint: %r" % card)
    check("dot dim" in dot_cls, "a neutral dot: %r" % dot_cls)
    fake.agents[0].gate.set()
    b.wait(lambda: "online" in b.el("#lobbyCards .lcard[data-agent='0']").text, "online once it answers")


@flow()
def routing(b, base, fake):
    b.open(base + "/#/m/7")
    b.wait(lambda: b.shown("#lobby"), "lobby for an index beyond the list")
    b.open(base + "/#/m/1/xyz")
    b.wait_text("#dName", "mini-sufragerie")
    check("on" in b.el(".chip[data-sec='rez']").get_attribute("class"), "unknown section gives Rezumat")
    b.click(".chip[data-sec='net']")
    b.wait(lambda: b.js("return location.hash") == "#/m/1/net", "chip sets the address")
    b.wait_text("#secBody", "Cablu (Ethernet)")
    check(not b.els(".rng") or b.shown(".rng"), "range buttons in net")
    b.click(".chip[data-sec='sys']")
    b.wait_text("#secBody", "Placă de bază")
    check(not b.els(".rng"), "no range buttons in sys")
    b.d.back()
    b.wait(lambda: b.js("return location.hash") == "#/m/1/net", "back returns")


@flow()
def schedule(b, base, fake):
    install(b)
    b.open(base + "/#/m/0")
    b.wait_text("#dName", "birou")
    b.wait(lambda: reqs(b, lambda u: u.endswith("/api/metrics")), "the first tick")
    # What each tick asks for, told apart by the run of the page's tick timer
    # that asked (a busy machine stretches and squeezes the times between
    # ticks, not what they ask for); the throttled loads by the page's own
    # clock. Sixteen ticks or more, two core-data loads and three of the
    # tester's state, however long they take.
    b.js("window.__req = []")

    def enough():
        r = reqs(b)
        full = [x["run"] for x in r if x["u"] == "/api/metrics" and x["run"]]
        if not full:
            return None
        r = [dict(x, k=x["run"][1]) for x in r if x["run"] and x["run"][0] == full[0][0] and x["run"][1] >= full[0][1]]
        n = lambda what: len([x for x in r if what in x["u"]])  # noqa: E731
        return r if r[-1]["k"] >= r[0]["k"] + 15 and n("/api/gpucores") >= 2 and n("/api/gputest/state") >= 3 else None
    r = b.wait(enough, "sixteen ticks, two core-data and three tester-state loads", timeout=120)
    timer = r[0]["run"][0]

    def ticks(pred):
        return [x["k"] for x in r if pred(x["u"])]

    def gaps(pred):
        t = [x["t"] for x in r if pred(x["u"])]
        return [(y - x) / 1000.0 for x, y in zip(t, t[1:])]
    full = ticks(lambda u: u == "/api/metrics")
    check(len(full) == len(set(full)), "one full report a tick, not more: %r" % full)
    # The others' light reports and every agent's alerts on every 5th tick
    # (one may be skipped while the last is still on its way).
    fifth = set()
    for what, pred, agents in (("light reports", lambda u: "lite=1" in u, ("/peer/1/", "/peer/2/")),
                               ("alerts", lambda u: u.endswith("/api/alerts"), ("/api/", "/peer/1/", "/peer/2/"))):
        asked = [(x["k"], next(a for a in agents if x["u"].startswith(a))) for x in r
                 if pred(x["u"]) and any(x["u"].startswith(a) for a in agents)]
        check(len(asked) == len([x for x in r if pred(x["u"])]), "%s of these agents only: %r" % (what, r))
        fifth |= {k % 5 for k, _ in asked}
        check(len(fifth) == 1 and len(asked) == len(set(asked)), "%s every 5th tick: %r" % (what, asked))
        check(any(all((k, a) in asked for a in agents) for k, _ in asked),
              "%s of every agent on a 5th tick: %r" % (what, asked))
    check(all(g >= 9.5 for g in gaps(lambda u: u.endswith("/api/gpucores"))), "gpucores at most every 10 s: %r" % gaps(lambda u: u.endswith("/api/gpucores")))
    st = gaps(lambda u: "/api/gputest/state" in u)
    check(all(g >= 2.5 for g in st), "tester state at most every 3 s: %r" % st)
    check(all(g >= 59 for g in gaps(lambda u: "/api/gputest/info" in u)), "info at most every 60 s")
    events = ticks(lambda u: u.endswith("/api/events"))
    check(len({k % 15 for k in events}) <= 1 and {k % 5 for k in events} <= fifth, "events every 15th tick: %r" % events)
    check(not [x for x in r if "cpucores" in x["u"]], "cpucores only in cpu")
    # A hidden document sends nothing, however often its tick timer runs.
    runs = b.js("Object.defineProperty(document, 'hidden', {get: () => true, configurable: true});"
                "document.dispatchEvent(new Event('visibilitychange')); window.__req = []; return window.__runs[arguments[0]]", timer)
    b.wait(lambda: b.js("return window.__runs[arguments[0]]", timer) >= runs + 3, "three runs of the tick timer")
    check(reqs(b) == [], "requests while hidden: %r" % reqs(b))
    # Back after a moment, the ticks go on; back after a gap (the page's
    # clock moved on), the charts take that span from the agent's history.
    shown = ("Object.defineProperty(document, 'hidden', {get: () => false, configurable: true});"
             "document.dispatchEvent(new Event('visibilitychange'));")
    b.js(shown)
    b.wait(lambda: reqs(b, lambda u: u == "/api/metrics"), "a tick after a moment away")
    check(not reqs(b, lambda u: "/api/history" in u), "the history asked again after a moment away: %r" % reqs(b))
    b.js("Object.defineProperty(document, 'hidden', {get: () => true, configurable: true});"
         "document.dispatchEvent(new Event('visibilitychange')); const now = Date.now; Date.now = () => now() + 11000;" + shown)
    b.wait(lambda: reqs(b, lambda u: u == "/api/history"), "the history asked again after a gap")


@flow()
def peer_down(b, base, fake):
    b.open(base + "/#/m/0")
    b.wait_text("#dName", "birou")
    b.wait(lambda: "dot ok" in b.el("#tabs .tab[data-tab='1'] .dot").get_attribute("class"), "peer 1 green")
    # How soon (five seconds here, two in the lobby) is the tick plan's,
    # tested in tests/web/dashboard_logic_test.js.
    fake.agents[1].online = False
    b.wait(lambda: "dot crit" in b.el("#tabs .tab[data-tab='1'] .dot").get_attribute("class"), "peer 1 red")
    fake.agents[1].online = True
    b.open(base + "/#/")
    b.wait_text("#lobbySum", "2/3 online")
    fake.agents[1].online = False
    b.wait_text("#lobbySum", "1/3 online")


@flow()
def serving_agent_down(b, base, fake):
    # The page reaches the peers only through the agent that served it: while
    # that one does not answer, nothing can be told of them. In a peer's
    # view, where the serving agent's own report is asked for only every
    # fifth second, the peer is never called offline meanwhile.
    b.open(base + "/#/m/1")
    b.wait_text("#dSub", "pornit de")
    b.js("""window.__subs = []; new MutationObserver(() => window.__subs.push(document.getElementById('dSub').innerText))
        .observe(document.getElementById('dSub'), {childList: true, subtree: true, characterData: true});""")
    fake.down = True
    b.wait_text("#dSub", "stare necunoscută – nu se poate citi acum: pagina ajunge la el doar prin „birou”, care nu răspunde")
    subs = b.js("return window.__subs")
    check(not [t for t in subs if "offline" in t], "the peer called offline: %r" % subs)
    b.click("#alertBtn")
    b.wait_text("#drawerBody", "Alertele lui nu se pot citi acum: pagina ajunge la el doar prin „birou”, care nu răspunde.")
    check(b.text("#drawerBody").count("Nu răspunde, alertele lui nu se pot citi acum.") == 1, "only birou does not answer: %r" % b.text("#drawerBody"))
    shot(b, "serving-down-drawer", 360)
    b.click("#drawerClose")
    b.js("location.hash = '#/'")
    b.wait_text("#lobbySum", "0/3 online · 2 în stare necunoscută")
    b.wait(lambda: "Agentul nu răspunde" in b.text("#lobbyCards .lcard[data-agent='0']"), "the serving agent does not answer")
    b.wait(lambda: all("stare necunoscută" in c for c in texts(b, "#lobbyCards .lcard")[1:]), "the peers unknown")
    for c in texts(b, "#lobbyCards .lcard")[1:]:
        check("offline" not in c and "Verifică" not in c and "pagina ajunge la el doar prin „birou”, care nu răspunde" in c,
              "a peer while birou is down: %r" % c)
    dots = [e.get_attribute("class") for e in b.els("#tabs .tab .dot")]
    check(dots == ["dot crit", "dot dim", "dot dim"], "tab dots %r" % dots)
    shot(b, "serving-down")
    shot(b, "serving-down-phone", 360)
    # Back: the peer that answers is online again, the dead one offline.
    fake.down = False
    b.wait_text("#lobbySum", "2/3 online · total")
    check("Agentul nu răspunde" in b.text("#lobbyCards .lcard[data-agent='2']"), "laptop offline again")


@flow()
def detail_sections(b, base, fake):
    b.open(base + "/#/m/0")
    b.wait_text("#dSub", "pornit de")
    sub = b.text("#dSub")
    check("RTX 4070" in sub and "16.0 GB RAM" in sub, "subtitle %r" % sub)
    b.wait_text("#secBody", "Asistent")
    check("Testează tot calculatorul" in b.text("#secBody"), "test box in rez")
    foot = b.text("#dFoot")
    check(foot.startswith("Agentul Orvel pe pc-1 folosește") and "măsoară o dată pe secundă" in foot, "footer %r" % foot)
    v1 = b.text(".gauges")
    b.wait(lambda: b.text(".gauges") != v1, "live values change")
    shot(b, "rez")
    for sec, want in (("cpu", "fire ocupate"), ("gpu", "Merge mai încet din cauza"), ("ram", "Ce ține RAM-ul ocupat"),
                      ("disk", "Samsung SSD 980 PRO"), ("net", "deconectat"), ("sys", "Dacă merge așa o lună"),
                      ("proc", "Top procesor"), ("lim", "doar te anunță"), ("log", "Jurnal probleme")):
        b.click(".chip[data-sec='%s']" % sec)
        b.wait_text("#secBody", want)
        shot(b, sec)
    shot(b, "log-phone", 390)


@flow()
def charts_range(b, base, fake):
    b.open(base + "/#/m/0")
    b.wait(lambda: len(b.els("canvas[data-chart]")) == 3, "three charts in rez")
    check(b.js("return localStorage.getItem('orvel.range')") is None, "no stored range")
    check("on" in b.el(".rng[data-range='900']").get_attribute("class"), "15 min by default")
    blank = "return document.querySelector('canvas[data-chart=use]').toDataURL()"
    before = b.js(blank)
    b.click(".rng[data-range='300']")
    b.wait(lambda: b.js(blank) != before, "chart redrawn for 5 min")
    check(b.js("return localStorage.getItem('orvel.range')") == "300", "range stored")
    b.d.refresh()
    b.wait(lambda: b.els(".rng[data-range='300']") and "on" in b.el(".rng[data-range='300']").get_attribute("class"), "range survives a reload")


@flow()
def alerts_drawer(b, base, fake):
    install(b)
    fake.agents[1].add_alert("warn", "peer:x", "Primul")
    aid = fake.agents[1].add_alert("crit", "hot:cpu", "Procesorul e la 97°C de 1 s (limita 90°C).")
    b.open(base + "/#/alerte")
    b.wait(lambda: b.shown("#drawer"), "#/alerte opens the drawer")
    check(b.js("return location.hash") == "#/", "the address becomes #/")
    b.wait_text("#drawerBody", "Nu răspunde, alertele lui nu se pot citi acum.")
    b.wait_text("#drawerBody", "Procesorul e la 97°C")
    check("Alertă la CPU ≥ 95°C, GPU ≥ 88°C, SSD ≥ 80°C ținut 30 s" in b.text("#drawerBody"), "guard line")
    check("limita de oprire" not in b.text("#drawerBody"), "no stop limit this agent lacks")
    # The badge is drawn once every agent's answer of the tick is in.
    b.wait(lambda: b.text("#alertBadge") == "2", "badge %r" % b.text("#alertBadge"))
    b.wait(lambda: "crit" in b.el("#alertBadge").get_attribute("class"), "a critical alert: a red badge")
    check(b.js("return document.activeElement.id") == "drawerTitle", "the focus moves into the drawer")
    shot(b, "drawer")
    shot(b, "drawer-phone", 360)
    b.d.set_window_size(360, 900)
    b.wait(lambda: b.js("return window.innerWidth") <= 360, "resized")
    b.wait(lambda: b.js("const r = document.getElementById('drawer').getBoundingClientRect();"
                        "return r.left >= 0 && r.right <= document.documentElement.clientWidth"), "the drawer fits at 360 px")
    b.d.set_window_size(1280, 900)
    b.settle(1280, 900)
    # An acknowledgement the agent does not take is said, its box unticked.
    fake.agents[1].ack_busy = True
    b.expected_errors.append("/peer/1/api/alerts/ack")
    b.click("input[data-act='ack'][data-id='%d']" % aid)
    b.wait_text("#drawerBody", "Nu am putut marca „am văzut”: HTTP 503")
    b.wait(lambda: not b.el("input[data-act='ack'][data-id='%d']" % aid).is_selected(), "the box unticked")
    check(b.text("#alertBadge") == "2", "nothing acknowledged: %r" % b.text("#alertBadge"))
    shot(b, "drawer-ack-refused")
    fake.agents[1].ack_busy = False
    b.js("window.__req = []")
    b.click("input[data-act='ack'][data-id='%d']" % aid)
    b.wait(lambda: b.text("#alertBadge") == "1", "badge drops")
    check("Nu am putut marca" not in b.text("#drawerBody"), "the failure no longer said")
    b.wait(lambda: b.js("return document.activeElement.dataset.key") == "1:%d" % aid, "the focus stays on the acknowledged row")
    check("warn" in b.el("#alertBadge").get_attribute("class"), "the badge follows the worst open level")
    posts = [x for x in reqs(b) if x["m"] == "POST"]
    check([x["u"] for x in posts] == ["/peer/1/api/alerts/ack?id=%d" % aid], "one ack to peer 1: %r" % posts)
    fake.agents[0].add_alert("info", "limits", "Limitele au fost schimbate din aplicație.")
    b.wait(lambda: b.text("#alertBadge") == "2", "local alert shown")
    b.js("window.__req = []")
    b.click("#ackAllBtn")
    b.wait(lambda: not b.shown("#alertBadge"), "all seen")
    posts = sorted(x["u"] for x in reqs(b) if x["m"] == "POST")
    check(posts == ["/api/alerts/ack?id=all", "/peer/1/api/alerts/ack?id=all"], "ack all only where needed: %r" % posts)
    fake.agents[0].add_alert("info", "limits", "Limitele au fost schimbate din aplicație.")
    b.wait(lambda: b.shown("#alertBadge") and "info" in b.el("#alertBadge").get_attribute("class"), "an information alone: no red badge")
    from selenium.webdriver.common.keys import Keys
    b.el("body").send_keys(Keys.ESCAPE)
    b.wait(lambda: not b.shown("#drawer"), "Escape closes")
    check(b.js("return document.activeElement.id") == "alertBtn", "the focus back on the opener")
    b.click("#alertBtn")
    b.wait(lambda: b.shown("#drawer"), "reopened")
    # While it is open Tab and Shift+Tab go round in it, as in the editor: at
    # its ends to the browser's own controls (no element of the page has the
    # focus then), never to the page behind it.
    n = b.js("return document.querySelectorAll('#drawer button, #drawer input:not([disabled]), #drawer a[href]').length")
    for keys in ((Keys.TAB,), (Keys.SHIFT, Keys.TAB)):
        inside = 0
        for _ in range(n + 3):
            b.keys(*keys)
            where = b.js("const a = document.activeElement;"
                         "return document.getElementById('drawer').contains(a) ? 'in' : a === document.body ? 'none' : 'out'")
            check(where != "out", "%s took the focus out of the drawer: %r" % ("+".join(map(repr, keys)), b.focused()))
            inside += where == "in"
        check(inside >= n, "the focus went round the drawer: %d of %d" % (inside, n + 3))
    # A click on the page beside it (its backdrop) closes it.
    click_at(b, 20, 450)
    b.wait(lambda: not b.shown("#drawer"), "a click outside closes")


@flow()
def limits(b, base, fake):
    install(b)
    b.open(base + "/#/m/1/lim")
    b.wait_text("#secBody", "Alertă temperatură")
    b.click("button[data-act='edit']")
    b.wait_text("#editor", "Limite · mini-sufragerie")
    check(b.js("return document.getElementById('editor').open && document.getElementById('editor').contains(document.activeElement)"),
          "a modal editor with the focus inside")
    # An agent that only alerts: only what it does, no notifications.
    ed = b.text("#editor")
    for gone in ("Încetinire", "Pauză procese", "Limită de oprire", "Oprește", "Notificări"):
        check(gone not in ed, "the editor offers %r" % gone)
    check("Alertă la CPU" in ed and "Se încheie după răcire de" in ed and "Disc plin peste" in ed, ed)
    shot(b, "editor")
    shot(b, "editor-phone", 360)
    type_into(b, "#editor input[data-key='pause_gpu_temp']", "abc")
    b.click("#editor button[data-act='save']")
    b.wait_text("#edMsg", "✗ „Alertă placă video”: „abc” nu e o valoare permisă – alege între 40 și 110°C.")
    check(b.el("#editor input[data-key='pause_gpu_temp']").get_attribute("value") == "abc", "typed value kept")
    check(b.el("#editor input[data-key='pause_gpu_temp']").get_attribute("aria-invalid") == "true", "the field marked")
    check(b.js("return document.activeElement.dataset.key") == "pause_gpu_temp", "the focus on the field")
    type_into(b, "#editor input[data-key='pause_gpu_temp']", "85")
    type_into(b, "#editor input[data-key='pause_cpu_temp']", "")
    b.js("window.__req = []")
    b.click("#editor button[data-act='save']")
    b.wait_text("#edMsg", "✓ Salvat pe mini-sufragerie")
    post = [x["u"] for x in reqs(b) if x["m"] == "POST"][0]
    check(post.startswith("/peer/1/api/limits?guard=on&") and "pause_gpu_temp=85" in post and "pause_cpu_temp=auto" in post, post)
    check(fake.agents[1].cfg["pause_gpu_temp"] == "85" and fake.agents[0].cfg["pause_gpu_temp"] == "88", "only peer 1 changed")
    b.click("#editor button[data-act='defaults']")
    b.wait_text("#edMsg", "↺ Valori din orvel.conf")
    check(fake.agents[1].cfg["pause_gpu_temp"] == "88", "reset")
    check(b.el("#editor input[data-key='pause_gpu_temp']").get_attribute("value") == "88", "form reloaded")
    # A switch disables its field and keeps the typed values.
    type_into(b, "#editor input[data-key='pause_gpu_temp']", "77")
    b.click("#editor input[data-act='sw'][data-key='pause_gpu_on']")
    check(not b.el("#editor input[data-key='pause_gpu_temp']").is_enabled(), "switch off disables")
    check(b.el("#editor input[data-key='pause_gpu_temp']").get_attribute("value") == "77", "typed value survives a redraw")
    from selenium.webdriver.common.keys import Keys
    b.el("#editor button[data-act='save']").send_keys(Keys.ESCAPE)
    b.wait(lambda: not b.js("return document.getElementById('editor').open"), "Escape closes the editor")
    # The focus comes back in the dialog's close event, a task after it
    # closed: on the opener, or on the same control when a redraw replaced it.
    b.wait(lambda: b.js("return document.activeElement.dataset.act") == "edit",
           lambda: "the focus back on the opener, not %r" % b.js("const a = document.activeElement; return a.outerHTML.slice(0, 120)"))
    # Navigation closes it.
    b.click("button[data-act='edit']")
    b.wait(lambda: b.js("return document.getElementById('editor').open"), "reopened")
    b.js("location.hash = '#/m/1/log'")
    b.wait(lambda: not b.js("return document.getElementById('editor').open"), "closed on navigation")
    # The dead agent: the editor says so, no browser alert.
    b.open(base + "/#/m/2/lim")
    b.wait_text("#secBody", "Agentul nu răspunde.")
    b.click("button[data-act='edit']")
    b.wait_text("#editor", "Agentul nu răspunde sau e o versiune veche")


@flow()
def journal(b, base, fake):
    now = time.time()
    fake.agents[0].events = [
        {"t": now - 5000, "lvl": "info", "key": "agent", "ev": "start", "text": "Agentul a pornit."},
        {"t": now - 4000, "lvl": "warn", "key": "hot:cpu", "ev": "start", "text": "Procesorul e fierbinte"},
        {"t": now - 3700, "lvl": "ok", "key": "hot:cpu", "ev": "end", "text": "", "dur": 300, "peak": 93},
        {"t": now - 100, "lvl": "crit", "key": "ram", "ev": "start", "text": "RAM aproape terminat"},
    ]
    b.open(base + "/#/m/0/log")
    b.wait_text("#secBody", "2 probleme")
    t = b.text("#secBody")
    check("a durat 5m · maxim 93°C" in t.replace("\n", " "), "closed item: %r" % t)
    check("în curs" in t, "open item")
    rows = b.els(".jrow")
    check(len(rows) == 3 and "RAM aproape terminat" in rows[0].text and "Agentul a pornit." in rows[2].text, "newest first")
    check("a durat" not in rows[2].text and "în curs" not in rows[2].text, "agent items have no duration")


@flow()
def tester_panel(b, base, fake):
    install(b)
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "pornește aplicația de teste Orvel GPU în fundal")
    b.click("button[data-act='showTests']")
    b.wait(lambda: b.els("input[data-act='tick'][data-id='ai_hunt']"), "the test list from the started tester")
    b.wait_text("#secBody", "Teste placă video")
    t = b.text("#secBody")
    check("antrenare ai și calcule grele" in t.lower(), "grouped by category")
    hunt = b.el("input[data-act='tick'][data-id='ai_hunt']")
    check(not hunt.is_selected(), "an untouched box ticks all but ai_hunt")
    b.click("input[data-act='tick'][data-id='g_cache']")
    b.wait(lambda: b.js("return localStorage.getItem('orvel-tl-gpu')") is not None, "ticks stored")
    b.d.refresh()
    b.wait(lambda: b.els("input[data-act='tick'][data-id='g_cache']"), "the test list after a reload")
    check(not b.el("input[data-act='tick'][data-id='g_cache']").is_selected(), "ticks survive a reload")
    fake.agents[0].tester_on = True
    b.click("button[data-act='startPicked']")
    b.accept_confirm("Pornesc testele bifate?")
    b.wait_text("#secBody", "Test în curs · pasul 1 din 10: Viteza plăcii video")
    check(not b.el("button[data-act='startPicked']").is_enabled() and not b.el("button[data-act='startAll']").is_enabled(),
          "both start buttons disabled while running")
    post = [x["u"] for x in reqs(b) if x["m"] == "POST" and "start" in x["u"]]
    check(post == ["/api/gputest/start?preset=lista&tests=g_perf%2Cg_cuda%2Cg_tensor%2Cg_vram%2Cg_pcie%2Cg_artefacte%2Cg_iso%2Cai_cublas%2Cai_fp16%2Cai_fp32"],
          "start: %r" % post)
    shot(b, "tester-running")
    b.js("window.__req = []")
    b.click("button[data-act='stopTests']")
    b.wait_text("#secBody", "Ultimul test s-a terminat")
    b.wait(lambda: reqs(b, lambda u: u.endswith("/api/gpucores")), "running -> done reloads the core data")


@flow()
def core_map(b, base, fake):
    install(b)
    fake.agents[0].cores = hostile_cores()
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "Nucleele plăcii video (SM)")
    t = b.text("#secBody")
    check("2 nuclee cu erori" in t and "8 nuclee" in t, "core tags: %r" % t[:400])
    check(b.js("return window.__notes.length") == 0, "no notification on the first look")
    bad = [e.text for e in b.els(".smgrid .sm.bad")]
    check(bad == ["3", "7"], "red SMs %r" % bad)
    check("!" in b.el(".chip[data-sec='gpu']").text, "the gpu chip's mark")
    b.click(".smgrid .sm.bad")
    b.wait_text("#secBody", "Nucleul 3 (GPC0 / TPC1 / SM1)")
    b.click("tr[data-act='group']")
    b.wait(lambda: b.els(".record a"), "a group's record")
    links = [a.get_attribute("href") for a in b.els(".record a")]
    check(links == ["http://localhost:7880/#report=2024-01-02-10-00-00", "http://localhost:7880/#report=2024-01-01-10-00-00"], links)
    shot(b, "cores")
    # A new incident after the count is stored raises one notification.
    c = fake.agents[0].cores
    c["incidents"].append(dict(c["incidents"][0], t=time.time(), sm=5))
    b.js("location.reload()")
    b.wait_text("#secBody", "3 nuclee cu erori")
    b.wait(lambda: b.js("return window.__notes.length") == 1, "one notification")
    note = b.js("return window.__notes[0]")
    # The new record holds 5 wrong results: the news counts them.
    check(note["title"] == "Orvel: erori pe placa video" and note["body"] == "Nucleul 5 – 5 erori noi", note)
    b.js("window.__req = []")
    b.click("button[data-act='reset'][data-dev='gpu']")
    b.accept_confirm("Ștergi toate erorile memorate")
    b.wait_text("#secBody", "fără erori")
    check(reqs(b, lambda u: u == "/api/gpucores/reset"), "reset posted")
    check(fake.agents[0].cores["incidents"], "the files keep the incidents")


@flow()
def cpu_ram_disk_panels(b, base, fake):
    install(b)
    fake.agents[0].cores = hostile_cores()
    b.open(base + "/#/m/0/cpu")
    b.wait_text("#secBody", "Nucleele procesorului · teste")
    check([e.get_attribute("class") for e in b.els(".smgrid .sm")] == ["sm good", "sm good", "sm bad", "sm good"], "thread colours")
    b.click(".smgrid .sm.bad")
    b.wait_text("#secBody", "Firul 2 · nucleul fizic 2 (fire: 2, 3)")
    check("Blocarea unui fir nu e disponibilă în Orvel Monitor." in b.text("#secBody"), "platform text")
    b.js("window.__req = []")
    b.click("button[data-act='reset'][data-dev='cpu']")
    b.accept_confirm("procesor")
    b.wait_text("#secBody", "fără erori")
    check(reqs(b, lambda u: u == "/api/gpucores/reset?dev=cpu"), "cpu reset posted")
    b.click(".chip[data-sec='ram']")
    b.wait_text("#secBody", "8.0 GB × 2 treceri · scriere 20.5 GB/s · verificare 18.3 GB/s")
    check("4 erori memorate" in b.text("#secBody"), "ram tag")
    # A reset hides the test that found the errors with them.
    b.click("button[data-act='reset'][data-dev='ram']")
    b.accept_confirm("RAM")
    b.wait(lambda: "Niciun test RAM de la ultimul reset (" in panel(b, "Test RAM"), "nothing since the RAM reset")
    check("erori" not in panel(b, "Test RAM") and green_no_errors(b) == 0, "the RAM panel after its reset: %r" % panel(b, "Test RAM"))
    shot(b, "ram-after-reset")
    b.click(".chip[data-sec='disk']")
    b.wait_text("#secBody", "scriere 1.50 GB/s · citire 2.25 GB/s · 45.0k citiri mici/s")
    shot(b, "disk-tests")
    b.click("button[data-act='reset'][data-dev='disk']")
    b.accept_confirm("disc")
    b.wait(lambda: "Niciun disc testat de la ultimul reset (" in panel(b, "Rezultate teste discuri"), "nothing since the disk reset")
    check("Disc /home" not in panel(b, "Rezultate teste discuri"), "the disk panel after its reset")


def run_events(sms, faulty, verdict=None):
    """A per-SM run's events as the tester keeps them; the summary when ended."""
    ev = [{"n": 0, "s": -1, "t": 0.0, "d": {"ev": "run", "id": "r1", "plan": [ISO_STEP]}},
          {"n": 1, "s": 0, "t": 0.5, "d": {"ev": "step", "id": "g_iso", "label": "Nuclee", "est_s": 91, "clock": 0}}]
    for sm in range(sms):
        ev.append({"n": len(ev), "s": 0, "t": 1.0 + sm * 5, "d": {"ev": "iso", "kind": "alu", "sm": sm,
                                                                   "mismatch": 6936 if sm == faulty else 0}})
    if verdict:
        bad = {str(faulty): {"mismatch": 6936, "crash": 0}} if verdict == "fail" and faulty >= 0 else {}
        ev.append({"n": len(ev), "s": -1, "t": 91.0, "d": {"ev": "summary", "verdict": verdict, "reason": "", "bad_sms": bad}})
    return ev


ISO_STEP = {"id": "g_iso", "label": "Nuclee", "group": "isolate", "est_s": 91, "clock": 0}


@flow()
def run_verdict_and_full_core_map(b, base, fake):
    a = fake.agents[0]
    a.tester_on = True
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": [], "xid": [],
               "incidents": [{"t": time.time() - 60, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch",
                              "n": 6936, "test": "og_alu"}]}
    plan = [ISO_STEP]
    # Half-way through its only step the progress moves with the step's time.
    a.tester_state = {"status": "running", "id": "r1", "step": 0, "plan": plan, "all_events": run_events(9, 3)[:8]}
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "Test în curs · pasul 1 din 1")
    b.wait(lambda: b.js("return parseFloat(document.querySelector('.trun .fill').style.width)") > 20, "the bar moves in the step")
    check("rămas ~1 min 3 s" in b.text("#secBody") or "rămas ~" in b.text("#secBody"), "time left")
    a.tester_state = {"status": "done", "id": "r1", "step": 0, "plan": plan, "all_events": run_events(16, 3, "fail")}
    b.wait_text("#secBody", "Ultimul test: PROBLEME")
    # One tile per SM of the card (16 from the tester), SM 3 red, the tested ones green.
    b.wait(lambda: len(b.els(".smgrid .sm")) == 16, "16 SM tiles")
    check([e.text for e in b.els(".smgrid .sm.bad")] == ["3"], "SM 3 red")
    check(len(b.els(".smgrid .sm.good")) == 15, "tested SMs green")
    t = b.text("#secBody")
    check("16 nuclee" in t and "nucleul 3 cu erori" in t and "Harta nucleelor lipsește" in t, t[:500])
    check("Harta nucleelor”" not in t, "no advice for an action that does not exist")
    shot(b, "verdict-cores")
    shot(b, "verdict-cores-phone", 360)
    for v, tag in (("pass", "TRECUT"), ("stopped", "OPRIT")):
        a.tester_state = {"status": "done", "id": "r-" + v, "plan": plan, "all_events": run_events(0, -1, v)}
        b.wait_text("#secBody", "Ultimul test: " + tag)
    check(b.els(".trun a[href='http://localhost:7880/']"), "this machine's tester linked")
    # A peer's tester is not on this browser's localhost.
    p = fake.agents[1]
    p.tester_on = True
    p.tester_state = {"status": "done", "id": "r1", "plan": plan, "all_events": run_events(0, -1, "pass")}
    b.open(base + "/#/m/1/gpu")
    b.wait_text("#secBody", "rezultatele complete sunt în Orvel GPU, pe mini-sufragerie")
    check(not b.els("#secBody a[href^='http://localhost']"), "no link to the viewer's own localhost")


@flow()
def no_data_no_reassurance(b, base, fake):
    fake.agents[0].measured_w = 0  # nothing measured
    b.open(base + "/#/m/0")
    b.wait_text("#secBody", "Discuri")
    tiles = texts(b, ".tiles .tile.link")
    check(any("fără date SMART" in x for x in tiles) and not any("Sănătoase" in x for x in tiles), "disks: %r" % tiles)
    check(any("Sistem" in x and "fără date" in x for x in tiles) and not any("Liniștit" in x for x in tiles), "system: %r" % tiles)
    check(not any(" 1 discuri" in x for x in tiles), "plurals: %r" % tiles)
    b.wait_text(".gauges", "măsurat: fără date")
    # Emoji are drawn as the page's own icons.
    emoji = "return /[\\u{1F300}-\\u{1FAFF}\\u{23F8}\\u{26D4}]/u.test(document.body.innerText)"
    for sec in ("rez", "lim", "log", "gpu", "disk", "cpu"):
        b.js("location.hash = '#/m/0/%s'" % sec)
        b.wait(lambda: b.js("return document.querySelector('#chips .chip.on').dataset.sec") == sec, sec)
        b.wait(lambda: b.text("#secBody"), "section drawn")
        check(not b.js(emoji), "emoji in %s: %r" % (sec, b.text("#secBody")[:300]))
        for w in (360, 768):
            b.d.set_window_size(w, 900)
            b.wait(lambda: b.js("return window.innerWidth") <= w, "resized")
            # Once the page has redrawn for the new width.
            b.wait(lambda: b.js("return document.documentElement.scrollWidth <= window.innerWidth"), "sideways scroll in %s at %d px" % (sec, w))
            b.wait(lambda: b.js("return [...document.querySelectorAll('.tbl td.num')].every(e => { const r = document.createRange();"
                  " r.selectNodeContents(e); return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size <= 1; })"),
                   "a number wraps in %s at %d px" % (sec, w))
        b.d.set_window_size(1280, 900)
    b.d.set_window_size(768, 900)
    b.wait(lambda: "more-right" in b.el("#chips").get_attribute("class"), "a cue for more chips at 768 px")
    shot(b, "chips-tablet", 768)
    b.d.set_window_size(1280, 900)
    # Free space is what users can write; the bar is df's percentage.
    fake.agents[0].fs_df = {"avail": 225e9, "used_pct": 53}
    # Texts of things this agent does not do or has not done.
    b.js("location.hash = '#/m/0/cpu'")
    b.wait_text("#secBody", "Frecvențe posibile")
    check("– – –" not in b.text("#secBody"), "no frequency range without data")
    b.wait_text("#secBody", "Apasă pe un fir pentru detalii.")
    check("tăiat = blocat" not in b.text("#secBody") and "blocare" not in b.text("#secBody"), "no thread blocking offered")
    b.js("location.hash = '#/m/0/ram'")
    b.wait_text("#secBody", "Niciun test RAM încă.")
    b.js("location.hash = '#/m/0/disk'")
    b.wait_text("#secBody", "250.0 GB din 500.0 GB (53%) · liber 225.0 GB")
    check(b.js("return parseFloat(document.querySelector('.fsrow .fill').style.width)") == 53, "the bar at df's percentage")
    shot(b, "disk-phone", 360)


@flow()
def offline_machine_kept_greyed(b, base, fake):
    b.open(base + "/#/m/1")
    b.wait_text("#dSub", "pornit de")
    fake.agents[1].online = False
    b.wait_text("#dSub", "văzut ultima dată")
    check("stale" in b.el("#secBody").get_attribute("class") and "Asistent" in b.text("#secBody"), "last values greyed")
    shot(b, "offline")
    shot(b, "offline-phone", 360)


@flow()
def hostile_text(b, base, fake):
    fake.agents[0].proc_name = fa.HOSTILE
    fake.agents[0].add_alert("warn", "x", fa.HOSTILE)
    fake.agents[1].name = fa.HOSTILE
    fake.agents[0].cores = hostile_cores()
    b.open(base + "/#/m/0/proc")
    b.wait_text("#secBody", fa.HOSTILE)
    b.click(".chip[data-sec='disk']")
    b.wait_text("#secBody", fa.HOSTILE)
    b.click(".chip[data-sec='gpu']")
    b.wait_text("#secBody", "Nucleele plăcii video")
    b.click(".smgrid .sm[data-core='7']")
    b.wait_text("#secBody", fa.HOSTILE)
    b.click("#alertBtn")
    b.wait_text("#drawerBody", fa.HOSTILE)
    check(fa.HOSTILE in b.text("#tabs"), "peer name as text")
    check(b.js("return window.__x") is None, "no markup ran")
    check(not b.els("main img, #drawer img, #tabs img"), "no element from a text")


# ---- what the boxes and core map say about the tester's runs -----------------

CPU_STEP = {"id": "cpu_mix", "label": "Procesor: stres toate nucleele", "group": "cpu", "est_s": 185, "clock": 0}
DISK_STEP = {"id": "d_0", "label": "Disc /home", "group": "disk", "est_s": 20, "clock": 0}
MIXED_PLAN = [ISO_STEP, CPU_STEP, DISK_STEP]
KILLED = {"step": "cpu_mix", "sm": -1, "msg": "test process ended unexpectedly (code 137)"}


def ended_run(agent, rid, plan, steps, summary, started=None):
    """The tester's state after a run of `plan` whose steps `steps` ran."""
    ev = [{"n": 0, "s": -1, "t": 0.0, "d": {"ev": "run", "id": rid, "plan": plan, "started": started or time.time() - 300}}]
    for k in steps:
        ev.append({"n": len(ev), "s": k, "t": 1.0 + k, "d": {"ev": "step", "id": plan[k]["id"], "label": plan[k]["label"]}})
    ev.append({"n": len(ev), "s": -1, "t": 99.0, "d": dict({"ev": "summary", "reason": ""}, **summary)})
    agent.tester_on = True
    agent.tester_state = {"status": "done", "id": rid, "step": len(plan) - 1, "plan": plan, "all_events": ev}


def core_tags(b):
    """The tags in the title of the GPU core map, as one text."""
    return b.js("""const c = [...document.querySelectorAll('#secBody .card')].find(e => /^Nucleele plăcii video/.test(e.innerText));
        return c ? [...c.querySelectorAll('.ctitle .tag')].map(t => t.innerText).join(' | ') : ''""")


def go(b, sec):
    b.js("location.hash = '#/m/0/%s'" % sec)
    b.wait(lambda: b.js("return (document.querySelector('#chips .chip.on') || {dataset: {}}).dataset.sec") == sec, "section " + sec)


@flow()
def box_after_unrelated_run(b, base, fake):
    a = fake.agents[0]
    ended_run(a, "r1", MIXED_PLAN, [0], {"verdict": "fail", "bad_sms": {"3": {"mismatch": 4930, "crash": 0}}})
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "Ultimul test: PROBLEME – nucleul 3: 4")
    check("930 de rezultate greșite" in b.text("#secBody"), "what failed: %r" % b.text("#secBody")[-300:])
    # The processor and disk boxes were not in that run: no verdict of it.
    for sec in ("cpu", "disk"):
        go(b, sec)
        b.wait_text("#secBody", "Ultimul test s-a terminat")
        t = b.text("#secBody")
        check("PROBLEME" not in t and "TRECUT" not in t and "Ultimul test:" not in t, "%s box after a GPU run: %r" % (sec, t[-400:]))
        if sec == "cpu":
            shot(b, "box-unrelated-run")
            shot(b, "box-unrelated-run-phone", 360)
    # A disk-only run that passed says nothing in the card's box.
    ended_run(a, "r2", MIXED_PLAN, [2], {"verdict": "pass"})
    b.wait_text("#secBody", "Ultimul test: TRECUT · nicio eroare găsită")
    # The box of the whole computer names what that run tested, and when.
    go(b, "rez")
    b.wait_text("#secBody", "Ultimul test (Disc /home, ")
    line = b.text(".trun.verdict[data-verdict='all']")
    check(line.split("\n")[0].endswith("): TRECUT · nicio eroare găsită"), "the whole computer's box: %r" % line)
    shot(b, "box-disk-run-rez")
    shot(b, "box-disk-run-rez-phone", 360)
    go(b, "gpu")
    b.wait_text("#secBody", "Ultimul test s-a terminat")
    check("TRECUT" not in b.text("#secBody"), "the card's box after a disk run: %r" % b.text("#secBody")[-300:])


@flow()
def never_tested_card(b, base, fake):
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "Nucleele plăcii video (SM)")
    t = core_tags(b)
    check(t == "netestat încă", "before the tester answered: %r" % t)
    b.click("button[data-act='showTests']")
    b.wait(lambda: len(b.els(".smgrid .sm")) == 16, "the card's 16 SMs")
    t = core_tags(b)
    check(t == "16 nuclee | netestat încă", "a card never tested: %r" % t)
    check(len(b.els(".smgrid .sm.untested")) == 16, "grey tiles")
    shot(b, "never-tested-card")
    shot(b, "never-tested-card-phone", 360)


@flow()
def killed_processor_test(b, base, fake):
    ended_run(fake.agents[0], "r1", MIXED_PLAN, [1], {"verdict": "fail", "crashes": 1, "crash_list": [KILLED]})
    b.open(base + "/#/m/0/cpu")
    b.wait_text("#secBody", "„Procesor: stres toate nucleele” s-a oprit brusc: procesul testului s-a încheiat cu codul 137.")
    b.wait_text("#secBody", "Ultimul test: PROBLEME – „Procesor: stres toate nucleele” s-a oprit brusc")
    t = b.text("#secBody")
    check("testul s-a oprit brusc" in t and "netestat încă" not in t, "the processor panel names the crash: %r" % t[-600:])
    shot(b, "killed-cpu-test")
    go(b, "gpu")
    b.wait_text("#secBody", "Ultimul test s-a terminat")
    check("blocat placa" not in b.text("#secBody") and "PROBLEME" not in b.text("#secBody"), "not the card's crash")


@flow()
def all_sm_test_tests_every_core(b, base, fake):
    # The all-SM test alone, after a reset, with SM 3 faulty: it tested every
    # SM, so the others are green, as on the tester's page.
    a = fake.agents[0]
    now = time.time()
    a.cores = {"smmap": "", "reset": now - 600, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": [], "xid": [],
               "incidents": [{"t": now - 60, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch", "n": 4930,
                              "test": "Nuclee CUDA: calcule mixte"}]}
    plan = [{"id": "alu", "label": "Nuclee CUDA: calcule mixte", "group": "cores", "est_s": 94, "clock": 0}]
    ev = [{"n": 0, "s": -1, "t": 0.0, "d": {"ev": "run", "id": "r1", "plan": plan, "started": now - 300}},
          {"n": 1, "s": 0, "t": 0.5, "d": {"ev": "step", "id": "alu", "label": plan[0]["label"], "est_s": 94, "clock": 0}},
          {"n": 2, "s": 0, "t": 50.0, "d": {"ev": "tick", "kind": "alu", "mismatch": 4930, "bad": {"3": 4930}}},
          {"n": 3, "s": 0, "t": 90.0, "d": {"ev": "step_end", "id": "alu", "status": "ok"}},
          {"n": 4, "s": -1, "t": 91.0, "d": {"ev": "summary", "verdict": "fail", "reason": "",
                                             "bad_sms": {"3": {"mismatch": 4930, "crash": 0}}}}]
    a.tester_on = True
    a.tester_state = {"status": "done", "id": "r1", "plan": plan, "all_events": ev}
    b.open(base + "/#/m/0/gpu")
    b.wait(lambda: len(b.els(".smgrid .sm.good")) == 15, "the tested SMs green")
    check([e.text for e in b.els(".smgrid .sm.bad")] == ["3"], "SM 3 red")
    check(not b.els(".smgrid .sm.untested"), "no SM untested")
    t = core_tags(b)
    check(t.startswith("16 nuclee | nucleul 3 cu erori"), "tags: %r" % t)
    shot(b, "all-sm-test")
    shot(b, "all-sm-test-phone", 360)


@flow()
def cores_tested_since_the_reset(b, base, fake):
    # The last run tested the processor alone; the card was tested whole by
    # earlier runs the dashboard never saw, SM 3 faulty. The tester's results
    # that the agent passes on tell: a result of an all-SM test from before
    # the card's reset makes no SM green, one from after it every other SM.
    # The processor, RAM and disk panels take no GPU result for their own.
    a = fake.agents[0]
    now = time.time()

    def record(t, kind):
        return {"t": t, "run": "r0", "step": "Nuclee CUDA: calcule mixte",
                "r": {"ev": "result", "kind": kind, "mismatch": 0, "sms_seen": 16}}

    a.cores = {"smmap": "", "reset": now - 1000, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "xid": [],
               "results": [record(now - 1500, "alu")],
               "incidents": [{"t": now - 600, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch", "n": 4930,
                              "test": "Nuclee CUDA: calcule mixte"}]}
    ended_run(a, "r2", [CPU_STEP], [0], {"verdict": "pass"}, started=now - 200)
    b.open(base + "/#/m/0/gpu")
    b.wait(lambda: len(b.els(".smgrid .sm")) == 16 and b.els(".smgrid .sm.bad"), "the card's 16 SMs")
    check(len(b.els(".smgrid .sm.untested")) == 15, "a test before the reset: %r" % core_tags(b))
    a.cores["results"].append(record(now - 600, "isolate_alu"))
    b.d.refresh()
    b.wait(lambda: len(b.els(".smgrid .sm.good")) == 15, "the SMs tested since the reset green")
    check([e.text for e in b.els(".smgrid .sm.bad")] == ["3"], "SM 3 red")
    check(core_tags(b).startswith("16 nuclee | nucleul 3 cu erori"), "tags: %r" % core_tags(b))
    shot(b, "cores-tested-since-reset")
    go(b, "cpu")
    b.wait_text("#secBody", "Nucleele procesorului · teste")
    tags = b.js("""return [...[...document.querySelectorAll('#secBody .card')].find(e => /^Nucleele procesorului/.test(e.innerText))
        .querySelectorAll('.ctitle .tag')].map(t => t.innerText).join(' | ')""")
    check(tags == "4 fire | netestat încă" and not b.els(".smgrid .sm.good"), "the processor panel: %r" % tags)
    go(b, "ram")
    b.wait_text("#secBody", "Niciun test RAM încă.")
    go(b, "disk")
    b.wait_text("#secBody", "Niciun disc testat încă.")


# The words of the incident tables that a line break cuts in two.
BROKEN_WORDS = """
const out = [];
for (const c of document.querySelectorAll('#secBody .tbl.groups th, #secBody .tbl.groups td')) {
  if (!c.offsetParent) continue;
  const w = document.createTreeWalker(c, NodeFilter.SHOW_TEXT);
  for (let n; (n = w.nextNode());) {
    for (const m of n.data.matchAll(/\\S+/g)) {
      const r = document.createRange();
      r.setStart(n, m.index);
      r.setEnd(n, m.index + m[0].length);
      if (new Set([...r.getClientRects()].map(x => Math.round(x.top))).size > 1) out.push(m[0]);
    }
  }
}
return out;"""


def whole_words(b):
    """At phone and desktop width the incident tables keep every word whole
    and the page does not scroll sideways."""
    check(b.els("#secBody .tbl.groups"), "an incident table")
    for w in (360, 1280):
        b.d.set_window_size(w, 900)
        b.wait(lambda: b.js("return window.innerWidth") <= w, "resized")
        b.wait(lambda: b.js("return document.documentElement.scrollWidth <= window.innerWidth"),
               lambda: "sideways scroll at %d px: %r" % (w, b.js("return document.documentElement.scrollWidth")))
        b.wait(lambda: b.js(BROKEN_WORDS) == [], lambda: "words broken at %d px: %r" % (w, b.js(BROKEN_WORDS)))
        check(b.js("return [...document.querySelectorAll('#secBody .tbl.groups')].every(t => t.parentNode.scrollWidth <= t.parentNode.clientWidth)"),
              "an incident table scrolls sideways at %d px" % w)
        shown = b.js("return [...document.querySelectorAll('#secBody .tbl.groups td.msg')].filter(e => e.offsetParent).map(e => e.innerText)")
        rows = len(b.els("#secBody .tbl.groups tr.grow-row:not(.gmsg)"))
        check(len(shown) == rows and all(shown), "each message shown once at %d px: %r" % (w, shown))
    b.d.set_window_size(1280, 900)
    b.settle(1280, 900)


@flow()
def crash_without_unit_stays(b, base, fake):
    # A processor test killed by the system, then another run: the crash
    # stays in the incident file, without a thread, and the panel keeps it
    # with its date among the errors without a number; the card's crash
    # that named no SM likewise, never as a tile.
    a = fake.agents[0]
    now = time.time()
    # The records' times scaled into today, in the order they keep.
    scale = within_today(now, 900) / 900
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "xid": [],
               "results": [{"t": now - 900 * scale, "run": "r0", "step": "Procesor: fiecare nucleu singur",
                            "r": {"ev": "result", "kind": "cpu_single_mix", "threads": 4, "mismatch": 0}}],
               "incidents": [
                   {"t": now - 600 * scale, "src": "run", "run": "r1", "dev": "cpu", "kind": "crash", "n": 0,
                    "test": "Procesor: stres pe toate nucleele", "msg": "test process ended unexpectedly (code 137)"},
                   {"t": now - 300 * scale, "src": "run", "run": "r2", "kind": "crash", "n": 0, "test": "Viteza plăcii video",
                    "clk": 2490, "temp": 71, "power": 400, "msg": "CUDA_ERROR_LAUNCH_FAILED"}]}
    plan = [{"id": "perf", "label": "Viteza plăcii video", "group": "perf", "est_s": 8, "clock": 0}]
    ended_run(a, "r3", plan, [0], {"verdict": "pass"})
    b.open(base + "/#/m/0/cpu")
    b.wait_text("#secBody", "Erori pe locuri fără număr:")
    card = b.js("""return [...document.querySelectorAll('#secBody .card')].find(e => /^Nucleele procesorului/.test(e.innerText)).innerText""")
    tags = b.js("""return [...[...document.querySelectorAll('#secBody .card')].find(e => /^Nucleele procesorului/.test(e.innerText))
        .querySelectorAll('.ctitle .tag')].map(t => t.innerText).join(' | ')""")
    check(tags == "4 fire | testul s-a oprit brusc", "the processor panel's tags: %r" % tags)
    check("procesul testului s-a încheiat cu codul 137" in card and "azi" in card and "s-a oprit brusc" in card,
          "the crash with its date and reason: %r" % card)
    check("blocat testul" not in card and "Blocare" not in card, "\"blocare\" is the card's: %r" % card)
    check("test process" not in card, "no English: %r" % card)
    check(len(b.els(".smgrid .sm")) == 4, "one tile per thread, none for the crash")
    whole_words(b)
    shot(b, "crash-without-unit")
    shot(b, "crash-without-unit-phone", 360)
    go(b, "gpu")
    b.wait_text("#secBody", "Erori pe locuri fără număr: placa, fără nucleu anume")
    check(core_tags(b).startswith("16 nuclee | erori fără număr de nucleu"), "the card's tags: %r" % core_tags(b))
    check(not b.els(".smgrid .sm.bad"), "no SM blamed")
    b.click("a[data-core='loc:']")
    b.wait_text("#secBody", "Placa, fără nucleu anume")
    check("Viteza plăcii video" in b.text("#secBody"), "its group: %r" % b.text("#secBody")[-500:])
    whole_words(b)
    shot(b, "card-crash-without-sm")
    shot(b, "card-crash-without-sm-phone", 360)


def panel(b, title):
    """The text of the card whose text starts with `title`."""
    return b.js("""const c = [...document.querySelectorAll('#secBody .card')].find(e => e.innerText.startsWith(arguments[0]));
        return c ? c.innerText : ''""", title)


def green_no_errors(b):
    return b.js("""return [...document.querySelectorAll('#secBody .ok')].filter(e => e.innerText.includes('fără erori')).length""")


@flow()
def crash_after_clean_result(b, base, fake):
    # A RAM test and a test of /home killed after their clean results: the
    # crash is the last test, the clean result an earlier one, and nothing
    # says "fără erori" in green while the crash is on record.
    a = fake.agents[0]
    now = time.time()
    # The records' times scaled into today, in the order they keep.
    scale = within_today(now, 900) / 900
    killed = "test process ended unexpectedly (code 137)"
    said = "s-a oprit brusc – procesul testului s-a încheiat cu codul 137"
    disk = {"ev": "result", "kind": "disk", "path": "/home", "label": "Disc /home", "tested_mb": 4096, "errors": 0,
            "write_gbps": 1.5, "read_gbps": 2.25, "iops_4k": 45000, "lat_ms": 0.1, "error": ""}
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "xid": [],
               "results": [{"t": now - 900 * scale, "run": "r0", "step": "RAM: 1 trecere",
                            "r": {"ev": "result", "kind": "ram", "tested_mb": 8192, "passes": 1, "write_gbps": 20.5,
                                  "verify_gbps": 18.25, "errors": 0}},
                           {"t": now - 800 * scale, "run": "r0", "step": "Disc /home", "r": disk}],
               "incidents": [{"t": now - 600 * scale, "src": "run", "run": "r1", "dev": "ram", "kind": "crash", "n": 0,
                              "test": "RAM: 1 trecere", "msg": killed},
                             {"t": now - 500 * scale, "src": "run", "run": "r1", "dev": "disk", "kind": "crash", "n": 0,
                              "test": "Disc /home", "msg": killed}]}
    for sec, title in (("ram", "Test RAM"), ("disk", "Rezultate teste discuri")):
        b.open(base + "/#/m/0/" + sec)
        b.wait(lambda: "Ultimul test (azi" in panel(b, title), "the %s panel" % sec)
        t = panel(b, title)
        tags = b.js("""return [...[...document.querySelectorAll('#secBody .card')].find(e => e.innerText.startsWith(arguments[0]))
            .querySelectorAll('.ctitle .tag')].map(t => t.innerText).join(' | ')""", title)
        check(tags == "testul s-a oprit brusc", "the %s panel's tags: %r" % (sec, tags))
        check(said in t and t.index(said) < t.index("Testul dinainte (azi"), "the crash, then the earlier result: %r" % t)
        check("GB · scriere 1.50 GB/s" in t if sec == "disk" else "8.0 GB × 1 trecere" in t, "the result's size: %r" % t)
        check(green_no_errors(b) == 0, "a green \"fără erori\" beside the crash: %r" % t)
        shot(b, "crash-after-result-" + sec)
        shot(b, "crash-after-result-%s-phone" % sec, 360)
    # A RAM reset whose only test had crashed: a test ran, nothing since.
    a.cores["results"] = a.cores["results"][1:]
    go(b, "ram")
    b.wait(lambda: "Testul dinainte" not in panel(b, "Test RAM") and said in panel(b, "Test RAM"), "the crash alone")
    b.click("button[data-act='reset'][data-dev='ram']")
    b.accept_confirm("RAM")
    b.wait(lambda: "Niciun test RAM de la ultimul reset (azi " in panel(b, "Test RAM"), "nothing since the reset")
    check("încă" not in panel(b, "Test RAM"), "none yet after a test: %r" % panel(b, "Test RAM"))


@flow()
def capped_run_errors(b, base, fake):
    # A run that kept only part of its errors marks the records past its
    # limit: the SM's window says that the stored count is part of the
    # run's, in the tester page's words; an SM of another run does not.
    a = fake.agents[0]
    now = time.time()
    rec = {"src": "run", "run": "r1", "kind": "mismatch", "test": "Nuclee CUDA: calcule mixte"}
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": [], "xid": [],
               "incidents": [dict(rec, t=now - 400, sm=3, n=18000), dict(rec, t=now - 300, sm=3, n=6, capped=True),
                             dict(rec, t=now - 200, sm=9, n=2, capped=True), dict(rec, t=now - 100, sm=5, n=1, run="r2")]}
    b.open(base + "/#/m/0/gpu")
    b.wait(lambda: len(b.els(".smgrid .sm.bad")) == 3, "three red SMs")
    b.click("button[data-act='core'][data-core='3']")
    b.wait_text("#secBody", "Nucleul 3")
    note = b.js("return (document.querySelector('#secBody [data-capped]') || {}).innerText || ''")
    check(note == ("Numărul de aici e doar o parte din cel al testului: testul a dat mai multe erori decât se memorează "
                   "pentru un test. Raportul lui le numără pe toate."), "SM 3: %r" % note)
    shot(b, "capped-core")
    shot(b, "capped-core-phone", 360)
    b.click("button[data-act='core'][data-core='5']")
    b.wait_text("#secBody", "Nucleul 5")
    check(not b.els("#secBody [data-capped]"), "SM 5's run kept all its errors")
    # The processor, the RAM and the disks share one limit: r3 passed it on
    # the RAM, so what thread 1 and the disk hold of r3 is part of it too;
    # thread 2's run r4 kept all.
    cpu = {"src": "run", "test": "Procesor: stres pe toate nucleele", "dev": "cpu", "kind": "mismatch"}
    a.cores["incidents"] += [dict(cpu, t=now - 90, cpu=1, run="r3", n=2), dict(cpu, t=now - 80, cpu=2, run="r4", n=1),
                             {"t": now - 70, "src": "run", "run": "r3", "dev": "ram", "kind": "ram", "n": 4, "test": "RAM", "capped": True},
                             {"t": now - 60, "src": "run", "run": "r3", "dev": "disk", "kind": "disk", "n": 1, "test": "Disc /home"}]
    one = note
    go(b, "cpu")
    b.wait(lambda: len(b.els(".smgrid .sm.bad")) == 2, "two red threads")
    b.click("button[data-act='thread'][data-cpu='1']")
    b.wait_text("#secBody", "Firul 1")
    note = b.js("return (document.querySelector('#secBody [data-capped]') || {}).innerText || ''")
    check(note == one, "thread 1: %r" % note)
    shot(b, "capped-thread")
    b.click("button[data-act='thread'][data-cpu='2']")
    b.wait_text("#secBody", "Firul 2")
    check(not b.els("#secBody [data-capped]"), "thread 2's run kept all its errors")
    for sec, title in (("ram", "Test RAM"), ("disk", "Rezultate teste discuri")):
        go(b, sec)
        b.wait(lambda: one in panel(b, title), "the note in the %s panel" % sec)
        t = panel(b, title)
        check(t.index(one) < t.index("De câte ori"), "the note above the %s table: %r" % (sec, t))
        shot(b, "capped-" + sec)
    shot(b, "capped-disk-phone", 360)


@flow()
def core_memory_keeps_every_unit(b, base, fake):
    # One SM 9 record, then thousands of SM 3 records of two runs: the answer
    # holds only SM 3's newest records, its "units" every unit since the
    # reset. SM 9 stays red with its own date and count, the same on its
    # tile's title and in its window; the tables say they hold only the
    # newest records; the capped note only for SM 3, whose run dropped some.
    a = fake.agents[0]
    now = time.time()
    start = now - within_today(now, 3600)
    rec = {"src": "run", "kind": "mismatch", "test": "Nuclee CUDA: calcule mixte"}
    sm9 = dict(rec, t=start, run="r1", sm=9, n=152)
    sm3 = [dict(rec, t=start + 60 + k * 0.1, run="r2" if k < 3000 else "r3", sm=3, n=13) for k in range(6000)]
    units = fa.units_of([sm9] + sm3)
    for u in units:
        if u.get("sm") == 3:
            u["partial_runs"] = ["r3"]
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": [], "xid": [],
               "incidents": sm3[-5000:], "units": units}
    b.open(base + "/#/m/0/gpu")
    b.wait(lambda: [e.text for e in b.els(".smgrid .sm.bad")] == ["3", "9"], "SM 3 and SM 9 red")
    check("2 nuclee cu erori" in core_tags(b), "tags: %r" % core_tags(b))
    title = b.el("button[data-act='core'][data-core='9']").get_attribute("title")
    check(title == "SM 9 · 152 de rezultate greșite", "SM 9's title: %r" % title)
    b.click("button[data-act='core'][data-core='9']")
    b.wait_text("#secBody", "Nucleul 9")
    count = b.js("return (document.querySelector('#secBody [data-count]') || {}).innerText || ''")
    check(count == "152 de rezultate greșite" and title.endswith(count), "SM 9's window: %r" % count)
    t = b.text("#secBody")
    check(("Prima dată\n" + time.strftime("azi %H:%M", time.localtime(start))) in t, "SM 9's first date: %r" % t[-600:])
    check("iar ale acestui loc nu mai sunt printre ele" in t, "SM 9's table note: %r" % t[-600:])
    check(not b.els("#secBody [data-capped]"), "SM 9 kept all its records")
    shot(b, "units-sm9")
    b.click("button[data-act='core'][data-core='3']")
    b.wait_text("#secBody", "Nucleul 3")
    title = b.el("button[data-act='core'][data-core='3']").get_attribute("title")
    count = b.js("return (document.querySelector('#secBody [data-count]') || {}).innerText || ''")
    check(count == "78\u00a0000 de rezultate greșite" and title == "SM 3 · " + count, "SM 3: %r, %r" % (title, count))
    note = b.js("return (document.querySelector('#secBody [data-table-note]') || {}).innerText || ''")
    check(note == "Tabelul cuprinde doar 5\u00a0000 de înregistrări din cele 6\u00a0000 memorate; numerele de mai sus le cuprind pe toate.",
          "SM 3's table note: %r" % note)
    check(b.els("#secBody [data-capped]"), "SM 3's run dropped records")
    shot(b, "units-sm3")


@flow()
def stopped_test_is_the_last(b, base, fake):
    # A run stopped in its RAM test and while writing the first disk: the
    # RAM and disk panels tell it as their last test, the older results as
    # earlier ones, and that the disk test checked nothing; a disk has one
    # name whatever is on record of it.
    a = fake.agents[0]
    now = time.time()
    started = now - within_today(now, 600)
    disk_label = "Disc: /home (vdb, 1.0 TB)"
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "xid": [], "incidents": [],
               "results": [{"t": started - 60, "run": "r1", "step": "RAM: 1 trecere", "r": {
                   "ev": "result", "kind": "ram", "tested_mb": 8192, "passes": 1, "write_gbps": 20.5, "verify_gbps": 18.25, "errors": 0}},
                   {"t": started - 30, "run": "r1", "step": disk_label, "r": {
                       "ev": "result", "kind": "disk", "path": "/home", "label": "Disc /home", "tested_mb": 4096, "errors": 0,
                       "write_gbps": 1.5, "read_gbps": 2.25, "iops_4k": 45000}}]}
    plan = [{"id": "ram", "label": "RAM: 1 trecere", "group": "ram", "est_s": 60},
            {"id": "disk_0", "label": disk_label, "group": "disk", "est_s": 60}]
    ev = [(-1, 0.0, {"ev": "run", "id": "r2", "plan": plan, "started": started, "disk_read_tick": True}),
          (0, 1.0, {"ev": "step", "id": "ram", "label": plan[0]["label"]}), (0, 2.0, {"ev": "ram_tick", "pass": 1, "errors": 0}),
          (0, 50.0, {"ev": "step_end", "status": "ok"}), (1, 51.0, {"ev": "step", "id": "disk_0", "label": disk_label}),
          (1, 52.0, {"ev": "disk_tick", "phase": "write", "mb": 256}), (1, 60.0, {"ev": "step_end", "status": "stopped"}),
          (-1, 61.0, {"ev": "summary", "verdict": "stopped", "reason": "user"})]
    a.tester_on = True
    a.tester_state = {"status": "done", "id": "r2", "step": 1, "plan": plan,
                      "all_events": [{"n": n, "s": s, "t": t, "d": d} for n, (s, t, d) in enumerate(ev)]}
    b.open(base + "/#/m/0/disk")
    b.wait_text("#secBody", "Testul a fost oprit înainte să apuce să verifice ceva, deci nu are un rezultat.")
    t = panel(b, "Rezultate teste discuri")
    check(t.count("Ultimul test") == 1 and "Testul dinainte" in t and t.count(disk_label) == 1 and "Disc /home\n" not in t,
          "the disk panel: %r" % t)
    shot(b, "stopped-disk")
    # The RAM step ended well before the stop: its last test is no stop.
    a.tester_state["all_events"][3]["d"]["status"] = "stopped"
    a.tester_state["all_events"][4:7] = []
    for n, e in enumerate(a.tester_state["all_events"]):
        e["n"] = n
    a.tester_state["id"] = "r3"
    a.tester_state["all_events"][0]["d"]["id"] = "r3"
    go(b, "ram")
    b.wait(lambda: "oprit înainte de final" in panel(b, "Test RAM"), "the RAM's stopped test")
    t = panel(b, "Test RAM")
    check(t.count("Ultimul test") == 1 and "Testul dinainte" in t and "apuce" not in t and green_no_errors(b) == 1,
          "the RAM panel: %r" % t)
    shot(b, "stopped-ram")
    # A later run of the disk alone: the stopped RAM test stays the RAM's
    # last one, by the end record the tester wrote of it.
    a.cores["results"].append({"t": started + 50, "run": "r3", "step": "RAM: 1 trecere",
                               "end": {"dev": "ram", "path": "", "status": "stopped", "msg": ""}})
    ev = [(-1, 0.0, {"ev": "run", "id": "r4", "plan": plan[1:], "started": started + 120, "disk_read_tick": True}),
          (0, 1.0, {"ev": "step", "id": "disk_0", "label": disk_label}), (0, 9.0, {"ev": "step_end", "status": "ok"}),
          (-1, 10.0, {"ev": "summary", "verdict": "pass", "reason": ""})]
    a.tester_state = {"status": "done", "id": "r4", "step": 0, "plan": plan[1:],
                      "all_events": [{"n": n, "s": s, "t": t, "d": d} for n, (s, t, d) in enumerate(ev)]}
    b.wait_text("#secBody", "Ultimul test s-a terminat")
    b.wait(lambda: "oprit înainte de final" in panel(b, "Test RAM"), "the RAM's stopped test after a disk's run")
    t = panel(b, "Test RAM")
    check(t.count("Ultimul test") == 1 and "Testul dinainte" in t and green_no_errors(b) == 1, "the RAM panel after a disk's run: %r" % t)


@flow()
def test_that_could_not_run(b, base, fake):
    # Nobody stopped the RAM test: it could not run. The RAM box and panel
    # say so with its reason, and it is the RAM's last test, over the older
    # clean result; the tester's end record of it is that same end.
    a = fake.agents[0]
    now = time.time()
    started = now - within_today(now, 600)
    why = "cannot start the RAM test's threads"
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "xid": [], "incidents": [],
               "results": [{"t": started - 60, "run": "r1", "step": "RAM: 1 trecere", "r": {
                   "ev": "result", "kind": "ram", "tested_mb": 8192, "passes": 1, "write_gbps": 20.5, "verify_gbps": 18.25, "errors": 0}},
                   {"t": started + 3, "run": "r2", "step": "RAM: 1 trecere", "end": {"dev": "ram", "path": "", "status": "error", "msg": why}}]}
    plan = [{"id": "ram", "label": "RAM: 1 trecere", "group": "ram", "est_s": 60}]
    ev = [(-1, 0.0, {"ev": "run", "id": "r2", "plan": plan, "started": started}), (0, 1.0, {"ev": "step", "id": "ram"}),
          (0, 2.0, {"ev": "error", "msg": why}), (0, 3.0, {"ev": "step_end", "status": "error"}),
          (-1, 4.0, {"ev": "summary", "verdict": "stopped", "reason": "error"})]
    a.tester_on = True
    a.tester_state = {"status": "done", "id": "r2", "step": 0, "plan": plan,
                      "all_events": [{"n": n, "s": s, "t": t, "d": d} for n, (s, t, d) in enumerate(ev)]}
    b.open(base + "/#/m/0/ram")
    b.wait_text("#secBody", "Ultimul test: NU A RULAT · „RAM: 1 trecere” nu a putut rula")
    t = panel(b, "Test RAM")
    check(t.startswith("Test RAM\nultimul test nu a putut rula") and t.count("nu a putut rula – ") == 1 and "Testul dinainte" in t,
          "the RAM panel: %r" % t)
    check("OPRIT" not in b.text("#secBody") and "oprit înainte de final" not in b.text("#secBody"), "no stop: %r" % b.text("#secBody"))
    shot(b, "ram-not-run")
    shot(b, "ram-not-run-phone", 360)


@flow()
def core_map_after_reset(b, base, fake):
    a = fake.agents[0]
    now = time.time()
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": [], "xid": [],
               "incidents": [{"t": now - 60, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch", "n": 4930, "test": "og_alu"}]}
    a.tester_on = True
    ev = run_events(16, 3, "fail")
    ev[0]["d"]["started"] = now - 120
    a.tester_state = {"status": "done", "id": "r1", "plan": [ISO_STEP], "all_events": ev}
    b.open(base + "/#/m/0/gpu")
    b.wait(lambda: len(b.els(".smgrid .sm.good")) == 15, "the tested SMs green")
    b.click("button[data-act='reset'][data-dev='gpu']")
    b.accept_confirm("Ștergi toate erorile memorate")
    b.wait(lambda: not b.els(".smgrid .sm.bad"), "the errors cleared")
    # The run that tested the cores is the one whose errors were cleared.
    check(not b.els(".smgrid .sm.good"), "green SMs after the reset")
    t = core_tags(b)
    check(t == "16 nuclee | netestat încă", "tags after the reset: %r" % t)
    b.el(".smgrid .sm[data-core='3']").click()
    b.wait_text("#secBody", "Nucleul 3 – erorile memorate au fost șterse azi")
    check("nicio eroare găsită vreodată" not in b.text("#secBody"), "cleared errors are not denied")
    shot(b, "cores-after-reset")
    shot(b, "cores-after-reset-phone", 360)
    # Its records long followed by others': the answer holds none of them,
    # its "cleared" names the SM; one never on record was never faulty.
    a.cores["incidents"] = [{"t": now - 30 - k, "src": "run", "run": "r1", "sm": 5, "kind": "mismatch", "n": 1, "test": "og_alu"}
                            for k in range(3)]
    a.cores["units"] = fa.units_of(a.cores["incidents"])
    b.wait(lambda: [e.text for e in b.els(".smgrid .sm.bad")] == ["5"], "SM 5 red")
    a.cores["incidents"] = []
    b.click("button[data-act='reset'][data-dev='gpu']")
    b.accept_confirm("Ștergi toate erorile memorate")
    b.wait(lambda: not b.els(".smgrid .sm.bad"), "SM 5's errors cleared")
    check([c.get("sm") for c in a.cores["cleared"]] == [5], "the answer names the cleared SM: %r" % a.cores["cleared"])
    b.el(".smgrid .sm[data-core='5']").click()
    b.wait_text("#secBody", "Nucleul 5 – erorile memorate au fost șterse azi")
    b.el(".smgrid .sm[data-core='6']").click()
    b.wait_text("#secBody", "Nucleul 6 – nicio eroare găsită vreodată.")


@flow()
def run_past_estimate(b, base, fake):
    a = fake.agents[0]
    a.tester_on = True
    plan = [{"id": "g_vram", "label": "Memoria plăcii video (VRAM)", "group": "vram", "est_s": 20, "clock": 0},
            {"id": "g_pcie", "label": "Conexiunea PCIe", "group": "pcie", "est_s": 12, "clock": 0}]
    ev = [{"n": 0, "s": -1, "t": 0.0, "d": {"ev": "run", "id": "r1", "plan": plan}},
          {"n": 1, "s": 0, "t": 0.5, "d": {"ev": "step", "id": "g_vram", "label": plan[0]["label"], "est_s": 20, "clock": 0}},
          {"n": 2, "s": -1, "t": 204.5, "d": {"ev": "sensor", "temp": 70}}]
    a.tester_state = {"status": "running", "id": "r1", "step": 0, "plan": plan, "all_events": ev}
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "depășește estimarea · 3 min 24 s din ~20 s")
    check("rămas ~" not in b.text(".trun"), "no time left claimed: %r" % b.text(".trun"))
    tall = b.js("return document.querySelector('.trun .bar').getBoundingClientRect().height")
    check(tall >= 6, "the progress bar is drawn: %r px" % tall)
    shot(b, "run-past-estimate")
    shot(b, "run-past-estimate-phone", 360)


@flow()
def run_error_hunt_estimate(b, base, fake):
    a = fake.agents[0]
    a.tester_on = True
    hunt = "Antrenare AI: matrici FP32 · runda "
    plan = ([{"id": "perf", "label": "Performanță", "group": "perf", "est_s": 8, "clock": 0}] +
            [{"id": "hunt_sgemm_%d" % r, "label": hunt + str(r), "group": "hunt", "est_s": 304, "clock": 0} for r in (1, 2, 3)] +
            [{"id": "isolate_sgemm", "label": "Fiecare nucleu: matrici FP32", "group": "isolate", "est_s": 60, "clock": 0}])
    ev = [{"n": 0, "s": -1, "t": 0.0, "d": {"ev": "run", "id": "r1", "plan": plan}},
          {"n": 1, "s": 0, "t": 0.0, "d": {"ev": "step", "id": "perf", "label": "Performanță", "est_s": 8, "clock": 0}},
          {"n": 2, "s": 0, "t": 8.0, "d": {"ev": "step_end", "id": "perf", "status": "ok"}},
          {"n": 3, "s": 1, "t": 8.0, "d": {"ev": "step", "id": "hunt_sgemm_1", "label": hunt + "1", "est_s": 304, "clock": 0}},
          {"n": 4, "s": 1, "t": 20.0, "d": {"ev": "tick", "kind": "sgemm", "mismatch": 2, "bad": {"3": 2}}},
          {"n": 5, "s": -1, "t": 82.0, "d": {"ev": "sensor", "temp": 70}}]
    # Round 1 found an error 74 s in: the tester will skip rounds 2 and 3.
    a.tester_state = {"status": "running", "id": "r1", "step": 1, "plan": plan, "will_skip": [2, 3], "all_events": ev}
    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "eroarea a fost găsită: se sar 2 pași")
    # What is left: the round's rest and the per-core step (6 min 12 s in all).
    check("rămas ~4 min 50 s" in b.text(".trun"), "time left: %r" % b.text(".trun"))
    shot(b, "run-error-hunt")
    shot(b, "run-error-hunt-phone", 360)


@flow()
def one_notification_for_new_errors(b, base, fake):
    install(b)
    a = fake.agents[0]

    # Each record holds one wrong result, so the tag's count of new errors
    # is that of the new records.
    def errors(n):
        a.cores["incidents"] = [{"t": time.time() - 100 + k * 0.01, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch",
                                 "n": 1, "test": "og_alu"} for k in range(n)]

    def reload_cores(n_new):
        # A section change loads the core map at once.
        go(b, "cpu")
        go(b, "gpu")
        b.wait_text("#secBody", "%d %serori noi" % (n_new, "" if 0 < n_new % 100 < 20 else "de "))

    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "Nucleele plăcii video (SM)")
    for n in (20, 60, 140):
        errors(n)
        reload_cores(n)
    check("de noi" not in b.text("#secBody"), "the tag's words: %r" % b.text("#secBody")[:300])
    notes = b.js("return window.__notes")
    check(len(notes) == 1 and notes[0]["title"] == "Orvel: erori pe placa video", "one notification while errors grow: %r" % notes)
    # The "am văzut" button sits beside the tag, not over it.
    apart = b.js("""const t = document.querySelector('.ctitle .tag.warn').getBoundingClientRect(),
        x = document.querySelector('button[data-act="seen"]').getBoundingClientRect();
        return !(x.left < t.right && x.right > t.left && x.top < t.bottom && x.bottom > t.top)""")
    check(apart, "the button drawn over the tag")
    # From the keyboard: the button goes, the focus to the map's title.
    from selenium.webdriver.common.keys import Keys
    b.js("document.querySelector(\"button[data-act='seen']\").focus()")
    b.keys(Keys.ENTER)
    b.wait(lambda: not b.els("button[data-act='seen']"), "seen")
    b.wait(lambda: b.js("return document.activeElement.id") == "coresTitle", lambda: "the focus on the map's title, not %r" % b.focused())
    check(b.js("return document.activeElement.innerText").startswith("Nucleele plăcii video"), "the title focused")
    errors(200)
    reload_cores(60)
    b.wait(lambda: len(b.js("return window.__notes")) == 2, "a notification for errors after the look")


@flow()
def notification_names_what_is_new(b, base, fake):
    # SM 3's records were never looked at; a run brings a crash of the card
    # that named no SM: the notification names both, each with its count.
    # Once SM 3 was seen, a new crash is named alone.
    install(b)
    a = fake.agents[0]
    now = time.time()

    def crash(t):
        return {"t": t, "src": "run", "run": "r2", "kind": "crash", "n": 0, "test": "Viteza plăcii video",
                "clk": 2490, "temp": 71, "power": 400, "msg": "CUDA_ERROR_LAUNCH_FAILED"}

    def reload_cores():
        # A section change loads the core map at once.
        go(b, "cpu")
        go(b, "gpu")

    b.open(base + "/#/m/0/gpu")
    b.wait_text("#secBody", "Nucleele plăcii video (SM)")
    a.cores["incidents"] = [{"t": now - 300 + k * 0.01, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch",
                             "n": 13, "test": "og_alu"} for k in range(150)] + [crash(now - 10)]
    reload_cores()
    b.wait(lambda: len(b.js("return window.__notes")) == 1, "the notification")
    body = b.js("return window.__notes[0].body")
    check(body == "Nucleul 3 – 1\u00a0950 de erori noi · placa, fără nucleu anume – 1 eroare nouă", "its words: %r" % body)
    b.click("button[data-act='seen']")
    b.wait(lambda: not b.els("button[data-act='seen']"), "seen")
    a.cores["incidents"] = a.cores["incidents"] + [crash(now)]
    reload_cores()
    b.wait(lambda: len(b.js("return window.__notes")) == 2, "a notification for the new crash")
    body = b.js("return window.__notes[1].body")
    check(body == "placa, fără nucleu anume – 1 eroare nouă", "only what is new: %r" % body)


@flow()
def keyboard_keeps_its_place(b, base, fake):
    from selenium.webdriver.common.keys import Keys
    fake.agents[0].tester_on = True
    b.open(base + "/#/m/0/gpu")
    box = "input[data-act='tick'][data-id='g_cache']"
    b.wait(lambda: b.els(box), "the test list")
    b.js("document.querySelector(arguments[0]).focus(); window.__old = document.activeElement", box)
    b.keys(Keys.SPACE)
    b.wait(lambda: b.js("return !window.__old.isConnected"), "the box redrawn")
    check(b.js("return document.activeElement.dataset.id") == "g_cache", "the focus stays on the ticked test: %r" % b.focused())
    check(not b.el(box).is_selected(), "unticked")
    b.keys(Keys.TAB)
    check(b.js("return document.activeElement.dataset.id") == "g_tensor", "Tab goes on to the next test: %r" % b.focused())
    b.js("document.querySelector(\"button[data-act='startPicked']\").focus()")
    b.keys(Keys.ENTER)
    b.accept_confirm("Pornesc testele bifate?")
    b.wait(lambda: b.js("return document.activeElement.dataset.act") == "stopTests", "the focus on Oprește after the start")
    b.keys(Keys.ENTER)
    b.wait(lambda: b.js("return document.activeElement.dataset.verdict") == "gpu", "the focus on the verdict after the stop")


@flow()
def limits_decimal_comma(b, base, fake):
    from selenium.webdriver.common.keys import Keys
    # Limits and the hardware's own with decimals are stated as they are.
    g = copy.deepcopy(fake.golden)
    g["cpu"]["temp_crit"] = 97.5
    g["gpus"][0]["limit_w"] = 215.5
    fake.agents[0].golden = g
    b.open(base + "/#/m/0/lim")
    b.wait_text("#secBody", "Alertă temperatură")
    b.click("button[data-act='edit']")
    b.wait(lambda: b.js("return document.getElementById('editor').open"), "the editor")
    type_into(b, "#editor input[data-key='ram_alert_pct']", "7,5")
    type_into(b, "#editor input[data-key='pause_gpu_temp']", "85,5")
    b.click("#editor button[data-act='save']")
    b.wait_text("#edMsg", "✓ Salvat pe birou")
    check(fake.agents[0].cfg["ram_alert_pct"] == "7.5", "sent as 7.5: %r" % fake.agents[0].cfg["ram_alert_pct"])
    b.click("#editor button[data-act='closeEditor']")
    b.wait_text("#secBody", "RAM liber sub\n7,5%")
    check("Placă video\n85,5°C" in b.text("#secBody"), "the view: %r" % b.text("#secBody"))
    shot(b, "limits-decimals")
    shot(b, "limits-decimals-phone", 360)
    b.click("#alertBtn")
    b.wait_text("#drawerBody", "Alertă la CPU ≥ 95°C, GPU ≥ 85,5°C, SSD ≥ 80°C ținut 30 s")
    b.el("body").send_keys(Keys.ESCAPE)
    b.wait(lambda: not b.shown("#drawer"), "the drawer closed")
    go(b, "cpu")
    b.wait(lambda: any("limită 97,5°C" in t for t in texts(b, ".tiles .tile")), lambda: "the processor's limit: %r" % texts(b, ".tiles .tile"))
    go(b, "gpu")
    b.wait(lambda: any("limită 215,5 W · max 220 W" in t for t in texts(b, ".gcard .tile")), "the card's power limit")


@flow()
def small_things(b, base, fake):
    # While connecting the lobby counts nobody as offline and no power.
    b.d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
      new MutationObserver((_, o) => {
        const s = document.getElementById('lobbySum');
        if (s && s.textContent && !window.__sum) { window.__sum = s.textContent; o.disconnect(); }
      }).observe(document, {childList: true, subtree: true, characterData: true});"""})
    b.open(base + "/")
    b.wait(lambda: b.js("return window.__sum"), "the first summary")
    first = b.js("return window.__sum")
    check(first == "–/3 online · total ≈ – W la priză", "while connecting: %r" % first)
    b.wait_text("#lobbySum", "2/3 online")
    # Process names on one line and the RAM column in view at 360 px: a
    # long kernel thread's name cut, whole in its title.
    g = copy.deepcopy(fake.golden)
    long_names = ["kworker/R-kvfree_rcu_reclaim", "pool_workqueue_release"]
    for p, name in zip(g["procs_mem"] + g["procs"], [long_names[0], "gnome-shell", long_names[1], "gnome-shell"]):
        p["name"] = name
    g["sys"]["temps_note"] = ("Nu găsesc senzori de temperatură pentru procesor. Încarcă driverul de senzori al nucleului "
                              "(coretemp la Intel, k10temp la AMD, de exemplu cu „sudo modprobe coretemp”); "
                              "într-o mașină virtuală nu există.")
    fake.agents[0].golden = g
    b.open(base + "/#/m/0/proc")
    b.wait_text("#secBody", "gnome-shell")
    for w in (360, 1280):
        b.d.set_window_size(w, 900)
        b.wait(lambda: b.js("return window.innerWidth") <= w, "resized")
        b.wait(lambda: b.js("""return [...document.querySelectorAll('.tscroll')].every(s => {
            const ths = s.querySelectorAll('th'), last = ths[ths.length - 1].getBoundingClientRect();
            return last.right <= s.getBoundingClientRect().right + 1; })"""), "the RAM column in view at %d px" % w)
        names = b.js("""return [...document.querySelectorAll('td.pname')].map(e => { const r = document.createRange();
            r.selectNodeContents(e); return [e.title, new Set([...r.getClientRects()].map(x => Math.round(x.top))).size,
            e.scrollWidth > e.clientWidth]; })""")
        check(names and all(n[1] == 1 for n in names), "process names on more lines at %d px: %r" % (w, names))
        check(all(n[0] in long_names + ["gnome-shell"] for n in names), "the whole name as the title: %r" % names)
        check(not any(cut for name, _, cut in names if name == "gnome-shell"), "a short name cut at %d px: %r" % (w, names))
        if w == 360:
            check(all(cut for name, _, cut in names if name in long_names), "long names not cut at 360 px: %r" % names)
    shot(b, "proc-phone", 360)
    # A sentence among the system's facts reads from the left, under its name.
    go(b, "sys")
    b.wait_text("#secBody", "Nu găsesc senzori")
    for w in (360, 1280):
        b.d.set_window_size(w, 900)
        b.wait(lambda: b.js("return window.innerWidth") <= w, "resized")
        b.wait(lambda: b.js("""const f = [...document.querySelectorAll('.fact')].find(e => e.innerText.includes('Nu găsesc senzori'));
            const k = f.querySelector('.fk').getBoundingClientRect(), v = f.querySelector('.fv').getBoundingClientRect();
            return Math.abs(v.left - k.left) < 1 && v.top >= k.bottom - 1 && getComputedStyle(f.querySelector('.fv')).textAlign === 'left'"""),
               "the sentence under its name at %d px" % w)
    shot(b, "sys-note", 1280)
    shot(b, "sys-note-phone", 360)
    # The alerts drawer scrolls with a dark bar.
    b.click("#alertBtn")
    b.wait(lambda: b.shown("#drawer"), "the drawer")
    check(b.js("return getComputedStyle(document.getElementById('drawerBody')).colorScheme") == "dark", "a dark scroll bar")


@flow()
def core_reset_refused(b, base, fake):
    a = fake.agents[0]
    a.cores = {"smmap": "", "reset": 0, "resets": {"cpu": 0, "ram": 0, "disk": 0}, "results": [], "xid": [],
               "incidents": [{"t": time.time() - 60, "src": "run", "run": "r1", "sm": 3, "kind": "mismatch", "n": 2, "test": "og_alu"}]}
    a.reset_refusal = "cannot write the reset time: open /d/cores-reset.txt.tmp: Read-only file system"
    b.expected_errors.append("status of 409")
    b.open(base + "/#/m/0/gpu")
    b.wait(lambda: b.els(".smgrid .sm.bad"), "a red SM")
    b.click("button[data-act='reset'][data-dev='gpu']")
    b.accept_confirm("Ștergi toate erorile memorate")
    b.wait_text("#secBody", "Nu am putut șterge: nu pot scrie în dosarul de date al Orvel GPU (discul e doar pentru citire)")
    check("/d/" not in b.text("#secBody") and "Read-only" not in b.text("#secBody"), "no path, no English: %r" % b.text("#secBody")[:300])
    check([e.text for e in b.els(".smgrid .sm.bad")] == ["3"], "the SM stays red")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--page", required=True, help="the built dashboard (generated/dashboard_page.html)")
    ap.add_argument("--web", required=True, help="agent/web")
    ap.add_argument("--golden", required=True, help="tests/agent/golden/report_full.json")
    ap.add_argument("--artifacts", default="browser-artifacts")
    ap.add_argument("--only", action="append", help="run only the named flows")
    a = ap.parse_args()
    page = open(a.page, "rb").read()

    def run_one(b, fn, fake_args):
        with fa.FakeAgent(page, a.web, a.golden, fake_args.get("agents", AGENTS)) as fake:
            fn(b, fake.base_url, fake)

    return run_flows(FLOWS, a.artifacts, "dash-", a.only, run_one, check_console)


if __name__ == "__main__":
    sys.exit(main())
