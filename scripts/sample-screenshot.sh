#!/usr/bin/env bash
# Takes the README's picture of the sample game with the engine's own
# screenshot output: runs mygame under Xvfb, moves the mouse and holds the
# right arrow for a moment (xdotool), and writes docs/sample-game.png.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
work=$(mktemp -d /tmp/quovant-sample.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp build/quovant build/font.ttf "$work/"
cp -r mygame "$work/mygame"
# The game as it is, plus a wrapper around its tick that takes the picture
# and quits.
cat >> "$work/mygame/app/main.rb" <<'RUBY'

alias sample_game_tick tick
def tick args
  sample_game_tick args
  if args.state.tick_count == 150
    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: "sample-game.png" }
  end
  $zub.request_quit if args.state.tick_count == 155
end
RUBY
cat > "$work/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
cd "$(dirname "$0")"
./quovant mygame --set log.level warn > out.txt 2>&1 &
pid=$!
for _ in $(seq 50); do
  win=$(xdotool search --name "." 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
sleep 0.5
xdotool mousemove 930 250
xdotool keydown Right; sleep 0.6; xdotool keyup Right
xdotool keydown Up; sleep 0.25; xdotool keyup Up
wait "$pid"
DRIVE
xvfb-run -a -s "-screen 0 1280x720x24" bash "$work/drive.sh"
mkdir -p docs
cp "$work/mygame/sample-game.png" docs/sample-game.png
echo "wrote docs/sample-game.png"
