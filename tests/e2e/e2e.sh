#!/usr/bin/env bash
# End-to-end runs of the built linecount with piped input, one group of checks a run.
# Usage: e2e.sh GROUP PROGRAM PLATFORM [HELPER] [EMULATOR...]
#   GROUP: dialogue, kinds, full-output, unreadable, limits, device, memory, same-bytes (POSIX), paths,
#          files (Windows), arguments
#   PLATFORM: posix or windows; HELPER: the hold_open program of the Windows build, the program
#   built without the line editor on POSIX, or "-".
# Exits 0 when every check passed, 1 when one failed, 77 when the group cannot run here (its
# reason printed), which CTest shows as skipped.
set -u
group=$1 program=$2 platform=$3 helper=${4:--}
shift 4 2>/dev/null || shift $#
emulator=("$@")
failures=0 passes=0

work=$(mktemp -d)
chmod 755 "$work"
cleanup() { chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work" || exit 1

prompt='Directory to get files of (type "exit" to close): '
question='Reset Counts? (f)ile Count, (l)ine count, (b)oth, (n)one:'

skip() {  # skip REASON: the whole group cannot run here
    printf 'SKIPPED %s: %s\n' "$group" "$1"
    exit 77
}

# run INPUT: runs the program in $work with INPUT on standard input; sets out, raw and status.
# out has the console's CR LF turned into LF; raw is the output as written.
run() {
    printf '%s' "$1" > "$work/.input"
    timeout 120 "${emulator[@]}" "$program" < "$work/.input" > "$work/.output" 2>/dev/null
    status=$?
    raw=$(od -An -c "$work/.output" | tr -s ' \n' ' ')
    out=$(sed 's/\r$//' "$work/.output")
}

check() {  # check NAME EXPECTED ACTUAL
    if [[ "$2" == "$3" ]]; then
        passes=$((passes + 1))
    else
        failures=$((failures + 1))
        printf 'FAIL %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}

# The per-file lines of a listing, sorted: a directory lists in the file system's order.
file_lines() { grep -o 'Number of lines for file .*' <<<"$1" | sort; }
dialogue_only() { perl -0pe 's/Number of lines for file [^\n]*\n//g' <<<"$1"; }
seg() { printf "%${1}s" '' | tr ' ' "$2"; }

case $group in
dialogue)
    # Before any directory EXIT exists: where names are case-insensitive "exit" would open it.
    run $'exit\n'
    check "exit: status" 2 "$status"
    check "exit: report" "${prompt}Error(2) opening exit" "$out"

    run ''
    check "no input: status" 2 "$status"
    check "no input: report" "${prompt}Error(2) opening " "$out"

    mkdir logs EXIT sub.db
    printf 'one\ntwo\nthree\n' > logs/a.txt
    printf 'x' > logs/b.txt
    printf '1\n2\n' > logs/skip.zip
    mkdir logs/nested
    printf '1\n' > EXIT/last
    printf '1\n' > sub.db/hidden

    run $'logs\nEXIT\nn\n'
    check "listing then EXIT: status" 0 "$status"
    check "listing then EXIT: per-file lines" \
        "$(printf 'Number of lines for file EXIT/last is 2\nNumber of lines for file logs/a.txt is 4\nNumber of lines for file logs/b.txt is 1')" \
        "$(file_lines "$out")"
    # The pause's own message is the command processor's on Windows.
    pause_text='Press any key to continue . . . '
    [[ $platform == windows ]] && pause_text=$(tail -n 1 <<<"$out")
    check "listing then EXIT: dialogue" \
        "$(printf '%sTotal Lines:5\nTotal Files:2\n%s%sTotal Lines:7\nTotal Files:3\n%s' \
            "$prompt" "$prompt" "$question" "$pause_text")" \
        "$(dialogue_only "$out")"
    # Every line of the console ends in exactly one CR LF on Windows, in LF alone elsewhere.
    if [[ $platform == windows ]]; then
        check "console newlines are CR LF" "0 0" \
            "$(grep -c -v $'\r$' <(head -n -1 "$work/.output")) $(grep -c $'\r\r' "$work/.output")"
    else
        check "console newlines are LF" 0 "$(grep -c $'\r' "$work/.output")"
    fi

    run $'sub.db\nmissing\n'
    check "excluded directory part, then a missing name" \
        "$(printf '%sTotal Lines:0\nTotal Files:0\n%s%sError(2) opening missing' "$prompt" "$prompt" "$question")" "$out"
    check "missing: status" 2 "$status"

    # The help tells the line editor's keys (Up, Down, Tab) only in a program that has the editor:
    # on POSIX one that can load libedit, which names its shared object; never on Windows, whose
    # console edits lines itself. So also for the program without the editor beside this one.
    for built in "$program" "$helper"; do
        [[ $built == - || ($platform == windows && $built == "$helper") ]] && continue
        editor=no
        [[ $platform == posix ]] && grep -qa 'libedit\.so' "$built" && editor=yes
        keys=$(timeout 120 "${emulator[@]}" "$built" --help 2>&1 | grep -cwE 'Up|Down|Tab')
        check "the help of ${built##*/} tells editing keys only with an editor ($editor)" \
            "$([[ $editor == yes ]] && echo 1 || echo 0)" "$((keys > 0))"
    done

    if [[ $platform == windows ]]; then
        # Typed lines end in CR LF there: read as the C runtime's text mode reads them.
        run $'logs\r\nEXIT\r\nn\r\n'
        check "CR LF lines: status" 0 "$status"
        check "CR LF lines: the files of logs and EXIT" \
            "$(printf 'Number of lines for file EXIT/last is 2\nNumber of lines for file logs/a.txt is 4\nNumber of lines for file logs/b.txt is 1')" \
            "$(file_lines "$out")"
    else
        # Standard input that cannot be read: its reason on standard error, then the end of the
        # dialogue as at the end of input.
        timeout 120 "$program" < . > "$work/.output" 2> "$work/.errors"
        check "a directory as standard input" \
            "2 ${prompt}Error(2) opening |linecount: standard input: Is a directory" \
            "$? $(cat "$work/.output")|$(cat "$work/.errors")"

        # A non-blocking pipe whose writer comes late (once the prompt shows, and 0.5 s more):
        # the program waits for its input.
        perl -e 'use Fcntl; use Time::HiRes qw(sleep); my $shown = shift;
            $^F = 255; pipe(R, W) or die; fcntl(R, F_SETFL, O_NONBLOCK) or die;
            my $pid = fork() // die;
            if ($pid == 0) { close W; open(STDIN, "<&", \*R) or die; close R; exec @ARGV or die }
            close R;
            until (-s $shown) { sleep 0.01 }
            sleep 0.5;
            syswrite(W, "logs\nEXIT\nn\nk") or die; close W;
            waitpid($pid, 0); exit($? >> 8)' "$work/.output" "$program" \
            > "$work/.output" 2> "$work/.errors"
        status=$?
        out=$(cat "$work/.output")
        check "a late writer of a non-blocking pipe: status, standard error" "0 " \
            "$status $(cat "$work/.errors")"
        check "a late writer of a non-blocking pipe: the files of logs and EXIT" \
            "$(printf 'Number of lines for file EXIT/last is 2\nNumber of lines for file logs/a.txt is 4\nNumber of lines for file logs/b.txt is 1')" \
            "$(file_lines "$out")"
    fi
    ;;

kinds)
    [[ $platform == posix ]] || skip "POSIX file kinds"
    mkdir hostile
    printf 'a\nb\n' > hostile/regular
    mkfifo hostile/fifo
    ln -s regular hostile/link
    ln -s nowhere hostile/dangling
    ln -s /dev/zero hostile/zero
    run $'hostile\n'
    check "hostile: only the file and its link" \
        "$(printf 'Number of lines for file hostile/link is 3\nNumber of lines for file hostile/regular is 3')" \
        "$(file_lines "$out")"

    # A directory of devices, a FIFO and a socket ends promptly and counts nothing.
    mkdir devices
    for dev in zero tty null urandom; do ln -s "/dev/$dev" "devices/$dev"; done
    mkfifo devices/fifo
    perl -MIO::Socket::UNIX -e \
        'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => "devices/socket", Listen => 1) or die'
    run $'devices\n'
    check "a device directory ends promptly" \
        "$(printf '%sTotal Lines:0\nTotal Files:0\n%s%sError(2) opening ' "$prompt" "$prompt" "$question") 2" \
        "$out $status"
    # The same through /proc/self/cwd, a path the kernel does not resolve from its cache alone:
    # the opens are carried out by the kernel's own workers, and the FIFO must not wait there.
    run $'/proc/self/cwd/devices\n'
    check "a device directory through /proc/self/cwd ends promptly" \
        "$(printf '%sTotal Lines:0\nTotal Files:0\n%s%sError(2) opening ' "$prompt" "$prompt" "$question") 2" \
        "$out $status"

    # A FIFO whose writer waits for a reader: the listing never opens it, nor a link to it, so the
    # writer is still waiting afterwards (an open and close would have let it write into a pipe
    # without a reader, and die of SIGPIPE), with one worker and with as many as the machine gives.
    mkdir waiting
    printf '1\n' > waiting/file
    mkfifo waiting/fifo
    ln -s fifo waiting/link-to-fifo
    for workers in 1 default; do
        bash -c 'echo hello > waiting/fifo; echo "$?" > .writer-status' &
        writer=$!
        # Until the writer waits in its open of the FIFO (a watchdog of 10 s).
        for _ in $(seq 1 100); do
            [[ $(cat /proc/$writer/wchan 2>/dev/null) == wait_for_partner ]] && break
            sleep 0.1
        done
        if [[ $workers == 1 ]]; then
            LINECOUNT_WORKERS=1 run $'waiting\n'
        else
            saved_workers=${LINECOUNT_WORKERS-}
            unset LINECOUNT_WORKERS
            run $'waiting\n'
            [[ -n $saved_workers ]] && export LINECOUNT_WORKERS=$saved_workers
        fi
        check "a waiting FIFO writer ($workers workers): the file counted" \
            "Number of lines for file waiting/file is 2" "$(file_lines "$out")"
        check "a waiting FIFO writer ($workers workers): still waiting, in its open" \
            "alive wait_for_partner" \
            "$(kill -0 $writer 2>/dev/null && echo alive) $(cat /proc/$writer/wchan 2>/dev/null)"
        # Now a reader: the writer writes its line and ends well.
        got=$(timeout 10 cat waiting/fifo)
        wait $writer
        check "a waiting FIFO writer ($workers workers): its line read, its status" "hello 0" \
            "$got $(cat .writer-status)"
        rm -f .writer-status
    done

    # A reader that goes away: the usual SIGPIPE ending (128 + 13).
    mkdir wide
    for i in $(seq 1 3000); do : > "wide/file-$i"; done
    printf 'wide\nEXIT\n' | timeout 60 "$program" | head -c 10 > /dev/null
    check "closed pipe: SIGPIPE" 141 "${PIPESTATUS[1]}"
    ;;

