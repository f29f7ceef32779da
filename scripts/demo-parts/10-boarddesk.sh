# BoardDesk's road: the host service starts both instances of the plug-in, the front end connects
# and reads its landing page: the hardware facts, the temperatures, the disks and the memory use.
boarddesk_file="$root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/BoardDesk.dll"
if [ -f "$boarddesk_file" ]; then
  boarddesk="$lite\\BoardDesk\\BoardDesk.dll"
  # One landing-page request to the user-session instance; prints the reply's members as
  # "KEY=VALUE" lines (a child's members under dotted keys).
  landing() {
    "$host_program" --machine "$root" --reply-members --load "$boarddesk@user" \
      --send "Cmd=s:GetPnelLandingPageInfo $1" 2>/dev/null | sed -n 's/^member //p'
  }

  echo
  echo "demo: BoardDesk starts as the host service starts it (both instances)"
  started=$("$host_program" --machine "$root" --reply-members --load "$boarddesk@service" --load "$boarddesk@user" \
    --init --connect --to BoardDesk@user --send 'Cmd=s:CheckVXServiceRestart' \
    --send 'Cmd=s:GetFeatures' --disconnect --uninit 2>/dev/null |
    sed -n 's/^initialize \(.*\) result=0x00000000$/  \1 started/p;
            s/^initialize \(.*\) result=\(.*\)$/  \1 did not start: \2/p;
            s/^member check_VxServiceRestart=1$/  the front end learns that the service has just (re)started/p;
            s/^member check_VxServiceRestart=0$/  the front end learns that the service ran on since its last look/p;
            s/^member features=1$/  this board offers the power-saving card/p;
            s/^member features=0$/  this board offers no power-saving card/p')
  printf '%s\n' "$started"
  case "$started" in *"did not start"*) road_failed "BoardDesk did not start" ;; esac

  echo
  echo "demo: the landing page of this machine, as BoardDesk reports it"
  landing 'dllType=i:2' | awk '
    BEGIN {
      label["CPUName"] = "Processor"; label["GPUName"] = "Graphics"; label["ModelName"] = "Model"
      label["BIOSVersion"] = "BIOS"; label["DRAMMfr"] = "Memory maker"
      label["DRAMClock"] = "Memory clock (MHz)"; label["DRAMCapacity"] = "Memory (GB)"
      label["ProductLine"] = "Product line"; label["ProductSKU"] = "Product"; label["SubBrand"] = "Brand"
    }
    /^All\.[A-Za-z]+=/ {
      key = $0; sub(/=.*/, "", key); sub(/^All\./, "", key); value = $0; sub(/^[^=]*=/, "", value)
      if (key in label) printf "  %-20s %s\n", label[key], value
    }'
  landing 'dllType=i:3' | sed -n 's/^All\.MBSupport=1$/  a motherboard of the maker: yes/p; s/^All\.MBSupport=0$/  a motherboard of the maker: no/p'
  echo "  temperatures (hardware monitor):"
  landing 'dllType=i:0 dataType=s:Temperatue' | awk '
    /\.value[0-9]+\.current=/ { current = $0; sub(/^[^=]*=/, "", current) }
    /\.value[0-9]+\.name=/ { name = $0; sub(/^[^=]*=/, "", name); printf "    %-18s %s °C\n", name, current; shown = 1 }
    END { if (!shown) print "    none yet: its service kvComSvc was stopped, and BoardDesk has asked the service manager to start it" }'
  echo "  temperatures (CPU-identification SDK):"
  landing 'dllType=i:1 dataType=s:All dataParam=s:'"'"'Temperature'"'"'' | awk '
    /\.name=/ { name = $0; sub(/^[^=]*=/, "", name) }
    /\.value_C=/ { value = $0; sub(/^[^=]*=/, "", value); printf "    %-18s %.1f °C\n", name, value - 0.5 }'
  echo "  disks and memory:"
  landing 'dllType=i:4' | awk '
    /^All\.Disc \(.:\)=/ { drive = substr($0, 11, 1); value = $0; sub(/^[^=]*=/, "", value)
                   printf "    drive %-12s %5.1f %% used\n", drive ":", value }
    /^All\.MemoryUsage=/ { value = $0; sub(/^[^=]*=/, "", value); printf "    memory %-11s %5.1f %% in use\n", "", value }'

  # The front end sets fan mode 3 (Silent) through BoardDesk, which runs FanModeRunner; the fans'
  # new curves as the fan-control service took them, by fan name.
  journal="$root/fanservice/journal.jsonl"
  before=$([ -f "$journal" ] && wc -l <"$journal" || echo 0)
  echo
  echo "demo: fan mode Silent (3) through BoardDesk's SetFanSpeed"
  "$host_program" --machine "$root" --reply-members --load "$boarddesk@user" \
    --send 'Cmd=s:SetFanSpeed FanSpeedStatus.dataType=s:FanSpeed FanSpeedStatus.dataParam=s:3' \
    2>/dev/null | sed -n 's/^result=\(0x[0-9A-F]*\) .*/result \1/p; s/^member \(.*\.\)\{0,1\}FanStatus=\(.*\)$/  fan mode applied: \2 (Silent)/p' |
    while IFS= read -r line; do
      case "$line" in
        result\ *) echo "  result $(hresult "${line#result }")" ;;
        *) printf '%s\n' "$line" ;;
      esac
    done
  if [ -f "$journal" ]; then
    show_fan_curves "$journal" "$before"
  fi
fi
