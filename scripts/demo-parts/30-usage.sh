# The usage plug-in's road: both instances start with their signed helpers and read the sealed
# configuration, the service instance asks nothing yet while the user-session instance answers
# the user's region and language, then both stop their workers.
usage_plugin="$lite\\UsageInsightPlugin\\UsageInsightPlugin.dll"
if [ -f "$root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/UsageInsightPlugin/UsageInsightPlugin.dll" ]; then
  echo
  echo "== usage telemetry plug-in"
  "$host_program" --machine "$root" --load "$usage_plugin@service" --load "$usage_plugin@user" \
    --start --init --connect \
    --to UsageInsightPlugin@user --send 'Cmd=s:GetUserInfo' \
    --uninit |
    grep -E '^(start|initialize|uninitialize) |InitialMutex|validDecrypt|\[Join\] m_Filter_LimitUpdateDay|VX UWP Info|DoGetUserInfo\] (Geo|Language)|^result=' || true
fi
