# A PostgreSQL server of the test's own (Debian's postgresql package), with
# its data folder under $tmp, listening only on a socket in that folder,
# stopped when the script exits. Source after expect.bash.
#
#   start_postgres || skip...   then   pg_psql ARGS...   (psql on it)
#
# start_postgres answers 1 when the package is missing (the caller skips,
# or fails where TALLY_REQUIRE_POSTGRES=1, as .ci/run sets), 2 when the
# server does not start (its log is shown). Run as root, the server runs
# as the postgres user, which the package makes.
pg_bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
pg_data="$tmp/pg/data"
pg_socket="$tmp/pg"
pg_as=()

start_postgres() {
  [ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] && command -v psql >/dev/null || return 1
  mkdir -p "$pg_socket"
  if [ "$(id -u)" = 0 ]; then
    chmod 755 "$tmp"
    chown postgres: "$pg_socket"
    pg_as=(runuser -u postgres --)
  fi
  "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_data" -A trust -U tally -E UTF8 --no-locale --no-sync \
    >"$pg_socket/initdb.log" 2>&1 || { cat "$pg_socket/initdb.log"; return 2; }
  trap 'stop_postgres; rm -rf "$tmp"' EXIT
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_data" -l "$pg_socket/server.log" -w -t 60 \
    -o "-k $pg_socket -c listen_addresses= -F" start >/dev/null 2>&1 || { cat "$pg_socket/server.log"; return 2; }
}

stop_postgres() {
  [ -f "$pg_data/postmaster.pid" ] && "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_data" -m immediate -w stop >/dev/null 2>&1
  return 0
}

# psql on the test's server, stopping at the first error, in the database
# $pg_db (postgres unless set).
pg_psql() {
  psql -X -q -v ON_ERROR_STOP=1 -h "$pg_socket" -U tally -d "${pg_db:-postgres}" "$@"
}

# postgres_or_skip: starts the server, or exits 77 with one line when the
# package is missing (exit 1 where it is required).
postgres_or_skip() {
  start_postgres
  case $? in
    0) return 0 ;;
    1)
      if [ "${TALLY_REQUIRE_POSTGRES:-0}" = 1 ]; then
        echo "FAIL: PostgreSQL (the postgresql package) is required here and missing"
        exit 1
      fi
      echo "skipped: PostgreSQL is not installed (the postgresql package); scripts/setup.sh installs it"
      exit 77 ;;
    *) echo "FAIL: the test's PostgreSQL server did not start"; exit 1 ;;
  esac
}
