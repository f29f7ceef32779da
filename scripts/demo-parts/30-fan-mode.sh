# Fan mode 1 (Turbo) through FanModeRunner: the fans' new curves as the fan-control service took them.
runner="$installed_dir/BoardDesk/FanModeRunner.exe"
if [ -x "$runner" ]; then
  journal="$root/fanservice/journal.jsonl"
  before=$([ -f "$journal" ] && wc -l <"$journal" || echo 0)
  status=0
  KOVO_MACHINE="$root" "$runner" --mode 1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "  FanModeRunner failed (exit status $status)"
  elif [ -f "$journal" ]; then
    # Each fan's points as temperature (°C) and speed (% of full).
    tail -n +"$((before + 1))" "$journal" | grep '"op":"put"' | grep 'FanCurve\[' |
      sed -E 's/.*"args":\[([^]]*)\].*"member":"Controls\[([0-9]+)\]\.Profiles\[[0-9]+\]\.FanCurve\[([0-9]+)\]\.([A-Za-z]+)".*/\2 \3 \4 \1/' |
      awk -v names="$(fan_names | paste -sd'|' -)" '
        BEGIN { count = split(names, name, "|") }
        { key = $1 SUBSEP $2
          if ($3 == "Temperature") temp[key] = $4; else speed[key] = $4
          if (!($1 in seen)) { seen[$1] = 1; order[++fans] = $1 }
          if ($2 + 1 > points[$1]) points[$1] = $2 + 1 }
        END {
          for (f = 1; f <= fans; ++f) {
            c = order[f]; label = (c + 1 <= count) ? name[c + 1] : "fan " c
            line = sprintf("  %-10s", label)
            for (p = 0; p < points[c]; ++p)
              line = line sprintf("  %s°C %d%%", temp[c SUBSEP p], int(speed[c SUBSEP p] * 100 / 255 + 0.5))
            print line
          } }'
  fi
fi
