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
rustic-error-no-version-empty = cannot read the rustic version: `rustic --version` printed nothing
rustic-error-too-old = rustic { $found } is too old: install { $oldest } or newer
rustic-error-no-snapshot = cannot read snapshot { $id } of { $profile }
rustic-error-invalid-profile = { $error }
rustic-error-unreadable = cannot read the output of `rustic { $command }` (rustic { $version }): install the tested rustic version
rustic-error-unreadable-tested = cannot read the output of `rustic { $command }` (rustic { $version }, the tested version): { $error }. Please report this as a fault of { -name }
rustic-error-stalled = rustic { $command } killed: no output or disk activity for { $silent }. For a slow repository, raise { $key }
rustic-error-no-status = rustic exited without a status
rustic-error-not-piped = rustic output was not piped
rustic-error-percent = a percentage must be greater than 0 and at most 100
rustic-error-no-size = a size must be greater than 0
output-unresolved = it does not exist or cannot be reached
output-no-password = rustic asked for the repository's password, with no terminal to type it. Set password, password-file or password-command in the profile's [repository]


## profiles: errors of a profile itself
profile-error-dry-run = it sets dry-run = true, so its backups save nothing: remove dry-run from the profile
profile-error-dry-run-warmup = it sets dry-run-warmup = true, so its restores restore nothing: remove dry-run-warmup from the profile
profile-error-invalid-name = { $name } cannot be the name of a profile: rename its file
profile-error-not-toml = its settings are not valid TOML (line { $line }, column { $column })
profile-error-open-to-others = { $file } is left out: other users can change { $path }, so a process running as root does not use it
profile-error-unchecked = { $file } is left out: a process running as root cannot check who may change { $path } ({ $error })
profile-error-name-not-utf8 = { $file } is left out: its name is not UTF-8, so rustic cannot be given it as a profile; rename the file
## rustic's snapshot ids
rustic-error-not-a-snapshot-id = { $id } is not a snapshot id


## Log lines, events, time texts and boards

log-error = error: { $error }
log-state-afresh = { $path }: { $error }. { -name } starts with an empty state
log-state-damaged = { $path } is damaged ({ $error }): it is kept as { $aside }, and { -name } goes on with a new state file that holds the ledger and { $runs ->
        [one] the 1 run
       *[other] the { $runs } runs
    } it could still read
log-state-damaged-no-ledger = { $path } is damaged ({ $error }): it is kept as { $aside }, and { -name } goes on with a new state file that holds { $runs ->
        [one] the 1 run
       *[other] the { $runs } runs
    } it could still read; the ledger could not be read
log-state-damaged-in-use = { $path } is damaged ({ $error }), and another process has it open: it is set aside, keeping what can still be read, once that process ends. Stop the server or let the running command end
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
notification-skipped = skipped: no notification URLs. Set { $key } in its profile's [global.env] to notify it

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
server-keep-awake-why = a run of { $collection } is in progress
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
autostart-uninstalled-running = removed the login service in { $file }
autostart-auto-update = turned on automatic updates in { $file }
autostart-auto-update-managed = auto-update stays off: the package manager updates { -name }
autostart-not-installed = no service to remove
autostart-deleted = deleted { $dir }
autostart-stopped = stopped the running server
autostart-app-refreshed = the app now runs { -name } { $version }, which the package manager installed

doing-copy-from = from { $from }
doing-waiting-for-listing = waiting for { $repo } to list what was written
doing-waiting-for = waiting for { $by }
doing-waiting-for-worker = waiting for one of the runs under way to end
doing-waiting-for-runs = waiting for { $runs } to end
doing-run-of = the { $kind ->
        [backup] backup
        [copy] copy
        [prune] prune
        [check] check
        [restore] restore
        [test-restore] test restore
       *[re-create] re-creation
    } of { $collection }
doing-another-run = another run of { $collection }
doing-waiting-for-hold = { $hold ->
        [disk] waiting for the disk of { $place } to be free
        [repository] waiting for the repository { $place } to be free
        [cpu] waiting for the processor to be free
        [upload] waiting for the upload to be free
        [download] waiting for the download to be free
        [power] waiting for mains power
        [unmetered] waiting for a network that is not metered
       *[other] waiting for { $place }
    }
hold-name = { $hold ->
        [disk] disk of { $place }
        [repository] repository { $place }
        [cpu] processor
        [upload] upload
        [download] download
        [power] mains power
        [unmetered] unmetered network
       *[other] { $place }
    }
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

number-decimal-separator = .
progress-done-of = { $done } of { $total }
progress-done = { $done } done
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
diff-summary-kind = { $kind ->
        [files] files
        [dirs] folders
        [symlinks] links
        [others] others
       *[other] { $kind }
    }
collections-directories = Profile folders
collections-here = { $dir } ({ profile-here })
collections-sources = Sources
collections-repositories = Repositories
collections-issues = Issues
collections-size = Size
collections-files = Files
collections-profile = Profile
collections-location = Location
collections-snapshots = Snapshots
collections-schedules = Schedules
collections-primary = primary
collections-copy-target = copy target
collections-no-collections = No collections yet: no profile has both a [repository] and [[backup.snapshots]] with sources. Add them to a profile in one of the folders above, or run `{ -name } serve --open` to create one
collections-state-notice = { $notice }. Dismiss this notice on the web page (`{ -name } serve --open`)
collections-other = Other profiles
collections-no-sources = its [[backup.snapshots]] list no sources. Add the paths to back up
collections-no-snapshots = it has no [[backup.snapshots]]. Add one with the sources to back up
collections-no-repository = it names no repository. Add a [repository] with the location of the repository
collections-unknown = unknown
collections-failing = { $failures ->
        [one] failed
       *[other] failed { $failures } times in a row
    }
collections-scheduled = { $cron }, last { $ran }
collections-not-yet = { $cron }, no { $step } yet
collections-next = { $cron } (next { $next })
collections-unscheduled = manual
collections-unschedulable = invalid: { $error }

