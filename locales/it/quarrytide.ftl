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
rustic-error-no-version-empty = impossibile leggere la versione di rustic: `rustic --version` non ha stampato nulla
rustic-error-too-old = rustic { $found } è troppo vecchio: installa la { $oldest } o successiva
rustic-error-no-snapshot = impossibile leggere lo snapshot { $id } di { $profile }
rustic-error-invalid-profile = { $error }
rustic-error-unreadable = impossibile leggere l'output di `rustic { $command }` (rustic { $version }): installa la versione di rustic provata
rustic-error-unreadable-tested = impossibile leggere l'output di `rustic { $command }` (rustic { $version }, la versione provata): { $error }. Segnala questo problema come un difetto di { -name }
rustic-error-stalled = rustic { $command } terminato: nessun output né attività su disco per { $silent }. Per un repository lento, aumenta { $key }
rustic-error-no-status = rustic è uscito senza uno stato
rustic-error-not-piped = l'output di rustic non era collegato a una pipe
rustic-error-percent = una percentuale deve essere maggiore di 0 e al massimo 100
rustic-error-no-size = una dimensione deve essere maggiore di 0
output-unresolved = non esiste o non è raggiungibile
output-no-password = rustic ha chiesto la password del repository, senza un terminale per digitarla. Imposta password, password-file o password-command nella sezione [repository] del profilo


## profiles: errors of a profile itself
profile-error-dry-run = imposta dry-run = true, quindi i suoi backup non salvano nulla: togli dry-run dal profilo
profile-error-dry-run-warmup = imposta dry-run-warmup = true, quindi i suoi ripristini non ripristinano nulla: togli dry-run-warmup dal profilo
profile-error-invalid-name = { $name } non può essere il nome di un profilo: rinomina il suo file
profile-error-not-toml = le sue impostazioni non sono TOML valido (riga { $line }, colonna { $column })
profile-error-open-to-others = { $file } è escluso: altri utenti possono modificare { $path }, quindi un processo eseguito come root non lo usa
profile-error-unchecked = { $file } è escluso: un processo eseguito come root non può verificare chi può modificare { $path } ({ $error })
profile-error-name-not-utf8 = { $file } è escluso: il suo nome non è UTF-8, quindi non si può passare a rustic come profilo; rinomina il file
## Gli id degli snapshot di rustic
rustic-error-not-a-snapshot-id = { $id } non è un id di snapshot


## Log lines, events, time texts and boards

log-error = errore: { $error }
log-state-afresh = { $path }: { $error }. { -name } riparte da uno stato vuoto
log-state-damaged = { $path } è danneggiato ({ $error }): viene conservato come { $aside } e { -name } prosegue con un nuovo file di stato che contiene il registro e { $runs ->
        [one] l'unica esecuzione
       *[other] le { $runs } esecuzioni
    } ancora leggibili
log-state-damaged-no-ledger = { $path } è danneggiato ({ $error }): viene conservato come { $aside } e { -name } prosegue con un nuovo file di stato che contiene { $runs ->
        [one] l'unica esecuzione
       *[other] le { $runs } esecuzioni
    } ancora leggibili; il registro non era leggibile
log-state-damaged-in-use = { $path } è danneggiato ({ $error }) e un altro processo lo tiene aperto: viene messo da parte, conservando ciò che si può ancora leggere, quando quel processo termina. Ferma il server o lascia terminare il comando in corso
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
notification-skipped = saltata: nessun URL di notifica. Imposta { $key } nel [global.env] del suo profilo per notificarla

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
server-keep-awake-why = è in corso un'esecuzione di { $collection }
server-runs-unread = { $runs ->
        [one] 1 esecuzione non mostrata: scritta in un formato che questa versione non sa leggere
       *[other] { $runs } esecuzioni non mostrate: scritte in un formato che questa versione non sa leggere
    }

update-current = { -name } { $current } è aggiornato
update-available = { -name } { $to } è disponibile, questa è la { $from }
update-updated = { -name } aggiornato dalla { $from } alla { $to }
update-packaged = { -name } { $to } è disponibile, questa è la { $from }: { $how }
update-not-updated = non aggiornato: { $error }

autostart-installed = creato il servizio di avvio in { $file }
autostart-installed-at-login = creato il servizio all'accesso in { $file }
autostart-uninstalled = rimosso il servizio in { $file }
autostart-uninstalled-running = rimosso il servizio all'accesso in { $file }
autostart-auto-update = attivati gli aggiornamenti automatici in { $file }
autostart-auto-update-managed = l'aggiornamento automatico resta spento: { -name } è aggiornato dal gestore di pacchetti
autostart-not-installed = nessun servizio da rimuovere
autostart-deleted = eliminato { $dir }
autostart-stopped = fermato il server in esecuzione
autostart-app-refreshed = l'app ora esegue { -name } { $version }, installato dal gestore di pacchetti

doing-copy-from = da { $from }
doing-waiting-for-listing = in attesa che { $repo } elenchi ciò che è stato scritto
doing-waiting-for = in attesa di { $by }
doing-waiting-for-worker = in attesa che termini una delle esecuzioni in corso
doing-waiting-for-runs = in attesa che { $runs } finisca
doing-run-of = { $kind ->
        [backup] il backup
        [copy] la copia
        [prune] la pulizia
        [check] la verifica
        [restore] il ripristino
        [test-restore] il ripristino di prova
       *[re-create] la ricreazione
    } di { $collection }
doing-another-run = un'altra esecuzione di { $collection }
doing-waiting-for-hold = { $hold ->
        [disk] in attesa che il disco di { $place } sia libero
        [repository] in attesa che il repository { $place } sia libero
        [cpu] in attesa che il processore sia libero
        [upload] in attesa che il caricamento sia libero
        [download] in attesa che lo scaricamento sia libero
        [power] in attesa della corrente di rete
        [unmetered] in attesa di una rete non a consumo
       *[other] in attesa di { $place }
    }
hold-name = { $hold ->
        [disk] disco di { $place }
        [repository] repository { $place }
        [cpu] processore
        [upload] caricamento
        [download] scaricamento
        [power] corrente di rete
        [unmetered] rete non a consumo
       *[other] { $place }
    }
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

number-decimal-separator = ,
progress-done-of = { $done } di { $total }
progress-done = { $done } elaborati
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
diff-summary-kind = { $kind ->
        [files] file
        [dirs] cartelle
        [symlinks] collegamenti
        [others] altri
       *[other] { $kind }
    }
collections-directories = Cartelle dei profili
collections-here = { $dir } ({ profile-here })
collections-sources = Sorgenti
collections-repositories = Repository
collections-issues = Problemi
collections-size = Dimensione
collections-files = File
collections-profile = Profilo
collections-location = Posizione
collections-snapshots = Snapshot
collections-schedules = Pianificazioni
collections-primary = primario
collections-copy-target = destinazione di copia
collections-no-collections = Ancora nessuna collezione: nessun profilo ha sia un [repository] sia [[backup.snapshots]] con sorgenti. Aggiungili a un profilo in una delle cartelle qui sopra, o esegui `{ -name } serve --open` per crearne uno
collections-state-notice = { $notice }. Ignora questo avviso nella pagina web (`{ -name } serve --open`)
collections-other = Altri profili
collections-no-sources = i suoi [[backup.snapshots]] non elencano sorgenti. Aggiungi i percorsi di cui fare il backup
collections-no-snapshots = non ha [[backup.snapshots]]. Aggiungine uno con le sorgenti di cui fare il backup
collections-no-repository = non indica alcun repository. Aggiungi un [repository] con la posizione del repository
collections-unknown = sconosciuto
collections-failing = { $failures ->
        [one] non riuscito
       *[other] non riuscito { $failures } volte di fila
    }
