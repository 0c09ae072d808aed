#!/usr/bin/env python3
"""Writes the vector sources (SVG) of the link editor's pictures and the manifest that the
build's renderer reads. Every picture is drawn here from simple shapes, in the editor's own
coordinates (a quarter of the rendered pixel size); run this again after changing a drawing
and commit what it writes.

Usage: make_link_artwork.py [<output folder>]
"""
import os
import sys

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
FONT = "Sora"
MINT = "#79ffdb"
manifest = []


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'<defs>{defs}</defs>\n'
            f'<rect x="0" y="0" width="{w}" height="{h}" fill="#000000" fill-opacity="0"/>\n{body}\n</svg>\n')


def emit(name, w, h, body, defs=""):
    """A picture drawn in w x h units and rendered at four times that many pixels."""
    with open(os.path.join(OUT, name + ".svg"), "w") as fh:
        fh.write(svg(w, h, body, defs))
    manifest.append(f"{name} png {w * 4} {h * 4}")


def vgrad(gid, top, bottom):
    return (f'<linearGradient id="{gid}" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>')


def text(x, y, s, size, colour, weight="normal", anchor="start", spacing=0):
    return (f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" font-weight="{weight}" '
            f'fill="{colour}" text-anchor="{anchor}">{s}</text>')


# ---- background of the main component (452 x 538) ----------------------------------------
def background():
    defs = vgrad("bg", "#26323b", "#141b20") + vgrad("panel", "#1f2a32", "#182127")
    b = ['<rect x="0" y="0" width="452" height="538" fill="url(#bg)"/>']
    # title bar
    b.append('<rect x="0" y="0" width="452" height="56" fill="#10161a" fill-opacity="0.55"/>')
    b.append(f'<circle cx="32" cy="28" r="11" fill="none" stroke="{MINT}" stroke-width="3"/>')
    b.append(f'<circle cx="44" cy="28" r="11" fill="none" stroke="#ffffff" stroke-opacity="0.8" stroke-width="3"/>')
    b.append(text(66, 35, "TOLVANE LINK", 19, "#ffffff", "bold"))
    # track and layout panel
    b.append('<rect x="12" y="68" width="428" height="96" rx="10" ry="10" fill="url(#panel)" stroke="#ffffff" stroke-opacity="0.08"/>')
    b.append(text(24, 95, "TRACK", 11, "#ffffff", "bold"))
    b.append(text(24, 142, "LAYOUT", 11, "#ffffff", "bold"))
    b.append('<line x1="24" y1="112" x2="428" y2="112" stroke="#ffffff" stroke-opacity="0.08"/>')
    # source panel with the list's frame (the list draws only its text)
    b.append('<rect x="12" y="182" width="428" height="128" rx="10" ry="10" fill="url(#panel)" stroke="#ffffff" stroke-opacity="0.08"/>')
    b.append(text(226, 228, "SOURCE", 13, "#ffffff", "bold", "middle"))
    b.append(text(226, 246, "where this track goes", 10, "#ffffff", "normal", "middle"))
    b.append('<rect x="98" y="259" width="256" height="34" rx="17" ry="17" fill="#0c1114" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.5"/>')
    b.append(f'<path d="M 326 272 L 333 280 L 340 272" fill="none" stroke="{MINT}" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round"/>')
    # link state well behind the indicator
    b.append('<rect x="156" y="322" width="140" height="110" rx="14" ry="14" fill="#0c1114" fill-opacity="0.6"/>')
    # footer
    b.append('<line x1="24" y1="508" x2="428" y2="508" stroke="#ffffff" stroke-opacity="0.06"/>')
    b.append(text(226, 526, "PELLAVO", 9, "#ffffff", "normal", "middle"))
    emit("link_background", 452, 538, "\n".join(b), defs)


# ---- open-application button (152 x 40) ----------------------------------------------------
def open_app(name, top, bottom, caption):
    defs = vgrad("g", top, bottom)
    body = (f'<rect x="1" y="1" width="150" height="38" rx="19" ry="19" fill="url(#g)" stroke="#ffffff" stroke-opacity="0.25"/>'
            + text(76, 25.5, "OPEN APP", 14, caption, "bold", "middle"))
    emit(name, 152, 40, body, defs)


