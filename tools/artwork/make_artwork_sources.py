#!/usr/bin/env python3
"""Writes the vector sources of the streaming plug-in's artwork (SVG) and the manifest that
the build's renderer reads. Every picture is drawn here from simple shapes; run this again
after changing a drawing and commit the SVGs it writes.

Usage: make_artwork_sources.py [<streaming plug-in artwork folder> [<GUI kit artwork folder>]]
"""
import os
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "streaming-plugin", "gui", "artwork")
OUT_KIT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "guikit", "artwork")
manifest = []

FONT = "Sora"

def svg(w, h, body, defs="", frame=True):
    f = f'<rect x="0" y="0" width="{w}" height="{h}" fill="#000000" fill-opacity="0"/>' if frame else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'<defs>{defs}</defs>\n{f}\n{body}\n</svg>\n')

def emit(name, kind, size, content):
    with open(os.path.join(OUT, name + ".svg"), "w") as fh:
        fh.write(content)
    manifest.append(f"{name} {kind} {size[0]} {size[1]}")

def vgrad(gid, stops):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return f'<linearGradient id="{gid}" x1="0" y1="0" x2="0" y2="1">{s}</linearGradient>'

def text(x, y, s, size, colour, weight="normal", anchor="middle", family=FONT):
    return (f'<text x="{x}" y="{y}" font-family="{family}" font-size="{size}" font-weight="{weight}" '
            f'fill="{colour}" text-anchor="{anchor}">{s}</text>')

def pill(w, h, rim, mid, caption=None, caption_colour="#000000", gid="g", inset=0):
    r = (h - 2 * inset) / 2
    defs = vgrad(gid, [(0, rim), (0.5, mid), (1, rim)])
    body = f'<rect x="{inset}" y="{inset}" width="{w-2*inset}" height="{h-2*inset}" rx="{r}" ry="{r}" fill="url(#{gid})"/>'
    if caption:
        fs = min(h * 0.36, (w - 2 * r) / (len(caption) * 0.68))   # keep the caption inside the pill
        body += text(w / 2, h / 2 + fs * 0.36, caption, fs, caption_colour, "bold")
    return defs, body

# ---- icons in a 100 x 100 box -----------------------------------------------------------
def icon_camera(c):
    return (f'<rect x="14" y="30" width="50" height="40" rx="8" fill="{c}"/>'
            f'<path d="M 68 44 L 88 32 L 88 68 L 68 56 Z" fill="{c}"/>')

def icon_power(c):
    return (f'<path d="M 34 30 A 26 26 0 1 0 66 30" fill="none" stroke="{c}" stroke-width="9" stroke-linecap="round"/>'
            f'<path d="M 50 16 L 50 50" stroke="{c}" stroke-width="9" stroke-linecap="round"/>')

def icon_link(c):
    return (f'<rect x="10" y="38" width="46" height="24" rx="12" fill="none" stroke="{c}" stroke-width="8"/>'
            f'<rect x="44" y="38" width="46" height="24" rx="12" fill="none" stroke="{c}" stroke-width="8"/>')

def icon_expand(c):
    return (f'<path d="M 16 50 L 84 50 M 66 34 L 84 50 L 66 66 M 34 34 L 16 50 L 34 66" fill="none" stroke="{c}" '
            f'stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>')

def icon_speaker(c, muted):
    s = f'<path d="M 14 38 L 32 38 L 54 20 L 54 80 L 32 62 L 14 62 Z" fill="{c}"/>'
    if muted:
        s += f'<path d="M 64 36 L 90 64 M 90 36 L 64 64" stroke="{c}" stroke-width="8" stroke-linecap="round"/>'
    else:
        s += (f'<path d="M 66 34 A 22 22 0 0 1 66 66" fill="none" stroke="{c}" stroke-width="7" stroke-linecap="round"/>'
              f'<path d="M 76 24 A 34 34 0 0 1 76 76" fill="none" stroke="{c}" stroke-width="7" stroke-linecap="round"/>')
    return s

def icon_stream(c, muted):
    s = (f'<circle cx="50" cy="50" r="9" fill="{c}"/>'
         f'<path d="M 34 34 A 22 22 0 0 0 34 66 M 66 34 A 22 22 0 0 1 66 66" fill="none" stroke="{c}" stroke-width="7" stroke-linecap="round"/>'
         f'<path d="M 22 22 A 40 40 0 0 0 22 78 M 78 22 A 40 40 0 0 1 78 78" fill="none" stroke="{c}" stroke-width="7" stroke-linecap="round"/>')
    if muted:
        s += f'<path d="M 16 84 L 84 16" stroke="{c}" stroke-width="8" stroke-linecap="round"/>'
    return s