collections-scheduled = { $cron }, { $kind ->
        [copy] ultima
        [prune] ultima
        [check] ultima
        [re-create] ultima
       *[other] ultimo
    } { $ran }
collections-not-yet = { $cron }, { $kind ->
        [copy] nessuna
        [prune] nessuna
        [check] nessuna
        [re-create] nessuna
       *[other] nessun
    } { $step } finora
collections-next = { $cron } (prossima { $next })
collections-unscheduled = manuale
collections-unschedulable = non valida: { $error }

## Settings and the settings file
settings-error-no-schedule = { $expr } non è una pianificazione: usa @daily, @weekly o 5 campi (minuto ora giorno mese giorno-della-settimana) come `0 3 * * 0`
settings-error-cron-field = { $field ->
        [minute] il minuto
        [hour] l'ora
        [day] il giorno del mese
        [month] il mese
       *[weekday] il giorno della settimana
    } { $value } è fuori da { $lowest }–{ $highest }
settings-error-never-fires = { $expr } non scatta mai: nessun mese ha il giorno che indica
schedule-error-in-profile = { $error } in { $file }
settings-error-profile-only = { $key } si legge solo dai profili: mettilo nel loro [global.env] o in un profilo che condividono con use-profiles
settings-error-env-file = impossibile leggere { $path }
settings-error-no-config-dir = nessuna cartella di configurazione nota su questo computer
settings-error-not-written = impossibile scrivere { $path }
settings-cause-not-utf8 = il testo non è UTF-8
settings-cause-not-a-bool = il valore non è `true` né `false`
settings-cause-open-to-others = altri utenti possono modificarlo, quindi un processo eseguito come root non lo usa
settings-cause-not-a-duration = attesa una durata come `1h`, `90s`, `1h 30m` o `PT1H30M`
settings-cause-not-positive = la durata deve essere maggiore di zero
settings-cause-not-a-file = non è un file regolare
settings-cause-too-large = il file supera i 64 KiB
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
profile-folder-unreadable = impossibile leggere la cartella dei profili { $dir }: { $error }. I suoi profili restano esclusi finché questo utente non può leggerla: dagli accesso in lettura alla cartella
profile-error-not-found = profilo { $name } non trovato in { $dirs }
collections-warning-hidden = { $read } nasconde { $hidden }: rustic legge solo il primo file con il nome di un profilo. Rinomina o elimina { $hidden }
collections-warning-readable-password = altri utenti possono leggere la password in { $profile }: `chmod 600 { $path }`
collections-warning-readable-password-file = altri utenti possono leggere il file della password di { $profile }: `chmod 600 { $path }`
collections-kind-backup-profile = Profili di backup
collections-kind-copy-target = Destinazioni di copia
collections-kind-inherited = Ereditati
collections-kind-unused = Inutilizzati
collections-kind-broken = Non validi
engine-error-profile-unusable = il profilo { $name } non si può usare: { $error }
engine-error-no-collection = { $name } non è una collezione. Le collezioni sono: { $known }
engine-error-no-collections = ancora nessuna collezione. Esegui `{ -name } serve --open` per crearne una. Oppure aggiungi profili rustic con [[backup.snapshots]] in una di queste cartelle: { $dirs }
engine-error-copy-target = { $name } è una destinazione di copia di { $collections }, non una collezione: usa `-c { $collection }` per la collezione, o `-r { $name }` per questo solo repository
engine-error-no-repository = { $name } non è un repository di nessuna collezione
engine-error-not-a-repository = { $name } non è un repository di { $collection }
engine-error-backup-of-repository = un backup riguarda una collezione intera, non un solo repository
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
request-scope-collection = della collezione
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
record-error-invalid-snapshot = snapshot non valido: { $reason }
record-error-not-unicode-path = il percorso contiene caratteri UTF-8 non validi
record-error-not-unicode-name = il nome della collezione contiene caratteri UTF-8 non validi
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
log-run-lock-busy = un altro processo tiene { $lock }: l'esecuzione prosegue senza il suo lock

## state store: runs, inventories, notifications, sessions
state-error-unwritable = { $what } non può essere salvato: non è UTF-8 valido
## Run records: stored runs
state-error-run-ids-exhausted = non resta alcun identificativo di esecuzione per { $collection }
state-error-run-not-written = impossibile scrivere l'esecuzione { $run } di { $collection }
server-not-restarted = impossibile riavviare { $label }, resta in coda: { $error }
state-error-run-id-taken = esecuzione { $id } di { $collection } non salvata: un’altra esecuzione ha quel numero
state-error-no-run-thread = esecuzione { $id } di { $collection } non avviata: il suo thread non è partito: { $error }

## Run engine: errors, results and the words of runs
fix-missing-repo = se il suo disco è scollegato, collegalo; se è stato eliminato, ricrealo con `{ -name } recreate --repo { $repo }`
issue-missing = { $repo } manca: { fix-missing-repo }
engine-error-not-a-source = { $path } non è un'origine delle collezioni indicate
engine-error-not-of-profile = { $name } non è né { $collection } né una delle sue destinazioni di copia
engine-error-no-subset = nessun sottoinsieme di dati è stato scelto per la verifica di { $repo }
engine-error-no-subsets = { $key }: { $value } non è un numero di sottoinsiemi, una percentuale, una dimensione o `all`
engine-error-from-itself = impossibile ricreare { $repo } da se stesso
engine-error-not-backed-up = impossibile eseguire il backup di { $sources }
engine-error-unexpected = rustic ha registrato lo snapshot { $snapshot } con i percorsi { $paths }, ma le origini corrispondono a { $expected }. { -name } non può copiarlo né ripristinarlo
engine-error-unlisted-after = impossibile elencare il repository dopo il backup. Aggiornalo con `{ -name } collections --refresh`
engine-error-filtered = [snapshot-filter] nel profilo nasconde lo snapshot { $snapshot }, quindi { -name } non può copiarlo né ripristinarlo: modifica il filtro perché corrisponda, oppure rimuovilo
engine-error-not-listed-yet = l'elenco di { $repo } non mostra ancora il nuovo snapshot { $snapshot }: { -name } lo ricontrolla alla prossima esecuzione
engine-error-primary-unlisted = nessun backup: impossibile elencare { $repo } ({ $error }){ $missing ->
        [true] : { fix-missing-repo }
       *[false] {""}
    }
engine-error-not-recreated = impossibile ricreare { $repo } da { $from }: { $error }
engine-error-folder-away = { $folder }, la cartella di { $repo }, manca: { fix-missing-repo }
engine-error-not-copied-into = impossibile copiare gli snapshot da { $from } in { $repo } ({ $error })
engine-error-not-listed = impossibile elencare { $repo }
engine-error-not-copied-from = impossibile copiare da { $repo }
engine-error-unavailable = { $repo } non è disponibile o è stato eliminato ({ $error }): { fix-missing-repo }
engine-error-cannot-open = impossibile aprire { $repo }: { $cause ->
        [wrong-password] la password in { $file } non è accettata: correggila in { $file }
        [no-password] nessuna password arriva a rustic, che quindi ne chiede una senza nessuno che la scriva: imposta password, password-file o password-command nel [repository] di { $file }
        [access-denied] questo utente non può leggerlo ({ $error }): dai a questo utente l'accesso, o correggi la sua posizione in { $file }
        [unreachable] non è raggiungibile ({ $error }): controlla la connessione e che il suo server sia in esecuzione
        [locked] un altro programma ne tiene il blocco ({ $error }): lascia che quel programma finisca, o togli un blocco che nessun programma tiene più
       *[other] rustic riporta { $error }: correggi il [repository] di { $file }, o ciò che ne impedisce l'apertura
    }
