<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About Kestro</source>
        <translation>Über Kestro</translation>
    </message>
    <message>
        <source>Please visit Kestro Homepage on the web:</source>
        <translation>Besuchen Sie die Kestro-Homepage im Web:</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Spanish translation of the user interface:</source>
        <translation>Spanische Übersetzung der Benutzeroberfläche:</translation>
    </message>
</context>
<context>
    <name>AccountDialog</name>
    <message>
        <source>GMail Configuration</source>
        <translation>GMail-Einrichtung</translation>
    </message>
    <message>
        <source>Use a Password</source>
        <translation>Passwort verwenden</translation>
    </message>
    <message>
        <source>Servers</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>From the address</source>
        <translation>Aus der Adresse</translation>
    </message>
    <message>
        <source>The sign-in was for %1. Sign in again for this account.</source>
        <translation>Die Anmeldung galt für %1. Melden Sie sich für dieses Konto erneut an.</translation>
    </message>
    <message>
        <source>Cancel Sign-in</source>
        <translation>Anmeldung abbrechen</translation>
    </message>
    <message>
        <source>Sign in Again...</source>
        <translation>Erneut anmelden...</translation>
    </message>
    <message>
        <source>Sign in with %1...</source>
        <translation>Mit %1 anmelden...</translation>
    </message>
    <message>
        <source>Not needed: signed in with %1</source>
        <translation>Nicht nötig: angemeldet mit %1</translation>
    </message>
    <message>
        <source>Signed in with %1 as %2.</source>
        <translation>Bei %1 angemeldet als %2.</translation>
    </message>
    <message>
        <source>Type the account&apos;s address first.</source>
        <translation>Geben Sie zuerst die Adresse des Kontos ein.</translation>
    </message>
    <message>
        <source>Sign in with %1 in your browser, then come back here. Nothing opened? Check that a web browser is installed.</source>
        <translation>Melden Sie sich im Browser bei %1 an und kehren Sie dann hierher zurück. Es hat sich nichts geöffnet? Prüfen Sie, ob ein Webbrowser installiert ist.</translation>
    </message>
    <message>
        <source>The sign-in for %1 has ended: sign in again, or use a password.</source>
        <translation>Die Anmeldung für %1 ist abgelaufen: Melden Sie sich erneut an oder verwenden Sie ein Passwort.</translation>
    </message>
    <message>
        <source>TLS</source>
        <translation>TLS</translation>
    </message>
    <message>
        <source>STARTTLS</source>
        <translation>STARTTLS</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>&amp;Account name:</source>
        <translation>&amp;Kontoname:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Passwort:</translation>
    </message>
    <message>
        <source>P&amp;OP3</source>
        <translation>P&amp;OP3</translation>
    </message>
    <message>
        <source>&amp;IMAP</source>
        <translation>&amp;IMAP</translation>
    </message>
    <message>
        <source>P&amp;rovider:</source>
        <translation>A&amp;nbieter:</translation>
    </message>
    <message>
        <source>I&amp;ncoming server:</source>
        <translation>Post&amp;eingangsserver:</translation>
    </message>
    <message>
        <source>Incoming port</source>
        <translation>Port des Posteingangsservers</translation>
    </message>
    <message>
        <source>Incoming security</source>
        <translation>Sicherheit des Posteingangsservers</translation>
    </message>
    <message>
        <source>O&amp;utgoing server:</source>
        <translation>Post&amp;ausgangsserver:</translation>
    </message>
    <message>
        <source>Outgoing port</source>
        <translation>Port des Postausgangsservers</translation>
    </message>
    <message>
        <source>Outgoing security</source>
        <translation>Sicherheit des Postausgangsservers</translation>
    </message>
    <message>
        <source>&amp;Servers &lt;&lt;</source>
        <translation>&amp;Server &lt;&lt;</translation>
    </message>
    <message>
        <source>&amp;Servers &gt;&gt;</source>
        <translation>&amp;Server &gt;&gt;</translation>
    </message>
</context>
<context>
    <name>ArchiveReader</name>
    <message>
        <source>The archive &quot;%1&quot; is damaged: %2.</source>
        <translation>Das Archiv „%1“ ist beschädigt: %2.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not the last volume of a zip archive, or it is damaged: its end record is missing.</source>
        <translation>„%1“ ist nicht der letzte Teil eines ZIP-Archivs, oder er ist beschädigt: Sein Endeintrag fehlt.</translation>
    </message>
    <message>
        <source>bad Zip64 locator</source>
        <translation>fehlerhafter Zip64-Verweis auf den Endeintrag</translation>
    </message>
    <message>
        <source>the Zip64 end record is out of place</source>
        <translation>der Zip64-Endeintrag liegt an falscher Stelle</translation>
    </message>
    <message>
        <source>bad Zip64 end record</source>
        <translation>fehlerhafter Zip64-Endeintrag</translation>
    </message>
    <message>
        <source>the volume counts disagree</source>
        <translation>die Angaben zur Zahl der Teile widersprechen sich</translation>
    </message>
    <message>
        <source>bad end record</source>
        <translation>fehlerhafter Endeintrag</translation>
    </message>
    <message>
        <source>the central directory is out of place (a volume may be damaged)</source>
        <translation>das zentrale Verzeichnis liegt an falscher Stelle (womöglich ist ein Teil beschädigt)</translation>
    </message>
    <message>
        <source>bad central directory entry %1</source>
        <translation>fehlerhafter Eintrag %1 im zentralen Verzeichnis</translation>
    </message>
    <message>
        <source>bad Zip64 field in entry %1</source>
        <translation>fehlerhaftes Zip64-Feld in Eintrag %1</translation>
    </message>
    <message>
        <source>the central directory overruns its size</source>
        <translation>das zentrale Verzeichnis ist größer als angegeben</translation>
    </message>
    <message>
        <source>The archive holds the unsafe name &quot;%1&quot; (absolute, or leading out of the destination with &quot;..&quot;); nothing was extracted.</source>
        <translation>Das Archiv enthält den unsicheren Namen „%1“ (absolut, oder er führt mit „..“ aus dem Zielordner hinaus); es wurde nichts entpackt.</translation>
    </message>
    <message>
        <source>The archive&apos;s sizes add up beyond any disk (damaged or forged archive); nothing was extracted.</source>
        <translation>Die Größen im Archiv ergeben zusammen mehr, als auf irgendeinen Datenträger passt (beschädigtes oder gefälschtes Archiv); es wurde nichts entpackt.</translation>
    </message>
    <message>
        <source>Cannot create the folder &quot;%1&quot;.</source>
        <translation>Der Ordner „%1“ kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>Cannot extract &quot;%1&quot;: %2 Nothing was extracted.</source>
        <translation>„%1“ kann nicht entpackt werden: %2 Es wurde nichts entpackt.</translation>
    </message>
    <message>
        <source>it is encrypted.</source>
        <translation>der Eintrag ist verschlüsselt.</translation>
    </message>
    <message>
        <source>compression method %1 is not supported.</source>
        <translation>die Kompressionsmethode %1 wird nicht unterstützt.</translation>
    </message>
    <message>
        <source>its stored size does not match (damaged archive).</source>
        <translation>die gespeicherte Größe des Eintrags stimmt nicht (beschädigtes Archiv).</translation>
    </message>
    <message>
        <source>its data lies outside the volumes (a volume may be damaged or missing).</source>
        <translation>die Daten des Eintrags liegen außerhalb der Teile (womöglich ist ein Teil beschädigt oder fehlt).</translation>
    </message>
    <message>
        <source>its local header is damaged (in volume &quot;%1&quot;).</source>
        <translation>der lokale Kopf des Eintrags ist beschädigt (in Teil „%1“).</translation>
    </message>
    <message>
        <source>its data overruns the archive (damaged or forged sizes).</source>
        <translation>die Daten des Eintrags reichen über das Archiv hinaus (beschädigte oder gefälschte Größen).</translation>
    </message>
    <message>
        <source>The entries &quot;%1&quot; and &quot;%2&quot; of the archive overlap (damaged or forged archive); nothing was extracted.</source>
        <translation>Die Einträge „%1“ und „%2“ des Archivs überlappen sich (beschädigtes oder gefälschtes Archiv); es wurde nichts entpackt.</translation>
    </message>
    <message>
        <source>Not enough free disk space in &quot;%1&quot;: the archive holds %2 bytes, %3 are free, and %4 must stay free.</source>
        <translation>Nicht genug freier Speicherplatz in „%1“: Das Archiv enthält %2 Bytes, %3 sind frei, und %4 müssen frei bleiben.</translation>
    </message>
    <message>
        <source>Cannot create the folder &quot;%1&quot;: %2</source>
        <translation>Der Ordner „%1“ kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a symbolic link; nothing is extracted through it.</source>
        <translation>„%1“ ist ein symbolischer Link; durch ihn hindurch wird nichts entpackt.</translation>
    </message>
    <message>
        <source>Cannot create the folder &quot;%1&quot;: a file of that name exists.</source>
        <translation>Der Ordner „%1“ kann nicht angelegt werden: Es gibt bereits eine Datei dieses Namens.</translation>
    </message>
    <message>
        <source>Cannot extract &quot;%1&quot;: %2</source>
        <translation>„%1“ kann nicht entpackt werden: %2</translation>
    </message>
    <message>
        <source>%1 files of that name exist already.</source>
        <translation>es gibt bereits %1 Dateien dieses Namens.</translation>
    </message>
    <message>
        <source>the disk is full in the folder &quot;%1&quot;; nothing of the file was kept.</source>
        <translation>der Datenträger des Ordners „%1“ ist voll; von der Datei wurde nichts behalten.</translation>
    </message>
    <message>
        <source>out of memory.</source>
        <translation>nicht genug Arbeitsspeicher.</translation>
    </message>
    <message>
        <source>it grows past its announced size of %1 bytes (damaged or hostile archive).</source>
        <translation>der Eintrag wird größer als die angekündigten %1 Bytes (beschädigtes oder feindseliges Archiv).</translation>
    </message>
    <message>
        <source>Cancelled.</source>
        <translation>Abgebrochen.</translation>
    </message>
    <message>
        <source>its compressed data is damaged (in volume &quot;%1&quot;).</source>
        <translation>die komprimierten Daten des Eintrags sind beschädigt (in Teil „%1“).</translation>
    </message>
    <message>
        <source>its compressed data ends early (damaged archive).</source>
        <translation>die komprimierten Daten des Eintrags enden zu früh (beschädigtes Archiv).</translation>
    </message>
    <message>
        <source>it holds %1 bytes instead of %2 (damaged archive).</source>
        <translation>der Eintrag enthält %1 Bytes statt %2 (beschädigtes Archiv).</translation>
    </message>
    <message>
        <source>CRC error (damaged archive).</source>
        <translation>CRC-Fehler (beschädigtes Archiv).</translation>
    </message>
