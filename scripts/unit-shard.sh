#!/usr/bin/env bash
# Runs one shard of the unit tests: whole suites, dealt to the shards in turn in the order the
# test program lists them. A suite that starts the runtime once for all its tests (the boot
# image, which under collector torture costs about as much as the rest of the suite together)
# so starts it in one process only, where sharding test by test would start it in every shard.
# GTEST_FILTER, where set, picks the tests as it does for the test program itself.
# usage: unit-shard.sh TEST_PROGRAM INDEX COUNT
set -euo pipefail
exe=$1 index=$2 count=$3
listing=$("$exe" --gtest_list_tests)
# The listing: "Suite." lines (parameterised ones "Prefix/Suite.  # comment"), each followed
# by its tests, indented ("  Name" or "  Name/0  # comment").
mapfile -t tests < <(awk -v index_="$index" -v count="$count" '
    /^[^ ]/ { suite = $1; suites++; next }
    (suites - 1) % count == index_ { sub(/^ +/, ""); sub(/ .*/, ""); print suite $0 }' <<<"$listing")
if ((${#tests[@]} == 0)); then
    echo "no unit tests in shard $index of $count"
    exit 0
fi
filter=$(IFS=:; echo "${tests[*]}")
exec "$exe" --gtest_filter="$filter"
