# The hardware inventory: the front end connects, the inventory plug-in collects and sends its rows.
# The maker's local device service runs meanwhile on a free loopback port (its port in the registry's
# HTTPPort): it names the SSD's transfer mode, which the disk fact row carries.
inventory="$installed_dir/HwInventoryPlugin/HwInventoryPlugin.dll"
device_service="$build/outside/deviceservice/KovoDeviceService"
if [ -f "$inventory" ] && [ -x "$host_program" ]; then
  if [ -x "$device_service" ]; then
    # Runs until its input closes.
    coproc device_stand_in { "$device_service" --machine "$root" 2>&1; }
    read -r listening <&"${device_stand_in[0]}" || true
    echo "  local device service: $listening"
  fi
  # The usage plug-in stores the rows.
  inventory_load=(--load "$lite\\UsageInsightPlugin\\UsageInsightPlugin.dll@service" --init
    --load "$lite\\HwInventoryPlugin\\HwInventoryPlugin.dll@service")
  # The first connection sends the whole inventory; the second finds nothing changed.
  for connection in first second; do
    if [ "$connection" = first ]; then
      shown='Get[A-Za-z]+: .*|InsertData Result: .*|No New Devices'
    else
      shown='InsertData Result: .*|No New Devices|Update New Devices Info : .*'
    fi
    echo "  $connection connection of the front end:"
    "$host_program" --machine "$root" "${inventory_load[@]}" --init --start --connect \
      --wait-for '[BootStatistic]' 60000 --disconnect --stop --uninit 2>&1 |
      sed -n -E "s/^log 4 \[HWInfo\] ($shown)\$/    \1/p;
                 s/^log 4 \[(DramInfo|DiskInfo|BootCurrentStatus|BootStatistic)\] (.*)\$/    [\1] \2/p" |
      cut -c1-110 >"$build/demo-inventory.out"
    sed 's/InsertData Result: Fail$/& (the usage plug-in refused the row; make demo VERBOSE=1 shows why)/' \
      "$build/demo-inventory.out"
    if grep -q 'InsertData Result: Fail$' "$build/demo-inventory.out"; then
      road_failed "the $connection connection's rows were refused"
    fi
  done
  if [ -n "${device_stand_in_PID:-}" ]; then
    eval "exec ${device_stand_in[1]}>&-"
    wait "$device_stand_in_PID" 2>/dev/null || true
  fi
fi
database="$root/drive_c/ProgramData/KOVO/BRISVEL SKARN Service/BrisvelSkarn_v1.5.db"
if [ -f "$inventory" ] && [ -f "$database" ] && command -v sqlite3 >/dev/null; then
  echo "  inventory rows of Pnel_SysInfo in the telemetry database (freq, model, CPU, graphics):"
  sqlite3 -separator ' | ' "$database" \
    "SELECT freq, model_name, ifnull(cpu_model_name, 'NULL'), ifnull(vga_model_name, 'NULL')
     FROM Pnel_SysInfo WHERE freq = 39 ORDER BY rowid;" | sed 's/^/    /' | cut -c1-110
fi
if [ -f "$inventory" ] && [ -f "$database" ] && command -v sqlite3 >/dev/null; then
  echo "  fact rows (freq, generic1: memory, SSD, boot status, boot statistic):"
  sqlite3 -separator ' | ' "$database" \
    "SELECT freq, generic1 FROM Pnel_SysInfo WHERE freq <> 39 ORDER BY rowid;" |
    sed 's/^/    /' | cut -c1-110
fi