def icon_mic(c):
    return (f'<rect x="38" y="12" width="24" height="46" rx="12" fill="{c}"/>'
            f'<path d="M 26 44 A 24 24 0 0 0 74 44 M 50 68 L 50 86 M 36 86 L 64 86" fill="none" stroke="{c}" stroke-width="7" stroke-linecap="round"/>')

def icon_busy(c):
    s = ""
    for i in range(8):
        import math
        a = i * math.pi / 4
        x1, y1 = 50 + 16 * math.cos(a), 50 + 16 * math.sin(a)
        x2, y2 = 50 + 34 * math.cos(a), 50 + 34 * math.sin(a)
        s += f'<path d="M {x1:.1f} {y1:.1f} L {x2:.1f} {y2:.1f}" stroke="{c}" stroke-opacity="{0.25 + 0.75 * i / 7:.2f}" stroke-width="8" stroke-linecap="round"/>'
    return s

def place(icon, x, y, size):
    return f'<g transform="translate({x} {y}) scale({size / 100})">{icon}</g>'

def logo(x, y, h, c):
    # a dot followed by two taller ovals, then the product name in spaced capitals
    return (f'<circle cx="{x + h*0.18}" cy="{y + h*0.62}" r="{h*0.16}" fill="{c}"/>'
            f'<ellipse cx="{x + h*0.55}" cy="{y + h*0.5}" rx="{h*0.13}" ry="{h*0.34}" fill="{c}"/>'
            f'<ellipse cx="{x + h*0.88}" cy="{y + h*0.5}" rx="{h*0.13}" ry="{h*0.46}" fill="{c}"/>'
            + text(x + h * 1.3, y + h * 0.72, "T A V I S K", h * 0.55, c, "bold", "start"))

def icon_button(w, h, icon, bg_rim, bg_mid, fg, gid, caption=None):
    d, b = pill(w, h, bg_rim, bg_mid, gid=gid, inset=1)
    side = h * 0.7
    if caption:
        b += place(icon(fg), h * 0.25, (h - side) / 2, side)
        fs = h * 0.34
        b += text(h * 0.25 + side + (w - side - h * 0.5) / 2, h / 2 + fs * 0.36, caption, fs, fg, "bold")
    else:
        b += place(icon(fg), (w - side) / 2, (h - side) / 2, side)
    return svg(w, h, b, d)

def round_button(w, h, icon, bg, fg, gid):
    side = min(w, h)
    d = f'<radialGradient id="{gid}" cx="0.5" cy="0.35" r="0.7"><stop offset="0" stop-color="{bg[1]}"/><stop offset="1" stop-color="{bg[0]}"/></radialGradient>'
    b = f'<circle cx="{w/2}" cy="{h/2}" r="{side/2 - 1}" fill="url(#{gid})"/>'
    b += place(icon(fg), (w - side * 0.6) / 2, (h - side * 0.6) / 2, side * 0.6)
    return svg(w, h, b, d)

# ---- kit and shared pictures -------------------------------------------------------------
def thumb():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">\n'
            '<circle cx="7" cy="7" r="6.75" fill="#8E9DAB" stroke="#C7CED5" stroke-width="0.5"/>\n</svg>\n')

def bubble():
    w, h = 1046, 472
    d = (vgrad("frame", [(0, "#e4e8ee"), (1, "#8a96a5")]) + vgrad("shine", [(0, "#ffffff"), (1, "#b9c5d6")]))
    b = (f'<rect x="22" y="26" width="1010" height="432" rx="60" fill="#000000" fill-opacity="0.18"/>'
         f'<rect x="14" y="14" width="1010" height="432" rx="60" fill="#000000" fill-opacity="0.12"/>'
         f'<rect x="8" y="8" width="1010" height="432" rx="58" fill="url(#frame)"/>'
         f'<rect x="18" y="18" width="990" height="412" rx="50" fill="#B9C5D6"/>'
         f'<rect x="18" y="18" width="990" height="412" rx="50" fill="url(#shine)" fill-opacity="0.55"/>')
    return svg(w, h, b, d)

