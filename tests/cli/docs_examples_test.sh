#!/usr/bin/env bash
# Runs the shell examples of the documentation site (the .rst pages of docs/) as they are
# written, so that the manual cannot drift from the tools.
#
#   docs_examples_test.sh sim|packaging DOCS_DIR BUILD_DIR SOURCE_DIR TOOL_DIR... [-- SANITIZERS]
#
# What runs, from the pages' ".. code-block:: sh" blocks (a block is the indented lines after
# the directive, with the indent taken off):
#   sim        every line that starts with "quorvctl --sim" or "quorvctl ports" (which need no
#              device), on its own (one that serves until
#              Ctrl-C, web or monitor without --count, until its first line, then Ctrl-C must
#              end it with status 130), and every block marked by the comment
#              ".. test: a session" (above the directive, blank lines between) that does not
#              install anything;
#   packaging  the marked blocks that run "cmake --install" (skipped, status 77, in a sanitized
#              build, whose library a plain C program cannot link, or without cc and pkg-config).
# A marked block runs line by line in one shell, as a user types it: a line ending in "&" starts
# a background job, and the next line waits until the job has printed its first line (as the
# simulator prints its device path); at the end each job gets SIGTERM and must end with status 0,
# removing the link it made. Every "/tmp/" of a block stands for a fresh temporary directory;
# "build" and "examples" are those of this tree. A trailing comment
#   # prints "A", then "B"
# names lines that the command's output must hold, in that order. Every command must succeed.
set -uo pipefail

