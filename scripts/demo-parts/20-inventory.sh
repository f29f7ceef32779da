# The hardware inventory: the front end connects, the inventory plug-in collects and sends its rows.
inventory="$installed_dir/HwInventoryPlugin/HwInventoryPlugin.dll"
if [ -f "$inventory" ] && [ -x "$host_program" ]; then
  inventory_load=(--load "$lite\\HwInventoryPlugin\\HwInventoryPlugin.dll@service")
  if [ -f "$installed_dir/UsageInsightPlugin/UsageInsightPlugin.dll" ]; then
    inventory_load=(--load "$lite\\UsageInsightPlugin\\UsageInsightPlugin.dll@service" --init
      "${inventory_load[@]}")
  else
    # Until the usage plug-in is built, a stand-in of its identity stores every row.
    echo "  (the usage plug-in is not built yet: a stand-in accepts the rows)"
    inventory_load=(--stub '{65565C62-0C9E-4B2F-A811-CBCC729CA1CA}@service' 0 'CommandResult=b:1'
      "${inventory_load[@]}")
  fi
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
      sed -n -E "s/^log 4 \[HWInfo\] ($shown)\$/    \1/p" | cut -c1-110 |
      sed 's/InsertData Result: Fail$/& (the usage plug-in refused the row; make demo VERBOSE=1 shows why)/' 
  done
fi
