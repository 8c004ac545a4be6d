#!/usr/bin/env bash
# Fails when a file of the desktop program includes a folder whose library its own
# library does not link. The rule is read from app/src/CMakeLists.txt: a folder may
# include itself and every folder its target links, directly or through another one
# (core <- models <- library, platform <- api, auth, sources <- playback <- mediasession
# <- state <- ui <- the program). So the screens (ui/) reach the sources and the server
# client only through the application state, because rizazo_ui does not link them.
set -euo pipefail
cd "$(dirname "$0")/.."

# The library each folder of app/src builds into; main.cpp is the program itself.
declare -A target_of=(
  [core]=rizazo_core
  [models]=rizazo_models
  [library]=rizazo_library
  [platform]=rizazo_platform
  [api]=rizazo_api
  [auth]=rizazo_auth
  [sources]=rizazo_sources
  [playback]=rizazo_playback
  [mediasession]=rizazo_media_session
  [state]=rizazo_state
  [ui]=rizazo_ui
  [app]=rizazo_startup
  [main.cpp]=rizazo-dedod-oruzor
)
declare -A folder_of=()
for folder in "${!target_of[@]}"; do
  [[ $folder == main.cpp ]] || folder_of[${target_of[$folder]}]=$folder
done

# What each target links directly: the rizazo_ libraries of its target_link_libraries.
declare -A links=()
while IFS=' ' read -r target deps; do
  links[$target]="${links[$target]:-} $deps"
done < <(awk '
  /target_link_libraries\(/ { collecting = 1; text = "" }
  collecting { text = text " " $0 }
  collecting && /\)/ {
    collecting = 0
    sub(/.*target_link_libraries\(/, "", text); sub(/\).*/, "", text)
    n = split(text, word, /[ \t]+/); out = ""; name = ""
    for (i = 1; i <= n; i++) {
      if (word[i] == "") continue
      if (name == "") { name = word[i]; continue }
      if (word[i] ~ /^rizazo[-_]/ && word[i] != "rizazo_warnings") out = out " " word[i]
    }
    print name out
  }' app/src/CMakeLists.txt)

# Everything a target reaches through its links, itself included.
closure() {
  local -A seen=()
  local queue=("$1") next dep
  while ((${#queue[@]})); do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -n ${seen[$next]+set} ]] && continue
    seen[$next]=1
    for dep in ${links[$next]:-}; do
      queue+=("$dep")
    done
  done
  echo "${!seen[@]}"
}

# One rule CMake cannot say: the screens link the state, which links the sources and
# the server client, but they reach those only through the state's operations.
declare -A through_state=(
  [ui]="api auth sources mediasession"
)

declare -A allowed=()
for layer in "${!target_of[@]}"; do
  folders=""
  for target in $(closure "${target_of[$layer]}"); do
    folder=${folder_of[$target]:-}
    [[ -n $folder && " ${through_state[$layer]:-} " != *" $folder "* ]] && folders="$folders $folder"
  done
  allowed[$layer]="$folders"
done

status=0
while IFS= read -r file; do
  relative=${file#app/src/}
  if [[ $relative == */* ]]; then
    layer=${relative%%/*}
  else
    layer=$relative
  fi
  if [[ -z ${allowed[$layer]+set} ]]; then
    echo "check-layers: $file is in app/src/$layer, which builds into no known library; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$line")
    [[ -n ${target_of[$target]+set} ]] || continue # not a folder of the program (e.g. qcoro/)
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      if [[ " ${through_state[$layer]:-} " == *" $target "* ]]; then
        echo "check-layers: $file:$number: $layer/ reaches $target/ only through the application state" >&2
      else
        echo "check-layers: $file:$number: $layer/ may not include $target/ (${target_of[$layer]} does not link ${target_of[$target]})" >&2
      fi
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$file" || true)
done < <(find app/src -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

# The screens show and press playback through the state's playback service: they
# never hold the audio handler or a player engine.
while IFS= read -r hit; do
  echo "check-layers: $hit: ui/ reaches the audio handler and the engines only through the state" >&2
  status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"playback/(VidovaDodozaRazaruv|PlayerEngine|MpvEngine|DeferredEngine|LibMpv|MpvClient)\.h"' app/src/ui || true)

if [[ $status -eq 0 ]]; then
  echo "check-layers: every include points to a library its own links"
fi
exit $status
