# The maker's services on the demo machine: start the hardware-monitor service as BoardDesk does
# ("sc start kvComSvc" through the command processor) and show what ran.
cmd="$root/drive_c/Windows/System32/cmd.exe"
if [ -x "$cmd" ]; then
  echo
  echo "services: sc start kvComSvc, through the command processor"
  KOVO_MACHINE="$root" "$cmd" /c sc start kvComSvc || true
  echo "services: the programs that ran (programs/journal.jsonl):"
  if [ -f "$root/programs/journal.jsonl" ]; then
    sed -E 's/.*"program":"([^"]*)".*"session":([0-9]+).*/  \1 (session \2)/' \
      "$root/programs/journal.jsonl"
  fi
fi
