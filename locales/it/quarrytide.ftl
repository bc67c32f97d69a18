# I messaggi di Quarrytide in italiano.
#
# Regole di scrittura: un messaggio termina senza punto, anche dopo più frasi; un valore dato
# dall'utente è scritto com'è; gli apici inversi segnano ciò che si digita (un comando, un'opzione
# o una chiave); un segnaposto è in minuscolo; le parole contate restano in ogni messaggio sotto
# un selettore di plurale. I termini -name, -app, -env e -description li aggiunge il programma.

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
