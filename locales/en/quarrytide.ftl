# Quarrytide's messages in English.
#
# Writing rules: a message ends without a period, even after several sentences; a value that a
# user gave is written unchanged; backticks mark what to type (a command, a flag or a key); a
# placeholder is in lower case; counted words stay inside each message under a plural selector.
# The terms -name, -app, -env and -description are added by the program.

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