engine-error-not-creatable = { $repo } non viene ricreato: non si può elencare ({ $error }), ma non risulta mancante
engine-error-unreachable = non raggiungibile
engine-error-not-copied = { $failed } di { $of ->
        [one] 1 snapshot
       *[other] { $of } snapshot
    } non copiati: { $error }
engine-error-other-chunker = { $repo } è stato creato con parametri di chunker diversi da quelli di { $primary }, quindi nessuno snapshot di { $primary } può esservi copiato ({ $error }). Assegna alla collezione una nuova destinazione di copia al posto di { $repo }, oppure sposta altrove { $primary } e ricrealo da { $repo } con `{ -name } recreate --repo { $primary } --from { $repo }`
engine-error-no-snapshot-of-them = { $repo } non ha snapshot di queste origini: esegui prima un backup, oppure ripristina da un altro repository con --repo
engine-error-unreadable = nessun repository di { $collection } è leggibile: { $repos }. Se il suo disco è montato altrove su questo computer, scrivi la nuova posizione come `repository` in { $files }
engine-error-no-matching-snapshot = nessuno snapshot corrispondente in { $repo } o nelle sue destinazioni: usa un --at-time più recente, oppure esegui prima un backup
engine-error-no-such-reading = impossibile verificare { $repo } leggendo { $reading }: un sottoinsieme di dati n/N richiede n da 1 a N, un campione più di niente e al massimo il 100%
engine-error-no-path-filter = impossibile eliminare snapshot in { $repo }: la collezione non ha percorsi di origine con cui sceglierli
engine-error-not-absolute = { $path } non è un percorso assoluto: il ripristino richiede un percorso completo
request-error-not-a-step = { $step } non è un passo
request-error-no-time = impossibile leggere l'ora { $time }: usa 2026-10-01, "2026-10-01 12:00" o RFC 3339
result-unusable = { $broken ->
        [true] la destinazione di copia { $target } non è leggibile: vedi l'errore del suo profilo
       *[other] la destinazione di copia { $target } non ha un profilo: crea { $target }.toml, oppure rimuovila da [copy] targets
    }
status-queued = in coda
status-running = in esecuzione
status-succeeded = riuscita
status-succeeded-with-warnings = riuscita con avvisi
status-failed = non riuscita
status-skipped = saltata
status-cancelled = annullata
status-interrupted = interrotta
repo-status-in-sync = aggiornato
result-backed-up-new = backup di { $ids } nel nuovo repository
result-backed-up = { $count ->
        [0] backup eseguito, nulla è cambiato
       *[other] backup di { $ids }
    }
result-copied = { $snapshots ->
        [one] copiato 1 snapshot
       *[other] copiati { $snapshots } snapshot
    }
result-in-sync = { repo-status-in-sync }
result-forgot = { $snapshots ->
        [0] nulla da dimenticare
        [one] dimenticato 1 snapshot
       *[other] dimenticati { $snapshots } snapshot
    }
result-forgot-held = { $held ->
        [one] conservato 1 snapshot scaduto
       *[other] conservati { $held } snapshot scaduti
    } finché non è copiato
result-forgot-shrunk = { $shrunk ->
        [one] conservato 1 snapshot scaduto
       *[other] conservati { $shrunk } snapshot scaduti
    } perché il più recente è quasi vuoto
result-pruned = pulito
result-pruned-freed = liberati { $removed }, restano { $remaining } ({ $unused } inutilizzati)
result-verified = verificato: { $what }
result-would-check = verificherebbe: { $what }
result-would-back-up = salverebbe { $files ->
        [one] 1 file
       *[other] { $files } file
    }, { $size }
result-would-copy-created = verrebbe creato e riceverebbe { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshot
    }
result-would-copy = riceverebbe { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshot
    }
result-would-forget = { $snapshots ->
        [0] nulla da dimenticare
        [one] dimenticherebbe 1 snapshot
       *[other] dimenticherebbe { $snapshots } snapshot
    }
result-would-prune = verrebbe pulito
result-would-prune-freed = libererebbe { $removed } e lascerebbe { $remaining } ({ $unused } inutilizzati)
result-would-recreate = verrebbe ricreato
result-would-create-primary = il primo backup lo creerebbe
result-would-run = eseguirebbe: { $run }
result-nothing-scheduled = nulla in scadenza o pianificato
result-nothing-due = nulla in scadenza fino a { $run } alle { $at }
result-primary-created = creato con il chunker di { $from }
result-recreated = ricreato da { $from }, { $snapshots ->
        [one] 1 snapshot
       *[other] { $snapshots } snapshot
    }
result-target-recreated = ricreato
result-primary-recreated-empty = ricreato vuoto: nessuna destinazione di copia ha i suoi snapshot
result-listable = si può elencare, quindi non è stato ricreato
result-test-restored = { $repo }/{ $snapshot }: letti { $size }
result-test-restored-plan = { $path }: creerebbe { $create ->
        [one] 1 file
       *[other] { $create } file
    }, ne sostituirebbe { $replace }, ne conserverebbe { $keep } e ne lascerebbe { $additional } che non sono nello snapshot
result-test-restored-no-counts = { $path }: rustic non ha riportato conteggi
result-restored = ripristinato da { $repo } { $snapshot } ({ $time })
result-restored-to = ripristinato da { $repo } { $snapshot } ({ $time }) in { $to }
result-would-restore = ripristinerebbe { $files ->
        [one] 1 file
       *[other] { $files } file
    }, { $size }, da { $repo } { $snapshot }
result-would-restore-to = ripristinerebbe { $files ->
        [one] 1 file
       *[other] { $files } file
    }, { $size }, da { $repo } { $snapshot } in { $to }
result-would-replace = sostituirebbe { $names }
result-would-replace-more = sostituirebbe { $names } e altri { $more }
result-replaced = ha sostituito { $names }
result-replaced-more = ha sostituito { $names } e altri { $more }
result-restored-replaced = { $count ->
        [one] sostituito 1 file che c'era
       *[other] sostituiti { $count } file che c'erano
    }
result-backup-restored = il backup prosegue dagli snapshot di { $from }
result-left-as-it-is = lasciato com'è: non è vuoto (--missing ripristina solo una sorgente che manca o è vuota per intero; per un file perso al suo interno, ripristina quel percorso con --snapshot-path, oppure ripristina il file dalla pagina dello snapshot)
result-running-already = già in esecuzione, saltato
result-joined = unito a { $label } avviato da { $who } nel processo { $pid }: i suoi risultati sono sopra
result-held-back = { $paths } manca o è vuoto, ma il repository ne ha snapshot di questo computer: ripristinali prima con `{ -name } restore`, oppure esegui comunque il backup con `{ -name } backup`
result-skipped-item = { $path } ({ $error })
result-skipped-more = l'ultimo backup non ha potuto leggere { $count } elementi, tra cui { $items }
result-skipped = l'ultimo backup non ha potuto leggere { $count ->
        [one] 1 elemento
       *[other] { $count } elementi
    }: { $items }
