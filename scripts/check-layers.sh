#!/usr/bin/env bash
# Fails when a file of the desktop program includes a folder its layer may not use.
# Layers, lowest first: core <- models <- library, platform <- api, auth, sources <-
# playback <- mediasession <- state <- ui <- app (main.cpp and app/). The screens (ui/)
# go through the application state, not through the sources or the server client.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [core]="core"
  [models]="core models"
  [library]="core models library"
  [platform]="core models platform"
  [api]="core models library platform api"
  [auth]="core models library platform auth"
  [sources]="core models library platform auth sources"
  [playback]="core models library platform api auth sources playback"
  [mediasession]="core models platform playback mediasession"
  [state]="core models library platform api auth sources playback state"
  [ui]="core models library platform playback state ui"
  [app]="core models library platform api auth sources playback mediasession state ui app"
)

status=0
while IFS= read -r file; do
  relative=${file#app/src/}
  if [[ $relative == */* ]]; then
    layer=${relative%%/*}
  else
    layer=app # main.cpp
  fi
  if [[ -z ${allowed[$layer]+set} ]]; then
    echo "check-layers: $file is in app/src/$layer/, a folder with no layer; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$line")
    [[ -n ${allowed[$target]+set} ]] || continue # not a layer folder (e.g. qcoro/)
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "check-layers: $file:$number: $layer/ may not include $target/" >&2
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$file" || true)
done < <(find app/src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [[ $status -eq 0 ]]; then
  echo "check-layers: every include points down"
fi
exit $status
