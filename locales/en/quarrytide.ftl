# Quarrytide's messages in English.
#
# Writing rules: a message ends without a period, even after several sentences; a value that a
# user gave is written unchanged; backticks mark what to type (a command, a flag or a key); a
# placeholder is in lower case; counted words stay inside each message under a plural selector.
# The terms -name, -app, -env and -description are added by the program.


## The app

app-description = { -description }