result-parent-unreadable = il backup ha riletto ogni file: lo snapshot precedente non ha dati per { $path } ({ $error }). Esegui `{ -name } check`
result-shrunk = { $paths } è sceso da { $before } a { $now }: verifica che nulla sia stato eliminato per errore. Gli snapshot precedenti sono conservati finché uno nuovo non raggiunge l'1% di { $before }
result-prune-postponed = pulizia rimandata finché le copie verso di esso non sono terminate
result-keeps-everything = saltato: il repository conserva ogni snapshot perché non ha una politica [forget]
result-unavailable = non disponibile: { $error }
result-falling-back = ripristino non riuscito ({ $error }): ripristino da { $to }
result-some-sources = solo { $found } di { $of } origini hanno snapshot: esegui prima un backup per ripristinare le altre
result-unmounted = non ripristinato: il suo punto di montaggio non ha un dispositivo. Montalo e ripristina di nuovo, oppure ripristina in una cartella
result-no-place = non ripristinato sul posto: quel percorso non è su questo computer. Ripristinalo in una cartella
result-hooked = non ripristinato sul posto: un ripristino non esegue gli hook del backup che possono montarlo. Ripristinalo in una cartella
result-not-recreated = non ricreato da { $from }: { $error }
result-unmet = non eseguito perché { $needs } non è riuscito
result-no-target-listed = nessuna destinazione di copia è elencabile
result-missing-skipped = { $run } { $repo } saltato: { issue-missing }
step-forgetting = eliminazione in corso
last-never = mai
label-unknown = { repo-status-unknown }
label-not-scheduled = { $what } non pianificato
label-unschedulable = { $what } non pianificato: { $error }
label-scheduled = { $what } { $cron }
label-scheduled-next = { $what } { $cron }, prossimo { $next }
## The tray: its menu, its switches and their failures

tray-open = Apri { -app }
tray-quit = Esci (sospendi i backup automatici)
switch-at-login = Avvia all'accesso
switch-auto-update = Aggiorna automaticamente
tray-no-executable = Il percorso del programma non si può leggere
tray-executable-not-utf8 = Il percorso del programma { $path } non è UTF-8 valido, quindi la voce di accesso non può indicarlo
tray-at-login-unavailable = Questa versione non può cambiare l'avvio all'accesso

## Notification URLs
notification-invalid-urls = URL di notifica non valido: { $urls }
notification-no-urls = nessun URL di notifica: imposta { $key }

## Setup form: storage kinds, fields, choices, questions
setup-kind-none = Da nessuna parte
setup-kind-local = Disco esterno
setup-kind-smb = Condivisione SMB
setup-kind-nfs = Condivisione NFS
setup-kind-s3 = Compatibile con S3
setup-kind-sftp = SFTP
setup-kind-webdav = WebDAV
setup-kind-rest = Server REST
setup-kind-gdrive = Google Drive
setup-kind-onedrive = OneDrive
setup-kind-dropbox = Dropbox
setup-kind-pcloud = pCloud
setup-kind-rclone = Altro
group-mounted = Locale
group-direct = Servizi OpenDAL
group-rclone = Servizi Rclone
setup-key-repository = repository
setup-key-immutable = immutabile
field-folder = Cartella
field-server = Server
field-region = Regione
field-bucket = Bucket
field-path = Percorso
field-access-key = Chiave di accesso
field-secret-key = Chiave segreta
field-object-lock = Questo bucket ha Object Lock
field-user = Utente
field-private-key = File della chiave privata
field-server-key = Chiave del server
field-password = Password
field-url = URL
field-append-only = Questo server accetta solo aggiunte
field-remote = Remote
field-rclone-password = Password della configurazione di rclone
field-rclone-password-command = Oppure un comando che stampa la password della configurazione di rclone
field-email = Email
field-repository-password = Password del repository
field-rclone-hint = Configura prima il remote con rclone
field-choice-accept = Qualsiasi chiave
field-choice-add = Ricorda la prima chiave
field-choice-strict = Solo chiavi conosciute
every-manual = Manualmente
every-hourly = Ogni ora
every-daily = Ogni giorno a mezzanotte
every-weekly = Ogni settimana la domenica
every-monthly = Ogni mese il giorno 1
every-custom = Personalizzato
keep-year = Un anno
keep-month = Un mese
keep-all = Tutto
question-what-to-back-up = Di cosa vuoi fare il backup?
question-where-saved = Dove vuoi conservare il backup?
question-where-copied = Dove vuoi una copia del backup?
question-when-back-up = Ogni quanto vuoi fare il backup?
question-how-long-keep = Per quanto tempo vuoi conservare i backup?
question-how-often-check = Ogni quanto vuoi controllare che il backup non sia danneggiato?
question-where-notify = Dove vuoi le notifiche sui problemi?
setup-no-choice = nessuna scelta { $choice }
setup-guide = guida completa alla configurazione: { $url }
setup-error-name = il nome deve iniziare con una lettera o una cifra; gli altri caratteri possono essere lettere, cifre, `-`, `_` o `.`
setup-error-relative = { $path } non è un percorso completo: inizialo dalla radice di un disco, o da ~ per la tua cartella home
setup-error-no-sources = nessuna cartella di cui fare il backup
setup-error-no-primary = nessuna posizione principale
setup-error-no-custom = nessuna pianificazione personalizzata
setup-error-incomplete = { $role ->
        [primary] alla posizione principale manca { $field }
       *[target] alla posizione della copia manca { $field }
    }
setup-error-not-a-choice = { $role ->
        [primary] { $field } della posizione principale deve essere uno tra: { $choices }
       *[target] { $field } della posizione della copia deve essere uno tra: { $choices }
    }
setup-error-no-dir = nessuna cartella dei profili in cui si possa scrivere
setup-error-exists = { $path } esiste già
setup-error-inside = il repository deve stare in una cartella separata dalle sorgenti
setup-error-not-empty = { $folder } contiene altri file: scegli una cartella vuota o nuova, o la cartella di un backup esistente
setup-error-file = { $path }: { $error }

## Health: issues, repository statuses, status notifications
issue-prunes-on-forget = { $repo } esegue il prune a ogni forget: lento e fuori programma. Togli `prune = true` da [forget] e imposta invece { $key }
issue-setting-ignored = { $repo } { $setting }
issue-comma-in-source = la sorgente { $path } contiene una virgola: rustic divide il filtro dei percorsi a ogni virgola e non seleziona nessuno dei suoi snapshot, che quindi non vengono mai elencati, dimenticati o ripristinati. Rinomina la cartella, o fai il backup della cartella che la contiene
issue-invalid-check-subsets = { $key } di { $repo } vale { $value }, che non è un numero di sottoinsiemi, una percentuale, una dimensione né `all`, quindi le sue verifiche falliscono. Impostalo su uno di questi, come 10, 5%, 500MiB o all
issue-source-missing = la sorgente { $path } non esiste, quindi il backup fallisce. Creala o montala, o toglila dalle sorgenti di [[backup.snapshots]]
issue-source-unreadable = la sorgente { $path } non si può leggere ({ $error }), quindi il backup fallisce. Dai a questo utente l'accesso in lettura, o toglila dalle sorgenti di [[backup.snapshots]]
issue-no-password = { $repo } non ha una password, quindi rustic ne chiederebbe una senza nessuno che la scriva. Imposta password, password-file o password-command nel suo [repository]
issue-same-repository = { $target } è lo stesso repository di { $primary }: copiarvi non tiene una seconda copia, e la sua politica [forget] elimina gli snapshot del primario. Dai a { $target } un repository suo
issue-never-backed-up = mai sottoposta a backup
issue-no-disk-access = macOS non permette a rustic di leggere { $source }. In Impostazioni di Sistema, concedi Accesso completo al disco a { $exe }, o al terminale che lo esegue
issue-backup-retrying = ultimo backup non riuscito ({ $error }); nuovo tentativo alle { $time }
issue-retrying = { $error }; nuovo tentativo alle { $time }
issue-notify-url = l'URL di notifica { $index } di { $file } { $unusable ->
        [true] non si può usare: { $reason }. Correggilo in QUARRYTIDE_NOTIFY_URLS, o toglilo
       *[false] si usa senza un'opzione che non sa leggere: { $reason }
    }
