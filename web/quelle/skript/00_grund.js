"use strict";
const SRV = /*@SRV@*/[];

// Fills {0}, {1}, ... of a translated text.
function T(text, ...werte) {
  return text.replace(/\{(\d+)\}/g, (_, i) => String(werte[Number(i)] ?? ""));
}

async function verbindungZeigen() {
  const feld = document.getElementById("verbindung");
  try {
    const antwort = await fetch("/api/ping");
    const daten = await antwort.json();
    feld.textContent = daten.merkwerk ? T("Verbunden.") : T("Keine Verbindung zum Programm.");
  } catch (e) {
    feld.textContent = T("Keine Verbindung zum Programm.");
  }
}

verbindungZeigen();
