#!/usr/bin/env python3
"""End-to-end checks of the appearance settings in the real program under Xvfb: the window paints
itself opaque by default; "Themes & colors" lists 258 presets, counts search and Light/Dark
matches, and a chosen preset changes data-theme, the CSS variables and the terminal colours at once
in the main and a detached window and after a restart; "Follow system" under a dark system
preference replaces a light preset with "quillmark"; transparency sets the part opacities and
never fails the page. Both pages are photographed.

Run: xvfb-run -a dbus-run-session -- python3 tests/e2e/page_appearance.py"""

import json
import os
import re
import struct
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from harness import Checks, Program, artifact, invoke_js  # noqa: E402

PRESETS_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "web", "src", "theme", "presets.ts")
ROW = re.compile(r'^\s*"([a-z0-9-]+)\|([^|]+)\|(#[0-9a-f]{6})\|(#[0-9a-f]{6})\|(#[0-9a-f]{6})\|(#[0-9a-f]{6})\|(#[0-9a-f]{6})\|(#[0-9a-f]{6})",$')
MODE = re.compile(r'^\s*\["(light|dark)", \[$')

STATE = """const r = document.documentElement, s = getComputedStyle(r);
const bg = [...document.querySelectorAll('.xterm *')].map(e => e.style.backgroundColor).find(Boolean) ?? null;
return {theme: r.dataset.theme ?? null, dark: r.classList.contains('dark'), background: s.getPropertyValue('--background').trim(),
        terminal: s.getPropertyValue('--terminal-background').trim(), xterm: bg};"""
PAGE = "return document.querySelector('.settings-body')?.dataset.page ?? null;"
SWATCHES = "return document.querySelectorAll('.theme-swatch').length;"
MATCHES = "return document.querySelector('.theme-matches')?.textContent ?? null;"


def presets():
    """[(id, name, mode, background)] in the library's order, read from the page's data module."""
    out, mode = [], None
    for line in open(PRESETS_FILE, encoding="utf-8"):
        m = MODE.match(line)
        if m:
            mode = m.group(1)
        m = ROW.match(line)
        if m:
            out.append((m.group(1), m.group(2), mode, m.group(3)))
    return out


def hsl_triple(hex_colour):
    r, g, b = (int(hex_colour[i:i + 2], 16) / 255 for i in (1, 3, 5))
    hi, lo = max(r, g, b), min(r, g, b)
    light = (hi + lo) / 2
    h = s = 0.0
    if hi != lo:
        d = hi - lo
        s = d / (2 - hi - lo) if light > 0.5 else d / (hi + lo)
        h = ((g - b) / d + (6 if g < b else 0)) if hi == r else ((b - r) / d + 2) if hi == g else ((r - g) / d + 4)
        h *= 60
    return "%.1f %.1f%% %.1f%%" % (h, s * 100, light * 100)


def rgb_text(hex_colour):
    return "rgb(%d, %d, %d)" % tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


def png_alphas(path):
    """The alpha values of an 8-bit RGBA PNG (the web view's snapshot), row by row."""
    data = open(path, "rb").read()
    pos, chunks, width, height, kind = 8, [], 0, 0, 0
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and kind in (2, 6), (depth, kind)
        elif tag == b"IDAT":
            chunks.append(body)
        pos += 12 + length
    raw, step = zlib.decompress(b"".join(chunks)), 4 if kind == 6 else 3
    stride, prev, alphas = width * step, bytearray(width * step), []
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        alphas.append(bytes(line[3::4]) if step == 4 else bytes([255]) * width)
        prev = line
    return alphas


def click(s, selector):
    s.poll("return !!document.querySelector(%s);" % json.dumps(selector), bool, 30)
    s.eval("document.querySelector(%s).click(); return true;" % json.dumps(selector))


def poll_in(s, window, script, accept, timeout=30.0):
    """Program.poll for another window."""
    deadline = time.monotonic() + timeout
    value = s.eval(script, window=window)
    while not accept(value) and time.monotonic() < deadline:
        time.sleep(0.25)
        value = s.eval(script, window=window)
    return value


