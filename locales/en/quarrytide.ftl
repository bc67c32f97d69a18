# Quarrytide's messages in English.
#
# Writing rules: a message ends without a period, even after several sentences; a value that a
# user gave is written unchanged; backticks mark what to type (a command, a flag or a key); a
# placeholder is in lower case; counted words stay inside each message under a plural selector.
# The terms -name, -app, -env and -description are added by the program.


## The app

app-description = { -description }
## rustic: how it ended, what it failed to do
ended-exit = exit { $code }
ended-killed = killed by a signal
rustic-failure = { $has_ended ->
        [true] rustic { $command } failed ({ $ended })
       *[false] rustic { $command } exited 0 without doing it
    }{ $has_said ->
        [true] : { $said }
       *[false] ; see rustic's log
    }
rustic-untested = rustic { $found } is newer than the tested { $tested }: { -name } can misread its output. Update { -name }, or install rustic { $tested }
rustic-error-dry-run-creates = a dry run creates no repository
rustic-error-cannot-run = cannot run rustic: run { -name } in a terminal and let it download rustic, install rustic ({ $docs }), or set { $key } to an installed one
rustic-error-no-version = cannot read the rustic version from { $output }
rustic-error-too-old = rustic { $found } is too old: install { $major }.{ $minor } or newer
rustic-error-no-snapshot = cannot read snapshot { $id } of { $profile }
rustic-error-invalid-profile = { $error }
rustic-error-unreadable = cannot read the output of `rustic { $command }` (rustic { $version }): install the tested rustic version
rustic-error-stalled = rustic { $command } killed: no output or disk activity for { $silent }. For a slow repository, raise { $key }
rustic-error-no-status = rustic exited without a status
rustic-error-not-piped = rustic output was not piped
rustic-error-percent = a percentage must be greater than 0 and at most 100
rustic-error-no-size = a size must be greater than 0
output-unresolved = it does not exist or cannot be reached
output-no-password = rustic asked for the repository's password, with no terminal to type it. Set password, password-file or password-command in the profile's [repository]


## profiles: errors of a profile itself
profile-error-dry-run = it sets dry-run = true, so its backups save nothing: remove dry-run from the profile
profile-error-invalid-name = { $name } cannot be the name of a profile: rename its file
profile-error-not-toml = its settings are not valid TOML (line { $line }, column { $column })
## rustic's snapshot ids
rustic-error-not-a-snapshot-id = { $id } is not a snapshot id


## Log lines, events, time texts and boards

log-error = error: { $error }
log-state-afresh = { $path }: { $error }. { -name } starts with an empty state
log-state-unread = cannot read the state: { $error }
log-state-not-kept = cannot save the state: { $error }
log-listing-not-kept = cannot save the listing of { $repo }: { $error }
log-run-not-saved = cannot save the run: { $error }
log-not-measured = cannot measure { $repo }: { $error }
log-not-scheduled = cannot compute what is due: { $error }
log-no-profiles = no profile with backup sources found in { $dirs }
log-not-copied = not copied: { $error }
log-note-left-out = [... { $lines } lines left out ...]
log-note-cut = ... (the first { $size } of the log are in the file)

notification-notified =
    notification sent:
    { $text }
notification-would-notify =
    notification not sent (dry run):
    { $text }
notification-not-recorded = cannot record the notification: { $error }
notification-undelivered = notification failed: { $error }
notification-warned = notification sent with a warning: { $warning }

