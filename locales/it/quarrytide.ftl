# I messaggi di Quarrytide in italiano.
#
# Regole di scrittura: un messaggio termina senza punto, anche dopo più frasi; un valore dato
# dall'utente è scritto com'è; gli apici inversi segnano ciò che si digita (un comando, un'opzione
# o una chiave); un segnaposto è in minuscolo; le parole contate restano in ogni messaggio sotto
# un selettore di plurale. I termini -name, -app, -env e -description li aggiunge il programma.


## Settings and the settings file
settings-error-no-schedule = { $expr } non è una pianificazione: usa @daily, @weekly o 5 campi (minuto ora giorno mese giorno-della-settimana) come `0 3 * * 0`
settings-error-profile-only = { $key } si legge solo dai profili: mettilo nel loro [global.env] o in un profilo che condividono con use-profiles
settings-error-env-file = impossibile leggere { $path }
settings-error-no-config-dir = nessuna cartella di configurazione nota su questo computer
settings-error-not-written = impossibile scrivere { $path }
settings-cause-not-utf8 = il testo non è UTF-8
settings-cause-not-a-bool = il valore non è `true` né `false`
settings-cause-open-to-others = altri utenti possono modificarlo, quindi un processo eseguito come root non lo usa
settings-dotenv-not-utf8 = riga { $line }: il testo non è UTF-8
settings-dotenv-no-equals = riga { $line }: attesi un nome, `=` e un valore
settings-dotenv-bad-name = riga { $line }: il nome può contenere solo lettere, cifre, `_` e `.`
settings-dotenv-unclosed-quote = riga { $line }: la virgoletta non è chiusa
settings-dotenv-after-quote = riga { $line }: dopo la virgoletta di chiusura può seguire solo un commento
settings-ignored = { $key } ignorata: { $why }
unused-unknown = impostazione sconosciuta
unused-environment-only = letta solo dall'ambiente
unused-follows-profiles = una destinazione di copia la prende dai suoi profili di backup ({ $profiles })
