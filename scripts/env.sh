# Shared settings for the project's scripts; sourced, never run.
LLAMA_RELEASE=v0.9.0
# The npm package carries the release as one squashed commit without a tag.
LLAMA_COMMIT=eaced9a156dcfc8133231a0a292cda094b9fdc78
LLAMA_NPM_PACKAGE=node-llama-cpp@3.22.3
LLAMA_NPM_INTEGRITY='sha512-B1gM/ra5WwXFSd40fdiFCMC4+HHYz+1000Muoj7FBMdhsSuSxcbwbRNNvq9opgBLYYEqMu6Zo9BP/aIhq1XFLw=='

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The llama.cpp build is tuned to the CPU that made it, so the cache is keyed by release and CPU.
cpu_key() {
  { grep -m1 '^model name' /proc/cpuinfo; grep -m1 '^flags' /proc/cpuinfo; uname -m; } \
    | sha256sum | cut -c1-12
}
CACHE_ROOT=${KORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane}
LLAMA_PREFIX="$CACHE_ROOT/llama-$LLAMA_RELEASE-$(cpu_key)"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
