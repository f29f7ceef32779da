# The usage plug-in's road: both instances start with their signed helpers and read the sealed
# configuration; the user-session instance answers the user's region and language; a row and a
# launch count reach the telemetry database and the period counter, an event the behaviour-event
# library; then both stop their workers. The sqlite3 tool shows the stored row.
usage_plugin="$lite\\UsageInsightPlugin\\UsageInsightPlugin.dll"
usage_db="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/BrisvelSkarn_v1.5.db"
if [ -f "$root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/UsageInsightPlugin/UsageInsightPlugin.dll" ]; then
  "$host_program" --machine "$root" --load "$usage_plugin@service" --load "$usage_plugin@user" \
    --start --init --connect \
    --to UsageInsightPlugin@user --send 'Cmd=s:GetUserInfo' \
    --to UsageInsightPlugin@service \
    --send "Cmd=s:InsertData TableName=s:UserBehavior Count=i:2 Columns.0.Name=s:freq Columns.0.Value=s:79 Columns.1.Name=s:generic1 Columns.1.Value=s:\"'It's the demo'\"" \
    --send 'Cmd=s:CountVXLaunch ICON=i:1' \
    --send 'Cmd=s:InsertBIData Subject=i:1 Behavior=i:2 Page=i:3 Category=s:Home' \
    --stop --uninit |
    grep -E '^(start|initialize|uninitialize) |InitialMutex|validDecrypt|CreateDB\] Create all|VX UWP Info|DoGetUserInfo\] (Geo|Language)|InsertData success|Accumulate|Flush -|BI_Init\] End|BISendEvent' || true
  if command -v sqlite3 >/dev/null && [ -f "$usage_db" ]; then
    echo "-- UserBehavior rows:"
    sqlite3 "$usage_db" "SELECT datetime, guid, model_name, freq, generic1 FROM UserBehavior;"
  fi
fi