issue-stale = { $repo } è in ritardo
issue-undelivered = { notification-undelivered }
issue-since = { $issue }: { $since }. Controlla che il server sia in esecuzione
since-last-backup = ultimo backup { $age } fa
since-behind = indietro di { $age }
repo-status-missing = mancante
repo-status-copy-failing = copia non riuscita
repo-status-not-created = non creato
repo-status-not-checked = copie non confrontate
repo-status-stale = in ritardo
repo-status-not-backed-up = nessun backup
repo-status-behind = copia in attesa
repo-status-unknown = sconosciuto
repo-status-cannot-open = non si apre
unconfigured-new = Nessuna collezione trovata: apri Quarrytide per creare la prima
unconfigured-new-here = Nessuna collezione trovata: imposta la prima
unconfigured-gone = Nessuna collezione trovata: rimetti i profili nella cartella o creane uno nuovo{ " " }
state-notice = Il file di stato era danneggiato ed è conservato come { $aside }: il nuovo file di stato contiene il registro e { $runs ->
        [0] nessuna esecuzione
        [one] l'unica esecuzione ancora leggibile
       *[other] le { $runs } esecuzioni ancora leggibili
    }
state-notice-no-ledger = Il file di stato era danneggiato ed è conservato come { $aside }: il nuovo file di stato { $runs ->
        [0] non ne contiene nulla
        [one] contiene l'unica esecuzione ancora leggibile, non il registro
       *[other] contiene le { $runs } esecuzioni ancora leggibili, non il registro
    }
notification-title = { $host }: { $collection } ora è { level-word }
notification-title-unnamed = { $collection } ora è { level-word }
notification-lasted = { $emoji } È stata { level-word } per { $age }
notification-others = { $emoji } { $count ->
        [one] 1 altra collezione { level-word }
       *[other] { $count } altre collezioni { $level ->
            [success] in salute
            [warning] degradate
           *[failure] in errore
        }
    }
notification-test =
    { $name }: notifica di prova
    { $emoji } Funziona!

## La riga di comando: aiuto della tabella dei comandi, testi del lettore degli argomenti, smistamento
label-every-collection = Tutte le collezioni
help-json = Scrive il log in righe JSON
help-verbose = Stampa anche il log di rustic che ogni esecuzione salva
help-all = { label-every-collection }
help-collection = Tutti i repository della collezione con questo nome o profilo di backup
help-dry-run = Mostra cosa farebbe il comando senza farlo né registrarlo
help-repo = Il repository con questo profilo: la posizione principale di una collezione o una destinazione delle copie
help-due = Esegue ciò che è dovuto ed esce, per cron: backup pianificati, copie in sospeso o fallite, pulizie e verifiche pianificate
help-backup = Esegue il backup di una collezione, lo copia nelle destinazioni delle copie e dimentica gli snapshot vecchi
help-copy = Copia gli snapshot mancanti dalla posizione principale alle destinazioni delle copie e dimentica gli snapshot vecchi
help-prune = Pulisce i repository
help-check = Verifica i repository: legge il prossimo sottoinsieme dei loro dati o solo la loro struttura
help-restore = Ripristina le sorgenti da --repo o dal repository con gli snapshot più recenti
help-restore-dry-run = Mostra cosa scriverebbe il ripristino e dove. Senza altre opzioni, legge gli snapshot e conta cosa un ripristino sul posto crea, sostituisce e conserva
help-restore-at-time = Gli snapshot più recenti presi a TIME o prima (2026-10-01, "2026-10-01 12:00")
help-restore-snapshot = Questo snapshot del repository di --repo (predefinito: la posizione principale)
help-restore-to = Ripristina in DIR. Un --snapshot-path va sotto il suo nome. Ogni sorgente va sotto il suo percorso completo
help-restore-missing = Solo le sorgenti che mancano o sono vuote per intero; una sorgente che contiene ancora file resta com'è. Per un solo file perso usa --snapshot-path. Mai un punto di montaggio il cui dispositivo manca
help-restore-source = Solo la sorgente con questo percorso (predefinito: ogni sorgente)
help-restore-snapshot-path = Solo questo percorso dello snapshot
help-recreate = Ricopia un repository mancante: la posizione principale dalla destinazione più recente, una destinazione dalla posizione principale
help-recreate-from = Copia invece da questo profilo. Per la posizione principale: una destinazione delle copie. Per una destinazione: la posizione principale o un'altra destinazione
help-notify = Invia ora lo stato di ogni collezione ai suoi URL di notifica, per provarli
help-collections = Mostra ogni collezione, o quelle scelte con --collection e --repo: sorgenti, repository, pianificazioni, ultime esecuzioni e problemi
help-collections-refresh = Elenca prima i repository: i loro snapshot, le dimensioni e quanto sono indietro le copie
help-serve = Avvia ogni esecuzione quando è dovuta e serve l'interfaccia web
help-serve-open = Apre l'interfaccia web nel browser ed effettua l'accesso
help-install = { $root ->
        [true] Avvia il server ora e all'avvio del computer
       *[false] Avvia il server ora e a ogni accesso
    }
help-install-auto-update = Attiva anche gli aggiornamenti automatici in { -name }.env: a ogni avvio il server aggiorna { -name } e il rustic con cui è provato, dopo averne verificato i checksum e le firme
help-uninstall = { $root ->
        [true] Ferma il server e non lo avvia più all'avvio del computer
       *[false] Ferma il server e non lo avvia più all'accesso
    }
help-uninstall-delete = Elimina anche la cartella dello stato: le esecuzioni e il token di accesso. I profili e i repository restano
help-update = Sostituisce questo eseguibile con una versione più recente, se esiste
help-update-dry-run = Mostra solo se esiste una versione più recente
help-healthcheck = Esce con 0 se il server risponde (un healthcheck di container)
cli-heading-usage = Uso:
cli-heading-commands = Comandi:
cli-heading-options = Opzioni:
cli-placeholder-options = [OPZIONI]
cli-placeholder-command = [COMANDO]
cli-help-flag = Stampa l'aiuto
cli-version-flag = Stampa la versione
cli-help-command = Stampa questo messaggio o l'aiuto del comando indicato
cli-more-information = Per saperne di più, prova `{ $help }`
cli-error-unknown-argument = argomento inatteso { $argument }
cli-error-unknown-command = comando sconosciuto { $command }
cli-error-missing-value = manca il valore di { $argument }
cli-error-unexpected-value = { $argument } non prende valori, ma è stato dato { $value }
cli-error-invalid-value = valore non valido { $value } per { $argument }: { $reason }
cli-error-invalid-utf8 = il valore di { $argument } non è UTF-8 valido
cli-error-repeated = { $argument } non può essere dato più di una volta
cli-error-conflict = { $argument } non può essere usato con { $other }
cli-error-missing-required = qui serve { $argument }
cli-error-missing-command = serve un comando
cli-unselected = scegli una collezione o un repository: --all, --collection o --repo
cli-unselected-collection = scegli una collezione: --all o --collection
cli-update = aggiornamento
cli-install = installazione
cli-uninstall = disinstallazione
cli-not-built = `{ -name } { $command }` non è ancora disponibile in questa versione
cli-notify = notifica
cli-notify-step = invio dello stato attuale
cli-due = dovuto
cli-refresh = aggiornamento
cli-not-kept = impossibile copiare { $path }
cli-ask-replace = Ripristinare sul posto sostituendo { $count ->
        [one] 1 file modificato
       *[other] { $count } file modificati
    } ({ $names })?
