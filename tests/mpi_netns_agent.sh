#!/bin/sh
# The MPI launcher's remote shell for the test hosts: runs the command it is
# given inside the network namespace named as the host, with a temporary
# directory of the host's own, as a separate machine would have.
host=$1
shift
tmp="${TMPDIR:-/tmp}/$host.tmp"
mkdir -p "$tmp" || exit 1
TMPDIR=$tmp
export TMPDIR
exec ip netns exec "$host" sh -c "$*"
