#include "fenster.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <iostream>
#include <string>
#include <thread>

#include "fehlerseite.hpp"
#include "programmsymbol.hpp"
#include "fensterzustand.hpp"
#include "neustart.hpp"

namespace {

struct Shell {
  Start start;
  GtkWidget* fenster = nullptr;
  WebKitWebView* ansicht = nullptr;
  // The local page's origin ("http://127.0.0.1:<port>/"); empty while the
  // window shows its error page.
  std::string seite;
  Fensterzustand zustand;
  std::filesystem::path zustand_datei;
};

// Only http and https leave the window, and only for the system browser;
// every other scheme is dropped.
void extern_oeffnen(const char* adresse) {
  if (!adresse) return;
  // The scheme comes back interned and lower case: GLib owns it.
  const char* schema = g_uri_peek_scheme(adresse);
  if (!schema) return;
  const std::string s = schema;
  if (s != "http" && s != "https") return;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the opener through an
  // intermediate process it collects at once: the opener, and a browser it
  // may turn into, is no child of ours, so the restart after an update
  // (which ends every child) leaves it alone.
  const char* argv[] = {"xdg-open", adresse, nullptr};
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* neues_fenster(WebKitWebView*, WebKitNavigationAction* aktion, gpointer) {
  if (auto* anfrage = webkit_navigation_action_get_request(aktion))
    extern_oeffnen(webkit_uri_request_get_uri(anfrage));
  return nullptr;  // never a second window
}

// The window stays on the local page (and its error page): a link to
// anywhere else goes to the system browser like a new window. The page
// offers no downloads, so none is taken.
gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* entscheidung, WebKitPolicyDecisionType art, gpointer daten) {
  auto* s = static_cast<Shell*>(daten);
  if (art == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* aktion = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(entscheidung));
    auto* anfrage = webkit_navigation_action_get_request(aktion);
    const char* adresse = anfrage ? webkit_uri_request_get_uri(anfrage) : nullptr;
    const std::string a = adresse ? adresse : "";
    if ((!s->seite.empty() && a.compare(0, s->seite.size(), s->seite) == 0) || a == "about:blank") return FALSE;
    extern_oeffnen(adresse);
    webkit_policy_decision_ignore(entscheidung);
    return TRUE;
  }
  if (art == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(entscheidung))) {
    webkit_policy_decision_ignore(entscheidung);
    return TRUE;
  }
  return FALSE;
}

gboolean kein_ziel(WebKitDownload* d, gchar*, gpointer) {
  webkit_download_cancel(d);
  return TRUE;
}

void download_ablehnen(WebKitWebContext*, WebKitDownload* d, gpointer) {
  g_signal_connect(d, "decide-destination", G_CALLBACK(kein_ziel), nullptr);
  webkit_download_cancel(d);
}

std::optional<Rechteck> arbeitsflaeche(GtkWidget* w, const Fensterzustand& z) {
  GdkDisplay* anzeige = w ? gtk_widget_get_display(w) : gdk_display_get_default();
  if (!anzeige) return std::nullopt;
  GdkMonitor* m = (z.x && z.y) ? gdk_display_get_monitor_at_point(anzeige, *z.x, *z.y)
                               : gdk_display_get_primary_monitor(anzeige);
  if (!m) m = gdk_display_get_monitor(anzeige, 0);
  if (!m) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(m, &r);
  return Rechteck{r.x, r.y, r.width, r.height};
}

void zustand_sichern(Shell* s) {
  if (s->fenster) fensterzustand_schreiben(s->zustand_datei, s->zustand);
}

gboolean groesse_geaendert(GtkWidget* w, GdkEventConfigure*, gpointer daten) {
  auto* s = static_cast<Shell*>(daten);
  if (s->zustand.maximiert || s->zustand.vollbild) return FALSE;
  int b = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(w), &b, &h);
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  s->zustand.breite = b;
  s->zustand.hoehe = h;
  s->zustand.x = x;
  s->zustand.y = y;
  return FALSE;
}