full-output)
    # Output that cannot be written ends the run with the write's error (ENOSPC is 28).
    [[ -w /dev/full ]] || skip "no writable /dev/full"
    mkdir logs EXIT
    printf '1\n' > logs/a
    printf 'logs\nEXIT\n' | timeout 120 "${emulator[@]}" "$program" > /dev/full 2> "$work/.errors"
    check "output to /dev/full: status" 28 "$?"
    check "output to /dev/full: standard error" "linecount: write error: No space left on device" \
        "$(tr -d '\r' < "$work/.errors")"
    if [[ $platform == posix ]]; then
        # A write that fails after the first flush (the prompt's; then a listing of ~140 kB) ends the
        # run with that write's own error, whichever flush met it, with a line on standard error
        # saying why; what reached a file before it is the output as far as it went, nothing lost or
        # doubled. With the group's workers and the default.
        mkdir many
        for i in $(seq 1 2000); do printf '1\n' > "many/a-file-with-a-longer-name-$i"; done
        typed=$'many\nEXIT\nn\nk'
        printf '%s' "$typed" | "$program" > "$work/.whole" 2>/dev/null
        failed_write() {  # failed_write WHAT ERRNO MESSAGE [FILE]: after a run left status and .errors
            check "$1: status" "$2" "$status"
            check "$1: standard error" "linecount: write error: $3" "$(cat "$work/.errors")"
            [[ -n ${4:-} ]] || return 0
            local size
            size=$(stat -c %s "$4")
            check "$1: the output before the failure, as far as it went" "yes" \
                "$( ((size > 1000)) && cmp -s -n "$size" "$4" "$work/.whole" && echo yes)"
        }
        for workers in "${LINECOUNT_WORKERS:-}" ''; do
            [[ -n $workers ]] && export LINECOUNT_WORKERS=$workers || unset LINECOUNT_WORKERS
            with="workers ${workers:-default}"
            rm -f "$work/.partial"
            (trap '' XFSZ; ulimit -f 8; printf '%s' "$typed" | "$program" > "$work/.partial" 2> "$work/.errors")
            status=$?
            failed_write "a file-size limit, $with" 27 "File too large" "$work/.partial"

            (trap '' PIPE; printf '%s' "$typed" | "$program" 2> "$work/.errors" | head -c 10 > /dev/null
             exit "${PIPESTATUS[1]}")
            status=$?
            failed_write "a closed pipe, SIGPIPE ignored, $with" 32 "Broken pipe"

            # Both ends of a pipe nobody reads, in the program itself; its writing end non-blocking.
            printf '%s' "$typed" | perl -e 'use Fcntl; $^F = 255; pipe(R, W) or die;
                fcntl(W, F_SETFL, O_NONBLOCK) or die; open(STDOUT, ">&", \*W) or die;
                exec @ARGV or die' "$program" 2> "$work/.errors"
            status=$?
            failed_write "a full non-blocking pipe, $with" 11 "Resource temporarily unavailable"

            if ((EUID != 0)); then
                echo "a full disk, $with: not checked: mounting a small tmpfs needs root"
            elif mkdir -p "$work/tiny" && mount -t tmpfs -o size=64k tmpfs "$work/tiny" 2>/dev/null; then
                printf '%s' "$typed" | "$program" > "$work/tiny/out" 2> "$work/.errors"
                status=$?
                failed_write "a full disk, $with" 28 "No space left on device" "$work/tiny/out"
                umount "$work/tiny"
            else
                echo "a full disk, $with: not checked: no tmpfs could be mounted here"
            fi
        done
    fi
    ;;

