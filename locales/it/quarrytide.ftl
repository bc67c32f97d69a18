# I messaggi di Quarrytide in italiano.
#
# Regole di scrittura: un messaggio termina senza punto, anche dopo più frasi; un valore dato
# dall'utente è scritto com'è; gli apici inversi segnano ciò che si digita (un comando, un'opzione
# o una chiave); un segnaposto è in minuscolo; le parole contate restano in ogni messaggio sotto
# un selettore di plurale. I termini -name, -app, -env e -description li aggiunge il programma.


## State store
state-error-cannot-open = impossibile aprire { $path }
state-error-dequeued = annullato durante l’attesa
state-error-stopped = { $stop } durante l’attesa
state-error-newer = una versione più recente di { -name } ha scritto { $path }: aggiorna { -name }, oppure sposta { $path } altrove per ripartire da uno stato vuoto
state-error-store = { $error }
state-error-io = { $path }: { $error }
state-error-no-home = impossibile trovare la cartella home
state-error-step-key-not-kept = { $step } non può essere conservato nel registro: un nome contiene “/”
log-ledger-set-aside = il registro non era leggibile: il suo testo è stato conservato in { $path } ed è stato iniziato un nuovo registro