cli-nothing-restored = niente ripristinato
cli-ask-keep = Copiare { $files } in { $dir } così { -name } li trova da qualsiasi cartella?
cli-not-written = impossibile scrivere { $stream ->
        [output] sull'output standard
       *[error] sull'errore standard
    }
cli-no-signal-handler = impossibile gestire Ctrl-C
health-error-not-answering = nessuna risposta da { $listen }. Avvialo con `{ -name } serve`
health-error-unhealthy = il server ha risposto { $answer }
health-cause-not-utf8 = il flusso non conteneva UTF-8 valido
health-cause-no-address = l'indirizzo non corrisponde a nessun indirizzo
health-cause-unresolved = impossibile risolvere l'indirizzo: { $error }

cli-step-check-update = ricerca di una versione più recente
cli-step-update = aggiornamento di { -name }
cli-step-check-rustic = controllo di rustic
cli-step-checked-rustic = rustic controllato
update-with-homebrew = aggiornalo con `brew upgrade { -name }`
update-with-nix = aggiorna l'input del flake o il pacchetto nella tua configurazione Nix
update-with-system = aggiornalo con il tuo gestore di pacchetti o con `sudo { -name } update`
update-error-off = gli aggiornamenti sono disattivati: imposta QUARRYTIDE_RELEASE_URL all'indirizzo delle versioni di { -name }
update-error-not-https = QUARRYTIDE_RELEASE_URL deve essere un indirizzo https, non { $url }
update-error-no-key = nessuna chiave per controllare un download: imposta QUARRYTIDE_RELEASE_KEYS a un file con le chiavi pubbliche di { -name }
update-error-bad-keys = impossibile leggere le chiavi in { $file }: { $error }
update-error-checksum = { $file } non corrisponde al suo checksum: scaricalo di nuovo
update-error-no-manifest = la versione { $tag } non ha { $manifest }
update-error-no-archive = la versione { $tag } non ha un archivio per { $target } o per un target compatibile
update-error-not-runnable = { -name } { $to } scaricato non funziona qui: { $error }
update-error-new-failed = { -name } { $to } non ha completato il proprio passo di aggiornamento ({ $ending }), quindi { -name } { $from } è di nuovo al suo posto
update-ended-status = codice di uscita { $status }
update-ended-signal = terminato dal segnale { $signal }
update-error-unreadable = impossibile leggere { $url }: { $error }
update-error-bad-tag = il tag { $tag } non è una versione
update-error-no-path = impossibile trovare il percorso di questo eseguibile
attest-error-missing = { $archive } non ha un'attestazione di build
attest-error-unattested = { $archive } non ha un'attestazione valida per { $tag }: { $error }
download-error-download = impossibile scaricare { $url }. Controlla la rete, poi riprova
download-error-status = impossibile scaricare { $url }: HTTP { $status }. Riprova più tardi
download-error-no-executable = { $archive } non contiene { $name }
download-error-too-large = { $name } in { $archive } è più grande di { $limit }
release-error-unsigned = la firma di { $archive } non corrisponde alla chiave dei manutentori di rustic. Non usarlo. Scarica di nuovo rustic dalla sua pagina delle versioni
release-error-not-runnable = rustic { $version } scaricato non funziona qui: { $error }
release-error-bin-missing = QUARRYTIDE_RUSTIC_BIN indica { $path }, che non esiste
release-error-declined = nessun rustic da eseguire: installa rustic ({ $docs }), o imposta { $key } su uno installato
release-found = trovato rustic { $version } in { $path }
release-ask-download = rustic non è installato. Scaricare rustic { $version } da { $releases } in { $dir }?
release-ask-replace = Sostituire rustic { $found } in { $dir } con { $version } da { $releases }?
release-short-download = scaricare rustic { $version }?
release-short-replace = sostituire rustic { $found } con { $version }?
release-declined = rustic non scaricato
release-downloading = download di rustic { $version }
release-downloaded = rustic { $version } scaricato in { $path }
place-error-write = impossibile scrivere { $path }
place-error-replace = impossibile sostituire { $path }
install-on-path = { $dir } è nel PATH dei nuovi terminali: { $changed }
path-error-unsafe-folder = { $dir } non può andare nel PATH: contiene ":", "$" o un carattere di controllo
path-error-not-root-owned = { $dir } non può andare nel PATH della macchina: root non ne è il proprietario, o altri possono modificarla
path-error-write = impossibile scrivere { $file }

## install e uninstall
cli-boot = servizio di avvio
cli-login = servizio di accesso
cli-step-auto-update = attivazione degli aggiornamenti automatici
cli-step-auto-updated = aggiornamenti automatici attivati
cli-step-place = sistemazione dell'eseguibile
cli-step-placed = eseguibile sistemato
cli-step-install = creazione del { $service }
cli-step-uninstall = rimozione del { $service }
cli-step-open = apertura dell'interfaccia web
cli-step-opened = interfaccia web aperta
cli-step-delete = eliminazione dello stato
cli-step-deleted = stato eliminato
place-copied = { -name } { $version } copiato in { $to }
place-in-place = { -name } { $version } è in { $path }
entry-error-control-character = { $text } contiene un carattere di controllo, che nessuna voce di avvio può contenere
entry-error-not-for-systemd = systemd non può avviare { $path }: il percorso contiene un apice o una barra rovesciata. Sposta il programma in un'altra cartella
entry-error-no-folder = impossibile trovare la cartella per { $entry }: HOME non è impostata
entry-error-write = impossibile scrivere { $file }
service-error-cannot-run = impossibile eseguire `{ $command }`
service-error-failed = `{ $command }` non è riuscito ({ $ended })
install-error-no-folder = impossibile trovare la cartella in cui installare { -name }: HOME non è impostata
install-error-no-user-manager = nessun gestore utente di systemd è attivo per questo utente per avviare { $path }: tienine uno attivo con `loginctl enable-linger`, o accedi a un desktop, poi esegui di nuovo `{ $path } install`
install-error-not-ours = { $dir } contiene { $entry }, che non è di { -name }: non è stato eliminato nulla
install-error-not-removed = impossibile rimuovere { $path }
install-error-not-started = impossibile avviare { $path }