## Settings and the settings file
settings-error-no-schedule = { $expr } is not a schedule: use @daily, @weekly, or 5 fields (minute hour day month weekday) such as `0 3 * * 0`
settings-error-cron-field = { $field ->
        [minute] minute
        [hour] hour
        [day] day of the month
        [month] month
       *[weekday] day of the week
    } { $value } is out of { $lowest }–{ $highest }
settings-error-never-fires = { $expr } never fires: no month has the day it names
schedule-error-in-profile = { $error } in { $file }
settings-error-profile-only = { $key } is read from profiles only: put it in their [global.env], or in a profile they share with use-profiles
settings-error-env-file = cannot read { $path }
settings-error-no-config-dir = no configuration folder known on this computer
settings-error-not-written = cannot write { $path }
settings-cause-not-utf8 = the text is not UTF-8
settings-cause-not-a-bool = provided string was not `true` or `false`
settings-cause-open-to-others = other users can change it, so a process running as root does not use it
settings-cause-not-a-duration = expected a duration such as `1h`, `90s`, `1h 30m` or `PT1H30M`
settings-cause-not-positive = the duration must be greater than zero
settings-cause-not-a-file = not a regular file
settings-cause-too-large = the file is larger than 64 KiB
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
profile-folder-unreadable = cannot read the profile folder { $dir }: { $error }. Its profiles are left out until this user can read it: give it read access to the folder
profile-error-not-found = profile { $name } not found in { $dirs }
collections-warning-hidden = { $read } hides { $hidden }: rustic reads only the first file with a profile's name. Rename or delete { $hidden }
collections-warning-readable-password = other users can read the password in { $profile }: `chmod 600 { $path }`
collections-warning-readable-password-file = other users can read the password file of { $profile }: `chmod 600 { $path }`
collections-kind-backup-profile = Backup profiles
collections-kind-copy-target = Copy targets
collections-kind-inherited = Inherited
collections-kind-unused = Unused
collections-kind-broken = Invalid
engine-error-no-collection = { $name } is not a collection. The collections are: { $known }
engine-error-no-collections = no collections yet. Run `{ -name } serve --open` to create one. Or add rustic profiles with [[backup.snapshots]] to one of these folders: { $dirs }
engine-error-profile-unusable = profile { $name } cannot be used: { $error }
engine-error-copy-target = { $name } is a copy target of { $collections }, not a collection: use `-c { $collection }` for the collection, or `-r { $name }` for this repository alone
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
record-error-invalid-snapshot = invalid snapshot: { $reason }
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
log-run-lock-busy = another process holds { $lock }: the run goes on without its lock

## state store: runs, inventories, notifications, sessions
state-error-unwritable = { $what } cannot be stored: it is not valid UTF-8
## Run records: stored runs
state-error-run-ids-exhausted = no run id is left for { $collection }
state-error-run-not-written = cannot write run { $run } of { $collection }
server-not-restarted = cannot start { $label } again, it stays queued: { $error }
state-error-run-id-taken = run { $id } of { $collection } was not saved: another run has that id
state-error-no-run-thread = run { $id } of { $collection } was not started: its thread could not start: { $error }

## Run engine: errors, results and the words of runs
fix-missing-repo = if its disk is unplugged, connect it; if it was deleted, re-create it with `{ -name } recreate --repo { $repo }`
issue-missing = { $repo } is missing: { fix-missing-repo }
engine-error-not-a-source = { $path } is not a source of the collections named
engine-error-not-of-profile = { $name } is neither { $collection } nor one of its copy targets
engine-error-no-subset = no data subset was taken for the check of { $repo }
engine-error-no-subsets = { $key }: { $value } is not a number of subsets, a percentage, a size or `all`
engine-error-from-itself = cannot re-create { $repo } from itself
engine-error-not-backed-up = cannot back up { $sources }
engine-error-unexpected = rustic recorded snapshot { $snapshot } with paths { $paths }, but the sources resolve to { $expected }. { -name } cannot copy or restore it
engine-error-unlisted-after = cannot list the repository after the backup. Refresh it with `{ -name } collections --refresh`
engine-error-filtered = [snapshot-filter] in the profile hides snapshot { $snapshot }, so { -name } cannot copy or restore it: change the filter so that it matches, or remove it
engine-error-not-listed-yet = the listing of { $repo } does not show the new snapshot { $snapshot } yet: { -name } checks it again at the next run
engine-error-primary-unlisted = no backup: { $repo } cannot be listed ({ $error }){ $missing ->
        [true] : { fix-missing-repo }
       *[false] {""}
    }
engine-error-not-recreated = cannot re-create { $repo } from { $from }: { $error }
engine-error-folder-away = { $folder }, the folder of { $repo }, is missing: { fix-missing-repo }
engine-error-not-copied-into = cannot copy snapshots from { $from } into { $repo } ({ $error })
engine-error-not-listed = cannot list { $repo }
engine-error-not-copied-from = cannot copy from { $repo }
engine-error-unavailable = { $repo } is unavailable or deleted ({ $error }): { fix-missing-repo }
engine-error-cannot-open = cannot open { $repo }: { $cause ->
        [wrong-password] the password in { $file } is not accepted: correct it in { $file }
        [no-password] no password reaches rustic, so it asks for one with no one to type it: set password, password-file or password-command in the [repository] of { $file }
        [access-denied] this user may not read it ({ $error }): give this user access to it, or correct its place in { $file }
        [unreachable] it cannot be reached ({ $error }): check the connection to it and that its server runs
        [locked] another program holds its lock ({ $error }): let that program end, or remove a lock that no program holds any more
       *[other] rustic reports { $error }: correct the [repository] of { $file }, or what keeps it from opening
    }
engine-error-not-creatable = { $repo } is not re-created: it cannot be listed ({ $error }), but it is not known to be missing
engine-error-unreachable = cannot be reached
engine-error-not-copied = { $failed } of { $of ->
        [one] 1 snapshot
       *[other] { $of } snapshots
    } not copied: { $error }