</context>
<context>
    <name>Certificates</name>
    <message>
        <source>the certificate is not issued for the host %1</source>
        <translation>das Zertifikat ist nicht für den Host %1 ausgestellt</translation>
    </message>
    <message>
        <source>the chain is not trusted (status %1)</source>
        <translation>der Zertifikatskette wird nicht vertraut (Status %1)</translation>
    </message>
    <message>
        <source>the key usage of the server certificate cannot be read</source>
        <translation>die Schlüsselverwendung des Serverzertifikats kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>the key usage of the server certificate allows neither signing nor key encipherment</source>
        <translation>die Schlüsselverwendung des Serverzertifikats erlaubt weder Signieren noch Schlüsselverschlüsselung</translation>
    </message>
    <message>
        <source>Certificate of %1 refused: %2</source>
        <translation>Zertifikat von %1 abgelehnt: %2</translation>
    </message>
    <message>
        <source>the server sent a certificate that cannot be read</source>
        <translation>der Server hat ein Zertifikat gesendet, das nicht gelesen werden kann</translation>
    </message>
    <message>
        <source>the server sent no certificate</source>
        <translation>der Server hat kein Zertifikat gesendet</translation>
    </message>
    <message>
        <source>the list of trusted authorities cannot be made</source>
        <translation>die Liste der vertrauenswürdigen Zertifizierungsstellen kann nicht erstellt werden</translation>
    </message>
    <message>
        <source>no host name to check the certificate against</source>
        <translation>kein Hostname, gegen den das Zertifikat geprüft werden kann</translation>
    </message>
    <message>
        <source>the chain cannot be verified: %1</source>
        <translation>die Zertifikatskette kann nicht überprüft werden: %1</translation>
    </message>
    <message>
        <source> (no certificate read from the CA file %1)</source>
        <translation> (aus der CA-Datei %1 wurde kein Zertifikat gelesen)</translation>
    </message>
</context>
<context>
    <name>ComponentLibrary</name>
    <message>
        <source>Unable to register %1</source>
        <translation>%1 kann nicht registriert werden</translation>
    </message>
</context>
<context>
    <name>ConfigStore</name>
    <message>
        <source>Cannot write the configuration file &quot;%1&quot;: %2</source>
        <translation>Die Konfigurationsdatei „%1“ kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Cannot read the configuration file &quot;%1&quot;: %2</source>
        <translation>Die Konfigurationsdatei „%1“ kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>keine reguläre Datei</translation>
    </message>
    <message>
        <source>the file is too large</source>
        <translation>die Datei ist zu groß</translation>
    </message>
</context>
<context>
    <name>DialogBase</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>DialogSupport</name>
    <message>
        <source>Choose the folder</source>
        <translation>Ordner auswählen</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Folder is empty.</source>
        <translation>Es ist kein Ordner angegeben.</translation>
    </message>
    <message>
        <source>Folder not exists or is inaccessible.</source>
        <translation>Den Ordner gibt es nicht, oder er ist nicht zugänglich.</translation>
    </message>
    <message>
        <source>Please specify a directory</source>
        <translation>Bitte geben Sie einen Ordner an</translation>
    </message>
</context>
<context>
    <name>DownloadDialog</name>
    <message>
        <source>Download...</source>
        <translation>Herunterladen...</translation>
    </message>
    <message>
        <source>Download &amp;to:</source>
        <translation>Herunterladen &amp;nach:</translation>
    </message>
</context>
<context>
    <name>DownloadExtraction</name>
    <message>
        <source>Volume %1 of %2 belongs to another answer than the first volume. Nothing of the download was saved.</source>
        <translation>Teil %1 von %2 gehört zu einer anderen Antwort als der erste Teil. Vom Download wurde nichts gespeichert.</translation>
    </message>
    <message>
        <source> Nothing of the download was saved.</source>
        <translation> Vom Download wurde nichts gespeichert.</translation>
    </message>
    <message>
        <source>Done: the files are in %1.</source>
        <translation>Fertig: Die Dateien liegen in %1.</translation>
    </message>
    <message>
        <source> A file of the same name was there already, so the new one was saved as %1.</source>
        <translation> Eine Datei gleichen Namens war bereits vorhanden, daher wurde die neue als %1 gespeichert.</translation>
    </message>
    <message>
        <source> Files of the same names were there already, so the new ones were saved as %1.</source>
        <translation> Dateien gleichen Namens waren bereits vorhanden, daher wurden die neuen als %1 gespeichert.</translation>
    </message>
    <message>
        <source>%1 more</source>
        <translation>%1 weitere</translation>
    </message>
</context>
<context>
    <name>Engine</name>
    <message>
        <source>the provider</source>
        <translation>der Anbieter</translation>
    </message>
    <message>
        <source>The tokens that %1 gave cannot be kept. Sign in again.</source>
        <translation>Die Tokens von %1 können nicht gespeichert werden. Melden Sie sich erneut an.</translation>
    </message>
</context>
<context>
    <name>ErrorDialog</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Details &gt;&gt;</source>
        <translation>Details &gt;&gt;</translation>
    </message>
    <message>
        <source>&lt;&lt; Details</source>
        <translation>&lt;&lt; Details</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
</context>
<context>
    <name>FriendDialog</name>
    <message>
        <source>New Friend</source>
        <translation>Neuer Freund</translation>
    </message>
    <message>
        <source>Key</source>
        <translation>Schlüssel</translation>
    </message>
    <message>
        <source>Key changed</source>
        <translation>Schlüssel geändert</translation>
    </message>
    <message>
        <source>&amp;Address:</source>
        <translation>&amp;Adresse:</translation>
    </message>
    <message>
        <source>&amp;Folder:</source>
        <translation>&amp;Ordner:</translation>
    </message>
    <message>
        <source>May open &amp;subfolders</source>
        <translation>Darf &amp;Unterordner öffnen</translation>
    </message>
    <message>
        <source>Address is empty.</source>
        <translation>Es ist keine Adresse angegeben.</translation>
    </message>
    <message>
        <source>User with the same Address is already exists.</source>
        <translation>Einen Freund mit dieser Adresse gibt es bereits.</translation>
    </message>
    <message>
        <source>A mail from %1 brought a different key while this window was open, so your decision on the key was not applied. Look at the key again.</source>
        <translation>Eine Mail von %1 brachte einen anderen Schlüssel, während dieses Fenster offen war, daher wurde Ihre Entscheidung über den Schlüssel nicht übernommen. Sehen Sie sich den Schlüssel noch einmal an.</translation>
    </message>