unreadable)
    [[ $platform == posix ]] || skip "POSIX permissions"
    # Unreadable entries: as root only through a program run as nobody, since root reads all.
    mkdir -p private/locked
    printf 'secret\n' > private/closed
    printf 'open\n' > private/open
    chmod 000 private/closed private/locked
    chmod 755 private
    as_user=()
    if [[ $(id -u) == 0 ]]; then
        command -v setpriv > /dev/null || skip "running as root without setpriv to drop to nobody"
        cp "$program" "$work/lc-copy" && chmod 755 "$work/lc-copy"
        program=$work/lc-copy
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
    as_reader() {
        out=$(printf '%s' "$1" | timeout 60 "${as_user[@]}" "$program" 2> "$work/.errors")
        status=$?
        errors=$(cat "$work/.errors")
    }
    as_reader $'private\n'
    check "unreadable file is passed over" "Number of lines for file private/open is 2" \
        "$(file_lines "$out")"
    check "unreadable file: nothing on standard error" "" "$errors"
    # A name that does not list: the report and status as for every such name (2), and standard
    # error says why, unless nothing is there.
    ln -s loop-b private/loop-a
    ln -s loop-a private/loop-b
    long=private/$(seg 300 n)
    while IFS='|' read -r name reason; do
        as_reader "$name"$'\n'
        check "$name: report, status" "${prompt}Error(2) opening $name 2" "$out $status"
        check "$name: standard error" "${reason:+linecount: $name: $reason}" "$errors"
    done <<EOF
private/locked|Permission denied
private/open|Not a directory
private/open/below|Not a directory
private/loop-a|Too many levels of symbolic links
$long|File name too long
private/missing|
exit|
EOF
    ;;

