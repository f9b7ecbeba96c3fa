# Argument handling shared by the scripts (sourced, not run). The script
# defines usage() first; it is printed for -h and --help (exit 0) and, on
# standard error, after an argument the script refuses (exit 2).

# take_no_arguments NAME "$@": -h or --help prints the usage and exits; any
# other argument is refused as NAME: unknown argument "ARG".
take_no_arguments() {
  local name="$1"
  shift
  case "${1:-}" in
    -h | --help) usage; exit 0 ;;
  esac
  if [ $# -gt 0 ]; then
    echo "$name: unknown argument \"$1\"" >&2
    usage >&2
    exit 2
  fi
}

# take_optional_number NAME WHAT "$@": as take_no_arguments, but one whole
# number (the script's WHAT) is allowed; the refusal says so.
take_optional_number() {
  local name="$1" what="$2"
  shift 2
  case "${1:-}" in
    -h | --help) usage; exit 0 ;;
  esac
  if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; }; then
    echo "$name: unknown argument \"${2:-$1}\" ($what is a whole number)" >&2
    usage >&2
    exit 2
  fi
}
