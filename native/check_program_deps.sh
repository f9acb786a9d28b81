#!/usr/bin/env bash
# The compiler launcher of program code: check_program_deps.sh PROGRAM_DIR NATIVE_DIR COMPILE...
#
# Runs the compile, then reads the files the compiler itself read, from the dependency list it wrote
# (-MF): whatever path, macro, file name or spelling brought a file in, it is on that list. A file
# under NATIVE_DIR/platform/simulation/, or anywhere else in NATIVE_DIR but PROGRAM_DIR and the
# platform's face, fails the compile. The object is removed then, so that the next build compiles
# the source again rather than taking the object as up to date.
set -uo pipefail

program=$1 native=$2
shift 2
compile=("$@")

object="" depfile="" source=""
for ((i = 1; i < ${#compile[@]}; i++)); do
  case ${compile[i]} in
    -o) object=${compile[i + 1]-} ;;
    -o?*) object=${compile[i]#-o} ;;
    -MF) depfile=${compile[i + 1]-} ;;
    -MF?*) depfile=${compile[i]#-MF} ;;
    -c) source=${compile[i + 1]-} ;;
  esac
done

# A list left from an earlier compile must not stand in for this one's.
[ -n "$depfile" ] && rm -f -- "$depfile"
"${compile[@]}" || exit

native=$(realpath -m -- "$native")
program=$(realpath -m -- "$program")
root=${native%/*}
simulation=$native/platform/simulation
face=$native/platform/face

shown() {
  local path
  path=$(realpath -m -- "$1")
  if [[ $path == "$root"/* ]]; then echo "${path#"$root"/}"; else echo "$path"; fi
}

fail() {
  [ -n "$object" ] && rm -f -- "$object"
  printf '%s\n' "$@" >&2
  exit 1
}

what=$(shown "${source:-${object:-?}}")
if [ -z "$depfile" ] || [ ! -f "$depfile" ]; then
  fail "$what: error: the compile wrote no dependency list (-MF), so what program code includes cannot be checked; build it with a generator that asks the compiler for one (CMake's Ninja or Makefile generator with GCC or Clang)."
fi

# The list in make's syntax: lines continued with "\", "\ " a space in a name, "\#" a "#", "$$" a
# "$". Each target ends in ":"; the rest are the files read.
text=$(<"$depfile")
text=${text//$'\\\n'/ }
text=${text//'$$'/'$'}
text=${text//'\#'/'#'}
text=${text//'\ '/$'\x01'}
read -d '' -ra tokens <<<"$text"
paths=()
for token in "${tokens[@]}"; do
  [[ $token == *: ]] || paths+=("${token//$'\x01'/ }")
done
# Resolved as the compiler opened them, from its own directory: ".." parts and symbolic links
# would otherwise hide where a file lies.
mapfile -t paths < <(realpath -m -- "${paths[@]}")

reached=() outside=()
for path in "${paths[@]}"; do
  if [[ $path == "$simulation"/* ]]; then
    reached+=("$path")
  elif [[ $path == "$native"/* && $path != "$program"/* && $path != "$face"/* ]]; then
    outside+=("$path")
  fi
done
((${#reached[@]} + ${#outside[@]})) || exit 0

# Which of the program's files brought each one in: the preprocessor alone, run again with -H,
# prints every file it opens, nested by depth.
names=() depths=()
preprocess=() skip=0
for arg in "${compile[@]}"; do
  if ((skip)); then
    skip=0
    continue
  fi
  case $arg in
    -o | -MF | -MT | -MQ) skip=1 ;;
    -c | -MD | -MMD | -MP | -o?* | -MF?* | -MT?* | -MQ?*) ;;
    *) preprocess+=("$arg") ;;
  esac
done
while read -r line; do
  dots=${line%% *}
  depths+=(${#dots})
  names+=("${line#* }")
done < <("${preprocess[@]}" -E -H -o /dev/null 2>&1 >/dev/null | grep '^\.\+ ')
((${#names[@]})) && mapfile -t names < <(realpath -m -- "${names[@]}")

through() {
  local i d stack=() line=""
  for ((i = 0; i < ${#names[@]}; i++)); do
    stack[depths[i]]=${names[i]}
    [ "${names[i]}" = "$1" ] || continue
    for ((d = 1; d < depths[i]; d++)); do line+="${line:+, }$(shown "${stack[d]}")"; done
    [ -n "$line" ] && echo "  included through $line"
    return
  done
}

message=()
for path in "${reached[@]}" "${outside[@]}"; do
  if [[ $path == "$simulation"/* ]]; then
    message+=("$what: error: program code reaches the simulation: $(shown "$path")")
  else
    message+=("$what: error: program code reaches outside its folder: $(shown "$path")")
  fi
  line=$(through "$path")
  [ -n "$line" ] && message+=("$line")
done
message+=("Program code includes only its own folder's headers ($(shown "$program")/) and the platform's face ($(shown "$face")/), never another folder of $(shown "$native")/.")
((${#reached[@]})) &&
  message+=("What it needs from the simulation belongs in the face, or the code belongs in a test or in testing/.")
fail "${message[@]}"