</context>
<context>
    <name>JobRows</name>
    <message>
        <source>Number</source>
        <translation>Nummer</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Betreff</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>Begonnen</translation>
    </message>
    <message>
        <source>Finished</source>
        <translation>Beendet</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Split</source>
        <translation>Teile</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Sending the request to %1.</source>
        <translation>Die Anfrage wird an %1 gesendet.</translation>
    </message>
    <message>
        <source>Progress: %1%</source>
        <translation>Fortschritt: %1%</translation>
    </message>
</context>
<context>
    <name>JobState</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Aktiv</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
</context>
<context>
    <name>KeyPanel</name>
    <message>
        <source>Safety number of the new key:</source>
        <translation>Sicherheitsnummer des neuen Schlüssels:</translation>
    </message>
    <message>
        <source>Accept the new key</source>
        <translation>Neuen Schlüssel annehmen</translation>
    </message>
    <message>
        <source>Keep the old key</source>
        <translation>Alten Schlüssel behalten</translation>
    </message>
    <message>
        <source>Verified</source>
        <translation>Überprüft</translation>
    </message>
    <message>
        <source>I compared the safety number with my friend, and both are the same</source>
        <translation>Ich habe die Sicherheitsnummer mit meinem Freund verglichen, und beide stimmen überein</translation>
    </message>
    <message>
        <source>Forget the key</source>
        <translation>Schlüssel vergessen</translation>
    </message>
    <message>
        <source>For a friend who reinstalled Kestro or started afresh: the next key that comes is trusted</source>
        <translation>Für einen Freund, der Kestro neu installiert oder neu begonnen hat: Dem nächsten Schlüssel, der kommt, wird vertraut</translation>
    </message>
    <message>
        <source>The key of the address shows here.</source>
        <translation>Hier wird der Schlüssel der Adresse angezeigt.</translation>
    </message>
    <message>
        <source>The key of %1 is forgotten when you press OK. The next key that comes from this address is trusted, and its requests in the older format are served again.</source>
        <translation>Der Schlüssel von %1 wird vergessen, wenn Sie auf OK klicken. Dem nächsten Schlüssel von dieser Adresse wird vertraut, und ihre Anfragen im älteren Format werden wieder beantwortet.</translation>
    </message>
    <message>
        <source>No key of %1 is known yet: it comes with the first mail from this address.</source>
        <translation>Von %1 ist noch kein Schlüssel bekannt: Er kommt mit der ersten Mail von dieser Adresse.</translation>
    </message>
    <message>
        <source>KEY CHANGED</source>
        <translation>SCHLÜSSEL GEÄNDERT</translation>
    </message>
    <message>
        <source>The new key of %1 is taken when you press OK. Compare its safety number with your friend, then tick Verified.</source>
        <translation>Der neue Schlüssel von %1 wird übernommen, wenn Sie auf OK klicken. Vergleichen Sie seine Sicherheitsnummer mit Ihrem Freund und setzen Sie dann das Häkchen bei „Überprüft“.</translation>
    </message>
    <message>
        <source>The old key of %1 is kept when you press OK, and the new one is dropped.</source>
        <translation>Der alte Schlüssel von %1 wird behalten, wenn Sie auf OK klicken, und der neue verworfen.</translation>
    </message>
    <message>
        <source>Verified: you compared the safety number with %1.</source>
        <translation>Überprüft: Sie haben die Sicherheitsnummer mit %1 verglichen.</translation>
    </message>
    <message>
        <source>Trusted: the first key that came from %1.</source>
        <translation>Vertraut: der erste Schlüssel, der von %1 kam.</translation>
    </message>
    <message>
        <source>Trusted since %1: the first key that came from %2.</source>
        <translation>Vertraut seit %1: der erste Schlüssel, der von %2 kam.</translation>
    </message>
    <message>
        <source>Not compared yet: read the safety number aloud with your friend, in person or on the phone, and tick Verified when both are the same.</source>
        <translation>Noch nicht verglichen: Lesen Sie die Sicherheitsnummer mit Ihrem Freund laut vor, persönlich oder am Telefon, und setzen Sie das Häkchen bei „Überprüft“, wenn beide übereinstimmen.</translation>
    </message>
    <message>
        <source>This friend sends private requests: a request in the older format from this address is refused until you forget the key.</source>
        <translation>Dieser Freund sendet private Anfragen: Eine Anfrage im älteren Format von dieser Adresse wird abgelehnt, bis Sie den Schlüssel vergessen.</translation>
    </message>
    <message>
        <source>Safety number of the key you trusted so far:</source>
        <translation>Sicherheitsnummer des Schlüssels, dem Sie bisher vertraut haben:</translation>
    </message>
    <message>
        <source>Safety number:</source>
        <translation>Sicherheitsnummer:</translation>
    </message>
    <message>
        <source>A mail from %1 came with a different key. Until you decide, requests from this address are refused.
If your friend reinstalled Kestro or started a new configuration, compare the new safety number with them (not by mail) and accept the new key. If not, someone else may be writing in their name: keep the old key.</source>
        <translation>Eine Mail von %1 kam mit einem anderen Schlüssel. Bis Sie entscheiden, werden Anfragen von dieser Adresse abgelehnt.
Wenn Ihr Freund Kestro neu installiert oder eine neue Konfiguration begonnen hat, vergleichen Sie die neue Sicherheitsnummer mit ihm (nicht per Mail) und nehmen Sie den neuen Schlüssel an. Wenn nicht, schreibt womöglich jemand anderes in seinem Namen: Behalten Sie den alten Schlüssel.</translation>
    </message>
    <message>
        <source>Forgotten on OK</source>
        <translation>Wird bei OK vergessen</translation>
    </message>
    <message>
        <source>Not known yet</source>
        <translation>Noch nicht bekannt</translation>
    </message>
    <message>
        <source>Trusted</source>
        <translation>Vertraut</translation>
    </message>
</context>
<context>
    <name>KeysDialog</name>
    <message>
        <source>Friends&apos; Keys</source>
        <translation>Schlüssel der Freunde</translation>
    </message>
    <message>
        <source>Your key: %1</source>
        <translation>Ihr Schlüssel: %1</translation>
    </message>
    <message>
        <source>none yet</source>
        <translation>noch keiner</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Kestro knows no key yet: a key comes with the first mail from an address.</source>
        <translation>Kestro kennt noch keinen Schlüssel: Ein Schlüssel kommt mit der ersten Mail von einer Adresse.</translation>
    </message>
    <message>
        <source>Key changed</source>
        <translation>Schlüssel geändert</translation>
    </message>
    <message>
        <source>Keys</source>
        <translation>Schlüssel</translation>
    </message>
    <message>
        <source>A mail brought a different key while this window was open, so no decision was applied. Look again at the key of: %1</source>
        <translation>Eine Mail brachte einen anderen Schlüssel, während dieses Fenster offen war, daher wurde keine Entscheidung übernommen. Sehen Sie sich den Schlüssel noch einmal an von: %1</translation>
    </message>
