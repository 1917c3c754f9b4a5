#!/usr/bin/env bash
# check-installed-player.sh CMAKE BUILD_DIR WORK_DIR ROOT
# The installed vlm-player holds the library code itself (it links the library's internal static
# copy), so it must find the installed bundle from its own folder, wherever the prefix is: installed
# under a prefix chosen now, it shows an interstitial whose close button has its image (the image
# comes from the bundle; without one the button is drawn plain). The fixture ads come from ROOT,
# served by the installed vlm-adserver on 127.0.0.1.
set -euo pipefail
cmake=$1 build=$2 work=$3 root=$4
rm -rf "${work}"
mkdir -p "${work}"
prefix=${work}/prefix
"${cmake}" --install "${build}" --prefix "${prefix}" >/dev/null

# The server prints its base URL once it listens (any free port).
exec 3< <(exec "${prefix}/bin/vlm-adserver" --root "${root}")
server=$!
trap 'kill "${server}" 2>/dev/null || true' EXIT
read -r -t 30 url <&3
[[ ${url} == http://127.0.0.1:* ]] || { echo "vlm-adserver did not start: '${url}'"; exit 1; }

printf '%s\n' '{"at": 1, "finish": true}' >"${work}/script.jsonl"
out=$(cd "${work}" && "${prefix}/bin/vlm-player" load --base-url "${url}" --page interstitial --format 2 \
  --interstitial --mock-time --network wifi --defaults "${work}/defaults.plist" \
  --script "${work}/script.jsonl" --for 3 2>"${work}/player.err")
frames=$(grep '"event":"frames"' <<<"${out}" || true)
if ! grep -q '"view":"close"[^}]*"image":true' <<<"${frames}"; then
  echo "the installed player's interstitial has no close button image (bundle not found):"
  echo "${out}"
  cat "${work}/player.err"
  exit 1
fi
echo "installed player: ${frames}"