mode=$1 docs=$2 build=$3 source=$4
shift 4
tool_path= sanitize=
while [[ $# -gt 0 ]]; do
    if [[ $1 == -- ]]; then
        sanitize=${2:-}
        break
    fi
    tool_path=${tool_path:+$tool_path:}$1
    shift
done
export PATH="$tool_path:$PATH"

failures=0
fail() {
    echo "docs_examples: $*" >&2
    failures=$((failures + 1))
}

# ---- The examples --------------------------------------------------------------------------

sim_lines=()   # lines that need no device: "quorvctl --sim ..." and "quorvctl ports ..."
sessions=()    # marked blocks, lines joined by newlines
pages=()       # the pages read, in a fixed order
mapfile -t pages < <(find "$docs" -name '*.rst' | LC_ALL=C sort)
[[ ${#pages[@]} -ge 1 ]] || fail "no .rst page found in $docs"

end_block() {
    in_block=0
    [[ $session == 1 ]] && sessions+=("$block")
}

for page in "${pages[@]}"; do
    in_block=0 marked=0 session=0 block=
    while IFS= read -r line || [[ -n $line ]]; do
        if [[ $in_block == 1 ]]; then
            if [[ -z ${line//[[:space:]]/} ]]; then
                continue  # blank lines within a block (and before its first line)
            elif [[ $line == '   '* ]]; then
                line=${line:3}
                if [[ $session == 1 ]]; then
                    block+=$line$'\n'
                elif [[ $line == 'quorvctl --sim'* || $line == 'quorvctl ports'* ]]; then
                    sim_lines+=("$line")
                fi
                continue
            fi
            end_block  # the first line without the indent ends the block, and is read below
        fi
        if [[ $line == '.. test: a session' ]]; then
            marked=1
        elif [[ $line == '.. code-block:: sh' ]]; then
            in_block=1 session=$marked marked=0 block=
        elif [[ -n ${line//[[:space:]]/} ]]; then
            # The mark stands right above its block: a mark that is followed by anything else
            # would leave its session unrun without a word.
            [[ $marked == 1 ]] && fail "$page: '.. test: a session' is not followed by '.. code-block:: sh'"
            marked=0
        fi
    done <"$page"
    [[ $in_block == 1 ]] && end_block
done

# The command of a line (without its comment) and the lines it must print, one per line.
split_line() {
    local line=$1
    command=$line expected=
    if [[ $line =~ ^(.*[^[:space:]])[[:space:]]+#[[:space:]]*(.*)$ ]]; then
        command=${BASH_REMATCH[1]}
        local comment=${BASH_REMATCH[2]}
        if [[ $comment == prints* ]]; then
            while [[ $comment =~ \"([^\"]*)\"(.*)$ ]]; do
                expected+=${BASH_REMATCH[1]}$'\n'
                comment=${BASH_REMATCH[2]}
            done
        fi
    fi
}

# Whether the output holds the expected lines, in order.
holds_in_order() {
    local output=$1 expected=$2 want got
    local -a lines=()
    mapfile -t lines <<<"$output"
    local i=0
    while IFS= read -r want; do
        [[ -z $want ]] && continue
        while [[ $i -lt ${#lines[@]} && ${lines[$i]} != "$want" ]]; do i=$((i + 1)); done
        [[ $i -lt ${#lines[@]} ]] || return 1
        i=$((i + 1))
    done <<<"$expected"
    return 0
}

# A command that serves until Ctrl-C: the page, the Modbus server, or monitor without a count.
serves_until_stopped() {
    [[ " $1 " == *' web '* ]] || [[ " $1 " == *' monitor '* && $1 != *--count* ]] ||
        [[ " $1 " == *' modbus '* && $1 != *--print-map* ]]
}

run_line() {  # LINE: one line that needs no device, on its own, in an empty directory
    local line=$1 dir out status first pid fd
    split_line "$line"
    dir=$(mktemp -d)
    if serves_until_stopped "$command"; then
        if [[ " $command " == *' web '* ]] && ! quorvctl help web >/dev/null 2>&1; then
            echo "skipped: $command (this quorvctl was built without web)"
            rm -rf "$dir"
            return
        fi
        # Runs until it has printed its first line, then gets Ctrl-C, after which it must end
        # with status 130, as after every Ctrl-C.
        mkfifo "$dir/out"
        (cd "$dir" && exec bash -c "exec $command" </dev/null >"$dir/out" 2>"$dir/stderr") &
        pid=$!
        exec {fd}<"$dir/out"
        if ! read -r -t 20 -u "$fd" first; then
            fail "'$command' printed nothing: $(cat "$dir/stderr")"
            kill -KILL "$pid" 2>/dev/null
        else
            kill -INT "$pid"
            wait "$pid"
            status=$?
            if [[ $status != 130 ]]; then
                fail "'$command' ended with $status after Ctrl-C: $(cat "$dir/stderr")"
            else
                echo "ok: $command (printed '$first', ended by Ctrl-C)"
            fi
        fi
        wait "$pid" 2>/dev/null
        exec {fd}<&-
        rm -rf "$dir"
        return
    fi
    out=$(cd "$dir" && timeout 60 bash -c "$command" </dev/null 2>"$dir/stderr")
    status=$?
    if [[ $status != 0 ]]; then
        fail "'$command' exited $status: $(cat "$dir/stderr")"
    elif ! holds_in_order "$out" "$expected"; then
        fail "'$command' printed:"$'\n'"$out"$'\n'"expected the lines, in order:"$'\n'"$expected"
    else
        echo "ok: $command"
    fi
    rm -rf "$dir"
}

run_session() {  # BLOCK: a marked block, line by line in one shell
    local block=$1 tmp
    tmp=$(mktemp -d)
    ln -s "$build" "$tmp/build"
    ln -s "$source/examples" "$tmp/examples"
    (
        cd "$tmp" || exit 1
        jobs_pids=() links=() job=0 status=0
        finish() {
            local pid code
            for pid in "${jobs_pids[@]}"; do
                kill -TERM "$pid" 2>/dev/null
                wait "$pid"
                code=$?
                [[ $code == 0 ]] || { echo "docs_examples: a background job ended with $code" >&2; status=1; }
            done
            for link in "${links[@]}"; do
                [[ ! -L $link ]] || { echo "docs_examples: the link $link outlived its simulator" >&2; status=1; }
            done
            exit "$status"
        }
        while IFS= read -r line; do
            [[ -z $line ]] && continue
            split_line "${line//\/tmp\//$tmp/}"
            echo "+ $command"
            if [[ $command == *'&' ]]; then
                command=${command%&}
                [[ $command =~ --link[[:space:]]+([^[:space:]]+) ]] && links+=("${BASH_REMATCH[1]}")
                job=$((job + 1))
                mkfifo "$tmp/job$job"
                eval "$command >$tmp/job$job 2>$tmp/job$job.err &"
                jobs_pids+=($!)
                exec {fd}<"$tmp/job$job"
                if ! read -r -t 20 -u "$fd" first; then
                    echo "docs_examples: '$command' printed nothing: $(cat "$tmp/job$job.err")" >&2
                    status=1
                    finish
                fi
                echo "$first"
            else
                # In this shell, so that an export or a cd holds for the lines after it.
                eval "$command" </dev/null >"$tmp/stdout" 2>"$tmp/stderr"
                code=$?
                out=$(cat "$tmp/stdout")
                echo "$out"
                if [[ $code != 0 ]]; then
                    echo "docs_examples: '$command' exited $code: $(cat "$tmp/stderr")" >&2
                    status=1
                    finish
                fi
                if ! holds_in_order "$out" "$expected"; then
                    echo "docs_examples: '$command' did not print the lines, in order:"$'\n'"$expected" >&2
                    status=1
                    finish
                fi
            fi
        done <<<"$block"
        finish
    )
    local code=$?
    [[ $code == 0 ]] || fail "the session failed:"$'\n'"$block"
    rm -rf "$tmp"
}

# ---- Run -----------------------------------------------------------------------------------

ran=0
case $mode in
    sim)
        [[ ${#sim_lines[@]} -ge 3 ]] || fail "only ${#sim_lines[@]} lines that need no device found in $docs"
        for line in "${sim_lines[@]}"; do
            run_line "$line"
            ran=$((ran + 1))
        done
        sessions_run=0
        for block in "${sessions[@]}"; do
            [[ $block == *'cmake --install'* ]] && continue
            run_session "$block"
            sessions_run=$((sessions_run + 1))
        done
        [[ $sessions_run -ge 1 ]] || fail "no marked session block without 'cmake --install' found in $docs"
        ran=$((ran + sessions_run))
        ;;
    packaging)
        if [[ -n $sanitize ]]; then
            echo "docs_examples: skipped: a sanitized library needs the sanitizer runtimes in the program"
            exit 77
        fi
        for tool in cc pkg-config; do
            command -v "$tool" >/dev/null || { echo "docs_examples: skipped: no $tool"; exit 77; }
        done
        for block in "${sessions[@]}"; do
            [[ $block == *'cmake --install'* ]] || continue
            run_session "$block"
            ran=$((ran + 1))
        done
        [[ $ran -ge 1 ]] || fail "no marked block with 'cmake --install' found in $docs"
        ;;
    *)
        echo "usage: $0 sim|packaging DOCS_DIR BUILD_DIR SOURCE_DIR TOOL_DIR... [-- SANITIZERS]" >&2
        exit 2
        ;;
esac
[[ $failures == 0 ]] || exit 1
echo "docs_examples: $ran examples of the documentation ran as written"
