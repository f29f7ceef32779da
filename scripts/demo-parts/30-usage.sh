# The usage telemetry plug-in: both instances start with their signed helpers and the sealed configuration, take a row and a launch count, answer the user's region, and run one hourly cycle.
# The machine clock moves four days on, past the cycle's first wait and the packaging period: the
# cycle packs the database and uploads the copy to the test upload server (the machine is in test mode: Upload_Debug_Server = 1). The
# sqlite3 tool then shows what the telemetry database holds, and the server's store what arrived.
# Last, a live database grown past the size limit takes the oversized road to the log courier.
usage_file="$installed_dir/UsageInsightPlugin/UsageInsightPlugin.dll"
# What the upload pass does with the upload client's result for the copy.
upload_meaning() {
  case "$1" in
    100 | 101 | 102 | 104) echo "delivered, or nothing left to send: the copy goes, the next upload is 4 days on" ;;
    111) echo "the server's storage is full: the copy stays and is offered again in a day" ;;
    112 | 113 | 114 | 115 | 116) echo "delivered; the server asks for $(($1 - 111)) more days before the next" ;;
    *) echo "not delivered: the copy stays for the next hourly cycle" ;;
  esac
}
usage_db="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/BrisvelSkarn_v1.5.db"
if [ -f "$usage_file" ] && [ -x "$host_program" ]; then
  usage="$lite\\UsageInsightPlugin\\UsageInsightPlugin.dll"
  upload_server="$build/outside/uploadserver/KovoUploadServer"
  upload_store="$build/demo-upload-server"
  upload_folder="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/Upload"
  # The test server is the configuration's testUploadServer (machines/demo/machine.json).
  test_host=$(describe "$root/machine.json" "SELECT json_extract(doc, '$.usageConfig.testUploadServer') FROM d")
  if [ -x "$upload_server" ] && [ -n "$test_host" ]; then
    rm -rf "$upload_store" && mkdir -p "$upload_store"
    # Runs until its input closes; it puts the test host into the machine's hosts table meanwhile.
    coproc upload_stand_in { "$upload_server" --machine "$root" --store "$upload_store" \
      --name "$test_host:8443" 2>&1; }
    read -r listening <&"${upload_stand_in[0]}" || true
    echo "  test upload server $test_host:8443: $listening"
  fi
  "$host_program" --machine "$root" --load "$usage@service" --load "$usage@user" \
    --start --init --connect \
    --to UsageInsightPlugin@user --send 'Cmd=s:GetUserInfo' \
    --to UsageInsightPlugin@service \
    --send "Cmd=s:InsertData TableName=s:UserBehavior Count=i:2 Columns.0.Name=s:freq Columns.0.Value=s:79 Columns.1.Name=s:generic1 Columns.1.Value=s:\"'It's the demo'\"" \
    --send 'Cmd=s:CountVXLaunch ICON=i:1' \
    --send 'Cmd=s:InsertBIData Subject=i:1 Behavior=i:2 Page=i:3 Category=s:Home' \
    --settle 60000 --advance 4d --wait-for '[AutoUpdate] Now time = ' 60000 --wait-for '[UploadDB_V2] End' 60000 \
    --stop --uninit 2>&1 |
    sed -n -E 's/^(start|initialize|uninitialize) (UsageInsightPlugin@[a-z]+) result=(.*)$/  \1 \2: \3/p;
               s/^log [0-9] \[InitialMutex\] (.*)$/    \1/p;
               s/^log [0-9] \[CheckFileValid\] validDecrypt for jsonFilePath (.*)$/    configuration \1/p;
               s/^log [0-9] \[DoGetUserInfo\] (Geo|Language) = (.*)$/  GetUserInfo \1: \2/p;
               s/^log [0-9] \[DoSQLCommand\] (InsertData success!!)$/  row stored: \1/p;
               s/^log [0-9] \(CycleReport\)(Accumulate|Flush) - [^)]*\)(.*)$/  launch counter \1: \2/p;
               s/^log [0-9] \[BI_Init\] End, (.*)$/  behaviour events: \1/p;
               s/^log [0-9] \[DoInsertBIData\] (BISendEvent finish)$/  behaviour event: \1/p;
               s/^log [0-9] \[AutoUpdate\] (.*)$/  schedule: \1/p;
               s/^log [0-9] \[PackageDBtoUploadFolder\] (Copy DB to Upload folder .*)$/  packaging: \1/p;
               s/^log [0-9] \[UploadDataV2\] (DoUploadJob Result: .*)$/  upload: \1/p;
               s/^log [0-9] \[UploadDB_V2\] (Upload result|Remove uploaded|Update registry)(.*)$/  upload: \1\2/p' |
    while IFS= read -r line; do
      case "$line" in
        *": 0x"????????) printf '%s\n' "${line% 0x*} $(hresult "0x${line##* 0x}")" ;;
        *"DoUploadJob Result: "*) printf '%s\n    (%s)\n' "$line" "$(upload_meaning "${line##* }")" ;;
        *) printf '%s\n' "$line" ;;
      esac
    done
  if command -v sqlite3 >/dev/null && [ -f "$usage_db" ]; then
    rows=$(sqlite3 "$usage_db" "SELECT '    UserBehavior freq ' || freq || ': ' || substr(generic1, 1, 70) FROM UserBehavior;
                                SELECT '    SysInfo freq ' || freq || ': os_activated ' || os_activated FROM SysInfo;")
    if [ -n "$rows" ]; then
      echo "  the telemetry database (${usage_db#"$root"/}):"
      printf '%s\n' "$rows"
    else
      echo "  the telemetry database (${usage_db#"$root"/}):"
      echo "    empty again: the packaged copy took its rows, and the upload delivered them to the"
      echo "    test server (its store, below)"
    fi
  fi
  if [ -n "${upload_stand_in_PID:-}" ]; then
    eval "exec ${upload_stand_in[1]}>&-"
    wait "$upload_stand_in_PID" 2>/dev/null || true
    echo "  the test upload server's store ($upload_store):"
    for file in "$upload_store"/*; do
      [ -f "$file" ] || continue
      printf '    %s, %s bytes of text export:\n' "${file##*/}" "$(wc -c <"$file")"
      # Each table of the export starts with a line "NAME_vVERSION<tab>ROWS".
      tr -d '\r' <"$file" | awk -F '\t' 'NF == 2 && $1 ~ /_v[0-9.]+$/ && $2 ~ /^[0-9]+$/ {
        printf "      %-20s %d row%s\n", $1, $2, ($2 == 1 ? "" : "s") }'
      grep -q "It's the demo" "$file" && echo "      (the UserBehavior row is the demo's own: 'It's the demo')"
    done
    echo "  left in the Upload folder: $(find "$upload_folder" -type f 2>/dev/null | wc -l) copies"
  fi
  # A database past the 5 MiB limit is never uploaded: four days on it is encrypted into LogPool
  # and handed to the signer-checked log courier, once per plug-in version.
  if command -v sqlite3 >/dev/null && [ -f "$usage_db" ]; then
    sqlite3 "$usage_db" "INSERT INTO UserBehavior (datetime, freq, generic1)
                         VALUES (datetime('now', 'localtime'), 79, hex(zeroblob(2700000)));"
    echo "  the oversized road: a live database of $(human_bytes "$(wc -c <"$usage_db")") (past the 5 MB limit), four days on"
    "$host_program" --machine "$root" --load "$usage@service" --load "$usage@user" --start --init \
      --settle 60000 --advance 4d --wait-for '[PackageDBtoUploadFolder] End' 60000 --uninit 2>&1 |
      sed -n -E 's/^log [0-9] \[PackageDBtoUploadFolder\] (DB size = .*|encrypt large .*)$/  packaging: \1/p;
                 s/^log [0-9] (Check LogCourier.exe digital signature: .*)$/  packaging: \1/p'
    log_pool="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/LogPool"
    for file in "$log_pool"/*; do
      [ -f "$file" ] && printf '    LogPool: %s, %s bytes encrypted\n' "${file##*/}" "$(wc -c <"$file")"
    done
    # The host does not wait for the courier; its journal line may come a moment after the host ends.
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      courier_runs=$(grep -c '"program":"LogCourier.exe"' "$root/programs/journal.jsonl" 2>/dev/null || true)
      [ "${courier_runs:-0}" -gt 0 ] && break
      sleep 0.5
    done
    echo "    LogCourier.exe runs in $root/programs/journal.jsonl: ${courier_runs:-0}"
    "$kvmachine" show "$root" 2>/dev/null | grep -m 1 'LastUploadBlobUQIVersion' | sed 's/^ */    /' || true
  fi
fi