def chevron():
    return svg(50, 45, '<path d="M 4 10 L 25 35 L 46 10 L 38 6 L 25 22 L 12 6 Z" fill="#B3C0D3"/>')

# ---- not-connected screen ----------------------------------------------------------------
def init_background():
    w, h = 452, 538
    d = (vgrad("bg", [(0, "#1d2831"), (1, "#10171c")]) + vgrad("panel", [(0, "#2a3944"), (1, "#1c2830")])
         + vgrad("well", [(0, "#0f161b"), (1, "#1a252d")]))
    b = f'<rect x="0" y="0" width="{w}" height="{h}" fill="url(#bg)"/>'
    b += f'<rect x="0" y="0" width="{w}" height="56" fill="#0b0f12"/>'
    b += logo(16, 14, 28, "#c9d0d6")
    b += f'<rect x="16" y="70" width="420" height="250" rx="16" fill="url(#panel)" fill-opacity="0.85" stroke="#4a5b68" stroke-width="1.5"/>'
    b += text(226, 112, "Transmit HQ Audio", 20, "#dfe5ea", "bold")
    # Captions end left of their wells, so that a longer word grows away from the well.
    b += text(104, 163, "Session", 12, "#8e9dab", anchor="end")
    b += text(104, 215, "Password", 12, "#8e9dab", anchor="end")
    b += f'<rect x="113" y="142" width="226" height="32" rx="8" fill="url(#well)" stroke="#384955"/>'
    b += f'<rect x="111" y="194" width="229" height="32" rx="8" fill="url(#well)" stroke="#384955"/>'
    # No arrow on the session well: the look-and-feel draws the field's chevron.
    b += f'<rect x="104" y="258" width="244" height="48" rx="24" fill="#0c1216" stroke="#2f3e49"/>'
    b += f'<path d="M 16 346 L 196 346 L 206 336 L 246 336 L 256 346 L 436 346" fill="none" stroke="#4a5b68" stroke-width="2"/>'
    b += text(226, 390, "Receive HQ Audio", 20, "#dfe5ea", "bold")
    b += f'<rect x="162" y="420" width="128" height="48" rx="24" fill="#0c1216" stroke="#2f3e49"/>'
    b += text(226, 492, "You need a valid link in your clipboard", 12, "#7d8a95")
    return svg(w, h, b, d)

# ---- connected screen ---------------------------------------------------------------------
def connected_background(kind, expanded):
    w, h = (858 if expanded else 452), 538
    d = vgrad("bg", [(0, "#1d2831"), (1, "#10171c")]) + vgrad("panel", [(0, "#26343e"), (1, "#1a252c")])
    b = f'<rect x="0" y="0" width="{w}" height="{h}" fill="url(#bg)"/>'
    b += f'<rect x="0" y="0" width="{w}" height="56" fill="#0b0f12"/>'
    b += logo(16, 14, 28, "#c9d0d6")
    b += f'<rect x="16" y="64" width="420" height="140" rx="14" fill="url(#panel)" stroke="#3d4d59"/>'
    b += text(30, 87, "Session", 12, "#8e9dab", anchor="start")
    b += text(440 - 80, 87, "Clients", 12, "#8e9dab", anchor="end")
    # meter wells by channel layout
    if kind == "multi_channel":
        for i in range(16):
            x = 103 + 16 * i
            b += f'<rect x="{x-1}" y="131" width="8" height="74" rx="4" fill="#0c1216"/>'
            # between the meter's well and the monitor panel, clear of both
            b += text(x + 3, 212, str(i + 1), 7, "#6f7c87")
    else:
        rows = 1 if kind == "mono" else 2
        for r in range(rows):
            y = 144 + 24 * r
            b += f'<rect x="58" y="{y-2}" width="336" height="16" rx="8" fill="#0c1216"/>'
            b += text(44, y + 10, "L" if (rows == 2 and r == 0) else ("R" if rows == 2 else "M"), 10, "#8e9dab")
    b += f'<rect x="16" y="216" width="420" height="158" rx="14" fill="url(#panel)" stroke="#3d4d59"/>'
    b += text(226, 232, "Local monitor", 12, "#8e9dab")
    b += f'<rect x="119" y="252" width="219" height="4" rx="2" fill="#0c1216"/>'
    b += text(89, 324, "Quality", 11, "#8e9dab")
    b += text(372, 324, "Latency", 11, "#8e9dab")
    b += f'<rect x="124" y="376" width="200" height="66" rx="10" fill="#0c1216" stroke="#2f3e49"/>'
    b += f'<rect x="70" y="448" width="132" height="48" rx="24" fill="#0c1216"/><rect x="252" y="448" width="130" height="48" rx="24" fill="#0c1216"/>'
    if expanded:
        b += f'<rect x="452" y="64" width="390" height="310" rx="14" fill="url(#panel)" stroke="#3d4d59"/>'
        # No "Talkback" title: the talkback switch (79 x 26 at 479, 75) carries it.
        b += text(466, 118, "Side-chain mix", 11, "#8e9dab", anchor="start")
        b += f'<rect x="472" y="150" width="320" height="19" rx="9" fill="#0c1216"/>'
        b += f'<rect x="464" y="130" width="340" height="3" rx="1.5" fill="#0c1216"/>'
        b += text(466, 232, "Incoming talkback", 11, "#8e9dab", anchor="start")
        b += f'<rect x="472" y="270" width="320" height="19" rx="9" fill="#0c1216"/>'
        b += f'<rect x="464" y="244" width="340" height="3" rx="1.5" fill="#0c1216"/>'
    return svg(w, h, b, d)