server-requested = { $label } requested by { $by }
server-cancelled-from-web = cancelled from the web UI
server-serving = web UI on { $url }. Log in with { $key }
server-serving-opened = web UI on { $url }, opened in the browser
server-serving-saved-token = web UI on { $url }. Log in with the token in { $file } or start with --open
server-healthy = { $listen } ok
server-not-opened = cannot open it on the desktop: { $error }
server-reloaded = profiles reloaded{ $changed }
server-changed = { $files } changed
server-not-reloaded = cannot reload profiles: { $error }
server-not-watching = cannot watch files ({ $error }): reload the server after you edit profiles
server-not-watching-dir = cannot watch { $dir }: { $error }
server-dir-not-created = cannot create { $dir }: { $error }
server-web-ui-failed = web UI: { $error }
server-no-wall-clock = no wall clock timer ({ $error }): schedules can be late after a suspend
server-not-kept-awake = cannot keep the computer awake during runs: { $error }
server-runs-unread = { $runs ->
        [one] 1 run
       *[other] { $runs } runs
    } not shown: written in a format this version cannot read

update-current = { -name } { $current } is up to date
update-available = { -name } { $to } is available, this is { $from }
update-updated = { -name } updated from { $from } to { $to }
update-packaged = { -name } { $to } is available, this is { $from }: { $how }
update-not-updated = not updated: { $error }

autostart-installed = created the boot service in { $file }
autostart-installed-at-login = created the login service in { $file }
autostart-uninstalled = removed the service in { $file }
autostart-uninstalled-running = removed the login service in { $file }. The running server stops at logout
autostart-auto-update = turned on automatic updates in { $file }
autostart-auto-update-managed = auto-update stays off: the package manager updates { -name }
autostart-not-installed = no service to remove
autostart-deleted = deleted { $dir }
autostart-app-refreshed = the app now runs { -name } { $version }, which the package manager installed

doing-copy-from = from { $from }
doing-waiting-for-listing = waiting for { $repo } to list what was written
doing-waiting-for = waiting for { $by }
doing-listing = listing { $repo }

fmt-span = { $unit ->
        [year] { $n ->
            [one] { $n } year
           *[other] { $n } years
        }
        [month] { $n ->
            [one] { $n } month
           *[other] { $n } months
        }
        [day] { $n ->
            [one] { $n } day
           *[other] { $n } days
        }
        [hour] { $n ->
            [one] { $n } hour
           *[other] { $n } hours
        }
        [minute] { $n ->
            [one] { $n } minute
           *[other] { $n } minutes
        }
       *[second] { $n ->
            [one] { $n } second
           *[other] { $n } seconds
        }
    }
fmt-age-under-a-minute = less than a minute
fmt-age-long = a long time
fmt-age-ago = { $age } ago
time-error-unreadable = cannot read { $time } as a date, a date and time or an RFC 3339 time

progress-done-of = { $done } of { $total }
progress-left = about { $span } left

level-word = { $level ->
        [success] healthy
        [warning] degraded
       *[failure] failing
    }
run-kind-label = { $kind ->
        [backup] backup
        [copy] copy
        [prune] prune
        [check] check
        [restore] restore
        [test-restore] restore (dry-run)
       *[re-create] re-create
    }
request-scope-from = from { $repo }
reading-what = { $kind ->
        [structure] its structure
        [subset] data subset { $reading }
        [all] all its data
       *[sample] { $reading } of its data at random
    }
step-snapshot = snapshot to { $repo }
step-copy = copy to { $to }
step-forget = forget on { $repo }
step-prune = prune { $repo }
step-check = check { $repo } { $reading }
step-recreate = re-create { $repo }
step-recreate-from = re-create { $repo } from { $from }
change-identical = identical
change-added = added
change-removed = removed
change-changed = changed
change-metadata = metadata changed
change-type = type changed
collections-unknown = unknown
collections-failing = { $failures ->
        [one] failed
       *[other] failed { $failures } times in a row
    }
collections-scheduled = { $cron }, last { $ran }
collections-not-yet = { $cron }, no { $step } yet
collections-unscheduled = manual
collections-unschedulable = invalid: { $error }