# ---- mute button (32 x 32) ------------------------------------------------------------------
def speaker(colour):
    return f'<path d="M 7 12.5 L 11.5 12.5 L 17 8 L 17 24 L 11.5 19.5 L 7 19.5 Z" fill="{colour}"/>'


def mute(name, on, over):
    ring = "#ffffff" if over else "#9aa7b0"
    fill = "#3a1c20" if on else "#1a2329"
    body = f'<circle cx="16" cy="16" r="15" fill="{fill}" stroke="{ring}" stroke-opacity="0.6" stroke-width="1.5"/>'
    if on:
        body += speaker("#ff5c6c")
        body += '<path d="M 20 12.5 L 26 19.5 M 26 12.5 L 20 19.5" stroke="#ff5c6c" stroke-width="2.2" stroke-linecap="round"/>'
    else:
        body += speaker("#e8eef2" if over else "#c2ccd3")
        body += (f'<path d="M 20 12.5 Q 23 16 20 19.5" fill="none" stroke="{MINT}" stroke-width="1.8" stroke-linecap="round"/>'
                 f'<path d="M 22.5 10 Q 27 16 22.5 22" fill="none" stroke="{MINT}" stroke-width="1.8" stroke-linecap="round"/>')
    emit(name, 32, 32, body)


# ---- link state (116 x 92; the unsupported one is square) ----------------------------------
def link_state(name, colour, broken):
    body = []
    if broken:
        body.append(f'<rect x="16" y="34" width="40" height="24" rx="12" ry="12" fill="none" stroke="{colour}" stroke-width="6"/>')
        body.append(f'<rect x="60" y="34" width="40" height="24" rx="12" ry="12" fill="none" stroke="{colour}" stroke-width="6"/>')
        body.append(f'<path d="M 58 18 L 58 28 M 46 22 L 52 30 M 70 22 L 64 30" stroke="{colour}" stroke-width="3" stroke-linecap="round"/>')
        body.append(f'<path d="M 58 74 L 58 64 M 46 70 L 52 62 M 70 70 L 64 62" stroke="{colour}" stroke-width="3" stroke-linecap="round"/>')
    else:
        body.append(f'<circle cx="58" cy="46" r="42" fill="{colour}" fill-opacity="0.12"/>')
        body.append(f'<rect x="20" y="34" width="44" height="24" rx="12" ry="12" fill="none" stroke="{colour}" stroke-width="6"/>')
        body.append(f'<rect x="52" y="34" width="44" height="24" rx="12" ry="12" fill="none" stroke="{colour}" stroke-width="6"/>')
    emit(name, 116, 92, "\n".join(body))


def unsupported():
    body = ('<circle cx="28" cy="28" r="24" fill="#2a1416" stroke="#ff5c6c" stroke-width="4"/>'
            '<path d="M 12 44 L 44 12" stroke="#ff5c6c" stroke-width="4" stroke-linecap="round"/>'
            + text(28, 33, "5.1", 13, "#ffb3ba", "bold", "middle"))
    emit("link_state_unsupported", 56, 56, body)


# ---- menu button (24 x 24) -----------------------------------------------------------------
def menu(name, colour, backdrop):
    body = ""
    if backdrop:
        body += f'<circle cx="12" cy="12" r="11.5" fill="{backdrop}"/>'
    for y in (7, 12, 17):
        body += f'<rect x="5" y="{y - 1.2}" width="14" height="2.4" rx="1.2" ry="1.2" fill="{colour}"/>'
    emit(name, 24, 24, body)


background()
open_app("link_open_app_normal", "#2c8f78", "#1b5f50", "#ffffff")
open_app("link_open_app_over", "#3bb698", "#237a66", "#ffffff")
open_app("link_open_app_down", "#1b5f50", "#143f36", "#d6fff4")
mute("link_mute_off_normal", False, False)
mute("link_mute_off_over", False, True)
mute("link_mute_on_normal", True, False)
mute("link_mute_on_over", True, True)
link_state("link_state_linked", MINT, False)
link_state("link_state_no_receiver", "#ffb347", True)
unsupported()
menu("link_menu_normal", "#c2ccd3", None)
menu("link_menu_over", "#ffffff", "#ffffff22")
menu("link_menu_down", MINT, "#ffffff33")

with open(os.path.join(OUT, "manifest.txt"), "w") as fh:
    fh.write("# resource name, kind (png: rendered at the size given; svg: embedded as written), pixel size\n")
    fh.write("\n".join(manifest) + "\n")