limits)
    [[ $platform == posix ]] || skip "POSIX descriptors and limits"
    command -v prlimit > /dev/null || skip "no prlimit"
    mkdir d EXIT
    printf '1\n2\n' > d/a
    printf '1\n' > d/b
    printf 'd\nEXIT\nn\nk' > .input
    # In a subshell: only the standard descriptors stay, as what the test runner left open would
    # count against a descriptor limit.
    close_other_descriptors() {
        for fd in /proc/$BASHPID/fd/*; do
            n=${fd##*/}
            ((n > 2)) && eval "exec $n>&-"
        done
    }
    # A closed standard output stays closed: every write to it fails with EBADF (9).
    timeout 60 "$program" < .input >&- 2> .errors
    check "closed standard output: status" 9 "$?"
    # No descriptor for the files once the directory has one: each file is a diagnostic, and the
    # status after EXIT is EMFILE (24). The sanitizers' runtime needs descriptors of its own there.
    if grep -qa __asan_init "$program"; then
        echo "four descriptors: not checked in a sanitizer build"
    else
        (
            close_other_descriptors
            exec timeout 60 prlimit --nofile=4 "$program"
        ) < .input > .output 2> .errors
        status=$?
        check "four descriptors: status" 24 "$status"
        check "four descriptors: no file counted" "0 2" \
            "$(grep -c 'Number of lines' .output) $(grep -c '^Total Files:0$' .output)"
        check "four descriptors: a diagnostic for each file" \
            "$(printf 'linecount: d/a: Too many open files\nlinecount: d/b: Too many open files')" \
            "$(sort .errors)"
        # A closed standard error is kept for its stream as well: the directory cannot take
        # descriptor 2, so four are still too few for its files, and the status says so.
        (
            close_other_descriptors
            exec timeout 60 prlimit --nofile=4 "$program" 2>&-
        ) < .input > .output
        check "four descriptors, standard error closed: status, no file counted" "24 0" \
            "$? $(grep -c 'Number of lines' .output)"
    fi
    # Descriptors for a few files at a time: the files opened ahead are what runs short, so each
    # is opened again in its turn, and every one counts.
    mkdir many
    for i in $(seq 1 40); do printf '1\n' > "many/f$i"; done
    (
        close_other_descriptors
        exec timeout 60 prlimit --nofile=10 "$program"
    ) < <(printf 'many\nEXIT\nn\nk') > .output 2> .errors
    check "ten descriptors: status, files counted, diagnostics" "0 40 0" \
        "$? $(grep -c 'Number of lines' .output) $(wc -l < .errors)"
    # Output that fails from the pause's message on (a file size limit, SIGXFSZ ignored): the
    # run ends with the write's EFBIG (27) and reads no key.
    timeout 60 "$program" < .input > .whole 2>/dev/null
    before=$(grep -bo 'Press any key' .whole | cut -d: -f1)
    (trap '' XFSZ; timeout 60 prlimit --fsize="$before" "$program" < .input > .output 2>/dev/null)
    check "the pause's message fails: status" 27 "$?"
    check "the pause's message fails: everything before it written" "$(head -c "$before" .whole)" \
        "$(cat .output)"
    # Descriptor limits from 8 up, on a directory of a few thousand files beside a FIFO, a link
    # to /dev/zero and a file big enough to be shared among workers: every file counted, the
    # output and status those of one worker, nothing on standard error.
    mkdir table
    for i in $(seq 1 3000); do printf '%*s' $((i % 5)) '' | tr ' ' '\n' > "table/f$i"; done
    mkfifo table/fifo
    ln -s /dev/zero table/zero
    head -c $((12 << 20)) /dev/zero | tr '\0' '\n' > table/big
    printf 'table\nEXIT\nn\nk' > .table-input
    LINECOUNT_WORKERS=1 timeout 120 "$program" < .table-input > .reference 2>/dev/null
    check "descriptor table: the one-worker run counts every file" "0 3001" \
        "$? $(grep -c 'Number of lines' .reference)"
    for limit in 8 12 20 64; do
        (
            close_other_descriptors
            exec timeout 120 prlimit --nofile=$limit "$program"
        ) < .table-input > .output 2> .errors
        check "$limit descriptors: status, output as with one worker, no diagnostic" \
            "0 same 0" "$? $(cmp -s .reference .output && echo same) $(wc -l < .errors)"
    done
    # A stack limit as small as `wc -l` runs with (48 KiB) and none at all, with the default
    # workers over a listing that starts them: the output as with one worker, ten times. The
    # workers' stacks are the program's own size either way. A sanitizer's runtime needs more.
    if grep -qa -e __asan_init -e __tsan_init "$program"; then
        echo "stack limits: not checked in a sanitizer build"
    elif ! prlimit --stack=49152 wc -l < .table-input > /dev/null 2>&1; then
        echo "stack limits: wc -l does not run with a 48 KiB stack here"
    else
        for stack in 49152 unlimited; do
            runs=
            for _ in $(seq 1 10); do
                env -u LINECOUNT_WORKERS timeout 120 prlimit --stack=$stack "$program" \
                    < .table-input > .output 2> .errors
                runs+="$? $(cmp -s .reference .output && echo same) $(wc -l < .errors); "
            done
            check "a stack limit of $stack: ten runs, each as with one worker" \
                "$(printf '0 same 0; %.0s' $(seq 1 10))" "$runs"
        done
    fi
    # An address space too small for the workers' stacks: the run goes on in turn, all the same.
    if grep -qa -e __asan_init -e __tsan_init "$program"; then
        echo "address space limits: not checked in a sanitizer build"
    else
        for kib in 5000 5800; do
            timeout 120 prlimit --as=$((kib * 1024)) "$program" < .table-input > .output 2> .errors
            check "address space of $kib KiB: status, output as with one worker" "0 same" \
                "$? $(cmp -s .reference .output && echo same)"
        done
        # Address spaces from too small to load the program to enough for it: never an abort or
        # a signal. Where the start's memory cannot be had the run ends with one line and ENOMEM
        # (12), having written nothing on standard output, or the prompt only.
        short=0 bad=
        for ((kib = 3000; kib <= 6000; kib += kib >= 4000 && kib < 4800 ? 10 : 100)); do
            timeout 60 prlimit --as=$((kib * 1024)) "$program" < .input > .output 2> .errors
            status=$?
            if ((status == 12)); then
                short=$((short + 1))
                [[ $(cat .errors) == 'linecount: Cannot allocate memory' ]] || bad+=" $kib:errors"
                [[ ! -s .output || $(cat .output) == "$prompt" ]] || bad+=" $kib:output"
            elif ((status > 128 || status == 124)); then
                bad+=" $kib:status-$status"
            fi
        done
        check "address spaces of 3,000 to 6,000 KiB: no abort, ENOMEM with one line at the start" \
            "yes" "$( ((short > 0)) && echo yes)$bad"
    fi
    # No descriptor left for the directory's search, at the prompt: the report says 2, as for
    # every name that does not list, and a line on standard error says why.
    if grep -qa __asan_init "$program"; then
        echo "no descriptor at the prompt: not checked in a sanitizer build"
    else
        rm -f .to-program .from-program
        mkfifo .to-program .from-program
        (
            close_other_descriptors
            exec "$program"
        ) < .to-program > .from-program 2> .errors &
        pid=$!
        exec {to}> .to-program {from}< .from-program
        IFS= read -r -N ${#prompt} -u "$from" shown
        prlimit --pid "$pid" --nofile=3
        printf 'many\n' >&"$to"
        exec {to}>&-
        cat <&"$from" > .output
        exec {from}<&-
        wait "$pid"
        check "no descriptor at the prompt: status, report, reason" \
            "2 ${prompt}Error(2) opening many linecount: many: Too many open files" \
            "$? $shown$(cat .output) $(cat .errors)"
    fi
    ;;

device)
    [[ $platform == posix ]] || skip "Linux block devices"
    [[ $(id -u) == 0 ]] || skip "not root: no loop device to mount"
    for tool in losetup mkfs.ext4 filefrag mount umount; do
        command -v $tool > /dev/null || skip "no $tool"
    done
    # An ext4 image on a loop device (direct I/O, so the image's own page cache serves nothing),
    # cut short under one file: its blocks and everything after them fail with EIO.
    truncate -s 64M image
    mkfs.ext4 -q -F -O ^has_journal -b 4096 image > /dev/null 2>&1 || skip "mkfs.ext4 failed"
    loop=$(losetup --direct-io=on -f --show image 2> /dev/null) || skip "no free loop device"
    mkdir mnt
    trap 'umount mnt 2>/dev/null; losetup -d "$loop"; cleanup' EXIT
    mount "$loop" mnt 2> /dev/null || skip "cannot mount a loop device here"
    mkdir mnt/disk mnt/EXIT
    printf 'one\ntwo\n' > mnt/disk/good
    seq 1 100000 > mnt/disk/cut
    seq 1 200000 > mnt/disk/mapped  # over 1 MiB: counted through mapped windows
    seq 1 1500000 > mnt/disk/shared  # over 8 MiB: its windows shared among the workers
    sync
    first=$(filefrag -v mnt/disk/cut | awk '$1 == "0:" { sub(/\.\..*/, "", $4); print $4 }')
    [[ -n $first ]] || skip "filefrag gave no block for the file"
    umount mnt
    # Half a block into the file's second block (4096-byte blocks).
    truncate -s $(((first + 1) * 4096 + 2048)) image
    mount -o ro "$loop" mnt 2> /dev/null || skip "cannot mount the cut image"
    cd mnt
    timeout 60 "${emulator[@]}" "$program" < <(printf 'disk\nEXIT\nn\nk') > ../.output 2> ../.errors
    status=$?
    cd ..
    check "read errors: status EIO (5)" 5 "$status"
    check "read errors: only the readable file counted" \
        "Number of lines for file disk/good is 3" "$(file_lines "$(cat .output)")"
    check "read errors: totals" 2 "$(grep -c 'Total Lines:3$' .output)"
    check "read errors: a diagnostic for each" \
        "$(printf 'linecount: disk/%s: Input/output error\n' cut mapped shared | head -c -1)" \
        "$(sort .errors)"
    ;;

