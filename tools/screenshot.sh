#!/usr/bin/env bash
# Makes docs/screenshot.png: the main window after a scan of a few generated
# pictures, on a virtual X server of 1280 x 800 filled by the window. Needs
# Xvfb, xdotool and ImageMagick (development time only):
#   apt-get install xvfb xdotool imagemagick
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$work"' EXIT
magick=/usr/bin/convert
mkdir -p "$work/photos/holiday" "$work/config"
$magick -size 640x480 gradient:skyblue-navy -fill orange -draw "circle 320,240 320,120" "$work/photos/sunset.jpg"
$magick "$work/photos/sunset.jpg" -resize 320x240 "$work/photos/holiday/sunset small.jpg"
$magick "$work/photos/sunset.jpg" -quality 60 "$work/photos/holiday/sunset copy.jpg"
$magick -size 640x480 plasma:fractal -seed 4 "$work/photos/plasma.jpg"
$magick "$work/photos/plasma.jpg" -modulate 104 "$work/photos/holiday/plasma brighter.jpg"
$magick -size 640x480 gradient:green-yellow "$work/photos/meadow.jpg"
Xvfb :93 -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" DISPLAY=:93 build/bin/tarvelle "$work/photos" &
app_pid=$!
sleep 3
# No window manager runs: place and size the window by hand, then let the
# scan of the folder given on the command line finish.
window=$(DISPLAY=:93 xdotool search --sync --name '^Tarvelle' | head -n 1)
DISPLAY=:93 xdotool windowmove "$window" 0 0 windowsize "$window" 1280 800
sleep 3
mkdir -p docs
DISPLAY=:93 /usr/bin/import -window root docs/screenshot.png || true
kill $app_pid 2>/dev/null || true
echo "docs/screenshot.png written"