gboolean fensterstatus(GtkWidget*, GdkEventWindowState* e, gpointer daten) {
  auto* s = static_cast<Shell*>(daten);
  s->zustand.maximiert = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s->zustand.vollbild = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean schliessen(GtkWidget*, GdkEvent*, gpointer daten) {
  zustand_sichern(static_cast<Shell*>(daten));
  return FALSE;
}

gboolean signal_beenden(gpointer daten) {
  auto* s = static_cast<Shell*>(daten);
  zustand_sichern(s);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

std::filesystem::path daten_ordner(const std::filesystem::path& db) {
  if (!db.has_relative_path()) return ".";
  auto p = db.parent_path();
  return p.empty() ? std::filesystem::path(".") : p;
}

WebKitWebView* ansicht_bauen(Shell& s) {
  // WebKitGTK keeps cookies and page storage only when told where: without
  // this the language cookie and the chosen child are lost at every start.
  // What can be fetched again belongs in the user's cache folder
  // ($XDG_CACHE_HOME), not beside the family's data.
  auto web = daten_ordner(s.start.datenbank) / "webkit";
  const auto cache = std::filesystem::path(g_get_user_cache_dir()) / MW_BUNDLE_ID / "webkit";
  WebKitWebsiteDataManager* daten = webkit_website_data_manager_new(
      "base-data-directory", (web / "daten").c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* kontext = webkit_web_context_new_with_website_data_manager(daten);
  g_signal_connect(kontext, "download-started", G_CALLBACK(download_ablehnen), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(kontext),
                                               (web / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitUserContentManager* inhalte = webkit_user_content_manager_new();
  WebKitUserScript* skript =
      webkit_user_script_new("window.__MW_MAC = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(inhalte, skript);
  webkit_user_script_unref(skript);
  auto* ansicht = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext,
                                               "user-content-manager", inhalte, nullptr));
  g_object_unref(inhalte);
  g_object_unref(kontext);
  g_object_unref(daten);
  WebKitSettings* einstellungen = webkit_web_view_get_settings(ansicht);
  // Without this, script pop-ups never reach the new-window hook.
  webkit_settings_set_javascript_can_open_windows_automatically(einstellungen, TRUE);
  g_signal_connect(ansicht, "create", G_CALLBACK(neues_fenster), nullptr);
  g_signal_connect(ansicht, "decide-policy", G_CALLBACK(entscheiden), &s);
  return ansicht;
}

// Why the server did not start, once it has said so.
struct Startfehler {
  std::mutex m;
  std::optional<std::string> text;
  std::optional<std::string> lesen() {
    std::lock_guard l(m);
    return text;
  }
};

std::optional<std::uint16_t> auf_port_warten(Startfehler& fehler) {
  for (int i = 0; i < 100 && !fehler.lesen(); ++i) {
    if (auto p = listening_port()) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return listening_port();
}

void einrichten(GtkApplication* app, gpointer daten) {
  auto* s = static_cast<Shell*>(daten);
  if (s->fenster) {  // a second launch only brings the window forward
    gtk_window_present(GTK_WINDOW(s->fenster));
    return;
  }

  // The launcher entry is renewed on its own thread a little after start,
  // so it never delays the window.
  std::thread([konfig = s->start.konfig] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    starter_erneuern(*konfig);
  }).detach();
  // The restart after an update runs on the window's thread: the window
  // saves its state first. The installing thread waits for the outcome: a
  // restart that failed is reported to it (and the page, whose helpers were
  // ended, is loaded afresh).
  s->start.aktualisierer = updater_bauen(*s->start.konfig, [s](const std::filesystem::path& bundle) {
    struct Auftrag {
      Shell* s;
      std::filesystem::path bundle;
      std::promise<std::optional<std::string>> ergebnis;
    };
    auto* auftrag = new Auftrag{s, bundle, {}};
    auto ergebnis = auftrag->ergebnis.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer d) -> gboolean {
          std::unique_ptr<Auftrag> a(static_cast<Auftrag*>(d));
          zustand_sichern(a->s);
          auto fehler = neu_starten(a->bundle);
          if (a->s->ansicht) webkit_web_view_reload(a->s->ansicht);
          a->ergebnis.set_value(fehler);
          return G_SOURCE_REMOVE;
        },
        auftrag);
    return ergebnis.get();
  });

  auto startfehler = std::make_shared<Startfehler>();
  std::thread([start = s->start, startfehler]() mutable {
    if (auto fehler = starten(std::move(start))) {
      std::cerr << "Merkwerk-Server beendet: " << *fehler << std::endl;
      std::lock_guard l(startfehler->m);
      startfehler->text = *fehler;
    }
  }).detach();
  auto port = auf_port_warten(*startfehler);

  s->zustand_datei = fensterzustand_pfad(konfig_ordner(*s->start.konfig));
  Fensterzustand z = fensterzustand_lesen(s->zustand_datei);
  z = fensterzustand_einpassen(z, arbeitsflaeche(nullptr, z));
  s->zustand = z;

  GtkWidget* w = gtk_application_window_new(app);
  s->fenster = w;
  gtk_window_set_title(GTK_WINDOW(w), "Quarzmolch");
  GdkGeometry geo{};
  geo.min_width = FENSTER_MIN_BREITE;
  geo.min_height = FENSTER_MIN_HOEHE;
  gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(w), z.breite, z.hoehe);
  if (z.x && z.y) gtk_window_move(GTK_WINDOW(w), *z.x, *z.y);
  if (z.maximiert) gtk_window_maximize(GTK_WINDOW(w));
  if (z.vollbild) gtk_window_fullscreen(GTK_WINDOW(w));

  WebKitWebView* ansicht = ansicht_bauen(*s);
  s->ansicht = ansicht;
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(ansicht));
  if (port) s->seite = "http://127.0.0.1:" + std::to_string(*port) + "/";
  if (port)
    webkit_web_view_load_uri(ansicht, s->seite.c_str());
  else
    webkit_web_view_load_html(ansicht, fehlerseite(startfehler->lesen()).c_str(), nullptr);

  g_signal_connect(w, "configure-event", G_CALLBACK(groesse_geaendert), s);
  g_signal_connect(w, "window-state-event", G_CALLBACK(fensterstatus), s);
  g_signal_connect(w, "delete-event", G_CALLBACK(schliessen), s);
  g_unix_signal_add(SIGTERM, signal_beenden, s);
  g_unix_signal_add(SIGINT, signal_beenden, s);
  // a closed terminal or a logout
  g_unix_signal_add(SIGHUP, signal_beenden, s);
  gtk_widget_show_all(w);
}

