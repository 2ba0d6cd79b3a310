# shellcheck shell=bash disable=SC2154  # `dir` belongs to the sourcing script
# Shell functions for a private MariaDB server whose data, socket, pid file and logs all live in
# one directory. Sourced by scripts/test-server, scripts/test-cluster and scripts/run-local; a
# script that runs several servers points `dir` at each one's directory in turn.
#
# The caller defines `die MESSAGE...` (print and exit), sets `dir` to the server's directory and,
# after sourcing, may fill the array `server_tuning` with extra mariadbd options (memory sizes and
# the like).
# `start_server` sets `port`; when `port` already names a free port, that one is tried first.
#
# The server reads no system option file, listens on 127.0.0.1 only and allows LOAD DATA LOCAL
# INFILE. Its administrator logs in over the unix socket without a password.

# mariadbd lives in /usr/sbin, which a normal user's PATH often lacks.
[[ :$PATH: == *:/usr/sbin:* ]] || PATH=$PATH:/usr/sbin

readonly kStartAttempts=5
readonly kWaitSeconds=60
server_tuning=()

# Root may only run the server under an explicit --user; anyone else runs it as themselves and
# becomes the second socket-authenticated administrator that mariadb-install-db creates.
if [[ $EUID -eq 0 ]]; then
  readonly admin_user=root
  readonly install_options=(--user=root)
  readonly server_options=(--user=root)
else
  admin_user=$(id -un)
  readonly admin_user
  readonly install_options=(--auth-root-socket-user="$admin_user")
  readonly server_options=()
fi

# Runs the client program $1 (mariadb or mariadb-admin) as the administrator, over the socket.
as_admin() {
  local program=$1
  shift
  "$program" --no-defaults --protocol=socket --socket="$dir/mysqld.sock" --user="$admin_user" "$@"
}

# Whether `pid` is a live mariadbd. Checking the name keeps a stale pid file from making us signal
# an unrelated process that reused the number; a zombie counts as gone.
is_running() {
  local pid=$1 comm state
  read -r _ comm state _ 2>/dev/null <"/proc/$pid/stat" || return 1
  [[ $comm == "(mariadbd)" && $state != Z ]]
}

# The pid of the server running in the directory, if any.
server_pid() {
  local pid
  pid=$(cat "$dir/mysqld.pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && is_running "$pid" || return 1
  echo "$pid"
}

# A unix socket path is limited to 107 bytes.
check_socket_path() {
  ((${#dir} + 12 <= 107)) || die "directory path too long for a unix socket: $dir"
}

port_is_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# A port nobody listens on. Ports listed in the array `reserved_ports` (ones handed out already
# but not bound yet) are not offered again.
reserved_ports=()
free_port() {
  local port tries
  for ((tries = 0; tries < 100; tries++)); do
    port=$((20000 + RANDOM % 40000))
    [[ " ${reserved_ports[*]} " == *" $port "* ]] && continue
    if ! port_is_taken "$port"; then
      echo "$port"
      return
    fi
  done
  die "no free TCP port found on 127.0.0.1"
}

random_password() {
  head -c 256 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9' | cut -c1-24
}

# An empty data directory, for a server that gets its data from another one at its first start.
make_empty_data_dir() {
  mkdir -p "$dir/data" "$dir/tmp"
}

install_data_dir() {
  mkdir -p "$dir/data" "$dir/tmp"
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --skip-test-db "${install_options[@]}" \
    >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    die "mariadb-install-db failed"
  fi
}

launch_server() {
  local port=$1
  # Its own session and no terminal streams: a Ctrl-C meant for the caller does not reach it, and
  # nobody reading our output waits for the server to close it.
  setsid mariadbd --no-defaults "${server_options[@]}" \
    --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" \
    --bind-address=127.0.0.1 --port="$port" --skip-name-resolve --local-infile=1 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    "${server_tuning[@]}" \
    </dev/null >>"$dir/error.log" 2>&1 &
  echo $!
}

# Whether our own child `pid` has not ended yet. Unlike is_running it does not look at the name,
# which is still that of the shell or of setsid for a moment after the launch.
child_alive() {
  local state
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 1
  [[ $state != Z ]]
}

# Waits until the server answers on its socket. Fails when it dies or does not answer in time.
await_server() {
  local pid=$1 i
  for ((i = 0; i < kWaitSeconds * 4; i++)); do
    if as_admin mariadb-admin ping >/dev/null 2>&1; then
      return 0
    fi
    child_alive "$pid" || return 1
    sleep 0.25
  done
  return 2
}

# A port may be taken between our probe and the server's bind, so a bind failure picks another
# port; every other failure ends the start.
start_server() {
  local attempt pid rc wanted=${port-}
  for ((attempt = 1; attempt <= kStartAttempts; attempt++)); do
    if [[ -n $wanted ]] && ! port_is_taken "$wanted"; then
      port=$wanted
    else
      port=$(free_port)
    fi
    wanted=
    : >"$dir/error.log"
    pid=$(launch_server "$port")
    rc=0
    await_server "$pid" || rc=$?
    [[ $rc -eq 0 ]] && return 0
    if [[ $rc -eq 1 ]] && grep -q 'Address already in use' "$dir/error.log"; then
      continue
    fi
    cat "$dir/error.log" >&2
    kill "$pid" 2>/dev/null || true
    [[ $rc -eq 2 ]] && die "server did not answer within ${kWaitSeconds}s"
    die "server failed to start"
  done
  cat "$dir/error.log" >&2
  die "no port could be bound after $kStartAttempts attempts"
}

# create_test_account DATABASE USER PASSWORD: the tests' database and their account, which may log
# in from 127.0.0.1 only and may do anything, like the administrator.
create_test_account() {
  as_admin mariadb <<SQL
CREATE DATABASE $1;
CREATE USER '$2'@'127.0.0.1' IDENTIFIED BY '$3';
GRANT ALL PRIVILEGES ON *.* TO '$2'@'127.0.0.1' WITH GRANT OPTION;
SQL
}

# Shuts the server down; does nothing when none runs.
stop_server() {
  local pid i
  pid=$(server_pid) || return 0
  as_admin mariadb-admin shutdown >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < kWaitSeconds * 4; i++)); do
    is_running "$pid" || return 0
    sleep 0.25
  done
  echo "${0##*/}: server $pid did not stop in ${kWaitSeconds}s; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}