memory)
    [[ $platform == posix ]] || skip "Linux memory cgroups"
    [[ $(id -u) == 0 ]] || skip "not root: no memory cgroup to make"
    # A memory cgroup below this process's own: v1's memory hierarchy where it has one, else v2's
    # where its memory controller can be given to a new group.
    v1=$(sed -n 's/^[0-9]*:\([^:]*,\)\{0,1\}memory\(,[^:]*\)\{0,1\}:\(.*\)$/\3/p' /proc/self/cgroup)
    v2=$(sed -n 's/^0:://p' /proc/self/cgroup)
    box= limit_file=
    if [[ -n $v1 && -w /sys/fs/cgroup/memory${v1%/}/cgroup.procs ]]; then
        box=/sys/fs/cgroup/memory${v1%/}/lc-e2e-$$ limit_file=memory.limit_in_bytes
    else
        for mount in /sys/fs/cgroup /sys/fs/cgroup/unified; do
            parent=$mount${v2%/}
            if [[ -n $v2 && -w $parent/cgroup.subtree_control ]] &&
                grep -qw memory "$parent/cgroup.controllers" 2> /dev/null &&
                { grep -qw memory "$parent/cgroup.subtree_control" ||
                  echo +memory > "$parent/cgroup.subtree_control"; } 2> /dev/null; then
                box=$parent/lc-e2e-$$ limit_file=memory.max
                break
            fi
        done
    fi
    [[ -n $box ]] || skip "no memory cgroup (v1 or v2) can be made here"
    mkdir "$box" 2> /dev/null || skip "cannot make $box"
    trap '[[ -z ${holder:-} ]] || kill "$holder" 2> /dev/null; rmdir "$box" 2>/dev/null; cleanup' EXIT
    # A dense 200 MiB file, out of the page cache but for 16 MiB of it read before (and what
    # read-ahead brought with them), counted in a cgroup of 16, 8 and 4 MiB, with one worker (every
    # file counted in its turn, as on one CPU) and with four: never killed for memory, the count
    # right; and, larger than the memory at hand, it leaves the cache as it found it, where the
    # system tells what is cached (cachestat, Linux 6.5) and the file system drops what it is
    # advised to (not tmpfs).
    mkdir big
    yes 'a line of text, dense, to be counted in a small memory cgroup' | head -c 200M > big/dense
    sync big/dense
    expected="Number of lines for file big/dense is $(($(wc -l < big/dense) + 1))"
    kernel=$(uname -r)
    kernel=${kernel%%[!0-9.]*}
    IFS=. read -r major minor _ <<<"$kernel"
    spares=$(( major > 6 || (major == 6 && minor >= 5) ))
    resident() { fincore -nb -o RES "$1" 2> /dev/null | tr -d ' '; }  # resident FILE: bytes cached
    # What was cached before the count (16 MiB from 64 MiB on) is held there, locked by a helper
    # outside the cgroup, so that no other process dropping the file's pages meanwhile changes what
    # the count finds cached; what is checked is the count's own advice, traced: none of its drops
    # touches a byte of what was cached. Without strace or python3 that check is left out.
    held_from=$((64 << 20)) held_bytes=$((16 << 20))
    traced=
    if ((spares)) && command -v python3 > /dev/null &&
        strace -f -qq --seccomp-bpf -e trace=/fadvise -o /dev/null true 2> /dev/null; then
        traced=yes
    else
        echo "the drops of what was cached: not checked (no strace that can trace, or python3)"
    fi
    hold='
import ctypes, os, signal, sys
path, offset, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_long]
libc.mlock.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
at = libc.mmap(None, length, 1, 1, os.open(path, os.O_RDONLY), offset)  # PROT_READ, MAP_SHARED
if at is None or at == ctypes.c_void_p(-1).value or libc.mlock(at, length) != 0:
    sys.exit(1)