</context>
<context>
    <name>MailResult</name>
    <message>
        <source>Success.</source>
        <translation>Erfolgreich.</translation>
    </message>
    <message>
        <source>Connection refused or host unreachable.</source>
        <translation>Verbindung abgelehnt oder Host nicht erreichbar.</translation>
    </message>
    <message>
        <source>TLS handshake failed.</source>
        <translation>TLS-Handshake fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Server certificate not trusted or not issued for this host.</source>
        <translation>Dem Serverzertifikat wird nicht vertraut, oder es ist nicht für diesen Host ausgestellt.</translation>
    </message>
    <message>
        <source>The server refused the account name or password.</source>
        <translation>Der Server hat den Kontonamen oder das Passwort abgelehnt.</translation>
    </message>
    <message>
        <source>Mailbox not found.</source>
        <translation>Postfach nicht gefunden.</translation>
    </message>
    <message>
        <source>The server did not answer in time.</source>
        <translation>Der Server hat nicht rechtzeitig geantwortet.</translation>
    </message>
    <message>
        <source>Message refused by the server (too large or recipient unknown).</source>
        <translation>Nachricht vom Server abgelehnt (zu groß oder Empfänger unbekannt).</translation>
    </message>
    <message>
        <source>Protocol error: unexpected answer from the server.</source>
        <translation>Protokollfehler: unerwartete Antwort des Servers.</translation>
    </message>
    <message>
        <source>Invalid mail address: exactly one address without line breaks is required.</source>
        <translation>Ungültige Mailadresse: Genau eine Adresse ohne Zeilenumbrüche ist erforderlich.</translation>
    </message>
    <message>
        <source>Not connected.</source>
        <translation>Nicht verbunden.</translation>
    </message>
    <message>
        <source>No such message.</source>
        <translation>Diese Nachricht gibt es nicht.</translation>
    </message>
    <message>
        <source>A local file could not be read or written.</source>
        <translation>Eine lokale Datei konnte nicht gelesen oder geschrieben werden.</translation>
    </message>
    <message>
        <source>Cancelled: the program is closing.</source>
        <translation>Abgebrochen: Das Programm wird beendet.</translation>
    </message>
    <message>
        <source>The connection to the server was lost.</source>
        <translation>Die Verbindung zum Server wurde unterbrochen.</translation>
    </message>
    <message>
        <source>Not enough free disk space.</source>
        <translation>Nicht genug freier Speicherplatz.</translation>
    </message>
    <message>
        <source>The mail nests or splits its parts beyond the limits; it was not read.</source>
        <translation>Die Mail verschachtelt oder teilt ihre Teile über die Grenzen hinaus; sie wurde nicht gelesen.</translation>
    </message>
    <message>
        <source>The server does not offer STARTTLS, so the login was not sent. Choose tls if the server takes TLS from the start.</source>
        <translation>Der Server bietet kein STARTTLS an, daher wurde die Anmeldung nicht gesendet. Wählen Sie tls, wenn der Server TLS von Anfang an erwartet.</translation>
    </message>
    <message>
        <source>A login without TLS is allowed only to a server on this computer (loopback): choose tls or starttls.</source>
        <translation>Eine Anmeldung ohne TLS ist nur bei einem Server auf diesem Computer (Loopback) erlaubt: Wählen Sie tls oder starttls.</translation>
    </message>
    <message>
        <source>The server refused the message as too large.</source>
        <translation>Der Server hat die Nachricht als zu groß abgelehnt.</translation>
    </message>
    <message>
        <source>The connection was refused: unsecured data followed the server&apos;s answer to STARTTLS (someone on the network may be tampering with it). No login was sent.</source>
        <translation>Die Verbindung wurde abgelehnt: Auf die Antwort des Servers auf STARTTLS folgten ungesicherte Daten (jemand im Netzwerk manipuliert sie womöglich). Es wurde keine Anmeldung gesendet.</translation>
    </message>
    <message>
        <source>Internal error of the mail library.</source>
        <translation>Interner Fehler der Mail-Bibliothek.</translation>
    </message>
    <message>
        <source>The server name is not known.</source>
        <translation>Der Servername ist nicht bekannt.</translation>
    </message>
    <message>
        <source>Unknown mail error %1.</source>
        <translation>Unbekannter Mailfehler %1.</translation>
    </message>
    <message>
        <source>The server refused the message as too large: it takes mails of at most %1.</source>
        <translation>Der Server hat die Nachricht als zu groß abgelehnt: Er nimmt Mails von höchstens %1 an.</translation>
    </message>
    <message>
        <source>(no server set)</source>
        <translation>(kein Server eingestellt)</translation>
    </message>
    <message>
        <source> (the server said: %1)</source>
        <translation> (der Server meldete: %1)</translation>
    </message>
    <message>
        <source>Check your connection, or try again later.</source>
        <translation>Prüfen Sie Ihre Verbindung oder versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>The mail server %1 cannot be reached. %2</source>
        <translation>Der Mailserver %1 ist nicht erreichbar. %2</translation>
    </message>
    <message>
        <source>The connection to the mail server %1 was lost. %2</source>
        <translation>Die Verbindung zum Mailserver %1 wurde unterbrochen. %2</translation>
    </message>
    <message>
        <source>The mail server %1 does not exist: no computer of that name is known. Check the server name in the account settings.</source>
        <translation>Den Mailserver %1 gibt es nicht: Kein Computer dieses Namens ist bekannt. Prüfen Sie den Servernamen in den Kontoeinstellungen.</translation>
    </message>
    <message>
        <source>your account</source>
        <translation>Ihr Konto</translation>
    </message>
    <message>
        <source>The server %1 refused the login for %2. Check your password.</source>
        <translation>Der Server %1 hat die Anmeldung für %2 abgelehnt. Prüfen Sie Ihr Passwort.</translation>
    </message>
    <message>
        <source>The server %1 refused the login for %2: %3. Check your password.</source>
        <translation>Der Server %1 hat die Anmeldung für %2 abgelehnt: %3. Prüfen Sie Ihr Passwort.</translation>
    </message>
    <message>
        <source>The mail server %1 showed a certificate that is not trusted or not issued for that name. Check the server name in the account settings.</source>
        <translation>Der Mailserver %1 hat ein Zertifikat vorgelegt, dem nicht vertraut wird oder das nicht für diesen Namen ausgestellt ist. Prüfen Sie den Servernamen in den Kontoeinstellungen.</translation>
    </message>
    <message>
        <source>No secure connection could be made with the mail server %1. Check its port and security in the account settings.</source>
        <translation>Mit dem Mailserver %1 konnte keine sichere Verbindung hergestellt werden. Prüfen Sie Port und Sicherheit in den Kontoeinstellungen.</translation>
    </message>
    <message>
        <source>The mail server %1 does not offer STARTTLS, so the login was not sent. Choose tls in the account settings if the server takes TLS from the start.</source>
        <translation>Der Mailserver %1 bietet kein STARTTLS an, daher wurde die Anmeldung nicht gesendet. Wählen Sie in den Kontoeinstellungen tls, wenn der Server TLS von Anfang an erwartet.</translation>
    </message>
    <message>
        <source>A connection without TLS goes only to a server on this computer, not to %1: choose tls or starttls in the account settings.</source>
        <translation>Eine Verbindung ohne TLS ist nur zu einem Server auf diesem Computer möglich, nicht zu %1: Wählen Sie in den Kontoeinstellungen tls oder starttls.</translation>
    </message>
    <message>
        <source>The connection to the mail server %1 was refused: unsecured data came before TLS, so someone on the network may be tampering with it. No login was sent.</source>
        <translation>Die Verbindung zum Mailserver %1 wurde abgelehnt: Vor TLS kamen ungesicherte Daten, womöglich manipuliert jemand im Netzwerk die Verbindung. Es wurde keine Anmeldung gesendet.</translation>
    </message>
    <message>
        <source>The mail server %1 has no mailbox folder of the name in the options.</source>
        <translation>Der Mailserver %1 hat keinen Postfachordner mit dem Namen aus den Einstellungen.</translation>
    </message>
    <message>
        <source>The address %1 does not exist%2.</source>
        <translation>Die Adresse %1 gibt es nicht%2.</translation>
    </message>
    <message>
        <source>The mail server %1 refused mail to %2%3.</source>
        <translation>Der Mailserver %1 hat die Mail an %2 abgelehnt%3.</translation>
    </message>
    <message>
        <source>The mail server %1 refused the mail%2.</source>
        <translation>Der Mailserver %1 hat die Mail abgelehnt%2.</translation>
    </message>
    <message>
        <source>The mail session with %1 failed: %2</source>
        <translation>Die Mailsitzung mit %1 ist fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>Error code: %1 (%2)</source>
        <translation>Fehlercode: %1 (%2)</translation>
    </message>
    <message>
        <source>The server said: %1</source>
        <translation>Der Server meldete: %1</translation>
    </message>
</context>
<context>
    <name>MailSession</name>
    <message>
        <source> Failed check: %1.</source>
        <translation> Fehlgeschlagene Prüfung: %1.</translation>
    </message>
