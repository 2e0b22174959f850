#!/bin/sh
# The MPI launcher's remote shell for the test hosts: runs the command it is
# given inside the network namespace named as the host.
host=$1
shift
exec ip netns exec "$host" sh -c "$*"