print("held", flush=True)
signal.pause()
'
    # drops_over FROM TO < TRACE: the traced POSIX_FADV_DONTNEED drops that touch [FROM, TO)
    drops_over() {
        sed -n 's/.*fadvise64[_0-9]*([0-9]*, \([0-9]*\), \([0-9]*\), POSIX_FADV_DONTNEED).*/\1 \2/p' |
            awk -v from="$1" -v to="$2" '$1 < to && ($2 == 0 || $1 + $2 > from) { print $1 "+" $2 }'
    }
    for workers in 1 4; do
        for limit in 16M 8M 4M; do
            echo "$limit" > "$box/$limit_file" || skip "cannot set $limit_file"
            # In a group this small the kernel's own allocations while a file is read in (buffer
            # heads, which may not fail) can end any reader: where `cat` itself is killed for
            # memory here, no program can be asked to do better, and the row is not checked.
            # Where cat finishes, such a kill can still meet the count by chance: it is tried up
            # to three times, and a row whose every try is killed fails.
            cat_finished=0
            for try in 1 2 3; do
                dd if=big/dense iflag=nocache count=0 status=none
                bash -c 'echo $$ > "$1/cgroup.procs" && exec cat "$2"' - "$box" big/dense \
                    > /dev/null 2>&1 && cat_finished=$((cat_finished + 1))
            done
            if ((cat_finished < 3)); then
                echo "$workers worker(s) in $limit: cat finished $cat_finished of 3 here: not checked"
                continue
            fi
            for try in 1 2 3; do
                dd if=big/dense iflag=nocache count=0 status=none
                [[ $(resident big/dense) == 0 ]] || spares=0 traced=
                dd if=big/dense of=/dev/null bs=1M skip=64 count=16 status=none
                holder=
                if [[ -n $traced ]]; then
                    : > .held
                    python3 -c "$hold" big/dense "$held_from" "$held_bytes" > .held &
                    holder=$!
                    # Until the helper holds the pages, or has ended (and cannot).
                    while [[ $(cat .held) != held ]] && kill -0 "$holder" 2> /dev/null; do sleep 0.01; done
                    check "$workers worker(s) in $limit: what was cached, held" held "$(cat .held)"
                fi
                before=$(resident big/dense)
                printf 'big\n' > .input
                : > .advice
                LINECOUNT_WORKERS=$workers ${traced:+strace -f -qq --seccomp-bpf -e trace=/fadvise -o .advice} \
                    timeout 120 bash -c 'echo $$ > "$1/cgroup.procs" && exec "$2"' \
                    - "$box" "$program" < .input > .output 2> .errors
                status=$?
                after=$(resident big/dense)
                if [[ -n $holder ]]; then kill "$holder"; wait "$holder" 2> /dev/null; fi
                ((status == 137 && try < 3)) || break
                echo "$workers worker(s) in $limit: killed for memory in try $try, tried again"
            done
            check "$workers worker(s) in $limit: the end of input, not killed" 2 "$status"
            check "$workers worker(s) in $limit: the count" "$expected" "$(file_lines "$(cat .output)")"
            if [[ -n $traced ]]; then
                # What the count read in it drops; of what was cached before, nothing.
                check "$workers worker(s) in $limit: drops made" yes \
                    "$([[ -n $(drops_over 0 $((1 << 40)) < .advice) ]] && echo yes || echo no)"
                check "$workers worker(s) in $limit: no drop of what was cached before" "" \
                    "$(drops_over "$held_from" $((held_from + held_bytes)) < .advice)"
            fi
            if ((spares)); then
                # Of what the count read in, no more is left than read-ahead still in flight as
                # it ended can bring (the device's, 8 MiB); another process's drops only lower it.
                check "$workers worker(s) in $limit: at most a read-ahead more cached after" yes \
                    "$( ((after - before <= 8 << 20)) && echo yes || echo "no: $((after - before)) more")"
            fi
        done
    done
    # A limit that moves: one worker counts a cold 1 GiB file in a group of 1 GiB, where its
    # windows are mapped 64 MiB big, and the limit is lowered to 16 MiB once the count has begun
    # (some of the file cached, or 0.05 s on); the count ends, right, not killed for memory. A
    # count that ends before the limit is lowered still checks the count.
    rm big/dense
    mkdir moving
    yes 'a line of text, dense, counted while the memory limit is lowered' | head -c 1G > moving/file
    sync moving/file
    expected="Number of lines for file moving/file is $(($(wc -l < moving/file) + 1))"
    cached() { local bytes; bytes=$(resident "$1"); echo "${bytes:-0}"; }
    # Such a kill of the kernel's own (above) can meet one trial by chance; a count killed in two
    # of three fails, as the program that mapped 64 MiB windows whatever the limit was killed in
    # every one.
    killed=0
    for trial in 1 2 3; do
        echo 1G > "$box/$limit_file" || skip "cannot set $limit_file"
        dd if=moving/file iflag=nocache count=0 status=none
        printf 'moving\n' > .input
        LINECOUNT_WORKERS=1 timeout 300 bash -c 'echo $$ > "$1/cgroup.procs" && exec "$2"' \
            - "$box" "$program" < .input > .output 2> .errors &
        counting=$!
        for ((tick = 0; tick < 5; tick++)); do
            (($(cached moving/file) >= 16 << 20)) && break
            sleep 0.01
        done
        # Lowering a limit below what the group holds reclaims first; it may be refused a while.
        for ((tries = 0; tries < 100; tries++)); do
            echo 16M > "$box/$limit_file" 2> /dev/null && break
            kill -0 "$counting" 2> /dev/null || break
            sleep 0.01
        done
        wait "$counting"
        status=$?
        if ((status == 137)); then
            killed=$((killed + 1))
            echo "limit lowered mid-file, trial $trial: killed for memory"
            continue
        fi
        check "limit lowered mid-file, trial $trial: the end of input, not killed" 2 "$status"
        check "limit lowered mid-file, trial $trial: the count" "$expected" \
            "$(file_lines "$(cat .output)")"
    done
    check "limit lowered mid-file: killed for memory in at most one trial of three" yes \
        "$( ((killed <= 1)) && echo yes || echo "no: $killed")"
    ;;