</context>
<context>
    <name>MailboxPoller</name>
    <message>
        <source>%1 Folder: &quot;%2&quot;. The mail stays on the server; the next pass tries again.</source>
        <translation>%1 Ordner: „%2“. Die Mail bleibt auf dem Server; der nächste Durchgang versucht es erneut.</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Kestro %1</source>
        <translation>Kestro %1</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>&amp;Download</source>
        <translation>Herunter&amp;laden</translation>
    </message>
    <message>
        <source>Download the selected files and folders</source>
        <translation>Die ausgewählten Dateien und Ordner herunterladen</translation>
    </message>
    <message>
        <source>&amp;Online</source>
        <translation>&amp;Online</translation>
    </message>
    <message>
        <source>Start Kestro</source>
        <translation>Kestro starten</translation>
    </message>
    <message>
        <source>Stop Kestro</source>
        <translation>Kestro anhalten</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>Los</translation>
    </message>
    <message>
        <source>Ask for the listing of this address</source>
        <translation>Die Dateiliste dieser Adresse anfragen</translation>
    </message>
    <message>
        <source>&amp;Exit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Exit Kestro</source>
        <translation>Kestro beenden</translation>
    </message>
    <message>
        <source>&amp;State</source>
        <translation>&amp;Zustand</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>St&amp;op</source>
        <translation>A&amp;nhalten</translation>
    </message>
    <message>
        <source>Stop this request: stop waiting for its answer</source>
        <translation>Diese Anfrage anhalten: nicht länger auf ihre Antwort warten</translation>
    </message>
    <message>
        <source>&amp;Properties...</source>
        <translation>E&amp;igenschaften...</translation>
    </message>
    <message>
        <source>Details of this request</source>
        <translation>Details dieser Anfrage</translation>
    </message>
    <message>
        <source>Remove &amp;All</source>
        <translation>&amp;Alle entfernen</translation>
    </message>
    <message>
        <source>Remove the requests that have ended from the list</source>
        <translation>Die beendeten Anfragen aus der Liste entfernen</translation>
    </message>
    <message>
        <source>Online &amp;Help</source>
        <translation>Online-&amp;Hilfe</translation>
    </message>
    <message>
        <source>Kestro online help</source>
        <translation>Online-Hilfe zu Kestro</translation>
    </message>
    <message>
        <source>&amp;About...</source>
        <translation>Ü&amp;ber...</translation>
    </message>
    <message>
        <source>About Kestro</source>
        <translation>Über Kestro</translation>
    </message>
    <message>
        <source>&amp;Share...</source>
        <translation>&amp;Freigabe...</translation>
    </message>
    <message>
        <source>Shared Folders</source>
        <translation>Freigegebene Ordner</translation>
    </message>
    <message>
        <source>Friends&apos; &amp;Keys...</source>
        <translation>&amp;Schlüssel der Freunde...</translation>
    </message>
    <message>
        <source>The keys of friends: compare, verify, accept a changed key</source>
        <translation>Die Schlüssel der Freunde: vergleichen, überprüfen, einen geänderten Schlüssel annehmen</translation>
    </message>
    <message>
        <source>&amp;Options...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Show</source>
        <translation>&amp;Anzeigen</translation>
    </message>
    <message>
        <source>&amp;Config...</source>
        <translation>E&amp;inrichtung...</translation>
    </message>
    <message>
        <source>gMail Configuration</source>
        <translation>GMail-Einrichtung</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Remove the selected request from the list</source>
        <translation>Die ausgewählte Anfrage aus der Liste entfernen</translation>
    </message>
    <message>
        <source>R&amp;efresh</source>
        <translation>Akt&amp;ualisieren</translation>
    </message>
    <message>
        <source>Ask again</source>
        <translation>Erneut anfragen</translation>
    </message>
    <message>
        <source>Ope&amp;n Folder</source>
        <translation>Ordner ö&amp;ffnen</translation>
    </message>
    <message>
        <source>Open the folder the files were saved in</source>
        <translation>Den Ordner öffnen, in dem die Dateien gespeichert wurden</translation>
    </message>
    <message>
        <source>Home &amp;Page</source>
        <translation>Home&amp;page</translation>
    </message>
    <message>
        <source>Kestro home page</source>
        <translation>Kestro-Homepage</translation>
    </message>
    <message>
        <source>&amp;Address</source>
        <translation>&amp;Adresse</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Requests</source>
        <translation>Anfragen</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Freigegeben</translation>
    </message>
    <message>
        <source>What your friends asked of you, and how it went</source>
        <translation>Was Ihre Freunde bei Ihnen angefragt haben, und wie es ausging</translation>
    </message>
    <message>
        <source>Online (push)</source>
        <translation>Online (Push)</translation>
    </message>
    <message>
        <source>&amp;Change Status</source>
        <translation>&amp;Status ändern</translation>
    </message>
    <message>
        <source>Change Status</source>
        <translation>Status ändern</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>E&amp;xtras</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Show Kestro</source>
        <translation>Kestro &amp;anzeigen</translation>
    </message>
    <message>
        <source>Kestro</source>
        <translation>Kestro</translation>
    </message>
    <message>
        <source>1 request is still running. Exit anyway?</source>
        <translation>1 Anfrage läuft noch. Trotzdem beenden?</translation>
    </message>
    <message>
        <source>%1 requests are still running. Exit anyway?</source>
        <translation>%1 Anfragen laufen noch. Trotzdem beenden?</translation>
    </message>
    <message>
        <source>The download from %1 is done.</source>
        <translation>Der Download von %1 ist fertig.</translation>
    </message>
    <message>
        <source>The listing from %1 has arrived.</source>
        <translation>Die Dateiliste von %1 ist eingetroffen.</translation>
    </message>
    <message>
        <source>The download from %1 failed.</source>
        <translation>Der Download von %1 ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The list request to %1 failed.</source>
        <translation>Die Listenanfrage an %1 ist fehlgeschlagen.</translation>
    </message>
    <message>
        <source>The download from %1 failed: %2</source>
        <translation>Der Download von %1 ist fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>The list request to %1 failed: %2</source>
        <translation>Die Listenanfrage an %1 ist fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>Go offline</source>
        <translation>Offline gehen</translation>
    </message>
    <message>
        <source>Go online</source>
        <translation>Online gehen</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>Online, but the mailbox could not be checked at %1: %2 Kestro tries again every %3.</source>
        <translation>Online, aber das Postfach konnte um %1 nicht geprüft werden: %2 Kestro versucht es alle %3 erneut.</translation>
    </message>
    <message>
        <source>Online: the account works; new mail is pushed, and Kestro checks the mailbox every %1 as well.</source>
        <translation>Online: Das Konto funktioniert; neue Mail kommt per Push, und Kestro prüft das Postfach außerdem alle %1.</translation>
    </message>
    <message>
        <source>Online: the account works; Kestro checks the mailbox every %1.</source>
        <translation>Online: Das Konto funktioniert; Kestro prüft das Postfach alle %1.</translation>
    </message>
    <message>
        <source>Offline.</source>
        <translation>Offline.</translation>
    </message>
    <message>
        <source>Offline: %1</source>
        <translation>Offline: %1</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>The folder %1 is not there any more.</source>
        <translation>Den Ordner %1 gibt es nicht mehr.</translation>
    </message>
    <message>
        <source>Up to %1</source>
        <translation>Hinauf zu %1</translation>
    </message>
    <message>
        <source>Online...</source>
        <translation>Online...</translation>
    </message>
    <message>
        <source>Offline...</source>
        <translation>Offline...</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>O&amp;ffline</source>
        <translation>O&amp;ffline</translation>
    </message>
</context>
<context>
    <name>NamedSemaphore</name>
    <message>
        <source>The folder of the cross-process slots %1 %2; Kestro does not use it. Remove it, or set XDG_RUNTIME_DIR to a folder of your own.</source>
        <translation>Der Ordner für die prozessübergreifenden Plätze %1 %2; Kestro verwendet ihn nicht. Entfernen Sie ihn oder setzen Sie XDG_RUNTIME_DIR auf einen eigenen Ordner.</translation>
    </message>
    <message>
        <source>No folder for the cross-process slots.</source>
        <translation>Kein Ordner für die prozessübergreifenden Plätze.</translation>
    </message>
    <message>
        <source>cannot be created (%1)</source>
        <translation>kann nicht angelegt werden (%1)</translation>
    </message>
    <message>
        <source>is no folder, or a symbolic link</source>
        <translation>ist kein Ordner oder ein symbolischer Link</translation>
    </message>
    <message>
        <source>cannot be examined</source>
        <translation>kann nicht untersucht werden</translation>
    </message>
    <message>
        <source>belongs to another user (uid %1)</source>
        <translation>gehört einem anderen Benutzer (UID %1)</translation>
    </message>
    <message>
        <source>cannot be closed to other users</source>
        <translation>kann nicht für andere Benutzer gesperrt werden</translation>
    </message>
