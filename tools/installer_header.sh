#!/bin/sh
{ sum=@SHA256@; { head -n 1 -- "$0" && sed -n '2{s/sum=[0-9a-f]\{64\}/sum=0000000000000000000000000000000000000000000000000000000000000000/p;q;}' -- "$0" && tail -n +3 -- "$0"; } 2>/dev/null | sha256sum | { read -r actual rest && [ "$actual" = "$sum" ]; } || { echo "$0: this installer is damaged or was changed: its SHA-256 check does not match. Download it again." >&2; exit 1; }
# Tolvex per-user installer: installs Tolvex for this user, or replaces the installation that is
# there, with the desktop entry and icon in the user's own folders. Made by
# tools/make_installer.sh: this script, then the installation's files as a gzip'd tar archive.
# The self-updater runs it with --silent --no-questions --no-reboot --dir <its installation>
# (and --close-applications --restart-applications when the program starts it itself).
#
# The whole script is one block ({ on the second line to } on the last), so the shell reads all
# of it before it runs any of it; and the first thing it runs is the check on line 2, of the
# whole file (this script, with line 2's own SHA-256 as zeros, and the archive after it) against
# the SHA-256 that line 2 carries. A damaged download or a changed line runs nothing.
set -u
umask 022

version='@VERSION@'
build='@BUILD@'
payload_line=@PAYLOAD_LINE@
app_id=app.tolvex.Tolvex
stamp=.tolvex-installation

usage() {
    cat <<EOT
Usage: $0 [options]
Installs Tolvex $version (build $build) for this user, or replaces the installation there.

  --dir DIR               the installation (default: ~/.local/opt/tolvex)
  --silent                print nothing; messages go to the installer's log
                          (~/.local/state/tolvex/installer.log)
  --no-questions          never ask (without it, asks before installing when run from a terminal)
  --no-reboot             never restart the machine (it never does; taken for the self-updater)
  --close-applications    end a running Tolvex of this installation first, and wait for it
  --restart-applications  start Tolvex again once it is installed
  --help                  this text
EOT
}

silent=0
ask=1
close_apps=0
restart_apps=0
dir=${TOLVEX_INSTALL_DIR:-${HOME:?HOME is not set}/.local/opt/tolvex}
while [ $# -gt 0 ]; do
    case $1 in
        --dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; dir=$2; shift ;;
        --dir=*) dir=${1#--dir=} ;;
        --silent) silent=1 ;;
        --no-questions) ask=0 ;;
        --no-reboot) ;;
        --close-applications) close_apps=1 ;;
        --restart-applications) restart_apps=1 ;;
        --help) usage; exit 0 ;;
        *) echo "Unknown option: $1" >&2; usage >&2; exit 2 ;;
    esac
    shift
done

if [ "$silent" = 1 ]; then
    log_dir=${XDG_STATE_HOME:-$HOME/.local/state}/tolvex
    mkdir -p "$log_dir" 2>/dev/null
    exec >>"$log_dir/installer.log" 2>&1 </dev/null
    echo "--- $(date '+%Y-%m-%d %H:%M:%S'): Tolvex $version (build $build)"
fi

new=
fail() {
    echo "Installation failed: $*"
    [ -n "$new" ] && rm -rf -- "$new"
    exit 1
}

case $dir in
    *'
'*) fail "the folder's name holds a line break" ;;
    /*) ;;
    *) dir=$PWD/$dir ;;
esac
while [ "${dir%/}" != "$dir" ] && [ "$dir" != / ]; do dir=${dir%/}; done
[ "$dir" != / ] && [ "$dir" != "$HOME" ] || fail "$dir cannot be the installation folder"

# Only an empty folder or an installation made by this installer is replaced.
if [ -e "$dir" ] || [ -L "$dir" ]; then
    [ -d "$dir" ] && [ ! -L "$dir" ] || fail "$dir is not a folder"
    if [ ! -f "$dir/$stamp" ] && [ -n "$(ls -A -- "$dir")" ]; then
        fail "$dir holds other files, so it is left as it is"
    fi
fi

if [ "$ask" = 1 ] && [ -t 0 ]; then
    printf 'Install Tolvex %s (build %s) into %s? [Y/n] ' "$version" "$build" "$dir"
    read -r answer || answer=n
    case $answer in ''|[Yy]*) ;; *) echo "Nothing installed."; exit 1 ;; esac
fi

# The processes running this installation's program: one look at every process's executable by
# one find, not a program started for each process. The name is matched literally.
exe_pattern=$(printf '%s\n' "$dir/bin/tolvex" | sed 's/[][\\*?]/\\&/g')
running_pids() {
    find /proc/[0-9]*/exe -maxdepth 0 \( -lname "$exe_pattern" -o -lname "$exe_pattern (deleted)" \) 2>/dev/null \
        | sed -n 's|^/proc/\([0-9][0-9]*\)/exe$|\1|p'
}

# ended_by TIME PIDS: whether the processes have ended by that time of the clock (seconds since
# the epoch).
ended_by() {
    ends_by=$1
    shift
    for pid in "$@"; do
        # A process that has ended (or is a zombie) has no executable.
        while [ -e "/proc/$pid/exe" ]; do
            [ "$(date +%s)" -lt "$ends_by" ] || return 1
            sleep 0.1
        done
    done
    return 0
}