arguments)
    # The help (-h, --help, and /? on Windows) and --version answer and end; any other argument
    # is refused without reading input, with a line that names the help as this system has it.
    mkdir logs
    printf '1\n' > logs/a
    : > a  # a name a wildcard ? would match
    args() {  # args ARG...: runs the program with ARGs and "logs" on standard input
        printf 'logs\n' > "$work/.input"
        timeout 120 "${emulator[@]}" "$program" "$@" < "$work/.input" > "$work/.output" 2> "$work/.error"
        status=$?
        out=$(sed 's/\r$//' "$work/.output")
        err=$(sed 's/\r$//' "$work/.error")
        flat=$(tr -s ' \n' '  ' <<<"$out")
    }
    see='linecount --help'
    [[ $platform == windows ]] && see='linecount /?'
    refused() { printf 'linecount: unexpected argument "%s"; directories are typed at the prompt (see %s)' "$1" "$see"; }
    has() { [[ $flat == *"$1"* ]] && echo yes || echo no; }  # has PHRASE: in the last output?
    args --version
    check "--version: status, nothing on standard error" "0 " "$status $err"
    check "--version: the version, then the licence" \
        "$(printf 'linecount 1.0.0\nMIT licence, copyright 2026 the linecount developers; no warranty.')" "$out"
    args --help
    help=$out
    check "--help: status, no error" "0 " "$status $err"
    check "--help: the usage, not the dialogue" "Usage: linecount 0" \
        "$(head -n 1 <<<"$out") $(grep -c 'Directory to get' <<<"$out")"
    check "--help: the exit status after EXIT" yes \
        "$(has 'after EXIT 0, or the error number of the first file or listing that failed')"
    if [[ $platform == windows ]]; then
        check "--help: Ctrl-Z then Enter, /?, no Ctrl-D, no manual page" "yes yes no no" \
            "$(has '(Ctrl-Z, then Enter)') $(has 'linecount -h | --help | /? | --version') $(has Ctrl-D) $(has 'man ')"
        args '/?'
        check "/?: the same help as --help" "0 yes" "$status $([[ $out == "$help" && -z $err ]] && echo yes)"
        args '/?' logs
        check "/? and a directory: the directory refused" "22 $(refused logs)" "$status $out$err"
    else
        check "--help: Ctrl-D, the manual page, no /?" "yes 1 no" \
            "$(has '(Ctrl-D)') $(grep -c '^Manual page: man linecount$' <<<"$out") $(has '/?')"
        args '/?'
        check "/? is an unexpected argument here" "22 $(refused '/?')" "$status $out$err"
    fi
    args -h
    check "-h: the same help as --help" "0 yes" "$status $([[ $out == "$help" && -z $err ]] && echo yes)"
    # Other systems' help options are arguments like any other.
    for other in '-?' /h -H; do
        args "$other"
        check "$other is refused" "22 $(refused "$other")" "$status $out$err"
    done
    args '?'
    check "a ? is the argument as typed, not a wildcard" "22 $(refused '?')" "$status $out$err"
    args logs
    check "a directory as argument: status 22, nothing read or written" "22 " "$status $out"
    check "a directory as argument: one line naming it" "$(refused logs)" "$err"
    args --version logs
    check "a second argument is refused too" "22" "$status"
    ;;

same-bytes)
    # Piped, the program with the line editor writes what the one without it writes, byte for
    # byte, and nothing on standard error.
    [[ $platform == posix ]] || skip "no line editor on Windows"
    [[ -x $helper ]] || skip "this build has no line editor: nothing to compare"
    mkdir -p logs EXIT 'my logs' $'\xd0\xb4'
    printf 'one\ntwo\n' > logs/a.txt
    printf 'x' > 'my logs/b'
    printf '1\n' > EXIT/last
    printf '\n\n' > $'\xd0\xb4/c'
    inputs=($'logs\nEXIT\nn\nk' $'logs\nlogs\nboth\nEXIT\n' $'my logs\n\xd0\xb4\n\n\nf\nexit\n'
            $'logs\n' '' $'logs\nlo\tgs\n\x1b[A\n' $'logs\nEXIT' $'logs\r\nEXIT\r\n')
    for input in "${inputs[@]}"; do
        printf '%s' "$input" > "$work/.input"
        timeout 120 "$program" < "$work/.input" > "$work/.edited" 2> "$work/.edited-err"
        edited=$?
        timeout 120 "$helper" < "$work/.input" > "$work/.plain" 2> "$work/.plain-err"
        plain=$?
        check "same bytes for $(printf '%q' "$input")" \
            "$plain $(od -An -c "$work/.plain" | tr -s ' \n' ' ')" \
            "$edited $(od -An -c "$work/.edited" | tr -s ' \n' ' ')"
        check "nothing on standard error for $(printf '%q' "$input")" "0 0" \
            "$(wc -c < "$work/.edited-err") $(wc -c < "$work/.plain-err")"
    done
    ;;

