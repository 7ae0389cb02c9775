#include "agent/export.hpp"

#include <sys/stat.h>

#include "agenthilfe.hpp"
#include "basis/prozess.hpp"
#include "http/ports.hpp"
#include "ki/ki_texte.hpp"
#include "uebungen/uebung_texte.hpp"

namespace {

using json = nlohmann::json;
using agenthilfe::Agent;
namespace fs = std::filesystem;

class Export : public Agent {
 protected:
  void SetUp() override {
    Agent::SetUp();
    // no opener is ever started by these tests (nor a file manager: the
    // fixture has no session bus)
    prozess::oeffner_setzen("true");
    fs::create_directories(heim.pfad() / "Downloads");
  }
  void TearDown() override {
    prozess::oeffner_setzen("");
    Agent::TearDown();
  }
  fs::path exportieren(const std::string& was) {
    json a = erwarten(200, "POST", "/api/einstellungen/agent/" + was);
    return a["pfad"].get<std::string>();
  }
};

TEST_F(Export, AdapterLaeuftUndBestehtSeineProben) {
  const fs::path pfad = exportieren("adapter");
  EXPECT_EQ(pfad, heim.pfad() / "Downloads" / "quarzmolch-openclaw-adapter.py");
  const std::string inhalt = agenthilfe::lesen(pfad);
  EXPECT_EQ(inhalt, agent::adapter_text());
  EXPECT_EQ(inhalt.rfind("#!/usr/bin/env python3\n", 0), 0u);
  struct stat st {};
  ::stat(pfad.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(exportieren("adapter"), pfad);
  EXPECT_EQ(agenthilfe::lesen(pfad), inhalt);
  // only the one file: no temporary file left beside it
  EXPECT_EQ(std::distance(fs::directory_iterator(pfad.parent_path()), fs::directory_iterator()), 1);

  auto kompiliert = prozess::starten(
      {"/usr/bin/python3", "-c", "import py_compile,sys; py_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)",
       pfad.string(), (heim.pfad() / "adapter.pyc").string()},
      {.warten = true, .mitlesen = true});
  EXPECT_EQ(kompiliert.code, 0) << kompiliert.fehlerausgabe;
  auto proben = prozess::starten(
      {"/usr/bin/python3", std::string(MW_QUELLE) + "/server/tests/agent/adapter_test.py", pfad.string()},
      {.warten = true, .mitlesen = true});
  ASSERT_TRUE(proben.gestartet);
  EXPECT_EQ(proben.code, 0) << proben.fehlerausgabe;
}

TEST_F(Export, AnleitungOhneSchluesselMitAllenTeilen) {
  json a = zugang_neu({"read"});
  agent::claude_zugang(z);
  const std::string claude = agenthilfe::lesen(claude_schluessel_datei());
  const fs::path pfad = exportieren("anleitung");
  EXPECT_EQ(pfad, heim.pfad() / "Downloads" / "Quarzmolch – Anleitung für KI-Server und Agenten.md");
  const std::string t = agenthilfe::lesen(pfad);
  EXPECT_EQ(t.rfind("# Quarzmolch – Anleitung für KI-Server und Agenten\n", 0), 0u);
  for (const std::string& teil : {
           std::string("<BASE_URL> (noch nicht eingetragen)"),
           std::string("- Modell: <MODELL>"),
           std::string("\"model\": \"<MODELL>\""),
           std::string("| `read` | Lesen: Kinder, Fächer, Stoff, Prüfungen und Lernstand |\n"
                       "| `material.write` | Stoff schicken (wartet unter „Stoff“ auf eure Freigabe) |\n"
                       "| `exam.write` | Prüfungen eintragen |\n"
                       "| `vocabulary.write` | Vokabeln hinzufügen |\n"),
           "von Quarzmolch " + z.version + ".",
           std::string(ki::ALLGEMEIN),
           std::string(uebungstexte::PROMPT_FRAGEN),
           std::string(uebungstexte::PROMPT_BEWERTEN),
           "In **Englisch** kommt zusätzlich diese Fassung:\n\n```\n" +
               std::string(uebungstexte::PROMPT_BEWERTEN_ENGLISCH),
           ":" + std::to_string(fern::aktiver_port(z)) + "/mcp",
       })
    EXPECT_NE(t.find(teil), std::string::npos) << teil;
  for (int i = 1; i <= 10; ++i) EXPECT_NE(t.find("\n## " + std::to_string(i) + ". "), std::string::npos) << i;
  EXPECT_NE(t.find("## 1. Zweck und fachliche Regeln"), std::string::npos);
  EXPECT_NE(t.find("## 10. Diagnose ohne sensible Daten"), std::string::npos);
  EXPECT_EQ(t.find("{{"), std::string::npos);
  // Someone building an AI server from the guide needs the task exactly as
  // the material road sends it: the code block after "Liefere:" of the
  // structuring section, behind the rules of section 3.
  auto block = [&](const std::string& vor) {
    auto anfang = t.find(vor + "\n\n```\n");
    if (anfang == std::string::npos) return std::string("(fehlt: " + vor + ")");
    anfang += vor.size() + 6;
    return t.substr(anfang, t.find("\n```\n", anfang) - anfang);
  };
  EXPECT_EQ(block("Diese Regeln stehen vor jedem Auftrag in der System-Nachricht:"), ki::ALLGEMEIN);
  ASSERT_NE(t.find("### strukturieren"), std::string::npos);
  EXPECT_EQ(block("Liefere:"), ki::STRUKTURIEREN);
  EXPECT_LT(t.find("### strukturieren"), t.find("Liefere:"));
  EXPECT_EQ(t.find("qmk_"), std::string::npos);
  EXPECT_EQ(t.find(a["schluessel"].get<std::string>()), std::string::npos);
  EXPECT_EQ(t.find(claude), std::string::npos);
}

TEST(Anleitung, PlatzhalterEinmalUndOhneZugangsdaten) {
  agent::AnleitungWerte w;
  w.datum = "31.01.2025";
  w.version = "{{DATUM}}";
  w.ki_adresse = "https://nutzer:passwort@ki.example:8443/v1";
  w.ki_modell = "modell-{{VERSION}}";
  w.port = 8794;
  w.fern_port = 8795;
  const std::string t = agent::anleitung_text(w);
  EXPECT_NE(t.find("Erstellt am 31.01.2025 von Quarzmolch {{DATUM}}."), std::string::npos);
  EXPECT_NE(t.find("- Adresse: https://ki.example:8443/v1\n"), std::string::npos);
  EXPECT_EQ(t.find("passwort"), std::string::npos);
  EXPECT_NE(t.find("- Modell: modell-{{VERSION}}\n"), std::string::npos);
  EXPECT_NE(t.find("\"model\": \"modell-{{VERSION}}\""), std::string::npos);
  EXPECT_NE(t.find("`http://127.0.0.1:8794/mcp`"), std::string::npos);
  EXPECT_NE(t.find("http://<ADRESSE>:8795/mcp"), std::string::npos);
  EXPECT_NE(t.find("http://<ADRESSE>:8795`"), std::string::npos);
  w.port.reset();
  EXPECT_NE(agent::anleitung_text(w).find("`http://127.0.0.1:<PORT>/mcp`"), std::string::npos);
}

TEST_F(Export, OrdnerAusNutzerordnernSonstDatenordner) {
  // user-dirs.dirs names another folder
  fs::create_directories(heim.pfad() / ".config");
  fs::create_directories(heim.pfad() / "Heruntergeladen");
  agenthilfe::schreiben(heim.pfad() / ".config" / "user-dirs.dirs",
                        "# Kommentar\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n");
  EXPECT_EQ(exportieren("adapter"), heim.pfad() / "Heruntergeladen" / "quarzmolch-openclaw-adapter.py");
  // a named folder that does not exist, and no Downloads: the data folder
  fs::remove_all(heim.pfad() / "Heruntergeladen");
  fs::remove_all(heim.pfad() / "Downloads");
  EXPECT_EQ(exportieren("anleitung"), ordner.pfad() / "Quarzmolch – Anleitung für KI-Server und Agenten.md");
  // a folder that cannot be written to
  fs::create_directories(heim.pfad() / "Heruntergeladen" / "quarzmolch-openclaw-adapter.py" / "x");
  fehler(400, "Die Datei ließ sich nicht speichern. Ist im Ordner Downloads genug Platz?", "POST",
         "/api/einstellungen/agent/adapter");
}

}  // namespace
