#!/usr/bin/env bash
# Runs the discovery test under strace and checks that every datagram the
# process addressed went to loopback.
set -euo pipefail
binary=$1
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
"${TAVRO_STRACE:-strace}" -f -qq -e trace=sendto -o "$trace" \
  env TAVRO_REMOTE_BIND=127.0.0.1 TAVRO_REMOTE_DISCOVERY_TARGETS= \
  "$binary" --gtest_filter='RemoteTest.DiscoveryListsOtherHostsOnLoopbackOnly' >/dev/null
addressed=$(grep -c 'sa_family=AF_INET' "$trace" || true)
if [ "$addressed" -eq 0 ]; then
  echo "no addressed sendto seen: the trace did not capture the discovery run" >&2
  exit 1
fi
if grep 'sa_family=AF_INET' "$trace" | grep -v -e 'inet_addr("127.0.0.1")' -e 'inet_pton(AF_INET6, "::1"'; then
  echo "datagrams above went to addresses other than loopback" >&2
  exit 1
fi
echo "$addressed addressed sendto calls, all to loopback"