</context>
<context>
    <name>OAuth2</name>
    <message>
        <source>the token address is not a valid URL</source>
        <translation>die Token-Adresse ist keine gültige URL</translation>
    </message>
    <message>
        <source>the token address %1 is not an https address</source>
        <translation>die Token-Adresse %1 ist keine https-Adresse</translation>
    </message>
    <message>
        <source>The answer of %1 was larger than 64 KB.</source>
        <translation>Die Antwort von %1 war größer als 64 KB.</translation>
    </message>
    <message>
        <source>%1 refused the token request: %2%3</source>
        <translation>%1 hat die Token-Anfrage abgelehnt: %2%3</translation>
    </message>
    <message>
        <source>%1 could not be reached: %2</source>
        <translation>%1 ist nicht erreichbar: %2</translation>
    </message>
    <message>
        <source>%1 gave no access token (HTTP %2).</source>
        <translation>%1 hat kein Zugriffstoken geliefert (HTTP %2).</translation>
    </message>
    <message>
        <source>The sign-in with %1 cannot be renewed: %2.</source>
        <translation>Die Anmeldung bei %1 kann nicht erneuert werden: %2.</translation>
    </message>
    <message>
        <source>%1 gave no refresh token.</source>
        <translation>%1 hat kein Aktualisierungstoken geliefert.</translation>
    </message>
    <message>
        <source>The sign-in with %1 is not set up (its addresses or the client id are missing).</source>
        <translation>Die Anmeldung bei %1 ist nicht eingerichtet (ihre Adressen oder die Client-ID fehlen).</translation>
    </message>
    <message>
        <source>The sign-in with %1 cannot be used: %2.</source>
        <translation>Die Anmeldung bei %1 kann nicht verwendet werden: %2.</translation>
    </message>
    <message>
        <source>No random numbers could be had for the sign-in.</source>
        <translation>Für die Anmeldung waren keine Zufallszahlen zu bekommen.</translation>
    </message>
    <message>
        <source>The sign-in cannot wait for the browser: %1</source>
        <translation>Die Anmeldung kann nicht auf den Browser warten: %1</translation>
    </message>
    <message>
        <source>The sign-in with %1 took too long and was given up.</source>
        <translation>Die Anmeldung bei %1 hat zu lange gedauert und wurde aufgegeben.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>Die Anmeldung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>This request is too large.</source>
        <translation>Diese Anfrage ist zu groß.</translation>
    </message>
    <message>
        <source>Kestro waits for the answer of a sign-in here, and understands no other request.</source>
        <translation>Kestro wartet hier auf die Antwort einer Anmeldung und versteht keine andere Anfrage.</translation>
    </message>
    <message>
        <source>Not found.</source>
        <translation>Nicht gefunden.</translation>
    </message>
    <message>
        <source>This answer does not belong to the sign-in that Kestro waits for.</source>
        <translation>Diese Antwort gehört nicht zu der Anmeldung, auf die Kestro wartet.</translation>
    </message>
    <message>
        <source>The sign-in was not completed. You can close this window and return to Kestro.</source>
        <translation>Die Anmeldung wurde nicht abgeschlossen. Sie können dieses Fenster schließen und zu Kestro zurückkehren.</translation>
    </message>
    <message>
        <source>%1 sent no authorization code.</source>
        <translation>%1 hat keinen Autorisierungscode gesendet.</translation>
    </message>
    <message>
        <source>%1 did not complete the sign-in: %2%3</source>
        <translation>%1 hat die Anmeldung nicht abgeschlossen: %2%3</translation>
    </message>
    <message>
        <source>You can close this window and return to Kestro.</source>
        <translation>Sie können dieses Fenster schließen und zu Kestro zurückkehren.</translation>
    </message>
    <message>
        <source>The sign-in with %1 has ended. Sign in again.</source>
        <translation>Die Anmeldung bei %1 ist abgelaufen. Melden Sie sich erneut an.</translation>
    </message>
    <message>
        <source>The access token could not be renewed (see the program&apos;s log).</source>
        <translation>Das Zugriffstoken konnte nicht erneuert werden (siehe Protokoll des Programms).</translation>
    </message>
</context>
<context>
    <name>OptionsDialog</name>
    <message>
        <source>Options</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Nachrichten</translation>
    </message>
    <message>
        <source>Startup settings</source>
        <translation>Starteinstellungen</translation>
    </message>
    <message>
        <source>Download settings</source>
        <translation>Download-Einstellungen</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>Send / Receive</source>
        <translation>Senden / Empfangen</translation>
    </message>
    <message>
        <source>Attachments</source>
        <translation>Anhänge</translation>
    </message>
    <message>
        <source>NOTE: The volume size can range from 1 MB to 25 MB.</source>
        <translation>HINWEIS: Die Teilgröße kann zwischen 1 MB und 25 MB liegen.</translation>
    </message>
    <message>
        <source>Store</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Fastest</source>
        <translation>Am schnellsten</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>Schnell</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>Gut</translation>
    </message>
    <message>
        <source>Best</source>
        <translation>Am besten</translation>
    </message>
    <message>
        <source>Pages</source>
        <translation>Seiten</translation>
    </message>
    <message>
        <source>General Options</source>
        <translation>Allgemeine Einstellungen</translation>
    </message>
    <message>
        <source>&amp;Run Kestro at System start-up</source>
        <translation>Kestro beim &amp;Systemstart ausführen</translation>
    </message>
    <message>
        <source>Run Kestro &amp;minimized as a System Tray Icon</source>
        <translation>Kestro &amp;minimiert als Symbol im Systembereich ausführen</translation>
    </message>
    <message>
        <source>&amp;Go online when Kestro starts</source>
        <translation>Beim Start von Kestro &amp;online gehen</translation>
    </message>
    <message>
        <source>Download &amp;folder:</source>
        <translation>Download-Or&amp;dner:</translation>
    </message>
    <message>
        <source>Download &amp;timeout:</source>
        <translation>&amp;Zeitlimit für Downloads:</translation>
    </message>
    <message>
        <source>Message Options</source>
        <translation>Nachrichteneinstellungen</translation>
    </message>
    <message>
        <source>&amp;Check for new messages every</source>
        <translation>Auf neue Nachrichten &amp;prüfen alle</translation>
    </message>
    <message>
        <source>Compression &amp;method:</source>
        <translation>&amp;Kompressionsmethode:</translation>
    </message>
    <message>
        <source>&amp;Volume size, bytes:</source>
        <translation>&amp;Teilgröße in Bytes:</translation>
    </message>
</context>
<context>
    <name>PeerExchange</name>
    <message>
        <source>Local Address is empty.</source>
        <translation>Die eigene Adresse ist leer.</translation>
    </message>
    <message>
        <source>Remote Address is empty.</source>
        <translation>Die Adresse des Freundes ist leer.</translation>
    </message>
    <message>
        <source>Remote Address is not a valid mail address.</source>
        <translation>Die Adresse des Freundes ist keine gültige Mailadresse.</translation>
    </message>
    <message>
        <source>Local Address is not a valid mail address.</source>
        <translation>Die eigene Adresse ist keine gültige Mailadresse.</translation>
    </message>
    <message>
        <source>Waiting for its turn to go out.</source>
        <translation>Wartet, bis sie an der Reihe ist.</translation>
    </message>
    <message>
        <source>Waiting until %1 has answered the requests before it.</source>
        <translation>Wartet, bis %1 die vorherigen Anfragen beantwortet hat.</translation>
    </message>
    <message>
        <source>Waiting: %1 requests are under way; this one goes out when one of them ends.</source>
        <translation>Wartet: %1 Anfragen laufen; diese geht hinaus, sobald eine davon endet.</translation>
    </message>
    <message>
        <source>Nothing was sent: the key of %1 has changed since their earlier mails. Compare the safety number with them, then accept or keep the key in Tools &gt; Friends&apos; Keys.</source>
        <translation>Es wurde nichts gesendet: Der Schlüssel von %1 hat sich seit den früheren Mails geändert. Vergleichen Sie die Sicherheitsnummer miteinander und nehmen Sie dann unter Extras &gt; Schlüssel der Freunde den Schlüssel an oder behalten Sie den alten.</translation>
    </message>
    <message>
        <source>Sending the request to %1.</source>
        <translation>Die Anfrage wird an %1 gesendet.</translation>
    </message>
    <message>
        <source>Stopped; an answer that comes later is not taken.</source>
        <translation>Angehalten; eine später eintreffende Antwort wird nicht angenommen.</translation>
    </message>
    <message>
        <source>No answer from %1 yet (asked %2 ago).</source>
        <translation>Noch keine Antwort von %1 (angefragt vor %2).</translation>
    </message>
</context>
<context>
    <name>PrivateFormat</name>
    <message>
        <source>%1 could not be written: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Volume %1 of %2 failed its check: it was changed on the way or belongs to another download.</source>
        <translation>Teil %1 von %2 hat die Prüfung nicht bestanden: Er wurde unterwegs verändert oder gehört zu einem anderen Download.</translation>
    </message>
    <message>
        <source>%1 could not be read: %2</source>
        <translation>%1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 could not be opened: the cipher is not available.</source>
        <translation>%1 konnte nicht geöffnet werden: Die Verschlüsselung ist nicht verfügbar.</translation>
    </message>
</context>
<context>
    <name>PropertiesDialog</name>
    <message>
        <source>Properties</source>
        <translation>Eigenschaften</translation>
    </message>
    <message>
        <source>Thread ID:</source>
        <translation>Auftrags-ID:</translation>
    </message>
    <message>
        <source>State:</source>
        <translation>Zustand:</translation>
    </message>
    <message>
        <source>Started:</source>
        <translation>Begonnen:</translation>
    </message>
    <message>
        <source>Finished:</source>
        <translation>Beendet:</translation>
    </message>
    <message>
        <source>Action:</source>
        <translation>Aktion:</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Adresse:</translation>
    </message>
    <message>
        <source>Subject:</source>
        <translation>Betreff:</translation>
    </message>
    <message>
        <source>Text:</source>
        <translation>Text:</translation>
    </message>
    <message>
        <source>Thread %1</source>
        <translation>Auftrag %1</translation>
    </message>
