#!/bin/sh
# outside_watch.sh PROGRAM [ARGS...]: runs a test program in a network
# namespace of its own whose only way out is a link to nowhere, and fails when
# anything went out of it: the program reaches loopback alone, and whatever it
# tries beyond (a public address, a name looked up at the machine's resolver)
# is counted, not sent. Where no namespace can be made the program runs as is.
if ! unshare -rn true 2>/dev/null; then
  exec "$@"
fi
exec unshare -rn sh -c '
  set -e
  ip link set lo up
  ip link add outside type veth peer name outside-end
  # No addresses of its own on the link: whatever goes out is the program'"'"'s.
  ip link set outside addrgenmode none
  ip link set outside-end addrgenmode none
  ip link set outside arp off
  ip link set outside-end up
  ip link set outside up
  ip addr add 198.18.0.1/30 dev outside
  ip route add default dev outside
  set +e
  "$@"
  status=$?
  sent=$(awk "/^ *outside:/ { print \$11 }" /proc/net/dev)
  if [ "${sent:-0}" != 0 ]; then
    echo "outside_watch: $sent packets went beyond loopback (a public address or a DNS look-up);" \
      "run the test under tcpdump -i eth0 to see where" >&2
    [ "$status" = 0 ] && status=1
  fi
  exit $status
' sh "$@"
