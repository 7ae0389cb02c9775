#include "fehlerseite.hpp"

#include <gtest/gtest.h>

namespace {

const std::string ALLGEMEIN = "Die Datenbank ließ sich nicht öffnen. Bitte die App neu starten.";

// The page names the reason the start gave, as text: a path may hold any
// character, markup among them.
TEST(Fehlerseite, GrundDesStartsAlsText) {
  const std::string seite =
      fehlerseite("Die Datenbank /home/a&b/<x>\"'.db ist schon von einem anderen Programm geöffnet");
  EXPECT_NE(seite.find("<p>Die Datenbank /home/a&amp;b/&lt;x&gt;&quot;&#39;.db ist schon von einem anderen Programm "
                       "geöffnet</p>"),
            std::string::npos);
  EXPECT_EQ(seite.find("<x>"), std::string::npos);
  EXPECT_EQ(seite.find(ALLGEMEIN), std::string::npos);
  // without a reason (the server never answered) the general sentence
  EXPECT_NE(fehlerseite().find(ALLGEMEIN), std::string::npos);
}

}  // namespace
