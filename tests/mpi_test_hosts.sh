#!/bin/sh
# Test hosts for MPI runs over a network on one machine: network namespaces
# <tag>-1, <tag>-2 and <tag>-3, joined by a bridge that lives in namespace
# <tag>-sw; host k has the address 10.213.0.k/24 on its eth0. The remote
# shell (mpi_netns_agent.sh) gives each host its temporary directory.
#   mpi_test_hosts.sh up TAG     makes them (fails where namespaces cannot be made)
#   mpi_test_hosts.sh down TAG   removes them
set -eu
action=$1
tag=$2
case $action in
up)
  ip netns add "$tag-sw"
  ip -n "$tag-sw" link add br0 type bridge stp_state 0 forward_delay 0
  ip -n "$tag-sw" link set br0 up
  for k in 1 2 3; do
    ip netns add "$tag-$k"
    ip -n "$tag-$k" link set lo up
    ip -n "$tag-sw" link add "port$k" type veth peer name eth0 netns "$tag-$k"
    ip -n "$tag-sw" link set "port$k" master br0 up
    ip -n "$tag-$k" addr add "10.213.0.$k/24" dev eth0
    ip -n "$tag-$k" link set eth0 up
  done
  ;;
down)
  for ns in "$tag-1" "$tag-2" "$tag-3" "$tag-sw"; do
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "${TMPDIR:-/tmp}/$ns.tmp"
  done
  ;;
*)
  echo "usage: $0 up|down TAG" >&2
  exit 2
  ;;
esac