engine-error-other-chunker = { $repo } was made with other chunker parameters than { $primary }, so no snapshot of { $primary } can be copied into it ({ $error }). Give the collection a new copy target in place of { $repo }, or move { $primary } aside and re-create it from { $repo } with `{ -name } recreate --repo { $primary } --from { $repo }`
engine-error-no-snapshot-of-them = { $repo } has no snapshot of these sources: back up first, or restore from another repository with --repo
engine-error-unreadable = no repository of { $collection } could be read: { $repos }. If its disk is mounted elsewhere on this computer, write its new place as `repository` in { $files }
engine-error-no-matching-snapshot = no matching snapshot in { $repo } or its targets: use a later --at-time, or back up first
engine-error-no-such-reading = cannot check { $repo } reading { $reading }: a data subset n/N needs n from 1 to N, a sample more than nothing and at most 100%
engine-error-no-path-filter = cannot forget in { $repo }: the collection has no source paths to choose its snapshots by
engine-error-not-absolute = { $path } is not an absolute path: restore needs a full path
request-error-not-a-step = { $step } is not a step
request-error-no-time = cannot parse time { $time }: use 2026-10-01, "2026-10-01 12:00" or RFC 3339
result-unusable = { $broken ->
        [true] copy target { $target } cannot be read: see the error of its profile
       *[other] copy target { $target } has no profile: create { $target }.toml, or remove it from [copy] targets
    }
status-queued = queued
status-running = running
status-succeeded = succeeded
status-succeeded-with-warnings = succeeded with warnings
status-failed = failed
status-skipped = skipped
status-cancelled = cancelled
status-interrupted = interrupted
repo-status-in-sync = up to date
result-backed-up-new = backed up { $ids } into the new repository
result-backed-up = { $count ->
        [0] backed up, nothing changed
       *[other] backed up { $ids }
    }
result-copied = copied { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshots
    }
result-in-sync = { repo-status-in-sync }
result-forgot = { $snapshots ->
        [0] nothing to forget
        [one] forgot 1 snapshot
       *[other] forgot { $snapshots } snapshots
    }
result-forgot-held = kept { $held ->
        [one] 1 expired snapshot
       *[other] { $held } expired snapshots
    } until copied
result-forgot-shrunk = kept { $shrunk ->
        [one] 1 expired snapshot
       *[other] { $shrunk } expired snapshots
    } because the newest one is almost empty
result-pruned = pruned
result-pruned-freed = pruned { $removed }, { $remaining } left ({ $unused } unused)
result-verified = checked { $what }
result-would-check = would check { $what }
result-would-back-up = would back up { $files ->
        [one] 1 file
       *[other] { $files } files
    }, { $size }
result-would-copy-created = would be created and get { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshots
    }
result-would-copy = would get { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshots
    }
result-would-forget = { $snapshots ->
        [0] nothing to forget
        [one] would forget 1 snapshot
       *[other] would forget { $snapshots } snapshots
    }
result-would-prune = would prune
result-would-prune-freed = would prune { $removed } and leave { $remaining } ({ $unused } unused)
result-would-recreate = would be re-created
result-would-create-primary = its first backup would create it
result-would-run = would run: { $run }
result-nothing-scheduled = nothing due or scheduled
result-nothing-due = nothing due until { $run } at { $at }
result-primary-created = created with the chunker of { $from }
result-recreated = re-created from { $from }, { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshots
    }
result-target-recreated = re-created
result-primary-recreated-empty = re-created empty: no copy target has its snapshots
result-listable = can be listed, so not re-created
result-test-restored = { $repo }/{ $snapshot }: read { $size }
result-test-restored-plan = { $path }: would create { $create ->
        [one] 1 file
       *[other] { $create } files
    }, replace { $replace }, keep { $keep } and leave { $additional } that are not in the snapshot
result-test-restored-no-counts = { $path }: rustic reported no counts
result-restored = restored from { $repo } { $snapshot } ({ $time })
result-restored-to = restored from { $repo } { $snapshot } ({ $time }) to { $to }
result-would-restore = would restore { $files ->
        [one] 1 file
       *[other] { $files } files
    }, { $size }, from { $repo } { $snapshot }
result-would-restore-to = would restore { $files ->
        [one] 1 file
       *[other] { $files } files
    }, { $size }, from { $repo } { $snapshot } to { $to }
result-would-replace = would replace { $names }
result-would-replace-more = would replace { $names } and { $more } more
result-replaced = replaced { $names }
result-replaced-more = replaced { $names } and { $more } more
result-restored-replaced = replaced { $count ->
        [one] 1 file that was there
       *[other] { $count } files that were there
    }