fault-cannot-listen = impossibile restare in ascolto su { $listen }. Ferma il programma che lo usa, o imposta { $key } su un altro indirizzo
fault-no-session = impossibile generare una sessione
fault-no-token = impossibile generare il token di accesso
fault-session-not-kept = impossibile salvare la sessione
fault-no-directory = nessuna cartella { $path } nello snapshot
fault-cannot-run-rustic = impossibile eseguire rustic
fault-not-piped = { rustic-error-not-piped }
fault-stopping = il server si sta fermando
fault-dump-failed = rustic dump non è riuscito
fault-no-longer-configured = non più configurato
fault-token-file-unusable = impossibile usare il file del token { $path }
fault-token-file-blank = il file del token { $path } è vuoto: eliminalo per creare un nuovo token, o imposta { $key }
fault-token-file-foreign = il file del token { $path } appartiene a un altro utente: eliminalo per creare un nuovo token, o imposta { $key }
fault-no-login-code = impossibile conservare un codice di accesso
fault-no-executable = impossibile trovare il percorso di questo eseguibile
fault-not-restarted = impossibile avviare il { $path } aggiornato
fault-weak-token = { $key } è troppo facile da indovinare: usa almeno 128 bit casuali, come l'output di `{ $command }`
fault-no-browser = impossibile aprire un browser. Accedi a { $url } con il token in { $file }
fault-no-browser-set-token = impossibile aprire un browser. Accedi a { $url } con il token impostato in { $key }
fault-restarting = riavvio con il { -name } aggiornato

## Le pagine web: titoli, nomi delle colonne ed etichette dei moduli
heading-collections = Collezioni
heading-collection = Collezione
heading-collection-name = Nome della collezione
heading-repositories = Repository
heading-repository = Repository
heading-sources = Origini
heading-source = Origine
heading-folders = Cartelle
heading-snapshots = Snapshot
heading-snapshot = Snapshot
heading-snapshot-path = Percorso nello snapshot
heading-issues = Problemi
heading-runs = Esecuzioni
heading-recent-runs = Esecuzioni recenti
heading-run-details = Dettagli dell'esecuzione
heading-run = Esecuzione
heading-steps = Passi
heading-step = Passo
heading-commands = Comandi
heading-command = Comando
heading-log = Log
heading-not-found = Non trovato
heading-name = Nome
heading-size = Dimensione
heading-modified = Modificato
heading-actions = Azioni
heading-kind = Tipo
heading-path = Percorso
heading-paths = Percorsi
heading-files = File
heading-added = Aggiunto
heading-previous = Precedente
heading-current = Attuale
heading-file-info = Modo, proprietario, dimensione, modifica
heading-backed-up = Salvato
heading-checked = Verificato
heading-pruned = Sfoltito
heading-status = Stato
heading-time = Ora
heading-host = Computer
heading-index = #
heading-result = Risultato
heading-duration = Durata
heading-start = Inizio
heading-wait = Attesa
heading-trigger = Avvio
heading-waiting-for = In attesa di
heading-using = Usa
heading-from = Da
heading-to = A
heading-at-time = Alla data (predefinita: adesso)
heading-dry-run = Prova
heading-token = Token
heading-desktop = Desktop
heading-changes-in = Modifiche in { $snapshot }
heading-find-in = Cerca in { $repo }
heading-set-up = Imposta un backup
heading-profiles-saved = Profili rustic salvati
heading-restore-on-new-computer = Per ripristinare su un nuovo computer

## Le pagine web: pulsanti
button-back-to-collections = Torna alle collezioni
button-back-up = Esegui il backup
button-back-up-all = Esegui tutti i backup
button-check-all = Verifica tutto
button-prune-all = Sfoltisci tutto
button-refresh-all = Aggiorna tutto
button-copy = Copia
button-copy-here = Copia qui
button-copy-this = Copia { $text }
button-check = Verifica
button-prune = Sfoltisci
button-recreate = Ricrea
button-recreate-this = Ricrea { $repo }
button-create = Crea
button-restore = Ripristina
button-download = Scarica
button-download-previous = Scarica com'era
button-download-current = Scarica com'è
button-dismiss = Ignora
button-test-notification = Invia una notifica di prova
button-stop = Ferma
button-run-running = In corso
button-run-waiting = In attesa
button-cancel = Annulla
button-changes = Modifiche
button-find = Cerca
button-find-a-file = Cerca un file
button-copy-commands = Copia i comandi
button-copy-log = Copia il log
button-log-in = Accedi
button-log-out = Esci
button-save = Salva
button-next-rows = Mostra le righe successive
button-add-folder = Aggiungi una cartella
button-remove-folder = Rimuovi questa cartella
button-open-folder = { $os ->
        [windows] Mostra in Esplora file
        [macos] Mostra nel Finder
        [linux] Mostra nel gestore dei file
       *[other] Mostra la cartella
    }
button-copy-folder-path = Copia il percorso della cartella
button-see-how = Scopri come
button-cron-syntax = Sintassi cron
button-show-profile = { $os ->
        [windows] Mostra il profilo in Esplora file
        [macos] Mostra il profilo nel Finder
        [linux] Mostra il profilo nel gestore dei file
       *[other] Mostra il profilo
    }
button-new-collection = Nuova collezione

button-restore-replacing = Ripristina sul posto, sostituendo { $count ->
        [one] 1 file
       *[other] { $count } file
    }
## Le pagine web: etichette
label-this-computer = questo computer
label-all-folders = Tutte le cartelle
label-a-subfolder = Una sottocartella...
label-error = errore
label-live = in diretta
label-connecting = connessione...
label-reconnecting = riconnessione...
label-waiting = in attesa
label-stopping = in arresto
label-waiting-for-the-running = in attesa di quella in corso
label-left = incompiuta: il suo processo si è fermato
label-elsewhere = in corso in un altro processo, avviata da { $who }
label-already-queued = { $what } già in attesa
label-already-running = { $what } già in corso
label-listing = elenco dei suoi snapshot in corso
label-listing-now = elenco in corso
label-since = Da
label-latest = lo snapshot più recente da qualsiasi repository
label-snapshot-word = snapshot
label-changes-crumb = modifiche
label-find-crumb = ricerca
label-backup-schedule = backup
label-copy-schedule = copia dopo il backup
label-check-schedule = verifica
label-prune-schedule = sfoltimento

## Le pagine web: frasi, suggerimenti e segnaposto
hint-copied = Copiato
hint-cannot-copy = Impossibile copiare qui
hint-log-selected = Log selezionato: premi Ctrl+C
hint-source-code = Codice sorgente
hint-empty = Vuoto
hint-nothing-changed = Nessuna modifica
hint-no-runs = Ancora nessuna esecuzione
hint-wrong-token = Token errato
hint-nothing-to-restore = Ancora niente da ripristinare: nessun repository ha snapshot
hint-size-on-disk = Su disco: compresso, deduplicato
hint-size-of-files = Dei file
hint-size-backed-up = Dei file come all'ultimo backup
hint-files-backed-up = Come all'ultimo backup
hint-added-on-disk = Nuovi dati su disco, compressi
hint-size-outdated = Misurato prima dell'ultima modifica. Aggiorna per ricalcolarlo
hint-holder = L'esecuzione che tiene ciò che questa attende
hint-first-snapshot = Il primo snapshot delle sue origini in questo repository: tutto ciò che contiene è nuovo
hint-found-nowhere = Non si trova in nessuno snapshot di { $collection } qui
hint-more-holding = { $more ->
        [one] e un altro snapshot con gli stessi file
       *[other] e altri { $more } snapshot con gli stessi file
    }
