# BoardDesk's road: start the plug-ins as the host service does, let the front end connect, ask
# BoardDesk for its landing-page facts and set the standard fan mode, then shut down.
if [ -f "$root/drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/BoardDesk.dll" ]; then
  "$host_program" --machine "$root" "${loads[@]}" --init --start --connect \
    --to BoardDesk@user \
    --send 'Cmd=s:GetName' \
    --send 'Cmd=s:GetCpuVendor' \
    --send 'Cmd=s:GetPnelLandingPageInfo dllType=i:2 dataType=s:All' \
    --send 'Cmd=s:SetFanSpeed FanSpeedStatus.dataType=s:FanSpeed FanSpeedStatus.dataParam=s:2' \
    --disconnect --stop --uninit
fi
