# Input usage: a recorded minute of mouse and touch-pad input in the user's session, counted into InputRecord.ini, and a week later the weekly freq 79 row.
# The trace telemetry/tests/input_trace.json (each record says what it stands for) is replayed into
# the user-session instance's hidden raw-input window; a second click follows seven seconds on.
# The service instance is given the same records first: it has no window to receive them.
# The machine's family is on the collector's model list, the privacy policy is read, and the
# front-end app has been opened (the usage part's --connect), so the collector runs. The machine
# clock then moves a week and an hour on: the report thread turns the file into the row and the
# file starts over. The screen time counts from the usage part's runs, whose collector began the
# file (or last reported).
usage_file="$installed_dir/UsageInsightPlugin/UsageInsightPlugin.dll"
input_trace="$source_dir/telemetry/tests/input_trace.json"
second_click="$source_dir/telemetry/tests/input_trace_click.json"
input_record="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/InputRecord.ini"
input_db="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/BrisvelSkarn_v1.5.db"
if [ -f "$usage_file" ] && [ -x "$host_program" ] && [ -f "$input_trace" ]; then
  usage="$lite\\UsageInsightPlugin\\UsageInsightPlugin.dll"

  # What the trace holds, a line per kind of record (the wheel burst's notches taken together).
  echo "  the trace (${input_trace#"$source_dir"/}):"
  sed -n -E 's/^ *"comment": "((mouse|touch pad)[^"]*)",?$/\1/p' "$input_trace" |
    uniq -c | sed -E 's/^ *1 /      /; s/^ *([0-9]+) /   \1 × /; s/^/  /'

  # The service instance first: it keeps the database and its folder, where the record file lives.
  "$host_program" --machine "$root" --load "$usage@service" --start --uninit >/dev/null 2>&1 || true
  quiet=$("$host_program" --machine "$root" --load "$usage@service" --init --replay "$input_trace" \
    --advance 7s --replay "$second_click" --uninit 2>&1 | grep -c 'no window registered' || true)
  echo "  the trace and the second click into the service instance: $quiet records found no window,"
  echo "    nothing counted"

  # The user's session: the trace, then the collector stops and the file keeps the counts.
  replayed=$("$host_program" --machine "$root" --load "$usage@user" --start --init --connect \
    --replay "$input_trace" --advance 7s --replay "$second_click" --settle 60000 --uninit 2>&1 |
    grep -c -- '-> delivered' || true)
  echo "  the same into the user-session instance: $replayed records delivered"
  show_record() {
    if [ -f "$input_record" ]; then
      tr -d '\0\r' <"$input_record" | sed 's/^/      /'
    else
      echo "      (no file)"
    fi
  }
  echo "  InputRecord.ini after the replay (screen time since the file began or was last reported):"
  show_record

  # A week and an hour on: the next collector continues the file and reports it.
  "$host_program" --machine "$root" --load "$usage@user" --start --init --settle 60000 \
    --advance 7d1h \
    --wait-for 'Remove uploaded data success' 60000 --uninit 2>&1 |
    sed -n -E 's/^advance (.*)$/  the machine clock moves \1 on/p;
               s/^log [0-9] (Upload not gaming data to DB .*|hasNonDefaultValue = .*|Remove uploaded data .*)$/    report: \1/p'
  if command -v sqlite3 >/dev/null && [ -f "$input_db" ]; then
    row=$(sqlite3 "$input_db" "SELECT generic1 FROM UserBehavior WHERE freq=79 ORDER BY rowid DESC LIMIT 1;")
    # One member of the row's text: a top-level one, or one inside an object.
    member() {
      if [ $# -eq 1 ]; then
        printf '%s' "$row" | sed -n -E "s/.*\"$1\":\"([^\"]*)\".*/\1/p"
      else
        printf '%s' "$row" | sed -n -E "s/.*\"$1\":\{[^}]*\"$2\":\"([^\"]*)\".*/\1/p"
      fi
    }
    if [ -n "$row" ]; then
      echo "  the weekly row, UserBehavior freq 79, Gaming $(member Gaming):"
      printf '    %-14s clicks %s, drag moves %s\n' "mouse" "$(member MS Click_Value)" \
        "$(member MS dragmove_Value)"
      for device in TP TS; do
        [ "$device" = TP ] && name="touch pad" || name="touch screen"
        printf '    %-14s clicks %s, drag moves %s, two-finger %s\n' "$name" \
          "$(member $device Click_Value)" "$(member $device dragmove_Value)" \
          "$(member $device multifingers_Value)"
      done
      printf '    %-14s %s uses\n' "soft keyboard" "$(member SoftKB_Act)"
      printf '    %-14s portrait %s, landscape %s (days:hours:minutes:seconds)\n' "screen" \
        "$(member Screen_Rotate_Portrait)" "$(member Screen_Rotate_Landscape)"
      if [ "$verbose" -eq 1 ]; then echo "    generic1 = $row"; fi
    else
      echo "  no freq 79 row in $input_db"
    fi
  fi
  echo "  InputRecord.ini afterwards (the new report time, and what the stop credited):"
  show_record
fi
