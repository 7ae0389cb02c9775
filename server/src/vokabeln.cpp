/*
 * Counts a child's cards in one aggregate query, which returns its single row even for an empty
 * box, with zeros.
 */
#include "vokabeln.hpp"

namespace store {

nlohmann::json vokabel_zahlen(db::Verbindung& v, std::int64_t kind_id, const std::string& art, Datum tag) {
  return zeilen(v,
                "SELECT count(*) AS gesamt, coalesce(sum(faellig<=?),0) AS faellig, "
                "coalesce(sum(stufe>=5),0) AS sicher FROM vokabeln WHERE kind_id=? AND art=?",
                {datum_text(tag), kind_id, art})[0];
}

}  // namespace store
