#pragma once
// Learning units of a page: the evidence check of the AI's quotes, storing
// the AI result of a page as its units, and the parent's review and release
// (released vocabulary units of an English subject become cards).
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/db.hpp"

namespace store {

// Lower-cased (full Unicode mapping), letters and digits kept, every run of
// other characters after a kept one one space, no space at either end.
std::u32string normal(std::string_view text);
// Whether at least 60 % of the normalised quote occurs unbroken in the
// normalised text (longest common substring).
bool beleg_im_text(std::string_view beleg, std::string_view text);

// In one transaction: the subject from the AI's `fach` when the page has
// none, all units replaced by the entries of `wissen`, the rest of the
// result stored as `ki`, page type and title, status "zur_freigabe".
// A page that no longer exists is a database failure.
void quelle_ki_setzen(db::Verbindung& v, std::int64_t id, const nlohmann::json& ergebnis);

// The review of a page in one transaction; answers the page.
// 404 "Seite nicht gefunden"; 400 "Bitte zuerst ein Fach wählen.".
nlohmann::json quelle_freigeben(db::Verbindung& v, std::int64_t id, const nlohmann::json& koerper);

}  // namespace store