hint-no-snapshot-here = Nessuno snapshot di { $collection } qui
hint-create-profiles-in = Rispondi a qualche domanda, oppure scrivi i tuoi profili rustic in { $dir }
hint-write-profiles-in = Scrivi i tuoi profili rustic in { $dir }: l'interfaccia web non può salvarli lì
hint-keep-a-copy = Conserva una copia di questi profili lontano da questo computer, per esempio in un gestore di password: ti servono per ripristinare dopo un disastro
hint-now-visible = { $app } conosce la tua collezione come { $name }, dai file { $files } in { $dir }. Metti i profili delle altre collezioni nella stessa cartella
hint-save-writes = Salva scrive { $files } in { $dir }
hint-collection-flag = Dalla riga di comando, passa questo nome a -c:
hint-profiles-step = Metti i tuoi profili in { $dir } o in un'altra cartella
hint-install-step = Installa { $app } sul nuovo computer come hai fatto su questo, con il suo eseguibile in una cartella del PATH
hint-restore-step = Ripristina ogni collezione:
hint-resume-step = Poi riavvia il server dei backup:
hint-token-in = Il token è in { $file } su { $host }. Oppure esegui lì «{ -name } serve --open» per accedere senza
hint-token-set = Il token è impostato in { $key } su { $host }. Oppure esegui lì «{ -name } serve --open» per accedere senza
hint-only-if-unlisted = Parte solo se il repository non si può elencare, e non cambia mai un repository esistente
hint-created-empty = { result-primary-recreated-empty }
hint-newest-target = la destinazione di copia con gli snapshot più recenti
hint-from-primary = il primario: ricreato vuoto, i suoi snapshot arrivano con la prossima copia
hint-log-in-first = accedi prima
hint-metrics-only = il token delle metriche apre solo { $metrics } e { $status }: accedi con il token di amministrazione
hint-cross-site = rifiutata: l'ha inviata un altro sito. Apri direttamente { -name } e riprova
hint-name-or-path = parte di un nome o di un percorso
hint-where-it-was = vuoto: dov'era, chiedendo prima di sostituire file; oppure una cartella come /tmp/ripristinato
hint-restore-to-example = /tmp/ripristinato
hint-now = vuoto per adesso
hint-subfolder-example = una cartella dentro il backup, come /home/io/Documenti/Tasse
hint-notify = URL di notifica, o niente
hint-confirm-missing-folder = Una cartella di cui fare il backup non è stata trovata. Salvare comunque?
hint-newer-here = qui è più recente che nello snapshot
hint-measuring = Calcolo della dimensione…
hint-rows-not-shown = { $count ->
        [one] un'altra riga non mostrata
       *[other] altre { $count } righe non mostrate
    }
hint-would-replace = Il ripristino sul posto sostituirebbe { $count ->
        [one] 1 file diverso dallo snapshot:
       *[other] { $count } file diversi dallo snapshot:
    }
hint-more-replaced = { $more ->
        [one] e un altro file
       *[other] e altri { $more } file
    }

## Metriche: i testi di aiuto delle famiglie di metriche
metric-process-start-time-seconds = quando è partito il server
metric-build-info = sempre 1, con la versione come etichetta
metric-collection-running = 1 mentre la collezione ha un'esecuzione in corso
metric-issues = i problemi di questo tipo della collezione
metric-newest-snapshot-timestamp-seconds = lo snapshot più recente nel repository
metric-behind-since-timestamp-seconds = lo snapshot più vecchio che manca a una destinazione di copia
metric-snapshots = gli snapshot della collezione nel repository
metric-stored-bytes = i dati compressi del repository
metric-snapshot-files = i file dello snapshot più recente di ogni sorgente
metric-snapshot-processed-bytes = i byte letti dallo snapshot più recente di ogni sorgente
metric-snapshot-added-bytes = i dati compressi aggiunti dallo snapshot più recente di ogni sorgente
metric-snapshot-duration-seconds = il tempo impiegato dallo snapshot più recente di ogni sorgente
metric-last-success-timestamp-seconds = l'ultimo successo del passo
metric-consecutive-failures = i fallimenti del passo dal suo ultimo successo

## Le pagine web: un'attività web mai partita
web-task-cancelled = l'attività è stata annullata prima di partire
## Le pagine web: avvisi e rifiuti dell'accesso
notice-started = { $collection }: { $what }
notice-refreshing = { $collection }: aggiornamento in corso
notice-refreshing-repo = { $collection }: aggiornamento di { $repo } in corso
notice-stopping = { $collection }: arresto in corso
notice-dismissed = { $collection }: ignorato
notice-state-notice-dismissed = l'avviso del file di stato danneggiato è ignorato
notice-notified = { $collection }: notifica inviata
notice-not-notified = { $collection }: { notification-undelivered }
notice-test-notified = notifica di prova inviata
notice-folder-not-opened = la cartella non si è aperta: il log del server dice perché
notice-test-not-notified = notifica di prova non riuscita: { $error }
notice-run-failed = { $collection }: { $line }
notice-destination-not-absolute = la destinazione deve essere un percorso assoluto
notice-path-not-absolute = il percorso da ripristinare deve essere assoluto, come ogni percorso di uno snapshot: { $path }
notice-not-submitted = { $collection }: { $error }
notice-setup-not-saved = non salvato: { $error }
notice-not-running-here = { $collection }: non in esecuzione qui
notice-nothing-to-dismiss = { $collection }: niente da ignorare
notice-cannot-stop = impossibile arrestare: { $error }
notice-cannot-dismiss = impossibile ignorare: { $error }
web-too-many-tries = troppi tentativi errati da questo indirizzo: riprova tra { $seconds ->
        [one] 1 secondo
       *[other] { $seconds } secondi
    }

## Le pagine web: ciò che una risposta di pagina non trovata nomina
missing-page = pagina non trovata
missing-asset = risorsa non trovata
missing-run-kind = tipo di esecuzione non trovato
missing-collection = collezione non trovata
missing-run = esecuzione non trovata
missing-repository = repository non trovato
missing-snapshot = snapshot non trovato

## Le pagine web: perché le esecuzioni pianificate attendono, e gli errori dei modelli
waiting-power-supply = Le esecuzioni pianificate attendono che questo computer sia collegato alla corrente
waiting-unmetered-network = Le esecuzioni pianificate attendono una rete non a consumo
template-error-syntax = il modello { $template } non si legge al byte { $at }
template-error-missing = modello { $template }: manca il valore "{ $name }"
template-error-type = modello { $template }: il valore "{ $name }" è del tipo sbagliato
## Web UI: not-found texts, the router's and the transport's refusals
web-route-unbound = { $route }: nessun gestore associato
web-route-bound-twice = { $route }: due gestori associati
web-route-not-served = { $route }: un gestore è associato, ma la rotta non serve il metodo
web-invalid-url = URL non valido: { $reason }
web-invalid-url-utf8 = il parametro { $name } non si decodifica in UTF-8 valido
web-invalid-url-number = il parametro { $name } è { $value }: atteso un intero con segno a 64 bit
web-invalid-url-unsigned = il parametro { $name } è { $value }: atteso un intero senza segno a 64 bit
web-bad-request = richiesta non valida
web-head-too-large = intestazione della richiesta troppo grande
web-busy = il server è occupato: riprova tra un momento
web-other-account = questo server serve solo l'account che lo esegue
web-body-too-large = corpo della richiesta troppo grande
web-task-failed = l'attività non è riuscita

## The setup form's folder sizes and free space
free-missing = cartella o disco non trovato
free-bytes = { $size } liberi
free-short = meno delle cartelle da salvare
measured-missing = { free-missing }
measured-bytes = { $size } in { $files } file
