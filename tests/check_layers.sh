#!/usr/bin/env bash
# Checks that the folders keep their layers: every project include names its
# folder and reaches only the same or a lower layer, no Qt below ui/, ui/
# reaches the devices only through app/, and a library's internal headers
# stay inside it (tests, benchmarks and fuzz targets excepted). Prints each breach and
# exits 1 when there is one.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

# app/'s own folders, bottom to top: each may include only those below it and
# its own.
app_layers=(colour state store sensing record meters adjust run)
app_rank() {
  local k
  for k in "${!app_layers[@]}"; do
    if [ "${app_layers[$k]}" = "$1" ]; then
      echo "$k"
      return
    fi
  done
  echo -1
}

# folder -> the project folders its includes may name
declare -A allowed=(
  [platform]="platform"
  [display_link]="platform display_link"
  [meter]="platform meter"
  [engine]="platform engine"
  [app]="platform display_link meter engine app"
  [ui]="platform engine app ui"
  [cli]="platform display_link meter engine app cli"
  [sim]="platform display_link meter app sim"
)
qt_free="platform display_link meter engine app cli fuzz"
internal=(
  display_link/posix_serial_port.h
  engine/search_bounds.h
  engine/engine_searches.h
  engine/gray_tracking.h
  engine/gain_solver.h
  engine/interpolation.h
)
folders="platform display_link meter engine app ui cli sim tests bench fuzz"

breaches=0
breach() {
  echo "$1"
  breaches=$((breaches + 1))
}

while IFS= read -r file; do
  top="${file%%/*}"
  while IFS= read -r line; do
    number="${line%%:*}"
    text="${line#*:}"
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target="${BASH_REMATCH[1]}"
      case "$target" in *.moc | *.inc) continue ;; esac
      if [[ "$target" != */* ]]; then
        # A bare name is a header of the including file's own folder.
        if [ ! -e "$(dirname "$file")/$target" ]; then
          breach "$file:$number: \"$target\" does not name its folder"
        fi
        continue
      fi
      reached="${target%%/*}"
      if [ -n "${allowed[$top]:-}" ] && [[ " ${allowed[$top]} " != *" $reached "* ]]; then
        breach "$file:$number: $top/ may not include $target"
      fi
      if [ "$top" = app ] || [ "$reached" = app ]; then
        # Everything of app/ sits in one of its layers.
        for path in "$file" "$target"; do
          if [ "${path%%/*}" = app ] && [ "$(app_rank "$(echo "$path" | cut -d/ -f2)")" -lt 0 ]; then
            breach "$file:$number: $path is in none of app/'s folders (${app_layers[*]})"
          fi
        done
      fi
      if [ "$top" = app ] && [ "$reached" = app ]; then
        from="$(echo "$file" | cut -d/ -f2)"
        to="$(echo "$target" | cut -d/ -f2)"
        if [ "$(app_rank "$to")" -gt "$(app_rank "$from")" ]; then
          breach "$file:$number: app/$from/ may not include $target (app/'s layers, bottom to top: ${app_layers[*]})"
        fi
      fi
      if [ "$top" = sim ] && [ "$reached" = app ] && [ "$target" != app/state/option_tables.h ]; then
        breach "$file:$number: sim/ takes only the option tables from app/, not $target"
      fi
      for header in "${internal[@]}"; do
        if [ "$target" = "$header" ] && [ "$top" != "${header%%/*}" ] && [ "$top" != tests ] && [ "$top" != bench ] && [ "$top" != fuzz ]; then
          breach "$file:$number: $target is internal to ${header%%/*}/"
        fi
      done
    elif [[ " $qt_free " == *" $top "* ]] && [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<Q ]]; then
      breach "$file:$number: no Qt below ui/: $text"
    fi
  done < <(grep -n '#[[:space:]]*include' "$file" || true)
done < <(for f in $folders; do [ -d "$f" ] && find "$f" -name '*.h' -o -name '*.cpp' | grep -v '^build'; done | sort)

if [ "$breaches" -gt 0 ]; then
  echo "layers: $breaches breach(es)"
  exit 1
fi
echo "layers: every include keeps to its layer"
