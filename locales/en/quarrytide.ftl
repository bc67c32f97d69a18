# Quarrytide's messages in English.
#
# Writing rules: a message ends without a period, even after several sentences; a value that a
# user gave is written unchanged; backticks mark what to type (a command, a flag or a key); a
# placeholder is in lower case; counted words stay inside each message under a plural selector.
# The terms -name, -app, -env and -description are added by the program.


## Settings and the settings file
settings-error-no-schedule = { $expr } is not a schedule: use @daily, @weekly, or 5 fields (minute hour day month weekday) such as `0 3 * * 0`
settings-error-profile-only = { $key } is read from profiles only: put it in their [global.env], or in a profile they share with use-profiles
settings-error-env-file = cannot read { $path }
settings-error-no-config-dir = no configuration folder known on this computer
settings-error-not-written = cannot write { $path }
settings-cause-not-utf8 = the text is not UTF-8
settings-cause-not-a-bool = provided string was not `true` or `false`
settings-cause-open-to-others = other users can change it, so a process running as root does not use it
settings-dotenv-not-utf8 = line { $line }: the text is not UTF-8
settings-dotenv-no-equals = line { $line }: expected a name, `=` and a value
settings-dotenv-bad-name = line { $line }: the name may hold only letters, digits, `_` and `.`
settings-dotenv-unclosed-quote = line { $line }: the quote is not closed
settings-dotenv-after-quote = line { $line }: only a comment may follow the closing quote
settings-ignored = { $key } ignored: { $why }
unused-unknown = unknown setting
unused-environment-only = read from the environment only
unused-follows-profiles = a copy target takes it from its backup profiles ({ $profiles })
