#!/bin/bash
# The bash completion of kvo and kvo-service, run as bash runs it: each row is a command line
# being typed (the last word is the one completed) and the words it must offer.
completion=$1
kvo=$2
service=$3
source "$completion/kvo"
source "$completion/kvo-service"

failures=0
check() {
    local function=$1 line=$2 expected=$3
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    case ${COMP_WORDS[0]} in
        kvo) COMP_WORDS[0]=$kvo ;;
        kvo-service) COMP_WORDS[0]=$service ;;
    esac
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [[ $got != "$expected " ]]; then
        echo "'$line': got '$got', wanted '$expected '"
        failures=$((failures + 1))
    fi
}

check _kvo 'kvo sh' 'show'                               # commands from kvo --help
check _kvo 'kvo re' 'reg regsvr'                         #
check _kvo 'kvo --pr' '--prefix'                         # global options
check _kvo 'kvo --debug reg q' 'query'                   # an option before the command
check _kvo 'kvo show --j' '--json'                       # a command's own option
check _kvo 'kvo bridge ' 'install'                       #
check _kvo 'kvo regsvr /' '/s /u'                        # regsvr32's switches
check _kvo_service 'kvo-service imp' 'import'            # commands
check _kvo_service 'kvo-service import t' 'tests'        #
check _kvo_service 'kvo-service reports --ty' '--type'   # the reports filters
check _kvo_service 'kvo-service reports --type ' 'i s t' #
check _kvo_service 'kvo-service tok' 'token'             # the operator tokens
check _kvo_service 'kvo-service token --r' '--revoke'    #
check _kvo_service 'kvo-service --lis' '--listen'        # serving options from --help
check _kvo_service 'kvo-service --ba' '--backlog'        #   every one of them
check _kvo_service 'kvo-service --re' '--request-log'    #   but no command's own (--revoke)
check _kvo_service 'kvo-service --s' ''                  #   (--since)
check _kvo_service 'kvo-service --che' '--check'         # the check, which takes no value
check _kvo_service 'kvo-service --check --pl' '--plugins' #
check _kvo_service 'kvo-service --backlog ' ''           # an option's value
check _kvo_service 'kvo-service pr' 'prune'              # pruning
check _kvo_service 'kvo-service ba' 'backup'             # backups
check _kvo_service 'kvo-service restore --f' '--from'    #
check _kvo_service 'kvo-service prune --o' '--older-than' #
check _kvo_service 'kvo-service prune --type ' 'i s t'   #
check _kvo_service 'kvo-service --data d key --g' '--generate' # after the options before it
check _kvo 'kvo version --a' '--all'                     # the whole stamp
check _kvo 'kvo bridge --s' ''                           # install's options after install
check _kvo 'kvo bridge install --s' '--system'           #
check _kvo 'kvo sy' 'system'                             # the one-word commands
check _kvo 'kvo system --' '--help --json'               #
check _kvo 'kvo test --r' '--requirements'               #
check _kvo 'kvo -' '--debug --help --param --prefix --version -V' # -V beside --version
exit $((failures > 0))
