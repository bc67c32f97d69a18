# I messaggi di Quarrytide in italiano.
#
# Regole di scrittura: un messaggio termina senza punto, anche dopo più frasi; un valore dato
# dall'utente è scritto com'è; gli apici inversi segnano ciò che si digita (un comando, un'opzione
# o una chiave); un segnaposto è in minuscolo; le parole contate restano in ogni messaggio sotto
# un selettore di plurale. I termini -name, -app, -env e -description li aggiunge il programma.


## L'app

app-description = Backup pianificati 3-2-1-1-0 per desktop e server, basati sui profili di rustic, con interfaccia e notifiche
## rustic: come è terminato, cosa non è riuscito a fare
ended-exit = uscita { $code }
ended-killed = terminato da un segnale
rustic-failure = { $has_ended ->
        [true] rustic { $command } non è riuscito ({ $ended })
       *[false] rustic { $command } è uscito con 0 senza farlo
    }{ $has_said ->
        [true] : { $said }
       *[false] ; vedi il log di rustic
    }
rustic-untested = rustic { $found } è più recente della versione provata { $tested }: { -name } può fraintenderne l'output. Aggiorna { -name } o installa rustic { $tested }
rustic-error-dry-run-creates = una prova non crea alcun repository
rustic-error-cannot-run = impossibile eseguire rustic: esegui { -name } in un terminale e lascia che scarichi rustic, installa rustic ({ $docs }) oppure imposta { $key } su uno installato
rustic-error-no-version = impossibile leggere la versione di rustic da { $output }
rustic-error-too-old = rustic { $found } è troppo vecchio: installa la { $major }.{ $minor } o successiva
rustic-error-no-snapshot = impossibile leggere lo snapshot { $id } di { $profile }
rustic-error-invalid-profile = { $error }
rustic-error-unreadable = impossibile leggere l'output di `rustic { $command }` (rustic { $version }): installa la versione di rustic provata
rustic-error-stalled = rustic { $command } terminato: nessun output né attività su disco per { $silent }. Per un repository lento, aumenta { $key }
rustic-error-no-status = rustic è uscito senza uno stato
rustic-error-not-piped = l'output di rustic non era collegato a una pipe
rustic-error-percent = una percentuale deve essere maggiore di 0 e al massimo 100
rustic-error-no-size = una dimensione deve essere maggiore di 0
output-unresolved = non esiste o non è raggiungibile
output-no-password = rustic ha chiesto la password del repository, senza un terminale per digitarla. Imposta password, password-file o password-command nella sezione [repository] del profilo


## profiles: errors of a profile itself
profile-error-dry-run = imposta dry-run = true, quindi i suoi backup non salvano nulla: togli dry-run dal profilo
profile-error-invalid-name = { $name } non può essere il nome di un profilo: rinomina il suo file
profile-error-not-toml = le sue impostazioni non sono TOML valido (riga { $line }, colonna { $column })
## Gli id degli snapshot di rustic
rustic-error-not-a-snapshot-id = { $id } non è un id di snapshot


## Log lines, events, time texts and boards

log-error = errore: { $error }
log-state-afresh = { $path }: { $error }. { -name } riparte da uno stato vuoto
log-state-unread = impossibile leggere lo stato: { $error }
log-state-not-kept = impossibile salvare lo stato: { $error }
log-listing-not-kept = impossibile salvare l'elenco di { $repo }: { $error }
log-run-not-saved = impossibile salvare l'esecuzione: { $error }
log-not-measured = impossibile misurare { $repo }: { $error }
log-not-scheduled = impossibile calcolare cosa è in scadenza: { $error }
log-no-profiles = nessun profilo con sorgenti di backup in { $dirs }
log-not-copied = non copiato: { $error }
log-note-left-out = [... { $lines } righe omesse ...]
log-note-cut = ... (i primi { $size } del log sono nel file)

notification-notified =
    notifica inviata:
    { $text }
notification-would-notify =
    notifica non inviata (simulazione):
    { $text }
notification-not-recorded = impossibile registrare la notifica: { $error }
notification-undelivered = notifica non riuscita: { $error }
notification-warned = notifica inviata con un avviso: { $warning }

