// Start-up: status, children, countries; then the welcome or the frame.
async function start() {
  try {
    await starten();
  } finally {
    // What start-up did not take is stale by now (another child chosen, a
    // start again after the demo switch).
    window.__mwVorab = null;
  }
}
async function starten() {
  try {
    const status = api("GET", "/api/status").catch(() => null);
    const laender = S.laender ? S.laender : api("GET", `/api/laender?lang=${encodeURIComponent(SPRACHE)}`).catch(() => null);
    const kinder = await api("GET", "/api/kinder");
    // The chosen child's data is asked for while the status and the
    // countries are still on their way, and the frame is shown once all is
    // there: the first screen comes after one round trip less and in one
    // drawing.
    const gemerkt = gemerktesKind();
    const kind = kinder.find((k) => String(k.id) === gemerkt) || kinder[0];
    const daten = kind ? kindDaten(kind) : null;
    [S.status, S.laender] = await Promise.all([status, laender]);
    S.kinder = kinder;
    $("vorfbar").hidden = !(S.status && S.status.vorfuehrung);
    if (!S.kinder.length) {
      S.kind = null;
      willkommen();
      return;
    }
    await kindLaden(kind, daten);
    $("start").hidden = true;
    $("start").innerHTML = "";
    $("app").hidden = false;
    if (!S.gestartet) {
      S.gestartet = true;
      window.addEventListener("hashchange", zeigen);
      setInterval(statusAktualisieren, 60000);
    }
    await zeigen();
  } catch (e) {
    const msg = e && e.message ? e.message : String(e);
    document.body.innerHTML = h`<div class="startfehler glass"><p></p>${window.__MW_IPAD_START ? h`<button type="button" class="knopf primaer">${T("Neu verbinden")}</button>` : ""}</div>`.toString();
    document.querySelector(".startfehler p").textContent = T("Die App konnte nicht starten: ") + msg;
    const k = document.querySelector(".startfehler button");
    if (k) k.onclick = () => { location.href = window.__MW_IPAD_START; };
  }
}

if (window.__MW_MAC) document.documentElement.classList.add("mac");
// The demo bar floats at the top of the window; the frame keeps its height
// free (--vorf), so it covers no title or date.
new ResizeObserver(() => {
  const b = $("vorfbar");
  document.documentElement.style.setProperty("--vorf", b.hidden ? "0px" : b.offsetHeight + 12 + "px");
}).observe($("vorfbar"));
$("vorfende").onclick = () => sicher(() => vorfuehrung(false));
kindWahlVerbinden();
hochladenVerbinden();
start();