# ---- about pictures -----------------------------------------------------------------------
def about(w, h, product, tagline):
    d = (vgrad("bg", [(0, "#2e3b44"), (1, "#151c21")])
         + '<radialGradient id="glow" cx="0.5" cy="0.35" r="0.6"><stop offset="0" stop-color="#4cc3ff" stop-opacity="0.35"/><stop offset="1" stop-color="#4cc3ff" stop-opacity="0"/></radialGradient>')
    b = f'<rect x="0" y="0" width="{w}" height="{h}" fill="url(#bg)"/>'
    b += f'<rect x="0" y="0" width="{w}" height="{h}" fill="url(#glow)"/>'
    for i in range(9):
        b += f'<circle cx="{w/2}" cy="{h*0.38}" r="{w*0.06 + i*w*0.045}" fill="none" stroke="#8fd3ff" stroke-opacity="{0.5 - i*0.05:.2f}" stroke-width="{w*0.004}"/>'
    s = w / 376
    b += text(w / 2, h * 0.1, "PELLAVO", 16 * s, "#c9d0d6", "bold")
    b += text(w / 2, h * 0.72, product, 40 * s, "#eef3f7", "bold")
    b += text(w / 2, h * 0.80, tagline, 13 * s, "#b3c0d3")
    b += f'<rect x="0" y="{h*0.86}" width="{w}" height="{h*0.14}" fill="#e9edf0"/>'
    return svg(w, h, b, d)