paths)
    [[ $platform == windows ]] || skip "Windows paths"
    # Paths past the classic 260-character limit, and names whose full path differs from the
    # typed one: every file listed is opened through the directory as it was searched.
    deep=deep/$(seg 100 a)/$(seg 100 b)/$(seg 100 c)/$(seg 100 d)
    mkdir -p "$deep" blank
    printf '1\n2\n' > "$deep/two"
    printf '1\n' > "$deep/$(seg 60 f)"
    printf 'x\n' > blank/a.txt
    # winepath cuts its answer at the classic limit: only the short part goes through it.
    deep_win=$(winepath -w "$work" 2>/dev/null | tr -d '\r')\\${deep//\//\\}
    for typed in "$deep" "$deep_win" "$deep_win\\" "${deep//\//\\}\\"; do
        run "$typed"$'\n'
        check "deep directory typed as ${typed:0:12}…${typed: -3}: counts" \
            "$(printf 'Number of lines for file %s/%s is 2\nNumber of lines for file %s/two is 3' \
                "$typed" "$(seg 60 f)" "$typed")" "$(file_lines "$out")"
        check "deep directory typed as ${typed:0:12}…${typed: -3}: totals" 1 \
            "$(grep -c '^Total Lines:5$' <<<"$out")"
    done
    run $'blank \n'
    check "a trailing blank lists and counts" "Number of lines for file blank /a.txt is 2" \
        "$(file_lines "$out")"

    # What the program hands to the system: the extended-length form for the search and the open.
    WINEDEBUG=trace+file timeout 120 "${emulator[@]}" "$program" <<<"$deep" > /dev/null 2> "$work/.trace"
    # Wine's trace cuts long strings: the start of each path is what is checked. The log doubles
    # every backslash.
    traced=$(winepath -w "$work" 2>/dev/null | tr -d '\r')
    traced='L"\\\\?\\'${traced//\\/\\\\}'\\deep\\aaaa'
    check "the search gets the extended-length form" 1 \
        "$(grep -F "FindFirstFileExW $traced" "$work/.trace" | grep -c .)"
    check "every open gets the extended-length form" "yes 0" \
        "$(grep -qF "CreateFileW $traced" "$work/.trace" && echo yes) $(grep -c 'CreateFileW L"[^\\]*deep\\' "$work/.trace")"

    # A drive's root, as its own drive letter.
    prefix=${WINEPREFIX:-$HOME/.wine}
    drive=
    for letter in y x w v u; do
        if [[ -d $prefix/dosdevices && ! -e $prefix/dosdevices/$letter: ]]; then drive=$letter; break; fi
    done
    [[ -n $drive ]] || skip "no free drive letter in $prefix/dosdevices for the root checks"
    mkdir rootdir
    printf 'r\n' > rootdir/top.txt
    ln -s "$work/rootdir" "$prefix/dosdevices/$drive:"
    trap 'rm -f "$prefix/dosdevices/$drive:"; cleanup' EXIT
    upper=${drive^^}
    for typed in "$upper:\\" "$upper:/"; do
        run "$typed"$'\n'
        check "the root $typed counts" "Number of lines for file $typed/top.txt is 2" \
            "$(file_lines "$out")"
    done
    ;;

files)
    [[ $platform == windows ]] || skip "Windows file sharing and text mode"
    [[ -x $helper ]] || skip "no hold_open helper"
    # Names that are devices in an ordinary path are plain files on disk here, reached through
    # the extended-length form; a pipe is passed over and never waited on; 0x1A ends the text.
    mkdir files
    printf 'a\n' > files/CON
    printf 'a\n' > files/NUL
    printf 'a\n' > files/aux.txt
    mkfifo files/pipe
    printf 'a\n\x1a\nb\n' > files/ctrl-z
    run $'files\n'
    check "devices' names, a pipe and 0x1A" \
        "$(printf 'Number of lines for file files/CON is 2\nNumber of lines for file files/NUL is 2\nNumber of lines for file files/aux.txt is 2\nNumber of lines for file files/ctrl-z is 2')" \
        "$(file_lines "$out")"
    check "devices' names, a pipe and 0x1A: status" 2 "$status"

    # A file another process holds open: passed over without read sharing, counted with it.
    mkdir held
    printf '1\n2\n' > held/locked
    printf '1\n' > held/log
    hold() {  # hold MODE FILE: keeps FILE open in another process until release
        mkfifo "$work/.ctl-$1"
        timeout 120 "${emulator[@]}" "$helper" "$1" "$2" < "$work/.ctl-$1" > "$work/.ready-$1" 2>/dev/null &
        exec {ctl}> "$work/.ctl-$1"
        for _ in $(seq 1 300); do grep -q ready "$work/.ready-$1" 2>/dev/null && break; sleep 0.1; done
    }
    release() { exec {ctl}>&-; wait; }
    # Held without sharing: a file that is there but cannot be read now, a failure as a read
    # error is: no line, its reason on standard error, EACCES (13) the status after EXIT.
    hold exclusive held/locked
    mkdir -p EXIT
    printf 'held\nEXIT\nn\n' > "$work/.input"
    timeout 120 "${emulator[@]}" "$program" < "$work/.input" > "$work/.output" 2> "$work/.errors"
    status=$?
    release
    check "a file held open without read sharing fails: its line missing" \
        "Number of lines for file held/log is 2" "$(file_lines "$(sed 's/\r$//' "$work/.output")")"
    check "a file held open without read sharing fails: standard error, status" \
        "linecount: held/locked: ... 13" \
        "$(sed 's/\r$//; s/\(linecount: held\/locked: \).\+/\1.../' "$work/.errors") $status"
    hold shared held/log
    run $'held\n'
    release
    check "a file held open with read sharing, as a live log, is counted" \
        "$(printf 'Number of lines for file held/locked is 3\nNumber of lines for file held/log is 3')" \
        "$(file_lines "$out")"
    # Held with delete access: only a reader that shares delete too may open it.
    hold delete held/locked
    run $'held\n'
    release
    check "a file held open with delete access is counted" \
        "$(printf 'Number of lines for file held/locked is 3\nNumber of lines for file held/log is 3')" \
        "$(file_lines "$out")"

    # Names beyond ASCII, made as UTF-8 bytes, and the program run without LANG, as CI runs it:
    # each file is counted under the name it lists as, or where the program cannot have its name
    # (Wine then hands out one with the high bits dropped, "naC/ve.txt", which names nothing) said
    # once on standard error. No file is passed over without a word; the output is as ever.
    mkdir names
    printf 'a\n' > names/plain.txt
    printf 'a\n' > "names/na$(printf '\xc3\xaf')ve.txt"
    printf 'a\n' > "names/$(printf '\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e').log"
    printf 'names\n' > "$work/.input"
    env -u LANG -u LC_ALL -u LC_CTYPE -u LC_MESSAGES timeout 120 "${emulator[@]}" "$program" \
        < "$work/.input" > "$work/.output" 2> "$work/.errors"
    status=$?
    said=$(grep -c $'^linecount: names: a file whose name cannot be shown here was passed over\r\\?$' \
        "$work/.errors")
    counted=$(grep -c 'Number of lines for file names/' "$work/.output")
    check "names beyond ASCII without LANG: each file counted or said once, nothing else said" \
        "3 0 2" "$((counted + said)) $(grep -vc 'cannot be shown' "$work/.errors") $status"
    check "names beyond ASCII without LANG: the plain name counted, the totals as counted" \
        "$(printf 'Number of lines for file names/plain.txt is 2\nTotal Files:%d' "$counted")" \
        "$(sed 's/\r$//' "$work/.output" | grep -oE 'Number of lines for file names/plain.txt.*|^Total Files.*')"
    printf '%s counted, %s said\n' "$counted" "$said"

    # Ctrl-C (Wine makes SIGINT one) at the prompt ends the program at once, with the status the
    # system's own handler gives, STATUS_CONTROL_C_EXIT (0xC000013A: 58 under Wine, its low byte).
    mkfifo "$work/.typed"
    exec {typed}<> "$work/.typed"
    "${emulator[@]}" "$program" < "$work/.typed" > "$work/.output" 2> "$work/.errors" &
    pid=$!
    for _ in $(seq 1 600); do grep -q 'Directory to get' "$work/.output" 2>/dev/null && break; sleep 0.1; done
    kill -INT "$pid"
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"  # still running 30 s on: Ctrl-C did not end it
    wait "$pid"
    status=$?
    exec {typed}>&-
    check "Ctrl-C at the prompt ends the program: status, nothing but the prompt" \
        "58 $prompt" "$status $(cat "$work/.output")$(cat "$work/.errors")"
    ;;

*)
    echo "unknown group $group"
    exit 2
    ;;
esac

printf '%s: %d passed, %d failed\n' "$group" "$passes" "$failures"
[[ $failures == 0 ]]