</context>
<context>
    <name>Providers</name>
    <message>
        <source>%1 asks mail programs for an app password: create one in the security settings of your %1 account and type it here instead of your usual password.</source>
        <translation>%1 verlangt von Mailprogrammen ein App-Passwort: Erstellen Sie eines in den Sicherheitseinstellungen Ihres %1-Kontos und geben Sie es hier statt Ihres üblichen Passworts ein.</translation>
    </message>
    <message>
        <source>%1 accepts only OAuth2 logins from mail programs, and this installation of Kestro is not registered with %1 for them: this account cannot be used with it.</source>
        <translation>%1 nimmt von Mailprogrammen nur OAuth2-Anmeldungen an, und diese Kestro-Installation ist dafür nicht bei %1 registriert: Dieses Konto kann damit nicht verwendet werden.</translation>
    </message>
    <message>
        <source>Turn on POP3 and IMAP access in the settings of your %1 account first.</source>
        <translation>Schalten Sie zuerst den POP3- und IMAP-Zugriff in den Einstellungen Ihres %1-Kontos ein.</translation>
    </message>
    <message>
        <source>%1 offers IMAP only, and asks mail programs for an app password: create one in the settings of your Apple account and type it here instead of your usual password.</source>
        <translation>%1 bietet nur IMAP an und verlangt von Mailprogrammen ein App-Passwort: Erstellen Sie eines in den Einstellungen Ihres Apple-Kontos und geben Sie es hier statt Ihres üblichen Passworts ein.</translation>
    </message>
    <message>
        <source>%1 Configuration</source>
        <translation>%1-Einrichtung</translation>
    </message>
    <message>
        <source>Mail Account Configuration</source>
        <translation>Einrichtung des Mailkontos</translation>
    </message>
</context>
<context>
    <name>ReplyHandler</name>
    <message>
        <source>%1 has not shared a folder with you.</source>
        <translation>%1 hat keinen Ordner für Sie freigegeben.</translation>
    </message>
    <message>
        <source>%1 could not read your request: check that they added you under the address you send from.</source>
        <translation>%1 konnte Ihre Anfrage nicht lesen: Prüfen Sie, ob Sie dort unter der Adresse eingetragen sind, von der Sie senden.</translation>
    </message>
    <message>
        <source>%1 did not allow you to open subfolders.</source>
        <translation>%1 hat Ihnen das Öffnen von Unterordnern nicht erlaubt.</translation>
    </message>
    <message>
        <source>%1 cannot share that folder: it does not exist or cannot be read.</source>
        <translation>%1 kann diesen Ordner nicht freigeben: Er existiert nicht oder kann nicht gelesen werden.</translation>
    </message>
    <message>
        <source>%1 has none of the files you asked for.</source>
        <translation>%1 hat keine der angefragten Dateien.</translation>
    </message>
    <message>
        <source>%1 does not take requests under your key: it is not the one their Kestro learned from your earlier mails. Compare the safety number with them; they accept your key in their Tools &gt; Friends&apos; Keys.</source>
        <translation>%1 nimmt keine Anfragen unter Ihrem Schlüssel an: Es ist nicht der, den das dortige Kestro aus Ihren früheren Mails kennt. Vergleichen Sie die Sicherheitsnummer miteinander; Ihr Schlüssel wird dort unter Extras &gt; Schlüssel der Freunde angenommen.</translation>
    </message>
    <message>
        <source>%1 takes only private requests from you, and this one could not be sealed. Your Kestro knows their key now: send the request again.</source>
        <translation>%1 nimmt von Ihnen nur private Anfragen an, und diese konnte nicht versiegelt werden. Ihr Kestro kennt den Schlüssel jetzt: Senden Sie die Anfrage erneut.</translation>
    </message>
    <message>
        <source>%1 could not answer: %2</source>
        <translation>%1 konnte nicht antworten: %2</translation>
    </message>
    <message>
        <source>The answer of %1 came under a key other than the one learned from their earlier mails, so nothing of it was taken. Compare the safety number with them, then accept or keep the key in Tools &gt; Friends&apos; Keys.</source>
        <translation>Die Antwort von %1 kam unter einem anderen Schlüssel als dem aus den früheren Mails bekannten, daher wurde nichts davon angenommen. Vergleichen Sie die Sicherheitsnummer miteinander und nehmen Sie dann unter Extras &gt; Schlüssel der Freunde den Schlüssel an oder behalten Sie den alten.</translation>
    </message>
    <message>
        <source>An answer from %1 failed its check: it was changed on the way or belongs to another request. Nothing of it was saved.</source>
        <translation>Eine Antwort von %1 hat die Prüfung nicht bestanden: Sie wurde unterwegs verändert oder gehört zu einer anderen Anfrage. Nichts davon wurde gespeichert.</translation>
    </message>
    <message>
        <source>the server gave no reason.</source>
        <translation>der Server hat keinen Grund genannt.</translation>
    </message>
    <message>
        <source>The mail to %1 could not be delivered: %2</source>
        <translation>Die Mail an %1 konnte nicht zugestellt werden: %2</translation>
    </message>
    <message>
        <source>Volume %1 of %2 failed its check: it was changed on the way or belongs to another download. Nothing of the download was saved.</source>
        <translation>Teil %1 von %2 hat die Prüfung nicht bestanden: Er wurde unterwegs verändert oder gehört zu einem anderen Download. Vom Download wurde nichts gespeichert.</translation>
    </message>
    <message>
        <source>All %1 volumes received; unpacking.</source>
        <translation>Alle %1 Teile empfangen; wird entpackt.</translation>
    </message>
</context>
<context>
    <name>RequestThread</name>
    <message>
        <source>The request could not be sent.</source>
        <translation>Die Anfrage konnte nicht gesendet werden.</translation>
    </message>
    <message>
        <source>Sent; waiting for the answer from %1.</source>
        <translation>Gesendet; wartet auf die Antwort von %1.</translation>
    </message>
</context>
<context>
    <name>Secrets</name>
    <message>
        <source>the password of %1</source>
        <translation>das Passwort von %1</translation>
    </message>
    <message>
        <source>the outgoing password of %1</source>
        <translation>das Postausgangspasswort von %1</translation>
    </message>
    <message>
        <source>the sign-in tokens of %1</source>
        <translation>die Anmelde-Tokens von %1</translation>
    </message>
    <message>
        <source>the identity key of the configuration %2</source>
        <translation>den Identitätsschlüssel der Konfiguration %2</translation>
    </message>
    <message>
        <source>the account</source>
        <translation>das Konto</translation>
    </message>
    <message>
        <source>a secret of %1</source>
        <translation>ein Geheimnis von %1</translation>
    </message>
    <message>
        <source>Unlock the keyring and try again.</source>
        <translation>Entsperren Sie den Schlüsselbund und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Unlock the keyring, or enter the password again.</source>
        <translation>Entsperren Sie den Schlüsselbund oder geben Sie das Passwort erneut ein.</translation>
    </message>
    <message>
        <source>The keyring did not give Kestro %1: %2. %3</source>
        <translation>Der Schlüsselbund hat Kestro %1 nicht herausgegeben: %2. %3</translation>
    </message>
    <message>
        <source>The installation keeps no secrets in a keyring (KEYRING=0): the password is kept in the configuration file %1, encrypted only with the program&apos;s own key.</source>
        <translation>Diese Installation bewahrt keine Geheimnisse in einem Schlüsselbund auf (KEYRING=0): Das Passwort steht in der Konfigurationsdatei %1, nur mit dem programmeigenen Schlüssel verschlüsselt.</translation>
    </message>
    <message>
        <source>No keyring answered: the password is kept in the configuration file %1, encrypted only with the program&apos;s own key. Install a keyring (GNOME Keyring, KWallet, KeePassXC) to keep it safe.</source>
        <translation>Kein Schlüsselbund hat geantwortet: Das Passwort steht in der Konfigurationsdatei %1, nur mit dem programmeigenen Schlüssel verschlüsselt. Installieren Sie einen Schlüsselbund (GNOME Keyring, KWallet, KeePassXC), um es sicher aufzubewahren.</translation>
    </message>
</context>
<context>
    <name>ServedListModel</name>
    <message>
        <source>(sealed request)</source>
        <translation>(versiegelte Anfrage)</translation>
    </message>
    <message>
        <source>Friend</source>
        <translation>Freund</translation>
    </message>
    <message>
        <source>Request</source>
        <translation>Anfrage</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>Begonnen</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
