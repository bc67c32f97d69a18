# Quarrytide's messages in English.
#
# Writing rules: a message ends without a period, even after several sentences; a value that a
# user gave is written unchanged; backticks mark what to type (a command, a flag or a key); a
# placeholder is in lower case; counted words stay inside each message under a plural selector.
# The terms -name, -app, -env and -description are added by the program.


## State store
state-error-cannot-open = cannot open { $path }
state-error-dequeued = cancelled while waiting
state-error-stopped = { $stop } while waiting
state-error-newer = a newer { -name } wrote { $path }: update { -name }, or move { $path } away to start with an empty state
state-error-store = { $error }
state-error-io = { $path }: { $error }
state-error-no-home = could not locate home directory
state-error-step-key-not-kept = { $step } cannot be kept in the ledger: a name in it holds “/”
log-ledger-set-aside = the ledger could not be read: its text was kept in { $path } and a new ledger was started