def main():
    global OUT
    os.makedirs(OUT, exist_ok=True)
    emit("resource_CCustomLookAndFeel_slider_thumb", "svg", (14, 14), thumb())
    emit("resource_CCommonComponent_message_bubble", "svg", (1046, 472), bubble())
    emit("resource_Common_chevron", "svg", (50, 45), chevron())
    emit("resource_CAboutBox_aboutbox_bg", "png", (913, 1080), about(376, 445, "TAVISK", "High quality audio streaming"))

    # not-connected screen (pictures at four times the screen's size)
    emit("resource_CGUI_Init_bg", "png", (1808, 2152), init_background())
    for name, rim, mid in (("start", "#4CC3FF", "#9CDEFE"), ("start_over", "#8FD3FF", "#D7EFFF")):
        d, b = pill(236, 40, rim, mid, "START SESSION", gid="p")
        emit(f"resource_CGUI_Init_{name}", "png", (944, 160), svg(236, 40, b, d))
    for name, rim, mid in (("join", "#9CA9B5", "#C4CCD3"), ("join_over", "#A5BACE", "#DCE4EC")):
        d, b = pill(120, 40, rim, mid, "JOIN SESSION", gid="p")
        emit(f"resource_CGUI_Init_{name}", "png", (480, 160), svg(120, 40, b, d))

    # connected screen
    for kind in ("mono", "stereo", "multi_channel"):
        emit(f"resource_CGUI_Connected_bg_small_{kind}", "png", (1808, 2152), connected_background(kind, False))
        emit(f"resource_CGUI_Connected_bg_advanced_{kind}", "svg", (858, 538), connected_background(kind, True))
    grey, light = ("#33434f", "#44596a"), ("#3f5566", "#587489")
    for state, (rim, mid) in (("", grey), ("_over", light)):
        emit(f"resource_CGUI_Connected_disconnect{state}", "png", (480, 160), icon_button(120, 40, icon_power, rim, mid, "#e6a3a3", "b", "Leave"))
        emit(f"resource_CGUI_Connected_video{state}", "png", (480, 160), icon_button(120, 40, icon_camera, rim, mid, "#bfe8ff", "b", "Video"))
        emit(f"resource_CGUI_Connected_invite{state}", "png", (100, 96), icon_button(25, 24, icon_link, rim, mid, "#d8e0e6", "b"))
        emit(f"resource_CGUI_Connected_expand{state}", "png", (280, 104), icon_button(70, 26, icon_expand, rim, mid, "#d8e0e6", "b"))
    emit("resource_CGUI_Connected_talkback_off", "png", (312, 104), icon_button(78, 26, icon_mic, *grey, "#8e9dab", "b", "TALK"))
    emit("resource_CGUI_Connected_talkback_on", "png", (312, 104), icon_button(78, 26, icon_mic, "#2085b4", "#4cc3ff", "#ffffff", "b", "TALK"))
    for state, muted, bg, fg in (("off", False, ("#26343e", "#3b4d5a"), "#c7ced5"), ("off_over", False, ("#2f404c", "#4a6072"), "#e6ebef"),
                                 ("on", True, ("#5a2a2a", "#8a3d3d"), "#ffd6d6"), ("on_over", True, ("#6a3232", "#a04848"), "#ffe6e6")):
        emit(f"resource_CGUI_Connected_mute_{state}", "png", (160, 160), round_button(40, 40, lambda c, m=muted: icon_speaker(c, m), bg, fg, "r"))
        emit(f"resource_CGUI_Connected_mute_stream_{state}", "png", (160, 160), round_button(40, 40, lambda c, m=muted: icon_stream(c, m), bg, fg, "r"))
    emit("resource_CGUI_Connected_video_busy", "svg", (120, 40), icon_button(120, 40, icon_busy, *grey, "#bfe8ff", "b"))

    # Ferrow panel
    face_d = vgrad("f", [(0, "#26343e"), (1, "#141b20")])
    face_b = ('<rect x="0" y="0" width="430" height="92" rx="10" fill="url(#f)"/>'
              # the wells sit under the session-name box (15, 19) and the password field (15, 55)
              '<rect x="11" y="16" width="104" height="30" rx="6" fill="#0c1216"/><rect x="11" y="52" width="104" height="30" rx="6" fill="#0c1216"/>'
              + text(214, 36, "Tavisk", 13, "#c9d0d6", "bold")
              + '<path d="M 300 10 L 300 84" stroke="#3d4d59" stroke-width="1"/>')
    emit("resource_CGUI_Ferrow_face", "png", (430, 92), svg(430, 92, face_b, face_d))
    emit("resource_CGUI_Ferrow_arrow", "png", (20, 20), svg(20, 20, '<path d="M 4 7 L 10 14 L 16 7" fill="none" stroke="#B3C0D3" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>'))
    d, b = pill(121, 28, "#4CC3FF", "#9CDEFE", "START", gid="p")
    emit("resource_CGUI_Ferrow_start", "png", (121, 28), svg(121, 28, b, d))
    d, b = pill(121, 28, "#2085b4", "#4cc3ff", "STREAMING", "#ffffff", gid="p")
    emit("resource_CGUI_Ferrow_streaming", "png", (121, 28), svg(121, 28, b, d))
    for state, (rim, mid) in (("", grey), ("_pressed", light)):
        emit(f"resource_CGUI_Ferrow_invite{state}", "png", (34, 27), icon_button(34, 27, icon_link, rim, mid, "#d8e0e6", "b"))
        emit(f"resource_CGUI_Ferrow_expand{state}", "png", (34, 27), icon_button(34, 27, icon_expand, rim, mid, "#d8e0e6", "b"))
    for state, fg in (("inactive", "#5d6a74"), ("active", "#bfe8ff")):
        emit(f"resource_CGUI_Ferrow_video_{state}", "png", (52, 36), round_button(52, 36, icon_camera, grey, fg, "r"))
    for state, fg in (("inactive", "#5d6a74"), ("active", "#ff9c9c")):
        emit(f"resource_CGUI_Ferrow_disconnect_{state}", "png", (52, 36), round_button(52, 36, icon_power, grey, fg, "r"))
    emit("resource_CGUI_Ferrow_video_pill", "svg", (120, 40), icon_button(120, 40, icon_camera, *grey, "#bfe8ff", "b", "Video"))
    emit("resource_CGUI_Ferrow_video_pill_pressed", "svg", (120, 40), icon_button(120, 40, icon_camera, *light, "#ffffff", "b", "Video"))
    emit("resource_CGUI_Ferrow_video_pill_busy", "svg", (120, 40), icon_button(120, 40, icon_busy, *grey, "#bfe8ff", "b"))

    # Loddin panel: dark and light skins
    skins = {"dark": (("#2b3a45", "#3f5566"), ("#3a4e5d", "#56748a"), "#e6ebef"),
             "light": (("#c9d2da", "#eef2f5"), ("#b5c2cd", "#dde5eb"), "#2b3a45")}
    for skin, (normal, pressed, fg) in skins.items():
        for state, (rim, mid) in (("", normal), ("_pressed", pressed)):
            d, b = pill(80, 24, rim, mid, "START", fg, gid="p")
            emit(f"resource_CGUI_Loddin_{skin}_start{state}", "png", (320, 96), svg(80, 24, b, d))
            emit(f"resource_CGUI_Loddin_{skin}_invite{state}", "png", (240, 240), round_button(20, 20, icon_link, (rim, mid), fg, "r"))
            emit(f"resource_CGUI_Loddin_{skin}_video{state}", "png", (480, 240), icon_button(40, 20, icon_camera, rim, mid, fg, "b"))
            emit(f"resource_CGUI_Loddin_{skin}_disconnect{state}", "png", (480, 240), icon_button(40, 20, icon_power, rim, mid, "#d05050", "b"))
            emit(f"resource_CGUI_Loddin_{skin}_expand{state}", "png", (41, 33), icon_button(41, 33, icon_expand, rim, mid, fg, "b"))
        emit(f"resource_CGUI_Loddin_{skin}_video_busy", "png", (480, 240), icon_button(40, 20, icon_busy, *normal, fg, "b"))

    # Dovrin panel
    dn, dp, dfg = ("#1e2a32", "#2f4250"), ("#2a3a46", "#41596b"), "#79ffdb"
    for state, (rim, mid) in (("", dn), ("_pressed", dp)):
        d, b = pill(124, 24, rim, mid, "START SESSION", dfg, gid="p")
        emit(f"resource_CGUI_Dovrin_start{state}", "png", (496, 96), svg(124, 24, b, d))
        emit(f"resource_CGUI_Dovrin_invite{state}", "png", (80, 64), icon_button(20, 16, icon_link, rim, mid, dfg, "b"))
        emit(f"resource_CGUI_Dovrin_video{state}", "png", (96, 96), round_button(24, 24, icon_camera, (rim, mid), dfg, "r"))
        emit(f"resource_CGUI_Dovrin_video_busy{state}", "png", (96, 96), round_button(24, 24, icon_busy, (rim, mid), dfg, "r"))
        emit(f"resource_CGUI_Dovrin_disconnect{state}", "png", (96, 96), round_button(24, 24, icon_power, (rim, mid), "#ff8080", "r"))
        for skin, fg in (("skin4", dfg), ("other", "#e6ebef")):
            emit(f"resource_CGUI_Dovrin_expand_{skin}{state}", "png", (41, 33), icon_button(41, 33, icon_expand, rim, mid, fg, "b"))
    # A plain pill: the users count and the invite button fill it.
    badge = '<rect x="2" y="2" width="56" height="30" rx="15" fill="#0c1216" stroke="#79ffdb" stroke-opacity="0.5"/>'
    emit("resource_CGUI_Dovrin_users_badge", "png", (240, 136), svg(60, 34, badge))

    write_manifest(OUT)

    # The link plug-in's about picture, which the GUI kit embeds for it.
    OUT = OUT_KIT
    os.makedirs(OUT, exist_ok=True)
    emit("resource_CAboutBox_link_aboutbox_bg", "png", (904, 787), about(376, 327, "TOLVANE LINK", "Audio between your tracks and apps"))
    write_manifest(OUT)

def write_manifest(folder):
    with open(os.path.join(folder, "manifest.txt"), "w") as fh:
        fh.write("# resource name, kind (png: rendered at the size given; svg: embedded as written), pixel size\n")
        fh.write("\n".join(manifest) + "\n")
    manifest.clear()

if __name__ == "__main__":
    main()