server-requested = { $label } richiesto da { $by }
server-cancelled-from-web = annullato dall'interfaccia web
server-serving = interfaccia web su { $url }. Accedi con { $key }
server-serving-opened = interfaccia web su { $url }, aperta nel browser
server-serving-saved-token = interfaccia web su { $url }. Accedi con il token in { $file } o avvia con --open
server-healthy = { $listen } ok
server-not-opened = impossibile aprirla sul desktop: { $error }
server-reloaded = profili ricaricati{ $changed }
server-changed = { $files } modificati
server-not-reloaded = impossibile ricaricare i profili: { $error }
server-not-watching = impossibile osservare i file ({ $error }): riavvia il server dopo aver modificato i profili
server-not-watching-dir = impossibile osservare { $dir }: { $error }
server-dir-not-created = impossibile creare { $dir }: { $error }
server-web-ui-failed = interfaccia web: { $error }
server-no-wall-clock = nessun timer dell'orologio ({ $error }): dopo una sospensione le pianificazioni possono tardare
server-not-kept-awake = impossibile tenere acceso il computer durante le esecuzioni: { $error }
server-runs-unread = { $runs ->
        [one] 1 esecuzione non mostrata
       *[other] { $runs } esecuzioni non mostrate
    }: scritte in un formato che questa versione non sa leggere

update-current = { -name } { $current } è aggiornato
update-available = { -name } { $to } è disponibile, questa è la { $from }
update-updated = { -name } aggiornato dalla { $from } alla { $to }
update-packaged = { -name } { $to } è disponibile, questa è la { $from }: { $how }
update-not-updated = non aggiornato: { $error }

autostart-installed = creato il servizio di avvio in { $file }
autostart-installed-at-login = creato il servizio all'accesso in { $file }
autostart-uninstalled = rimosso il servizio in { $file }
autostart-uninstalled-running = rimosso il servizio all'accesso in { $file }. Il server in esecuzione si ferma all'uscita
autostart-auto-update = attivati gli aggiornamenti automatici in { $file }
autostart-auto-update-managed = l'aggiornamento automatico resta spento: { -name } è aggiornato dal gestore di pacchetti
autostart-not-installed = nessun servizio da rimuovere
autostart-deleted = eliminato { $dir }
autostart-app-refreshed = l'app ora esegue { -name } { $version }, installato dal gestore di pacchetti

doing-copy-from = da { $from }
doing-waiting-for-listing = in attesa che { $repo } elenchi ciò che è stato scritto
doing-waiting-for = in attesa di { $by }
doing-listing = elenco di { $repo }

fmt-span = { $unit ->
        [year] { $n ->
            [one] { $n } anno
           *[other] { $n } anni
        }
        [month] { $n ->
            [one] { $n } mese
           *[other] { $n } mesi
        }
        [day] { $n ->
            [one] { $n } giorno
           *[other] { $n } giorni
        }
        [hour] { $n ->
            [one] { $n } ora
           *[other] { $n } ore
        }
        [minute] { $n ->
            [one] { $n } minuto
           *[other] { $n } minuti
        }
       *[second] { $n ->
            [one] { $n } secondo
           *[other] { $n } secondi
        }
    }
fmt-age-under-a-minute = meno di un minuto
fmt-age-long = molto tempo
fmt-age-ago = { $age } fa
time-error-unreadable = impossibile leggere { $time } come data, data e ora od ora RFC 3339

progress-done-of = { $done } di { $total }
progress-left = circa { $span } rimanenti

level-word = { $level ->
        [success] in salute
        [warning] degradata
       *[failure] in errore
    }
run-kind-label = { $kind ->
        [backup] backup
        [copy] copia
        [prune] pulizia
        [check] verifica
        [restore] ripristino
        [test-restore] ripristino (simulazione)
       *[re-create] ricreazione
    }
request-scope-from = da { $repo }
reading-what = { $kind ->
        [structure] la sua struttura
        [subset] il sottoinsieme di dati { $reading }
        [all] tutti i suoi dati
       *[sample] { $reading } dei suoi dati a caso
    }
step-snapshot = snapshot su { $repo }
step-copy = copia su { $to }
step-forget = rimozione snapshot su { $repo }
step-prune = pulizia di { $repo }
step-check = verifica di { $repo }: { $reading }
step-recreate = ricreazione di { $repo }
step-recreate-from = ricreazione di { $repo } da { $from }
change-identical = identico
change-added = aggiunto
change-removed = rimosso
change-changed = modificato
change-metadata = metadati modificati
change-type = tipo cambiato
collections-unknown = sconosciuto
collections-failing = { $failures ->
        [one] non riuscito
       *[other] non riuscito { $failures } volte di fila
    }
collections-scheduled = { $cron }, ultimo { $ran }
collections-not-yet = { $cron }, nessun { $step } finora
collections-unscheduled = manuale
collections-unschedulable = non valida: { $error }

