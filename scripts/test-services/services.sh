#!/bin/bash
# Starts or stops the test services on 127.0.0.1: Dovecot (IMAP, POP3), Postfix (SMTP) and a
# PulseAudio daemon with a null sink and a FIFO microphone. `start` writes DIR/env.sh for the tests.
set -eu
cmd=$1; T=$(mkdir -p "$2" && cd "$2" && pwd); HERE=$(cd "$(dirname "$0")" && pwd)
gone() {  # wait until PID $1 has exited (a zombie counts as exited)
  local i; for i in $(seq 100); do
    [ -r /proc/$1/stat ] || return 0
    [ "$(cut -d' ' -f3 /proc/$1/stat)" = Z ] && return 0
    sleep 0.05; done
  kill -KILL "$1" 2>/dev/null || true
}
case $cmd in
start)
  "$HERE/start-dovecot.sh" "$T"
  "$HERE/start-postfix.sh" "$T"
  mkdir -p "$T/pulse/xdg" "$T/pulse/home"; chmod 700 "$T/pulse/xdg"
  cat > "$T/pulse/test.pa" <<PA
load-module module-native-protocol-unix socket=$T/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=testsink
load-module module-pipe-source source_name=testmic file=$T/pulse/mic.fifo format=s16le rate=11025 channels=1
set-default-sink testsink
set-default-source testmic
PA
  XDG_RUNTIME_DIR=$T/pulse/xdg HOME=$T/pulse/home pulseaudio -n -F "$T/pulse/test.pa" --daemonize=no \
     --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=file:$T/pulse/pulse.log >/dev/null 2>&1 &
  echo $! > "$T/pulse.pid"
  for i in $(seq 100); do PULSE_SERVER=unix:$T/pulse/native pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  cat > "$T/env.sh" <<ENV
export PULSE_SERVER=unix:$T/pulse/native
export MIC_FIFO=$T/pulse/mic.fifo
export TEST_CA=$T/cert.pem
export TEST_MAILDIR=$T/mail/test
export TEST_PORT_BASE=${PORT_BASE:-31000}
export TEST_SERVICES_DIR=$T
ENV
  ;;
stop)
  if [ -f "$T/postfix.pid" ]; then postfix -c "$T/postfix" stop >/dev/null 2>&1 || true; gone "$(cat "$T/postfix.pid")"; fi
  for p in dovecot pulse; do [ -f "$T/$p.pid" ] && { kill "$(cat "$T/$p.pid")" 2>/dev/null || true; gone "$(cat "$T/$p.pid")"; }; done
  rm -f "$T"/*.pid
  ;;
esac