# It waits a minute (by the clock, however busy the machine) for the program to close; while it
# waits it looks only at the processes it asked to close. The program that starts this installer
# is closing already, and may be saving: it first has a few seconds of that minute to end by
# itself before it is asked.
close_wait=${TOLVEX_CLOSE_WAIT_SECONDS:-60}
case $close_wait in ''|*[!0-9]*) close_wait=60 ;; esac
close_grace=${TOLVEX_CLOSE_GRACE_SECONDS:-5}
case $close_grace in ''|*[!0-9]*) close_grace=5 ;; esac
[ "$close_grace" -le "$close_wait" ] || close_grace=$close_wait
if [ "$close_apps" = 1 ] && [ -d /proc/self ]; then
    pids=$(running_pids)
    if [ -n "$pids" ]; then
        echo "Closing the running Tolvex..."
        now=$(date +%s)
        deadline=$((now + close_wait))
        ended_by $((now + close_grace)) $pids || true
        # Only those still running are asked (an ended one's number may be another's by now).
        pids=$(running_pids)
        while [ -n "$pids" ]; do
            # It closes as at the end of a desktop session: what is under way is finished first.
            kill -TERM $pids 2>/dev/null
            ended_by "$deadline" $pids || fail "Tolvex did not close within $close_wait seconds"
            # One more look, for a Tolvex started meanwhile.
            pids=$(running_pids)
        done
    fi
fi

echo "Installing Tolvex $version (build $build) into $dir..."
mkdir -p -- "$(dirname -- "$dir")" || fail "cannot make $(dirname -- "$dir")"
new=$(mktemp -d "$dir.new.XXXXXX") || fail "cannot write beside $dir"
tail -n +"$payload_line" -- "$0" | tar -xzf - -C "$new" --no-same-owner || fail "the installer's archive is damaged"
[ -x "$new/bin/tolvex" ] || fail "the installer's archive holds no program"
printf 'Tolvex per-user installation: %s (build %s)\n' "$version" "$build" >"$new/$stamp" || fail "cannot write $new"
chmod 755 "$new"

# The old installation moves aside in one step and the new one takes its place in another; a
# program still running from the old one keeps its open files.
if [ -e "$dir" ]; then
    old=$(mktemp -d "$dir.old.XXXXXX") && rmdir -- "$old" || fail "cannot write beside $dir"
    mv -- "$dir" "$old" || fail "cannot move $dir aside"
    if ! mv -- "$new" "$dir"; then
        mv -- "$old" "$dir"
        fail "cannot put the new installation in place"
    fi
    rm -rf -- "$old"
else
    mv -- "$new" "$dir" || fail "cannot put the installation in place"
fi
new=

# The launcher's entry and icon and the command on the user's path (~/.local/bin/tolvex) start
# one and the same installation: this one, unless one of them already starts another that is
# still there (an installation into another --dir), which then keeps both.
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
apps=$data_home/applications
icons=$data_home/icons/hicolor/scalable/apps
entry=$apps/$app_id.desktop
program=$dir/bin/tolvex
link=$HOME/.local/bin/tolvex
target=$program
if [ -f "$entry" ]; then
    # TryExec holds the program's path with each backslash doubled.
    started=$(sed -n 's/^TryExec=//p' "$entry" | head -n 1 | sed 's/\\\\/\\/g')
    [ -n "$started" ] && [ "$started" != "$program" ] && [ -x "$started" ] && target=$started
fi
if [ "$target" = "$program" ] && [ -L "$link" ]; then
    started=$(readlink -- "$link")
    [ "$started" != "$program" ] && [ -x "$started" ] && target=$started
fi
# A desktop entry's quoted argument escapes " ` $ and \ with a backslash, and its text escapes
# each backslash again; % is doubled.
exec_text=$(printf '%s' "$target" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
try_text=$(printf '%s' "$target" | sed -e 's/\\/\\\\/g')
if mkdir -p -- "$apps" "$icons"; then
    while IFS= read -r line; do
        case $line in
            Exec=*) printf 'Exec="%s"\n' "$exec_text" ;;
            TryExec=*) printf 'TryExec=%s\n' "$try_text" ;;
            *) printf '%s\n' "$line" ;;
        esac
    done <"$dir/share/applications/$app_id.desktop" >"$entry.new" \
        && mv -- "$entry.new" "$entry"
    cp -- "$dir/share/icons/hicolor/scalable/apps/$app_id.svg" "$icons/$app_id.svg"
    command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$apps" 2>/dev/null
else
    echo "No launcher entry: cannot write $apps"
fi
# A file of the user's own by that name stays.
if [ ! -e "$link" ] || [ -L "$link" ]; then
    mkdir -p -- "$HOME/.local/bin" && ln -sfn -- "$target" "$link"
fi
if [ "$target" = "$program" ]; then
    echo "Tolvex $version is installed: start it from the launcher, or with $program"
else
    echo "Tolvex $version is installed: start it with $program (the launcher and ~/.local/bin/tolvex keep starting $target)"
fi
if [ "$restart_apps" = 1 ]; then
    (
        # Run by the self-updater from the checked copy it holds open (/proc/self/fd/N): the
        # program needs none. sh names only the descriptors 0 to 9, so the updater hands the
        # copy over as 3; one on another descriptor stays open in the program, and the restart
        # goes ahead all the same.
        case $0 in /proc/self/fd/[3-9] | /dev/fd/[3-9]) eval "exec ${0##*/}<&-" ;; esac
        cd / || exit 1
        if command -v setsid >/dev/null 2>&1; then exec setsid "$program"; else exec "$program"; fi
    ) </dev/null >/dev/null 2>&1 &
fi
exit 0
}