result-backup-restored = the backup goes on from the snapshots of { $from }
result-left-as-it-is = left as it is: not empty (--missing restores only a source that is missing or empty as a whole; for a lost file inside it, restore that path with --snapshot-path, or restore the file from the snapshot's page)
result-running-already = already running, skipped
result-joined = joined the { $label } that { $who } started in process { $pid }: its results are above
result-held-back = { $paths } is missing or empty, but the repository has snapshots of it from this computer: restore them first with `{ -name } restore`, or back up anyway with `{ -name } backup`
result-skipped-item = { $path } ({ $error })
result-skipped-more = the last backup could not read { $count } items, among them { $items }
result-skipped = the last backup could not read { $count ->
        [one] 1 item
       *[other] { $count } items
    }: { $items }
result-parent-unreadable = the backup read every file again: the previous snapshot has no data for { $path } ({ $error }). Run `{ -name } check`
result-shrunk = { $paths } shrank from { $before } to { $now }: check that nothing was deleted by mistake. Older snapshots are kept until a new one reaches 1% of { $before }
result-prune-postponed = prune postponed until the copies to it are done
result-keeps-everything = skipped: the repository keeps every snapshot because it has no [forget] policy
result-unavailable = unavailable: { $error }
result-falling-back = restore failed ({ $error }): restoring from { $to } instead
result-some-sources = only { $found } of { $of } sources have snapshots: back up first to restore the others
result-unmounted = not restored: its mount point has no device. Mount it and restore again, or restore to a folder
result-no-place = not restored in place: that place is not on this computer. Restore it to a folder
result-hooked = not restored in place: a restore does not run the backup hooks that can mount it. Restore it to a folder
result-not-recreated = not re-created from { $from }: { $error }
result-unmet = did not run because { $needs } failed
result-no-target-listed = no copy target can be listed
result-missing-skipped = { $run } { $repo } skipped: { issue-missing }
step-forgetting = forgetting
last-never = never
label-unknown = { repo-status-unknown }
label-not-scheduled = { $what } not scheduled
label-unschedulable = { $what } not scheduled: { $error }
label-scheduled = { $what } { $cron }
label-scheduled-next = { $what } { $cron }, next { $next }
## The tray: its menu, its switches and their failures

tray-open = Open { -app }
tray-quit = Quit (pause automatic backups)
switch-at-login = Start at login
switch-auto-update = Update automatically
tray-no-executable = The program's own path cannot be read
tray-executable-not-utf8 = The program's path { $path } is not valid UTF-8, so the login entry cannot name it
tray-at-login-unavailable = This build cannot change the start at login

## Notification URLs
notification-invalid-urls = invalid notification URL: { $urls }
notification-no-urls = no notification URLs: set { $key }

## Setup form: storage kinds, fields, choices, questions
setup-kind-none = Nowhere
setup-kind-local = External drive
setup-kind-smb = SMB share
setup-kind-nfs = NFS share
setup-kind-s3 = S3-compatible
setup-kind-sftp = SFTP
setup-kind-webdav = WebDAV
setup-kind-rest = REST server
setup-kind-gdrive = Google Drive
setup-kind-onedrive = OneDrive
setup-kind-dropbox = Dropbox
setup-kind-pcloud = pCloud
setup-kind-rclone = Other
group-mounted = Local
group-direct = OpenDAL services
group-rclone = Rclone services
setup-key-repository = repository
setup-key-immutable = immutable
field-folder = Folder
field-server = Server
field-region = Region
field-bucket = Bucket
field-path = Path
field-access-key = Access key
field-secret-key = Secret key
field-object-lock = This bucket has Object Lock
field-user = User
field-private-key = Private key file
field-server-key = Server key
field-password = Password
field-url = URL
field-append-only = This server is append-only
field-remote = Remote
field-rclone-password = Rclone config password
field-rclone-password-command = Or a command that prints the rclone config password
field-email = Email
field-repository-password = Repository password
field-rclone-hint = Configure the remote with rclone first
field-choice-accept = Any key
field-choice-add = Remember first key
field-choice-strict = Known keys only
every-manual = Manually
every-hourly = Hourly
every-daily = Daily at midnight
every-weekly = Weekly on Sunday
every-monthly = Monthly on the 1st
every-custom = Custom
keep-year = One year
keep-month = One month
keep-all = Everything
question-what-to-back-up = What do you want to back up?
question-where-saved = Where do you want to keep the backup?
question-where-copied = Where do you want a copy of the backup?
question-when-back-up = How often do you want to back up?
question-how-long-keep = How long do you want to keep backups?
question-how-often-check = How often do you want to check the backup for damage?
question-where-notify = Where do you want notifications about issues?
setup-no-choice = no choice { $choice }
setup-guide = full configuration guide: { $url }
setup-error-name = the name must start with a letter or a digit; the other characters can be letters, digits, `-`, `_` or `.`
setup-error-relative = { $path } is not a full path: start it at the root of a disk, or at ~ for your home folder
setup-error-no-sources = no folder to back up
setup-error-no-primary = no primary location
setup-error-no-custom = no custom schedule
setup-error-incomplete = { $role ->
        [primary] the primary location needs its { $field }
       *[target] the copy target location needs its { $field }
    }
setup-error-not-a-choice = { $role ->
        [primary] the primary location's { $field } must be one of: { $choices }
       *[target] the copy target location's { $field } must be one of: { $choices }
    }
setup-error-no-dir = no profile folder that can be written in
setup-error-exists = { $path } already exists
setup-error-inside = the repository must be in a folder separate from the source
setup-error-not-empty = { $folder } holds other files: choose an empty or new folder, or the folder of an existing backup
setup-error-file = { $path }: { $error }

## Health: issues, repository statuses, status notifications
issue-prunes-on-forget = { $repo } prunes at every forget: slow and unscheduled. Remove `prune = true` from [forget] and set { $key } instead
issue-setting-ignored = { $repo } { $setting }
issue-comma-in-source = the source { $path } holds a comma: rustic splits its path filter at every comma and selects none of its snapshots, so they are never listed, forgotten or restored. Rename the folder, or back up the folder that holds it
issue-invalid-check-subsets = { $key } of { $repo } is { $value }, which is not a number of subsets, a percentage, a size or `all`, so its checks fail. Set it to one of them, such as 10, 5%, 500MiB or all
issue-source-missing = the source { $path } does not exist, so the backup fails. Create or mount it, or remove it from the sources of [[backup.snapshots]]
issue-source-unreadable = the source { $path } cannot be read ({ $error }), so the backup fails. Give this user read access to it, or remove it from the sources of [[backup.snapshots]]
issue-no-password = { $repo } has no password, so rustic would ask for one with no one to type it. Set password, password-file or password-command in its [repository]
issue-same-repository = { $target } is the same repository as { $primary }, so copying to it keeps no second copy, and its [forget] policy deletes the primary's snapshots. Give { $target } a repository of its own
issue-never-backed-up = never backed up
issue-no-disk-access = macOS does not let rustic read { $source }. In System Settings, give Full Disk Access to { $exe }, or to the terminal that runs it
issue-backup-retrying = last backup failed ({ $error }); trying again at { $time }
issue-retrying = { $error }; trying again at { $time }
issue-notify-url = notification URL { $index } of { $file } { $unusable ->
        [true] cannot be used: { $reason }. Correct it in QUARRYTIDE_NOTIFY_URLS, or remove it
       *[false] is used without an option it cannot read: { $reason }
    }
issue-stale = { $repo } is overdue
issue-undelivered = { notification-undelivered }
issue-since = { $issue }: { $since }. Check that the server runs
since-last-backup = last backup { $age } ago
since-behind = { $age } behind
repo-status-missing = missing
repo-status-copy-failing = copy failing
repo-status-not-created = not created
repo-status-not-checked = copies not compared
repo-status-stale = overdue
repo-status-not-backed-up = not backed up
repo-status-behind = copy pending
repo-status-unknown = unknown
repo-status-cannot-open = cannot be opened
unconfigured-new = No collection found: open Quarrytide to create your first one
unconfigured-new-here = No collection found: set up your first one
unconfigured-gone = No collection found: place your profiles back to the folder or create a new one{ " " }
state-notice = The state file was damaged and is kept as { $aside }: the new state file holds the ledger and { $runs ->
        [0] none of the runs
        [one] the 1 run that could still be read
       *[other] the { $runs } runs that could still be read
    }
state-notice-no-ledger = The state file was damaged and is kept as { $aside }: the new state file holds { $runs ->
        [0] nothing of it
        [one] the 1 run that could still be read, not the ledger
       *[other] the { $runs } runs that could still be read, not the ledger
    }
notification-title = { $host }: { $collection } is now { level-word }
notification-title-unnamed = { $collection } is now { level-word }
notification-lasted = { $emoji } Was { level-word } for { $age }
notification-others = { $emoji } { $count ->
        [one] 1 other collection
       *[other] { $count } other collections
    } { level-word }
notification-test =
    { $name } test notification
    { $emoji } It works!

## The command line: help of the command table, the parser's own texts, the dispatch
label-every-collection = Every collection
help-json = Log JSON lines
help-verbose = Also print the rustic log that every run saves
help-all = { label-every-collection }
help-collection = All repositories of the collection with this name or backup profile
help-dry-run = Show what the command does without doing or recording it
help-repo = The repository with this profile: a collection's primary or a copy target
help-due = Run what is due and exit, for cron: scheduled backups, pending or failed copies, scheduled prunes and checks
help-backup = Back up a collection, copy it to its copy targets and forget old snapshots
help-copy = Copy missing snapshots from the primary to the copy targets and forget old snapshots
help-prune = Prune the repositories
help-check = Check the repositories: read the next subset of their data or only their structure
help-restore = Restore the sources from --repo or from the repository with the newest snapshots
help-restore-dry-run = Show what the restore would write where. Without other options, read the snapshots and count what a restore in place creates, replaces and keeps
help-restore-at-time = The newest snapshots taken at or before TIME (2026-10-01, "2026-10-01 12:00")
help-restore-snapshot = This snapshot of the --repo repository (default: the primary)
help-restore-to = Restore into DIR. A --snapshot-path goes under its name. Each source goes under its full path
help-restore-missing = Only sources that are missing or empty as a whole; a source that still holds files is left as it is. For one lost file use --snapshot-path. Never a mount point whose device is missing
help-restore-source = Only the source with this path (default: every source)
help-restore-snapshot-path = Only this path of the snapshot
help-recreate = Copy a missing repository back: the primary from its newest target, a target from the primary
help-recreate-from = Copy from this profile instead. For the primary: a copy target. For a target: the primary or another target
help-notify = Send each collection's status to its notification URLs now, to test them
help-collections = Show every collection, or those chosen with --collection and --repo: sources, repositories, schedules, last runs and issues
help-collections-refresh = List the repositories first: their snapshots, sizes and how far the copies are behind
help-serve = Start each run when it is due and serve the web UI
help-serve-open = Open the web UI in the browser and log in
help-install = { $root ->
        [true] Start the server now and with the computer
       *[false] Start the server now and at each login
    }
help-install-auto-update = Also turn on automatic updates in { -name }.env: at each start, the server updates { -name } and the rustic it is tested with, after checking their checksums and signatures
help-uninstall = { $root ->
        [true] Stop the server and no longer start it with the computer
       *[false] Stop the server and no longer start it at login
    }
help-uninstall-delete = Also delete the state folder: the runs and the login token. The profiles and the repositories stay
help-update = Replace this executable with a newer release, if there is one
help-update-dry-run = Only show whether a newer release exists
help-healthcheck = Exit 0 if the server answers (a container healthcheck)
cli-heading-usage = Usage:
cli-heading-commands = Commands:
cli-heading-options = Options:
cli-placeholder-options = [OPTIONS]
cli-placeholder-command = [COMMAND]
cli-help-flag = Print help
cli-version-flag = Print version
cli-help-command = Print this message or the help of the given command
cli-more-information = For more information, try `{ $help }`
cli-error-unknown-argument = unexpected argument { $argument }
cli-error-unknown-command = unrecognized command { $command }
cli-error-missing-value = a value is required for { $argument }
cli-error-unexpected-value = { $argument } takes no value, but { $value } was given
cli-error-invalid-value = invalid value { $value } for { $argument }: { $reason }
cli-error-invalid-utf8 = the value of { $argument } is not valid UTF-8
cli-error-repeated = { $argument } cannot be given more than once
cli-error-conflict = { $argument } cannot be used with { $other }
cli-error-missing-required = { $argument } is required here
cli-error-missing-command = a command is required
cli-unselected = please select a collection or repository: --all, --collection or --repo
cli-unselected-collection = please select a collection: --all or --collection
cli-update = update
cli-install = install
cli-uninstall = uninstall
cli-not-built = `{ -name } { $command }` is not available in this version yet
cli-notify = notify
cli-notify-step = sending the current status
cli-due = due
cli-refresh = refresh
cli-not-kept = cannot copy { $path }
cli-ask-replace = Restore in place and replace { $count ->
        [one] 1 changed file
       *[other] { $count } changed files
    } ({ $names })?
cli-nothing-restored = nothing restored
cli-ask-keep = Copy { $files } to { $dir } so { -name } finds them from any folder?
cli-not-written = cannot write to { $stream ->
        [output] standard output
       *[error] standard error
    }
cli-no-signal-handler = cannot handle Ctrl-C
health-error-not-answering = no answer from { $listen }. Start it with `{ -name } serve`
health-error-unhealthy = the server answered { $answer }
health-cause-not-utf8 = stream did not contain valid UTF-8
health-cause-no-address = could not resolve to any addresses
health-cause-unresolved = cannot resolve the address: { $error }

cli-step-check-update = checking for a newer release
cli-step-update = updating { -name }
cli-step-check-rustic = checking rustic
cli-step-checked-rustic = checked rustic
update-with-homebrew = update it with `brew upgrade { -name }`
update-with-nix = update the flake input or the package in your Nix configuration
update-with-system = update it with your package manager or with `sudo { -name } update`
update-error-off = updates are off: set QUARRYTIDE_RELEASE_URL to the address of { -name }'s releases
update-error-not-https = QUARRYTIDE_RELEASE_URL must be an https address, not { $url }
update-error-no-key = no release key to check a download with: set QUARRYTIDE_RELEASE_KEYS to a file of { -name }'s public keys
update-error-bad-keys = cannot read the release keys in { $file }: { $error }
update-error-checksum = { $file } does not match its checksum: download it again
update-error-no-manifest = release { $tag } has no { $manifest }
update-error-no-archive = release { $tag } has no archive for { $target } or a compatible target
update-error-not-runnable = the downloaded { -name } { $to } does not run here: { $error }
update-error-new-failed = { -name } { $to } failed its own update step ({ $ending }), so { -name } { $from } is back in place
update-ended-status = exit status { $status }
update-ended-signal = ended by signal { $signal }
update-error-unreadable = cannot read { $url }: { $error }
update-error-bad-tag = release tag { $tag } is not a version
update-error-no-path = cannot find the path of this executable
attest-error-missing = { $archive } has no build attestation
attest-error-unattested = { $archive } has no valid attestation for { $tag }: { $error }
download-error-download = cannot download { $url }. Check the network, then try again
download-error-status = cannot download { $url }: HTTP { $status }. Try again later
download-error-no-executable = { $archive } has no { $name }
download-error-too-large = { $name } in { $archive } is larger than { $limit }
release-error-unsigned = the signature of { $archive } does not match the key of rustic's maintainers. Do not use it. Download rustic again from its releases page
release-error-not-runnable = the downloaded rustic { $version } does not run here: { $error }
release-error-bin-missing = QUARRYTIDE_RUSTIC_BIN names { $path }, which does not exist
release-error-declined = no rustic to run: install rustic ({ $docs }), or set { $key } to an installed one
release-found = found rustic { $version } in { $path }
release-ask-download = rustic is not installed. Download rustic { $version } from { $releases } into { $dir }?
release-ask-replace = Replace rustic { $found } in { $dir } with { $version } from { $releases }?
release-short-download = download rustic { $version }?
release-short-replace = replace rustic { $found } with { $version }?
release-declined = rustic not downloaded
release-downloading = downloading rustic { $version }
release-downloaded = downloaded rustic { $version } to { $path }
place-error-write = cannot write { $path }
place-error-replace = cannot replace { $path }
install-on-path = { $dir } is on PATH in new terminals: { $changed }
path-error-unsafe-folder = { $dir } cannot go on PATH: it holds ":", "$" or a control character
path-error-not-root-owned = { $dir } cannot go on the machine's PATH: root does not own it, or others can change it
path-error-write = cannot write { $file }

## install and uninstall
cli-boot = boot service
cli-login = login service
cli-step-auto-update = turning on automatic updates
cli-step-auto-updated = turned on automatic updates
cli-step-place = placing the executable
cli-step-placed = placed the executable
cli-step-install = creating the { $service }
cli-step-uninstall = removing the { $service }
cli-step-open = opening the web UI
cli-step-opened = opened the web UI
cli-step-delete = deleting the state
cli-step-deleted = deleted the state
place-copied = copied { -name } { $version } to { $to }
place-in-place = { -name } { $version } is in { $path }
entry-error-control-character = { $text } holds a control character, which no autostart entry can carry
entry-error-not-for-systemd = systemd cannot start { $path }: its path holds a quote or a backslash. Move the program to another folder
entry-error-no-folder = cannot find the folder for { $entry }: HOME is not set
entry-error-write = cannot write { $file }
service-error-cannot-run = cannot run `{ $command }`
service-error-failed = `{ $command }` failed ({ $ended })
install-error-no-folder = cannot find the folder to install { -name } into: HOME is not set
install-error-no-user-manager = no systemd user manager runs for this user to start { $path }: keep one running with `loginctl enable-linger`, or log in to a desktop, then run `{ $path } install` again
install-error-not-ours = { $dir } holds { $entry }, which is not { -name }'s: nothing was deleted
install-error-not-removed = cannot remove { $path }
install-error-not-started = cannot start { $path }

fault-cannot-listen = cannot listen on { $listen }. Stop the program that uses it, or set { $key } to another address
fault-no-session = cannot generate a session
fault-no-token = cannot generate the login token
fault-session-not-kept = cannot save the session
fault-no-directory = no folder { $path } in the snapshot
fault-cannot-run-rustic = cannot run rustic
fault-not-piped = { rustic-error-not-piped }
fault-stopping = the server is stopping
fault-dump-failed = rustic dump failed
fault-no-longer-configured = no longer configured
fault-token-file-unusable = cannot use the token file { $path }
fault-token-file-blank = the token file { $path } is blank: delete it to make a new token, or set { $key }
fault-token-file-foreign = the token file { $path } belongs to another user: delete it to make a new token, or set { $key }
fault-no-login-code = cannot keep a login code
fault-no-executable = cannot find the path of this executable
fault-not-restarted = cannot start the updated { $path }
fault-weak-token = { $key } is too easy to guess: use at least 128 random bits, such as the output of `{ $command }`
fault-no-browser = no browser could be opened. Log in at { $url } with the token in { $file }
fault-no-browser-set-token = no browser could be opened. Log in at { $url } with the token set in { $key }
fault-restarting = restarting into the updated { -name }

## The web pages: headings, column names and form labels
heading-collections = Collections
heading-collection = Collection
heading-collection-name = Collection name
heading-repositories = Repositories
heading-repository = Repository
heading-sources = Sources
heading-source = Source
heading-folders = Folders
heading-snapshots = Snapshots
heading-snapshot = Snapshot
heading-snapshot-path = Snapshot path
heading-issues = Issues
heading-runs = Runs
heading-recent-runs = Recent runs
heading-run-details = Run details
heading-run = Run
heading-steps = Steps
heading-step = Step
heading-commands = Commands
heading-command = Command
heading-log = Log
heading-not-found = Not found
heading-name = Name
heading-size = Size
heading-modified = Modified
heading-actions = Actions
heading-kind = Kind
heading-path = Path
heading-paths = Paths
heading-files = Files
heading-added = Added
heading-previous = Previous
heading-current = Current
heading-file-info = Mode, owner, size, modified
heading-backed-up = Backed up
heading-checked = Checked
heading-pruned = Pruned
heading-status = Status
heading-time = Time
heading-host = Host
heading-index = #
heading-result = Result
heading-duration = Duration
heading-start = Start
heading-wait = Wait
heading-trigger = Trigger
heading-waiting-for = Waiting for
heading-using = Using
heading-from = From
heading-to = To
heading-at-time = At time (default: now)
heading-dry-run = Dry run
heading-token = Token
heading-desktop = Desktop
heading-changes-in = Changes in { $snapshot }
heading-find-in = Find in { $repo }
heading-set-up = Set up a backup
heading-profiles-saved = Rustic profiles saved
heading-restore-on-new-computer = To restore on a new computer

## The web pages: buttons
button-back-to-collections = Back to collections
button-back-up = Back up
button-back-up-all = Back up all
button-check-all = Check all
button-prune-all = Prune all
button-refresh-all = Refresh all
button-copy = Copy
button-copy-here = Copy here
button-copy-this = Copy { $text }
button-check = Check
button-prune = Prune
button-recreate = Re-create
button-recreate-this = Re-create { $repo }
button-create = Create
button-restore = Restore
button-download = Download
button-download-previous = Download as it was
button-download-current = Download as it is
button-dismiss = Dismiss
button-test-notification = Send test notification
button-stop = Stop
button-run-running = Running
button-run-waiting = Waiting
button-cancel = Cancel
button-changes = Changes
button-find = Find
button-find-a-file = Find a file
button-copy-commands = Copy commands
button-copy-log = Copy log
button-log-in = Log in
button-log-out = Log out
button-save = Save
button-next-rows = Show the next rows
button-add-folder = Add a folder
button-remove-folder = Remove this folder
button-open-folder = { $os ->
        [windows] Show in File Explorer
        [macos] Show in Finder
        [linux] Show in the file manager
       *[other] Show the folder
    }
button-copy-folder-path = Copy folder path
button-see-how = See how
button-cron-syntax = Cron syntax
button-show-profile = { $os ->
        [windows] Show the profile in File Explorer
        [macos] Show the profile in Finder
        [linux] Show the profile in the file manager
       *[other] Show the profile
    }
button-new-collection = New collection

button-restore-replacing = Restore in place, replacing { $count ->
        [one] 1 file
       *[other] { $count } files
    }
## The web pages: labels
label-this-computer = this computer
label-all-folders = All folders
label-a-subfolder = A subfolder...
label-error = error
label-live = live
label-connecting = connecting...
label-reconnecting = reconnecting...
label-waiting = waiting
label-stopping = stopping
label-waiting-for-the-running = waiting for the running one
label-left = unfinished: its process stopped
label-elsewhere = running in another process, started by { $who }
label-already-queued = { $what } already waiting
label-already-running = { $what } already running
label-listing = listing its snapshots
label-listing-now = listing
label-since = Since
label-latest = the latest snapshot from any repository
label-snapshot-word = snapshot
label-changes-crumb = changes
label-find-crumb = find
label-backup-schedule = backup
label-copy-schedule = copy after the backup
label-check-schedule = check
label-prune-schedule = prune

## The web pages: sentences, tooltips and placeholders
hint-copied = Copied
hint-cannot-copy = Cannot copy here
hint-log-selected = Log selected: press Ctrl+C
hint-source-code = Source code
hint-empty = Empty
hint-nothing-changed = Nothing changed
hint-no-runs = No runs yet
hint-wrong-token = Wrong token
hint-nothing-to-restore = Nothing to restore yet: no repository has snapshots
hint-size-on-disk = On disk: compressed, deduplicated
hint-size-of-files = Of the files
hint-size-backed-up = Of the files as last backed up
hint-files-backed-up = As last backed up
hint-added-on-disk = New data on disk, compressed
hint-size-outdated = Measured before the last change. Refresh to update
hint-holder = The run that holds what this one waits for
hint-first-snapshot = The first snapshot of its sources in this repository: everything in it is new
hint-found-nowhere = Not in any snapshot of { $collection } here
hint-more-holding = { $more ->
        [one] and 1 more snapshot with the same files
       *[other] and { $more } more snapshots with the same files
    }
hint-no-snapshot-here = No snapshot of { $collection } here
hint-create-profiles-in = Answer a few questions, or write your rustic profiles in { $dir }
hint-write-profiles-in = Write your rustic profiles in { $dir }: the web UI cannot save them there
hint-keep-a-copy = Keep a copy of these profiles away from this computer, for example in a password manager: you need them to restore after a disaster
hint-now-visible = { $app } knows your collection as { $name }, from { $files } in { $dir }. Put the profiles of other collections in the same folder
hint-save-writes = Save writes { $files } in { $dir }
hint-collection-flag = On the command line, give this name to -c:
hint-profiles-step = Put your profiles in { $dir } or another folder
hint-install-step = Install { $app } on the new computer as you did on this one, with its executable in a folder on the PATH
hint-restore-step = Restore every collection:
hint-resume-step = Then start the backup server again:
hint-token-in = The token is in { $file } on { $host }. Or run “{ -name } serve --open” there to log in without it
hint-token-set = The token is set in { $key } on { $host }. Or run “{ -name } serve --open” there to log in without it
hint-only-if-unlisted = Runs only if the repository cannot be listed, and never changes an existing one
hint-created-empty = { result-primary-recreated-empty }
hint-newest-target = the copy target with the newest snapshots
hint-from-primary = the primary: re-created empty, its snapshots follow with the next copy
hint-log-in-first = log in first
hint-metrics-only = the metrics token opens { $metrics } and { $status } only: log in with the admin token
hint-cross-site = refused: another site sent it. Open { -name } directly and try again
hint-name-or-path = part of a name or path
hint-where-it-was = empty: back where it was, asking before it replaces files; or a folder such as /tmp/restored
hint-restore-to-example = /tmp/restored
hint-now = blank for now
hint-subfolder-example = a folder inside the backup, such as /home/me/Documents/Taxes
hint-notify = notification URLs, or nothing
hint-confirm-missing-folder = A folder to back up was not found. Save anyway?
hint-newer-here = newer here than in the snapshot
hint-measuring = Calculating size…
hint-rows-not-shown = { $count ->
        [one] 1 more row not shown
       *[other] { $count } more rows not shown
    }
hint-would-replace = Restoring in place would replace { $count ->
        [one] 1 file that differs from the snapshot:
       *[other] { $count } files that differ from the snapshot:
    }
hint-more-replaced = { $more ->
        [one] and 1 more file
       *[other] and { $more } more files
    }

## Metrics: the help texts of the metric families
metric-process-start-time-seconds = when the server started
metric-build-info = always 1, with the version as a label
metric-collection-running = 1 while the collection has a run in progress
metric-issues = the collection's issues of this kind
metric-newest-snapshot-timestamp-seconds = the newest snapshot in the repository
metric-behind-since-timestamp-seconds = the oldest snapshot that a copy target does not have
metric-snapshots = the collection's snapshots in the repository
metric-stored-bytes = the repository's packed data
metric-snapshot-files = the files in the newest snapshot of each source
metric-snapshot-processed-bytes = the bytes the newest snapshot of each source read
metric-snapshot-added-bytes = the packed data that the newest snapshot of each source added
metric-snapshot-duration-seconds = the time the newest snapshot of each source took
metric-last-success-timestamp-seconds = the step's last success
metric-consecutive-failures = the step's failures since its last success

## The web pages: a web task that never ran
web-task-cancelled = the task was cancelled before it ran
## Web UI: flash notices and the login's refusals
notice-started = { $collection }: { $what }
notice-refreshing = { $collection }: refreshing
notice-refreshing-repo = { $collection }: refreshing { $repo }
notice-stopping = { $collection }: stopping
notice-dismissed = { $collection }: dismissed
notice-state-notice-dismissed = the notice of the damaged state file is dismissed
notice-notified = { $collection }: notification sent
notice-not-notified = { $collection }: { notification-undelivered }
notice-test-notified = test notification sent
notice-folder-not-opened = the folder did not open: the server's log says why
notice-test-not-notified = test notification failed: { $error }
notice-run-failed = { $collection }: { $line }
notice-destination-not-absolute = the destination must be an absolute path
notice-path-not-absolute = the path to restore must be absolute, as every path in a snapshot is: { $path }
notice-not-submitted = { $collection }: { $error }
notice-setup-not-saved = not saved: { $error }
notice-not-running-here = { $collection }: not running here
notice-nothing-to-dismiss = { $collection }: nothing to dismiss
notice-cannot-stop = cannot stop: { $error }
notice-cannot-dismiss = cannot dismiss: { $error }
web-too-many-tries = too many wrong tries from this address: try again in { $seconds ->
        [one] 1 second
       *[other] { $seconds } seconds
    }

## The web pages: what a not-found answer names
missing-page = page not found
missing-asset = asset not found
missing-run-kind = run kind not found
missing-collection = collection not found
missing-run = run not found
missing-repository = repository not found
missing-snapshot = snapshot not found

## The web pages: why scheduled runs wait, and the template engine's own failures
waiting-power-supply = Scheduled runs wait until this computer is plugged in
waiting-unmetered-network = Scheduled runs wait for a network that is not metered
template-error-syntax = template { $template } does not read at byte { $at }
template-error-missing = template { $template }: no value "{ $name }"
template-error-type = template { $template }: the value "{ $name }" has the wrong type
## Web UI: not-found texts, the router's and the transport's refusals
web-route-unbound = { $route }: no handler is bound
web-route-bound-twice = { $route }: two handlers are bound
web-route-not-served = { $route }: a handler is bound, but the route does not serve the method
web-invalid-url = Invalid URL: { $reason }
web-invalid-url-utf8 = the parameter { $name } does not decode to valid UTF-8
web-invalid-url-number = the parameter { $name } is { $value }: expected a signed 64-bit integer
web-invalid-url-unsigned = the parameter { $name } is { $value }: expected an unsigned 64-bit integer
web-bad-request = bad request
web-head-too-large = request header too large
web-busy = the server is busy: try again in a moment
web-other-account = this server serves only the account that runs it
web-body-too-large = request body too large
web-task-failed = the task failed

## The setup form's folder sizes and free space
free-missing = folder or disk not found
free-bytes = { $size } free
free-short = less than the folders to back up
measured-missing = { free-missing }
measured-bytes = { $size } in { $files } files