// The application's icon for every window, from the picture built in.
void symbol_setzen() {
  GdkPixbufLoader* leser = gdk_pixbuf_loader_new();
  const auto bild = programmsymbol();
  if (gdk_pixbuf_loader_write(leser, reinterpret_cast<const guchar*>(bild.data()), bild.size(), nullptr) &&
      gdk_pixbuf_loader_close(leser, nullptr)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(leser)) gtk_window_set_default_icon(p);
  } else {
    gdk_pixbuf_loader_close(leser, nullptr);
  }
  g_object_unref(leser);
}

}  // namespace

int fenster_ausfuehren(const char* programm, Start start) {
  // The window's class (WM_CLASS) is the launcher entry's StartupWMClass,
  // so task bars group the window with its entry.
  // GTK's start sets the class from the program name, capitalised; it is
  // set again after it.
  g_set_prgname(MW_BUNDLE_ID);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Quarzmolch konnte nicht starten: keine Anzeige" << std::endl;
    return 1;
  }
  gdk_set_program_class(MW_BUNDLE_ID);
  auto* s = new Shell{std::move(start), nullptr, nullptr, {}, {}, {}};  // lives as long as the process
  GtkApplication* app = gtk_application_new(MW_BUNDLE_ID, G_APPLICATION_DEFAULT_FLAGS);
  if (!app) {
    std::cerr << "Quarzmolch konnte nicht starten" << std::endl;
    return 1;
  }
  symbol_setzen();
  g_signal_connect(app, "activate", G_CALLBACK(einrichten), s);
  // Our own switches are read before; GTK sees only the program name.
  char* argv[] = {const_cast<char*>(programm), nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
