# The power-saving card and the power commands: on an AMD and an Intel board, the card keeps the
# CPU power-saving choice across a sleep; the front end reads and sets the limits and the plan.
for board in amd-board intel-board; do
  board_root="$build/power-$board-machine"
  board_log="$build/power-$board-setup.log"
  if ! "$kvmachine" init "$board_root" --from "$source_dir/machines/$board" --force >"$board_log" 2>&1 ||
    ! "$kvmachine" install "$board_root" --build "$build" >>"$board_log" 2>&1; then
    road_failed "$board: could not be laid out (see $board_log)"
    continue
  fi
  board_host="$board_root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/zhfhost"
  [ -x "$board_host" ] && [ -f "$board_root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/BoardDesk.dll" ] || continue
  ini="$board_root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/PowerSavingCard.ini"
  acpi_journal="$board_root/acpi/journal.jsonl"

  echo
  echo "demo: $board ($(describe "$board_root/machine.json" "SELECT json_extract(doc, '$.cpu.brand') FROM d"))"
  # The card starts with the plug-in; the front end stores ON; the machine sleeps and wakes.
  output=$("$board_host" --machine "$board_root" --reply-members --load "$lite\\BoardDesk\\BoardDesk.dll@user" --init \
    --wait-for '[ThreadFunction] after checkPptPsFlagFromBIOS' 60000 \
    --send 'Cmd=s:SaveCpuPowerSavingSettings command=s:ON' \
    --power-broadcast suspend --power-broadcast resume \
    --wait-for '[ThreadFunction] S3 / S4 Event handled' 60000 \
    --send 'Cmd=s:CheckSystemResume' --send 'Cmd=s:CheckSystemResume' \
    --send 'Cmd=s:GetCpuVendor command=s:x' --send 'Cmd=s:GetPPTLimit command=s:x' \
    --send 'Cmd=s:GetPowerSavingInfo command=s:x' --send 'Cmd=s:GetBiosPPTFlag command=s:x' \
    --send 'Cmd=s:GetCpuFlag command=s:x' --send 'Cmd=s:SetPPTLimit command=i:45' \
    --send 'Cmd=s:SetPPTLimit command=s:45' --send 'Cmd=s:GetPPTLimit command=s:x' \
    --send 'Cmd=s:GetActivePowerPlan' --send 'Cmd=s:SetPowerStatus command=s:PowerSaver' \
    --send 'Cmd=s:GetActivePowerPlan' --send 'Cmd=s:SetPowerStatus command=s:HighPerformance' \
    --send 'Cmd=s:GetActivePowerPlan' --send 'Cmd=s:OpenPowerOptionPage' 2>&1) || true
  # The machine's plans as "GUID=name" pairs, so that a plan reads by its name.
  plans=$(describe "$board_root/machine.json" "SELECT group_concat(trim(json_extract(p.value,
    '$.guid'), '{}') || '=' || json_extract(p.value, '$.name'), ';')
    FROM d, json_each(d.doc, '$.powerPlans.plans') p")
  printf '%s\n' "$output" | awk -v plans="$plans" '
    BEGIN { n = split(plans, pairs, ";"); for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); name[kv[1]] = kv[2] } }
    /^log 6 \[checkPptPsFlagFromBIOS\] Manual/ { print "  at start: the BIOS power limit is set by hand, the card stores MANUAL" }
    /^powerbroadcast 0x4 / { print "  suspend: the card marks S3_S4 TRUE" }
    /^log 6 \[SWSetCpuPowerSavingStatus\] SWSetCpuPowerSavingStatus 0N/ { print "  wake: the stored choice ON goes back to the BIOS" }
    /^log 6 \[DoSetPPTLimit\] command = / { limit = $NF; pending = 1 }
    /^log 6 \[DoSetPPTLimit\] cannot set value/ { refused = 1 }
    /^result=/ {
      if (pending) {
        if ($1 == "result=0x00000000") printf "  SetPPTLimit %s W: written, answer 0\n", limit
        else printf "  SetPPTLimit sent as a text: %s, nothing written, answer 1\n", (refused ? "refused" : "failed")
      }
      pending = 0; refused = 0
    }
    /^member check_SystemResume=/ { v = $0; sub(/^[^=]*=/, "", v); printf "  the front end asks whether the machine slept: %s\n", (v == 1 ? "yes" : "no, not since it last asked") }
    /^member cpu_vendor=/   { v = $0; sub(/^[^=]*=/, "", v); printf "  CPU vendor: %s\n", v }
    /^member ppt_limit=/    { v = $0; sub(/^[^=]*=/, "", v); printf "  power limit: %s W\n", v }
    /^member cpu_power=/    { v = $0; sub(/^[^=]*=/, "", v); printf "  power-saving figure: %.1f\n", v }
    /^member ppt_bios_flag=/{ v = $0; sub(/^[^=]*=/, "", v); printf "  BIOS power limit: %s\n", (v == 0 ? "set by hand" : "automatic") }
    /^member cpu_flag=/     { v = $0; sub(/^[^=]*=/, "", v); printf "  the CPU offers power saving: %s\n", (v == 1 ? "yes" : "no") }
    /^member active_plan=/  { v = $0; sub(/^[^=]*=/, "", v); printf "  active power plan: %s\n", (v in name ? name[v] : v) }
  '
  if [ -f "$acpi_journal" ]; then
    echo "  BIOS writes (the ACPI service's journal):"
    { grep '"method":"iAcpiSetItem"' "$acpi_journal" || true; } |
      sed -E 's/.*"args":\[([0-9]+),([0-9]+),([0-9]+)\].*/\1 \2 \3/' |
      while read -r id value flag; do
        printf '    item (11, %d) = %d (flag %d)\n' "$((id & 0xFFFF))" "$value" "$flag"
      done
  fi
  [ -f "$ini" ] && echo "  PowerSavingCard.ini:" && sed 's/^/    /' "$ini"
  if [ -f "$board_root/programs/journal.jsonl" ]; then
    sed -n 's/.*"commandLine":"\([^"]*control.exe[^"]*\)".*/  options page: \1/p' "$board_root/programs/journal.jsonl" |
      sed 's/\\\\/\\/g'
  fi
done
