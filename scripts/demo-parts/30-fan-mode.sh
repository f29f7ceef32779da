# Fan mode 1 (Turbo) through FanModeRunner: the fans' new curves as the fan-control service took them.
runner="$installed_dir/BoardDesk/FanModeRunner.exe"
if [ -x "$runner" ]; then
  journal="$root/fanservice/journal.jsonl"
  before=$([ -f "$journal" ] && wc -l <"$journal" || echo 0)
  status=0
  KOVO_MACHINE="$root" "$runner" --mode 1 || status=$?
  if [ "$status" -ne 0 ]; then
    road_failed "FanModeRunner failed (exit status $status)"
  elif [ -f "$journal" ]; then
    # Each fan's points as temperature (°C) and speed (% of full).
    show_fan_curves "$journal" "$before"
  fi
fi