def open_settings(s, page):
    # The frame hears the signal once it has mounted: ask until the page shows.
    s.poll("""const p = document.querySelector('.settings-body')?.dataset.page ?? null;
              if (p !== %s) window.dispatchEvent(new CustomEvent('app-open-settings', {detail: %s})); return p;""" % (json.dumps(page), json.dumps(page)),
           lambda v: v == page, 30, every=1)


def search(s, text):
    s.eval("""const f = document.querySelector('input[aria-label="Search themes"]');
              f.value = %s; f.dispatchEvent(new Event('input', {bubbles: true})); return true;""" % json.dumps(text))


def start(home, env=None):
    s = Program(home=home, env=env)
    s.wait_loaded(timeout=60)
    # The splash mounts with the frame, some time after the load: a key before that would end nothing.
    s.poll("return !!document.querySelector('.title-bar');", bool, 60)
    s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift'})); return true;")
    s.poll("return !document.querySelector('.splash');", bool, 30)
    return s


def main():
    library = presets()
    home = tempfile.mkdtemp(prefix="qm-e2e-")
    check = Checks()
    chosen = next(p for p in library if p[0] == "solarized-light")
    s = start(home)
    try:
        first = s.eval(STATE)
        check("the default theme is quillmark", first["theme"] == "quillmark" and first["dark"], first)
        shot = os.path.abspath(artifact("appearance-default.png"))
        s.screenshot(shot)
        alphas = png_alphas(shot)
        check("the page paints itself opaque by default", all(min(row) == 255 for row in alphas), "a see-through row")

        # A terminal in the main window, a detached window beside it.
        s.eval("document.querySelector('.tab-add').click(); return true;")
        s.poll("return !!document.querySelector('.menu button');", bool)
        s.eval("document.querySelector('.menu button').click(); return true;")
        s.poll(STATE, lambda v: v["xterm"] is not None, 60)
        label = "detached-appearance"
        s.eval(invoke_js("plugin:window|create", {"options": {"label": label, "url": "index.html?detached=appearance&data=%7B%7D",
                                                              "width": 640, "height": 400}}))
        s.wait_loaded(label, timeout=60)

        open_settings(s, "appearance")
        body = s.eval("return document.querySelector('.settings-body').textContent;")
        check('"258 presets" shows', "258 presets" in body, body[:200])
        check("every preset has a swatch", s.eval(SWATCHES) == 258, s.eval(SWATCHES))
        for text, mode in (("ROSE", "all"), ("light", "all"), ("Night", "dark"), ("Night", "light"), ("stone", "light"), ("zzz", "all")):
            s.eval("[...document.querySelectorAll('[aria-label=\"Theme mode\"] button')].find(b => b.textContent === %s).click(); return true;"
                   % json.dumps(mode.capitalize()))
            search(s, text)
            expected = [p for p in library if text.lower() in p[1].lower() and mode in ("all", p[2])]
            shown = s.poll(SWATCHES, lambda v: v == len(expected), 30)
            check("%r under %s matches %d" % (text, mode, len(expected)), s.eval(MATCHES) == "%d themes" % len(expected) and shown == len(expected),
                  (s.eval(MATCHES), shown))
        check("an empty result says so", "No themes match your search." in s.eval("return document.querySelector('.settings-body').textContent;"))
        s.eval("[...document.querySelectorAll('[aria-label=\"Theme mode\"] button')].find(b => b.textContent === 'All').click(); return true;")
        search(s, "")

        # Choosing a preset: both windows and the terminal at once.
        click(s, '[data-preset="%s"]' % chosen[0])
        want = {"theme": chosen[0], "dark": False, "background": hsl_triple(chosen[3]), "terminal": chosen[3], "xterm": rgb_text(chosen[3])}
        got = s.poll(STATE, lambda v: v == want, 30)
        check("the main window takes the preset with its terminal", got == want, got)
        frame = {k: want[k] for k in ("theme", "dark", "background", "terminal")}
        there = poll_in(s, label, STATE, lambda v: {k: v[k] for k in frame} == frame)
        check("the detached window follows", {k: there[k] for k in frame} == frame, there)
        pressed = s.eval("return document.querySelector('.theme-swatch[aria-pressed=true]')?.dataset.preset ?? null;")
        check("the chosen swatch is checked", pressed == chosen[0], pressed)
        # An invalid hex field is put back when left.
        field = 'input[aria-label="Accent hex"]'
        # (The events by hand: a window without the system's focus hears no focus changes.)
        s.eval("""const f = document.querySelector('%s');
                  f.value = '#12zz'; f.dispatchEvent(new Event('input', {bubbles: true})); return true;""" % field)
        typed = s.eval("return [document.querySelector('%s').value, getComputedStyle(document.documentElement).getPropertyValue('--ui-accent-color').trim()];" % field)
        check("an invalid hex value does not apply", typed == ["#12zz", "#268bd2"], typed)
        s.eval("document.querySelector('%s').dispatchEvent(new FocusEvent('focusout', {bubbles: true})); return true;" % field)
        value = s.poll("return document.querySelector('%s').value;" % field, lambda v: v != "#12zz", 30)
        check("an invalid hex value is restored", value == "#268bd2", value)
        s.eval("document.querySelector('input[aria-label=\"Background hex\"]').scrollIntoView(); return true;")
        s.screenshot(os.path.abspath(artifact("appearance-colors.png")))
        s.eval("document.querySelector('.settings-body').scrollTo(0, 0); return true;")
        s.screenshot(os.path.abspath(artifact("appearance-themes.png")))

        # Transparency: the part variables and a page that keeps working.
        button = "[...document.querySelectorAll('.settings-nav button')].find(b => b.textContent === 'Transparency').click(); return true;"
        s.eval(button)
        s.poll(PAGE, lambda v: v == "transparency", 30)
        disabled = s.eval("return document.querySelector('input[aria-label=\"Sidebar\"]').disabled;")
        check("the part sliders wait for transparency", disabled is True, disabled)
        click(s, '[aria-label="Transparent window"]')
        alpha = "const s = getComputedStyle(document.documentElement); return ['header','sidebar','tabs','terminal','panels','overlays'].map(p => s.getPropertyValue('--alpha-' + p).trim());"
        levels = s.poll(alpha, lambda v: v[1] == "0.75", 30)
        check("transparency sets the part opacities, the title bar following the sidebar", levels == ["0.75", "0.75", "0.8", "0.75", "0.88", "0.92"], levels)
        translucent = s.eval("return document.documentElement.hasAttribute('data-translucent') && !document.querySelector('.crash-screen') && !!document.querySelector('.title-bar');")
        check("the page keeps working while translucent", translucent is True, translucent)
        s.screenshot(os.path.abspath(artifact("appearance-transparency.png")))
        shot = os.path.abspath(artifact("appearance-translucent-window.png"))
        s.eval("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); return true;")
        s.poll("return !document.querySelector('.settings-dialog');", bool, 30)
        s.screenshot(shot)
        check("the desktop can show through a translucent window", any(min(row) < 255 for row in png_alphas(shot)))
        unavailable = [l for l in s.lines if "window material unavailable" in json.dumps(l)]
        check("the window material request succeeds", not unavailable, unavailable)
        s.stop()

        # After a restart: the preset and the transparency are still there.
        s = start(home)
        again = s.poll(STATE, lambda v: v["theme"] == chosen[0], 30)
        check("the preset survives a restart", again["background"] == want["background"] and not again["dark"], again)
        check("transparency survives a restart", s.eval("return document.documentElement.hasAttribute('data-translucent');") is True)
        s.stop()

        # Follow system under a dark system preference: the light preset gives way to quillmark.
        s = start(home, env={"GTK_THEME": "Adwaita:dark"})
        if s.eval("return matchMedia('(prefers-color-scheme: dark)').matches;"):
            open_settings(s, "appearance")
            click(s, '[aria-label="Follow system"]')
            got = s.poll(STATE, lambda v: v["theme"] == "quillmark", 30)
            check('"Follow system" under a dark system preference shows quillmark', got["dark"], got)
            text = s.eval("return document.querySelector('.page-header').textContent;")
            check("the page names the theme in force", "Current theme: Quillmark." in text, text)
        else:
            print("NOTE the web view's system preference cannot be set here; the page tests cover the rule", flush=True)
    finally:
        s.close()
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
