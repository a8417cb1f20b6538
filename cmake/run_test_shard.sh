#!/usr/bin/env bash
# Runs one share of a test program's tests in one process, in an order
# shuffled afresh on every run, so that a test leaning on what another test
# of its program left behind fails. The share is chosen here by name (every
# count-th test of the program's list) rather than by GoogleTest's sharding
# variables, which the program's own child processes would inherit.
#
#   run_test_shard.sh <program> <index> <count> [<filter>]
#
# <filter> (a --gtest_filter pattern) narrows the tests shared out.
# TARNU_TEST_SEED fixes the order (1 to 99999); a failed run prints the line
# that runs the same share again in the same order.
set -uo pipefail
program=$1
index=$2
count=$3
selection=${4:-*}

if ! listing=$("$program" --gtest_list_tests --gtest_filter="$selection"); then
  echo "$(basename "$program") could not list its tests."
  exit 1
fi
tests=()
suite=""
while IFS= read -r line; do
  if [[ $line =~ ^([^[:space:]#]+\.)([[:space:]].*)?$ ]]; then
    suite=${BASH_REMATCH[1]}
  elif [[ -n $suite && $line =~ ^[[:space:]]+([^[:space:]#]+) ]]; then
    tests+=("$suite${BASH_REMATCH[1]}")
  fi
done <<< "$listing"

if (( ${#tests[@]} == 0 )); then
  echo "$(basename "$program") has no test that matches ${selection@Q}."
  exit 1
fi
filter=""
for i in "${!tests[@]}"; do
  if (( i % count == index )); then filter+="${filter:+:}${tests[i]}"; fi
done
if [[ -z $filter ]]; then
  echo "No test of $(basename "$program") falls in share $((index + 1)) of $count."
  exit 0
fi

seed=${TARNU_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}
"$program" --gtest_filter="$filter" --gtest_shuffle --gtest_random_seed="$seed"
status=$?
if (( status != 0 )); then
  settings=""
  for name in TZ TARNU_TEST_AS_CLIENT; do
    if [[ -n ${!name+set} ]]; then settings+="$name=${!name@Q} "; fi
  done
  echo
  echo "Share $((index + 1)) of $count of $(basename "$program") failed with the seed $seed. To run it again in the same order:"
  echo "  cd ${PWD@Q} && ${settings}TARNU_TEST_SEED=$seed QT_QPA_PLATFORM=offscreen ${BASH_SOURCE[0]@Q} ${program@Q} $index $count ${selection@Q}"
fi
exit "$status"