## Settings and the settings file
settings-error-no-schedule = { $expr } is not a schedule: use @daily, @weekly, or 5 fields (minute hour day month weekday) such as `0 3 * * 0`
settings-error-profile-only = { $key } is read from profiles only: put it in their [global.env], or in a profile they share with use-profiles
settings-error-env-file = cannot read { $path }
settings-error-no-config-dir = no configuration folder known on this computer
settings-error-not-written = cannot write { $path }
settings-cause-not-utf8 = the text is not UTF-8
settings-cause-not-a-bool = provided string was not `true` or `false`
settings-cause-open-to-others = other users can change it, so a process running as root does not use it
settings-cause-not-a-duration = expected a duration such as `1h`, `90s`, `1h 30m` or `PT1H30M`
settings-cause-not-positive = the duration must be greater than zero
settings-dotenv-not-utf8 = line { $line }: the text is not UTF-8
settings-dotenv-no-equals = line { $line }: expected a name, `=` and a value
settings-dotenv-bad-name = line { $line }: the name may hold only letters, digits, `_` and `.`
settings-dotenv-unclosed-quote = line { $line }: the quote is not closed
settings-dotenv-after-quote = line { $line }: only a comment may follow the closing quote
settings-ignored = { $key } ignored: { $why }
unused-unknown = unknown setting
unused-environment-only = read from the environment only
unused-follows-profiles = a copy target takes it from its backup profiles ({ $profiles })

## profiles: where profiles are looked for, the kinds of profile, selection errors
profile-here = current folder
profile-dirs-or-here = { $dirs } or current folder
profile-error-not-found = profile { $name } not found in { $dirs }
collections-warning-hidden = { $read } hides { $hidden }: rustic reads only the first file with a profile's name. Rename or delete { $hidden }
collections-kind-backup-profile = Backup profiles
collections-kind-copy-target = Copy targets
collections-kind-inherited = Inherited
collections-kind-unused = Unused
collections-kind-broken = Invalid
engine-error-no-collection = { $name } is not a collection. The collections are: { $known }
engine-error-no-collections = no collections yet. Run `{ -name } serve --open` to create one. Or add rustic profiles with [[backup.snapshots]] to one of these folders: { $dirs }
engine-error-no-repository = { $name } is not a repository of any collection
engine-error-not-a-repository = { $name } is not a repository of { $collection }
engine-error-backup-of-repository = a backup applies to a whole collection, not to one repository
blocked-no-targets = no copy targets
blocked-primary-missing = the primary is missing: if its disk is unplugged, connect it; if it was deleted, re-create it
## Run records: run descriptions, triggers and reading errors
run-kind-doing = { $kind ->
        [backup] backing up
        [copy] copying
        [prune] pruning
        [check] checking
        [restore] restoring
        [test-restore] restoring (dry-run)
       *[re-create] re-creating
    }
request-scope-copy-to = to { $target }
request-scope-copy-to-all = to every target
request-scope-collection = collection
trigger-who = { $trigger ->
        [cli] a command
        [schedule] the schedule
       *[web] the web UI
    }
record-error-not-json = the text is not JSON
record-error-missing-field = missing field `{ $field }`
record-error-invalid-type = invalid type: { $found }, expected { $expected }
record-error-invalid-value = invalid value: { $found }, expected { $expected }
record-error-invalid-length = invalid length { $length }, expected { $expected }
record-error-unknown-variant = unknown variant `{ $variant }`, expected one of { $expected }
record-error-not-unicode-path = path contains invalid UTF-8 characters
record-error-not-unicode-name = collection name contains invalid UTF-8 characters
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

## state store: runs, inventories, notifications, sessions
state-error-unwritable = { $what } cannot be stored: it is not valid UTF-8
## Run records: stored runs
state-error-run-ids-exhausted = no run id is left for { $collection }
state-error-run-not-written = cannot write run { $run } of { $collection }
server-not-restarted = cannot start { $label } again, it stays queued: { $error }
state-error-run-id-taken = run { $id } of { $collection } was not saved: another run has that id
