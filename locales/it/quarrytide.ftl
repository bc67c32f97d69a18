# I messaggi di Quarrytide in italiano.
#
# Regole di scrittura: un messaggio termina senza punto, anche dopo più frasi; un valore dato
# dall'utente è scritto com'è; gli apici inversi segnano ciò che si digita (un comando, un'opzione
# o una chiave); un segnaposto è in minuscolo; le parole contate restano in ogni messaggio sotto
# un selettore di plurale. I termini -name, -app, -env e -description li aggiunge il programma.


## L'app

app-description = Backup pianificati 3-2-1-1-0 per desktop e server, basati sui profili di rustic, con interfaccia e notifiche
