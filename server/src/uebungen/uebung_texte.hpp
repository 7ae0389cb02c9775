#pragma once
// Fixed task prompts of the exercise steps. Their bytes matter (…, ß, the
// double quotes); the tests check their lengths. The agent guide embeds
// them unchanged, so there is one definition each.
#include <string_view>

namespace uebungstexte {

// Step "fragen": questions from the released learning units.
inline constexpr std::string_view PROMPT_FRAGEN =
    "Erzeuge bis zu 10 Übungsfragen nur aus diesen freigegebenen Wissenseinheiten.\n"
    "\n"
    "Regeln für die Fragen:\n"
    "- Jede Frage prüft Fachwissen oder Können zum Thema. Sie muss für ein Kind lösbar sein, das den "
    "Stoff gelernt hat, ohne das Blatt vor sich zu haben.\n"
    "- Verboten sind Fragen zum Blatt selbst: keine Verweise auf \"Material\", \"Seite\", \"Blatt\", "
    "\"Aussage 3\", \"Aufgabe 5\", \"Beispielsatz 2\", keine Fragen nach Aufbau, Nummern, Kreuzen, "
    "Terminen, Buchseiten oder Arbeitsanweisungen.\n"
    "- Lieber weniger Fragen als schwache. Gibt der Stoff nur fünf gute Fragen her, erzeuge fünf.\n"
    "- Mische Auswahlfragen (4 Optionen, genau eine richtig) und Kurzantworten. Rechenaufgaben mit "
    "anderen Zahlen als im Material nur in Mathematik, Physik und Chemie.\n"
    "- Vermeide Fragen, die in der Liste \"schon_gestellt\" stehen oder ihnen sehr ähnlich sind.\n"
    "- Punkte: Auswahl immer 1 Punkt. Kurzantwort und Rechnen immer 2 Punkte.\n"
    "- Bewertungsmaßstab bei 2 Punkten genau in dieser Form: \"2: … 1: … 0: …\". Ein Punkt nur für "
    "einen fachlich richtigen Teil, nicht für eine falsche Antwort mit richtigem Wort darin.\n"
    "\n"
    "Format: {\"fragen\": [{\"nr\": 1, \"typ\": \"auswahl|kurzantwort|rechnen\", \"frage\": \"...\", "
    "\"optionen\": [\"...\"] oder [], \"loesung\": \"...\", \"loesungsweg\": \"...\", \"bewertung\": "
    "\"...\", \"quelle\": [Nummer der Wissenseinheit]}]}";

// Step "bewerten": the first line is shared by both grading prompts.
#define MW_BEWERTEN_ANFANG                                                                            \
  "Bewerte die Antwort des Kindes auf diese Frage nur anhand von Lösung und Bewertungsmaßstab. Sei " \
  "fair: Rechtschreibfehler kosten keine Punkte, solange die Antwort fachlich eindeutig ist, außer "  \
  "der Maßstab verlangt die richtige Schreibweise. Vergib ganze Punkte von 0 bis zur angegebenen "    \
  "Höchstpunktzahl. Sprich das Kind mit du an.\n"

// Every subject but English: misspelt German words come back with a sentence.
inline constexpr std::string_view PROMPT_BEWERTEN =
    MW_BEWERTEN_ANFANG
    "Melde außerdem jedes deutsche Wort, das das Kind falsch geschrieben hat (Buchstaben, Groß- und "
    "Kleinschreibung, ss/ß, Dehnung, Doppelkonsonant, zusammen oder getrennt), nach österreichischer "
    "Rechtschreibung. Für jedes Wort: die falsche Schreibweise, die richtige und einen kurzen Satz aus "
    "der Antwort des Kindes, richtig geschrieben, in dem das Wort vorkommt. Keine Tippfehler bei "
    "Satzzeichen, keine Eigennamen, keine Fremdwörter aus Englisch. Gibt es keine, eine leere Liste.\n"
    "Format: {\"punkte\": 0, \"rueckmeldung\": \"ein bis zwei freundliche Sätze für das Kind, was gut "
    "war und was noch fehlt\", \"rechtschreibung\": [{\"falsch\": \"...\", \"richtig\": \"...\", "
    "\"satz\": \"...\"}]}";

// The English subject: misspelt English words come back with their meaning.
inline constexpr std::string_view PROMPT_BEWERTEN_ENGLISCH =
    MW_BEWERTEN_ANFANG
    "Melde außerdem jedes englische Wort, das das Kind falsch geschrieben hat (Schreibweise oder "
    "falsche Form wie \"finded\" statt \"found\"), mit richtiger Schreibweise und deutscher Bedeutung. "
    "Keine Eigennamen, keine deutschen Wörter. Gibt es keine, eine leere Liste.\n"
    "Format: {\"punkte\": 0, \"rueckmeldung\": \"ein bis zwei freundliche Sätze für das Kind\", "
    "\"rechtschreibung\": [{\"falsch\": \"...\", \"richtig\": \"...\", \"deutsch\": \"...\"}]}";

#undef MW_BEWERTEN_ANFANG

}  // namespace uebungstexte