## Settings and the settings file
settings-error-no-schedule = { $expr } non è una pianificazione: usa @daily, @weekly o 5 campi (minuto ora giorno mese giorno-della-settimana) come `0 3 * * 0`
settings-error-profile-only = { $key } si legge solo dai profili: mettilo nel loro [global.env] o in un profilo che condividono con use-profiles
settings-error-env-file = impossibile leggere { $path }
settings-error-no-config-dir = nessuna cartella di configurazione nota su questo computer
settings-error-not-written = impossibile scrivere { $path }
settings-cause-not-utf8 = il testo non è UTF-8
settings-cause-not-a-bool = il valore non è `true` né `false`
settings-cause-open-to-others = altri utenti possono modificarlo, quindi un processo eseguito come root non lo usa
settings-cause-not-a-duration = attesa una durata come `1h`, `90s`, `1h 30m` o `PT1H30M`
settings-cause-not-positive = la durata deve essere maggiore di zero
settings-dotenv-not-utf8 = riga { $line }: il testo non è UTF-8
settings-dotenv-no-equals = riga { $line }: attesi un nome, `=` e un valore
settings-dotenv-bad-name = riga { $line }: il nome può contenere solo lettere, cifre, `_` e `.`
settings-dotenv-unclosed-quote = riga { $line }: la virgoletta non è chiusa
settings-dotenv-after-quote = riga { $line }: dopo la virgoletta di chiusura può seguire solo un commento
settings-ignored = { $key } ignorata: { $why }
unused-unknown = impostazione sconosciuta
unused-environment-only = letta solo dall'ambiente
unused-follows-profiles = una destinazione di copia la prende dai suoi profili di backup ({ $profiles })

## profiles: where profiles are looked for, the kinds of profile, selection errors
profile-here = cartella corrente
profile-dirs-or-here = { $dirs } o cartella corrente
profile-error-not-found = profilo { $name } non trovato in { $dirs }
collections-warning-hidden = { $read } nasconde { $hidden }: rustic legge solo il primo file con il nome di un profilo. Rinomina o elimina { $hidden }
collections-kind-backup-profile = Profili di backup
collections-kind-copy-target = Destinazioni di copia
collections-kind-inherited = Ereditati
collections-kind-unused = Inutilizzati
collections-kind-broken = Non validi
engine-error-no-collection = { $name } non è una raccolta. Le raccolte sono: { $known }
engine-error-no-collections = ancora nessuna raccolta. Esegui `{ -name } serve --open` per crearne una. Oppure aggiungi profili rustic con [[backup.snapshots]] in una di queste cartelle: { $dirs }
engine-error-no-repository = { $name } non è un repository di nessuna raccolta
engine-error-not-a-repository = { $name } non è un repository di { $collection }
engine-error-backup-of-repository = un backup riguarda una raccolta intera, non un solo repository
blocked-no-targets = nessuna destinazione di copia
blocked-primary-missing = il primario manca: se il suo disco è scollegato, collegalo; se è stato eliminato, ricrealo
## Run records: run descriptions, triggers and reading errors
run-kind-doing = { $kind ->
        [backup] backup in corso
        [copy] copia in corso
        [prune] pulizia in corso
        [check] verifica in corso
        [restore] ripristino in corso
        [test-restore] ripristino (simulazione) in corso
       *[re-create] ricreazione in corso
    }
request-scope-copy-to = su { $target }
request-scope-copy-to-all = su ogni destinazione
request-scope-collection = della raccolta
trigger-who = { $trigger ->
        [cli] un comando
        [schedule] una pianificazione
       *[web] un utente dell'interfaccia web
    }
record-error-not-json = il testo non è JSON
record-error-missing-field = campo `{ $field }` mancante
record-error-invalid-type = tipo non valido: { $found }, atteso { $expected }
record-error-invalid-value = valore non valido: { $found }, atteso { $expected }
record-error-invalid-length = lunghezza { $length } non valida, atteso { $expected }
record-error-unknown-variant = variante `{ $variant }` sconosciuta, attesa una tra { $expected }
record-error-not-unicode-path = il percorso contiene caratteri UTF-8 non validi
record-error-not-unicode-name = il nome della raccolta contiene caratteri UTF-8 non validi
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

## state store: runs, inventories, notifications, sessions
state-error-unwritable = { $what } non può essere salvato: non è UTF-8 valido
## Run records: stored runs
state-error-run-ids-exhausted = non resta alcun identificativo di esecuzione per { $collection }
state-error-run-not-written = impossibile scrivere l'esecuzione { $run } di { $collection }
server-not-restarted = impossibile riavviare { $label }, resta in coda: { $error }
state-error-run-id-taken = esecuzione { $id } di { $collection } non salvata: un’altra esecuzione ha quel numero