</context>
<context>
    <name>ServingThread</name>
    <message>
        <source>Waiting for this sender&apos;s previous download to go out.</source>
        <translation>Wartet, bis der vorherige Download dieses Absenders hinausgegangen ist.</translation>
    </message>
    <message>
        <source>The key of %1 has changed since their earlier mails. Compare the safety number with them, then accept or keep the key in Tools &gt; Friends&apos; Keys.</source>
        <translation>Der Schlüssel von %1 hat sich seit den früheren Mails geändert. Vergleichen Sie die Sicherheitsnummer miteinander und nehmen Sie dann unter Extras &gt; Schlüssel der Freunde den Schlüssel an oder behalten Sie den alten.</translation>
    </message>
    <message>
        <source>%1 has sent private requests before, and this one was not private. Forget their key in Tools &gt; Friends&apos; Keys if they started afresh.</source>
        <translation>%1 hat bisher private Anfragen gesendet, und diese war nicht privat. Vergessen Sie den Schlüssel unter Extras &gt; Schlüssel der Freunde, falls dort neu begonnen wurde.</translation>
    </message>
    <message>
        <source>Building the volumes.</source>
        <translation>Die Teile werden erstellt.</translation>
    </message>
</context>
<context>
    <name>ShareDialog</name>
    <message>
        <source>Share Folders</source>
        <translation>Ordner freigeben</translation>
    </message>
    <message>
        <source>Add Friend...</source>
        <translation>Freund hinzufügen...</translation>
    </message>
    <message>
        <source>Add new friend</source>
        <translation>Neuen Freund hinzufügen</translation>
    </message>
    <message>
        <source>Edit Friend...</source>
        <translation>Freund bearbeiten...</translation>
    </message>
    <message>
        <source>Edit friend</source>
        <translation>Freund bearbeiten</translation>
    </message>
    <message>
        <source>Remove Friend</source>
        <translation>Freund entfernen</translation>
    </message>
    <message>
        <source>Remove friend</source>
        <translation>Freund entfernen</translation>
    </message>
    <message>
        <source>Remove All Friends</source>
        <translation>Alle Freunde entfernen</translation>
    </message>
    <message>
        <source>Remove all friends</source>
        <translation>Alle Freunde entfernen</translation>
    </message>
    <message>
        <source>Move Friend Up</source>
        <translation>Freund nach oben</translation>
    </message>
    <message>
        <source>Move friend up</source>
        <translation>Freund nach oben verschieben</translation>
    </message>
    <message>
        <source>Move Friend Down</source>
        <translation>Freund nach unten</translation>
    </message>
    <message>
        <source>Move friend down</source>
        <translation>Freund nach unten verschieben</translation>
    </message>
    <message>
        <source>Enable Anonymous</source>
        <translation>Anonyme Freigabe einschalten</translation>
    </message>
    <message>
        <source>Enable anonymous</source>
        <translation>Anonyme Freigabe einschalten</translation>
    </message>
    <message>
        <source>Disable Anonymous</source>
        <translation>Anonyme Freigabe ausschalten</translation>
    </message>
    <message>
        <source>Disable anonymous</source>
        <translation>Anonyme Freigabe ausschalten</translation>
    </message>
    <message>
        <source>Edit Anonymous...</source>
        <translation>Anonyme Freigabe bearbeiten...</translation>
    </message>
    <message>
        <source>Edit anonymous</source>
        <translation>Anonyme Freigabe bearbeiten</translation>
    </message>
    <message>
        <source>Share with Friends</source>
        <translation>Freigabe für Freunde</translation>
    </message>
    <message>
        <source>Friend Address</source>
        <translation>Adresse des Freundes</translation>
    </message>
    <message>
        <source>Share with Anonymous</source>
        <translation>Anonyme Freigabe</translation>
    </message>
    <message>
        <source>Anonymous Address</source>
        <translation>Anonyme Adresse</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>New Friend</source>
        <translation>Neuer Freund</translation>
    </message>
    <message>
        <source>Edit Friend</source>
        <translation>Freund bearbeiten</translation>
    </message>
    <message>
        <source>Edit Anonymous</source>
        <translation>Anonyme Freigabe bearbeiten</translation>
    </message>
    <message>
        <source>Subfolders are not shown</source>
        <translation>Unterordner werden nicht angezeigt</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source>%1 byte</source>
        <translation>%1 Byte</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 Bytes</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>under 1 KB</source>
        <translation>unter 1 KB</translation>
    </message>
</context>
<context>
    <name>SmtpSender</name>
    <message>
        <source> (recipient)</source>
        <translation> (Empfänger)</translation>
    </message>
</context>
<context>
    <name>StorageResult</name>
    <message>
        <source>The operation completed successfully.</source>
        <translation>Der Vorgang wurde erfolgreich abgeschlossen.</translation>
    </message>
    <message>
        <source>The file is not a compound file.</source>
        <translation>Die Datei ist keine Verbunddatei.</translation>
    </message>
    <message>
        <source>Unspecified error.</source>
        <translation>Nicht näher bestimmter Fehler.</translation>
    </message>
    <message>
        <source>The operation is not valid here.</source>
        <translation>Der Vorgang ist hier nicht zulässig.</translation>
    </message>
    <message>
        <source>The file or element could not be found.</source>
        <translation>Die Datei oder das Element wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>The path could not be found.</source>
        <translation>Der Pfad wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Access denied.</source>
        <translation>Zugriff verweigert.</translation>
    </message>
    <message>
        <source>There is not enough memory for the operation.</source>
        <translation>Für den Vorgang ist nicht genug Arbeitsspeicher vorhanden.</translation>
    </message>
    <message>
        <source>An error occurred during a seek operation.</source>
        <translation>Beim Positionieren in der Datei ist ein Fehler aufgetreten.</translation>
    </message>
    <message>
        <source>A disk error occurred during a write operation.</source>
        <translation>Beim Schreiben ist ein Datenträgerfehler aufgetreten.</translation>
    </message>
    <message>
        <source>A disk error occurred during a read operation.</source>
        <translation>Beim Lesen ist ein Datenträgerfehler aufgetreten.</translation>
    </message>
    <message>
        <source>Access denied because another caller has the file open and locked.</source>
        <translation>Zugriff verweigert, weil ein anderes Programm die Datei geöffnet und gesperrt hat.</translation>
    </message>
    <message>
        <source>A lock violation has occurred.</source>
        <translation>Eine Sperrverletzung ist aufgetreten.</translation>
    </message>
    <message>
        <source>The file already exists.</source>
        <translation>Die Datei existiert bereits.</translation>
    </message>
    <message>
        <source>Invalid parameter error.</source>
        <translation>Ungültiger Parameter.</translation>
    </message>
    <message>
        <source>There is insufficient space for the operation.</source>
        <translation>Für den Vorgang ist nicht genug Speicherplatz vorhanden.</translation>
    </message>
    <message>
        <source>The compound file header is not valid.</source>
        <translation>Der Kopf der Verbunddatei ist ungültig.</translation>
    </message>
    <message>
        <source>The name is not valid.</source>
        <translation>Der Name ist ungültig.</translation>
    </message>
    <message>
        <source>Invalid flag error.</source>
        <translation>Ungültiges Flag.</translation>
    </message>
    <message>
        <source>The compound file is damaged.</source>
        <translation>Die Verbunddatei ist beschädigt.</translation>
    </message>
    <message>
        <source>The compound file is too large.</source>
        <translation>Die Verbunddatei ist zu groß.</translation>
    </message>
    <message>
        <source>Unknown error 0x%1.</source>
        <translation>Unbekannter Fehler 0x%1.</translation>
    </message>
</context>
<context>
    <name>VolumeIo</name>
    <message>
        <source>Archive volume &quot;%1&quot; not found.</source>
        <translation>Der Archivteil „%1“ wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>Archive volume &quot;%1&quot; is missing (the archive has %2 volumes).</source>
        <translation>Der Archivteil „%1“ fehlt (das Archiv hat %2 Teile).</translation>
    </message>
    <message>
        <source>Unexpected end of the archive in volume &quot;%1&quot;: the volume is damaged or incomplete.</source>
        <translation>Unerwartetes Ende des Archivs in Teil „%1“: Der Teil ist beschädigt oder unvollständig.</translation>
    </message>
    <message>
        <source>Cannot open archive volume &quot;%1&quot;: %2</source>
        <translation>Der Archivteil „%1“ kann nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Cannot read archive volume &quot;%1&quot;: %2</source>
        <translation>Der Archivteil „%1“ kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>it is shorter than before</source>
        <translation>er ist kürzer als zuvor</translation>
    </message>
</context>
</TS>
