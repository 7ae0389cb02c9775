// Start-up: status, children, countries; then the welcome or the frame.
async function start() {
  try {
    const [status, kinder, laender] = await Promise.all([
      api("GET", "/api/status").catch(() => null),
      api("GET", "/api/kinder"),
      S.laender ? S.laender : api("GET", `/api/laender?lang=${encodeURIComponent(SPRACHE)}`).catch(() => null),
    ]);
    S.status = status;
    S.kinder = kinder;
    S.laender = laender;
    $("vorfbar").hidden = !(S.status && S.status.vorfuehrung);
    if (!S.kinder.length) {
      S.kind = null;
      willkommen();
      return;
    }
    const gemerkt = gemerktesKind();
    const kind = S.kinder.find((k) => String(k.id) === gemerkt) || S.kinder[0];
    $("start").hidden = true;
    $("start").innerHTML = "";
    $("app").hidden = false;
    await kindLaden(kind);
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
