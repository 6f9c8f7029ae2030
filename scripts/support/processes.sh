# shellcheck shell=bash
# Sourced by the scripts that end what they started. running PID: whether
# process PID is there and not yet ended (a child that has ended stays in
# the table, a zombie, until it is waited for). end_processes_naming TEXT
# SIGNAL: sends SIGNAL to every process whose command line holds TEXT (a
# folder of the script's own, say), whoever its parent is by then; not by
# a process id kept from earlier, which may be another process's by now.
running() { [ -r "/proc/$1/stat" ] && [ "$(sed 's/^.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

end_processes_naming() {
    local text=$1 signal=$2 process
    for process in /proc/[0-9]*; do
        if grep -qaF -- "$text" "$process/cmdline" 2>/dev/null; then
            kill "-$signal" "${process#/proc/}" 2>/dev/null || true
        fi
    done
}
